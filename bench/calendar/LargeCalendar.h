#pragma once
// A large calendar written by another program, for the calendar benchmarks: events over 2025 in 31
// real time zones, whose VTIMEZONE text comes from the system's zone data (the whole history of each
// zone, as producers that export from tzdata write it). Every `repeatEvery`-th event repeats.
#include <libical/ical.h>

#include <fmt/format.h>
#include <string>

#include "base/Errors.h"
#include "calendar/DateTime.h"
#include "calendar/TimeZones.h"

namespace tarnwick::bench {

inline const char* const kZones[] = {
    "Europe/Paris",       "Europe/Berlin",       "Europe/London",   "Europe/Madrid",       "Europe/Rome",
    "Europe/Lisbon",      "Europe/Zurich",       "Europe/Brussels", "Europe/Amsterdam",    "Europe/Vienna",
    "Europe/Warsaw",      "Europe/Athens",       "Europe/Helsinki", "Europe/Moscow",       "Europe/Istanbul",
    "America/New_York",   "America/Chicago",     "America/Denver",  "America/Los_Angeles", "America/Toronto",
    "America/Sao_Paulo",  "America/Mexico_City", "America/Halifax", "Asia/Tokyo",          "Asia/Shanghai",
    "Asia/Kolkata",       "Asia/Dubai",          "Asia/Singapore",  "Australia/Sydney",    "Pacific/Auckland",
    "Africa/Johannesburg"};
inline constexpr int kZoneCount = sizeof(kZones) / sizeof(kZones[0]);

// The system's definition of a zone as VTIMEZONE text, under its plain IANA id.
inline std::string SystemBlock(const char* id) {
    icaltimezone* zone = TimeZones::Find(id);
    if (!zone) throw InvalidOperationException(std::string("zone unknown to the system: ") + id);
    std::string text = icalcomponent_as_ical_string(icaltimezone_get_component(zone));
    const std::size_t at = text.find("TZID:");
    const std::size_t end = text.find_first_of("\r\n", at);
    return text.replace(at, end - at, std::string("TZID:") + id);
}

inline std::string LargeCalendar(int events, int repeatEvery) {
    static const char* kRules[] = {"FREQ=DAILY", "FREQ=WEEKLY;BYDAY=MO,WE,FR", "FREQ=WEEKLY;COUNT=40",
                                   "FREQ=MONTHLY;BYMONTHDAY=15",
                                   "FREQ=DAILY;INTERVAL=3;UNTIL=20251231T000000Z"};
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example Corp.//Planner 4.2//EN\r\n";
    for (const char* id : kZones) text += SystemBlock(id);
    for (int i = 0; i < events; ++i) {
        const char* zone = kZones[i % kZoneCount];
        const DateTime start = DateTime::Of(2025, 1, 1, 8).AddDays(i * 365 / events).AddMinutes((i * 37) % 600);
        text += fmt::format(
            "BEGIN:VEVENT\r\nUID:import-bench-{}@planner.example\r\nDTSTAMP:20250101T000000Z\r\n"
            "SUMMARY:Événement {}\r\nLOCATION:Salle {}\r\nDTSTART;TZID={}:{}\r\nDTEND;TZID={}:{}\r\n",
            i, i, i % 40, zone, start.Basic(), zone, start.AddMinutes(45).Basic());
        if (i % repeatEvery == 0) text += fmt::format("RRULE:{}\r\n", kRules[(i / repeatEvery) % 5]);
        text += "END:VEVENT\r\n";
    }
    return text + "END:VCALENDAR\r\n";
}

}  // namespace tarnwick::bench
