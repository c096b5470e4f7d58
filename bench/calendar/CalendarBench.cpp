// A year of events, 5,000 files of which a quarter repeat, expanded into one month window: once
// through the calendar index as the calendar page draws again (simple events answered from their
// cached master entry, repeating ones from their kept window), and once by expanding every file;
// and a month of one series with a far-future end.
// Reports milliseconds per drawing.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "calendar/CalendarFile.h"
#include "calendar/CalendarIndex.h"
#include "calendar/DavEntry.h"
#include "calendar/EntrySequence.h"
#include "calendar/TimeZones.h"

namespace tarnwick {
namespace {

std::vector<CalendarFile> YearOfEvents() {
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

const DateTime kFrom = DateTime::Of(2025, 6, 1, 0, 0, 0, DateKind::Local);
const DateTime kTo = DateTime::Of(2025, 7, 1, 0, 0, 0, DateKind::Local);

void IndexedMonth(benchmark::State& state) {
    TimeZones::SetLocalId("Europe/Paris");
    const auto files = YearOfEvents();
    CalendarIndex index;
    std::size_t entries = 0;
    for (auto _ : state) {
        const auto view = index.Snapshot(files);
        entries = 0;
        for (const auto& file : files)
            for (const DavEntry& entry : view.Between(file, kFrom, kTo)) {
                benchmark::DoNotOptimize(entry.Start);
                ++entries;
            }
    }
    state.counters["occurrences"] = static_cast<double>(entries);
}

void ExpandedMonth(benchmark::State& state) {
    TimeZones::SetLocalId("Europe/Paris");
    const auto files = YearOfEvents();
    std::size_t entries = 0;
    for (auto _ : state) {
        entries = 0;
        for (const auto& file : files)
            for (const DavEntry& entry : file.Between(kFrom, kTo)) {
                benchmark::DoNotOptimize(entry.Start);
                ++entries;
            }
    }
    state.counters["occurrences"] = static_cast<double>(entries);
}

// One weekly series whose end lies in year 4048 (a typing slip kept by a server): its month must list in
// about the time of any other series, not a conversion of the far end that expands the zone anew each time.
void FarFutureEndMonth(benchmark::State& state) {
    TimeZones::SetLocalId("Europe/Paris");
    const CalendarFile file(CalendarFile::Wrap(
        {"BEGIN:VEVENT\nUID:far@tarnwick\nDTSTAMP:20240601T080000Z\nDTSTART;TZID=Europe/Paris:20240603T100000\n"
         "DTEND;TZID=Europe/Paris:40480608T110000\nRRULE:FREQ=WEEKLY\nEND:VEVENT"}));
    std::size_t entries = 0;
    for (auto _ : state) {
        entries = 0;
        for (const DavEntry& entry : file.Between(kFrom, kTo)) {
            benchmark::DoNotOptimize(entry.End);
            ++entries;
        }
    }
    state.counters["occurrences"] = static_cast<double>(entries);
}

BENCHMARK(IndexedMonth)->Unit(benchmark::kMillisecond);
BENCHMARK(FarFutureEndMonth)->Unit(benchmark::kMillisecond);
BENCHMARK(ExpandedMonth)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
