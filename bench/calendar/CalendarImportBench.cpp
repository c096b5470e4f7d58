// Importing a large calendar written by another program: 10,000 events over a year in 31 real time
// zones, whose VTIMEZONE text comes from the system's zone data (the whole history of each zone, as
// producers that export from tzdata write it), a quarter of them repeating. Measures, each against
// its target: the import, one pass over the master entries of the files it gives, a first drawing
// of one month through a fresh calendar index (what the calendar page does), and the peak resident
// memory of the process. Run in its own process so that the peak is this work's.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/BenchMain.h"
#include "base/Errors.h"
#include "calendar/CalendarFile.h"
#include "calendar/CalendarIndex.h"
#include "calendar/DavEntry.h"
#include "calendar/EntrySequence.h"
#include "calendar/TimeZones.h"
#include "LargeCalendar.h"

namespace tarnwick {
namespace {

constexpr int kEvents = 10000;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Report(const char* what, double value, double target, const char* unit) {
    std::printf("%-34s %9.3f %-2s  target <= %6.1f %-2s  %s\n", what, value, unit, target, unit,
                value <= target ? "ok" : "OVER");
}

int Run() {
    TimeZones::SetLocalId("Europe/Paris");
    const std::string ics = bench::LargeCalendar(kEvents, 4);
    std::printf("calendar: %d events, %d zones, %.1f MB\n", kEvents, bench::kZoneCount, ics.size() / 1e6);

    auto t = std::chrono::steady_clock::now();
    const auto imported = CalendarFile::Import(ics);
    const double import = Seconds(t);

    t = std::chrono::steady_clock::now();
    std::size_t titled = 0;
    for (const auto& file : imported.files) titled += file.Master().Title.empty() ? 0 : 1;
    const double masters = Seconds(t);

    const DateTime from = DateTime::Of(2025, 6, 1, 0, 0, 0, DateKind::Local);
    const DateTime to = DateTime::Of(2025, 7, 1, 0, 0, 0, DateKind::Local);
    t = std::chrono::steady_clock::now();
    CalendarIndex index;
    const auto view = index.Snapshot(imported.files);
    std::size_t occurrences = 0;
    for (const auto& file : imported.files)
        for (const DavEntry& entry : view.Between(file, from, to)) occurrences += entry.Start ? 1 : 0;
    const double month = Seconds(t);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double peak = usage.ru_maxrss / 1024.0;  // KiB on Linux

    std::size_t zoneBlocks = 0;
    for (const auto& file : imported.files)
        for (std::size_t at = file.Raw().find("BEGIN:VTIMEZONE"); at != std::string::npos;
             at = file.Raw().find("BEGIN:VTIMEZONE", at + 1))
            ++zoneBlocks;
    std::printf("files: %zu (%zu masters read, %.2f zone blocks each), June 2025: %zu occurrences\n",
                imported.files.size(), titled, double(zoneBlocks) / double(imported.files.size()),
                occurrences);
    Report("import", import, 0.5, "s");
    Report("pass over the masters", masters, 0.3, "s");
    Report("one month through a fresh index", month, 0.4, "s");
    Report("peak resident memory", peak, 150, "MB");
    return 0;
}

}  // namespace
}  // namespace tarnwick

int main() { return tarnwick::testing::Guarded("calendar_import_bench", tarnwick::Run); }
