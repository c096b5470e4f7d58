#pragma once
// The events the calendar benchmarks write: one hour each in February 2027, spread over the month's
// days and the working hours, with an optional extra line (a description that makes them larger).
#include <string>

#include "calendar/CalendarFile.h"

namespace tarnwick::bench {

inline CalendarFile BenchEvent(int round, int i, const std::string& note = {}) {
    const std::string n = std::to_string(round) + "-" + std::to_string(i);
    const int day = 1 + i % 28, hour = 6 + i / 28 % 14;
    const std::string date = "202702" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "T" +
                             (hour < 10 ? "0" : "") + std::to_string(hour);
    return CalendarFile("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//Bench//EN\r\nBEGIN:VEVENT\r\nUID:e" + n +
                        "@bench\r\nDTSTAMP:20270101T000000Z\r\nSUMMARY:Réunion " + n + "\r\nDTSTART:" + date +
                        "0000\r\nDTEND:" + date + "3000\r\n" + note + "END:VEVENT\r\nEND:VCALENDAR\r\n");
}

}  // namespace tarnwick::bench
