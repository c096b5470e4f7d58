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
#include "YearOfEvents.h"

namespace tarnwick {
namespace {

using bench::YearOfEvents;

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
