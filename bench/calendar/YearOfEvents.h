#pragma once
// The calendar bench's year: 5,000 event files over 2025, a quarter of them repeating under five
// rules, a third in a named zone; and the month window the calendar benchmarks draw (June 2025).
#include <fmt/format.h>

#include <string>
#include <vector>

#include "calendar/CalendarFile.h"
#include "calendar/DateTime.h"

namespace tarnwick::bench {

inline std::vector<CalendarFile> YearOfEvents() {
    static const char* kRules[] = {"FREQ=DAILY", "FREQ=WEEKLY;BYDAY=MO,WE,FR", "FREQ=WEEKLY;COUNT=40",
                                   "FREQ=MONTHLY;BYMONTHDAY=15",
                                   "FREQ=DAILY;INTERVAL=3;UNTIL=20251231T000000Z"};
    std::vector<CalendarFile> files;
    for (int i = 0; i < 5000; ++i) {
        const DateTime start = DateTime::Of(2025, 1, 1, 8).AddDays(i * 365 / 5000).AddMinutes((i * 37) % 600);
        std::string block = fmt::format(
            "BEGIN:VEVENT\nUID:bench-{}@tarnwick\nDTSTAMP:20250101T000000Z\nSUMMARY:Événement {}\n"
            "LOCATION:Salle {}\n",
            i, i, i % 40);
        if (i % 3 == 0)
            block += fmt::format("DTSTART;TZID=Europe/Paris:{}\nDTEND;TZID=Europe/Paris:{}\n", start.Basic(),
                                 start.AddMinutes(45).Basic());
        else
            block += fmt::format("DTSTART:{}\nDTEND:{}\n", start.Basic(), start.AddMinutes(60).Basic());
        if (i % 4 == 0) block += fmt::format("RRULE:{}\n", kRules[(i / 4) % 5]);
        files.emplace_back(CalendarFile::Wrap({block + "END:VEVENT"}));
    }
    return files;
}

}  // namespace tarnwick::bench
