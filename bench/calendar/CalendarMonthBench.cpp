// The month view of a large calendar: 10,000 events over 2025 in 31 real zones (each file with the
// zone definitions its producer wrote), 30 of them repeating. Measures, each against its target, the
// median of several rounds: the first drawing of a month's grid through a fresh calendar index (what
// the calendar page does after the store is read), drawing it again, and the next month.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/BenchMain.h"
#include "calendar/CalendarFile.h"
#include "calendar/CalendarIndex.h"
#include "calendar/DavEntry.h"
#include "calendar/EntrySequence.h"
#include "calendar/TimeZones.h"
#include "LargeCalendar.h"

namespace tarnwick {
namespace {

constexpr int kEvents = 10000;
constexpr int kRepeating = 30;
constexpr int kRounds = 7;

// Six weeks from the Monday before the month's first day, as the month grid shows them.
struct Grid {
    DateTime from, to;
};
const Grid kJune{DateTime::Of(2025, 5, 26, 0, 0, 0, DateKind::Local), DateTime::Of(2025, 7, 7, 0, 0, 0, DateKind::Local)};
const Grid kJuly{DateTime::Of(2025, 6, 30, 0, 0, 0, DateKind::Local), DateTime::Of(2025, 8, 11, 0, 0, 0, DateKind::Local)};

// Draws one grid and returns the milliseconds it took; `shown` gets the occurrences drawn.
double Draw(CalendarIndex& index, const std::vector<CalendarFile>& files, const Grid& grid, std::size_t& shown) {
    const auto t = std::chrono::steady_clock::now();
    const auto view = index.Snapshot(files);
    shown = 0;
    for (const auto& file : files)
        for (const DavEntry& entry : view.Between(file, grid.from, grid.to)) shown += entry.Start ? 1 : 0;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Report(const char* what, const std::vector<double>& values, double target) {
    const double median = Median(values);
    std::printf("%-40s %8.2f ms (%.2f-%.2f)  target < %5.1f ms  %s\n", what, median,
                *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()),
                target, median < target ? "ok" : "OVER");
}

int Run() {
    TimeZones::SetLocalId("Europe/Paris");
    const auto imported = CalendarFile::Import(bench::LargeCalendar(kEvents, kEvents / kRepeating));
    std::size_t repeating = 0;
    for (const auto& file : imported.files) repeating += file.Repeats() ? 1 : 0;
    std::vector<double> first, again, next;
    std::size_t shown = 0, shownNext = 0;
    for (int round = 0; round < kRounds; ++round) {
        // New texts each round, as the store hands them to the page: nothing worked out before.
        std::vector<CalendarFile> files;
        files.reserve(imported.files.size());
        for (const auto& file : imported.files) files.push_back(file.WithRaw(std::string(file.Raw())));
        CalendarIndex index;
        first.push_back(Draw(index, files, kJune, shown));
        again.push_back(Draw(index, files, kJune, shown));
        next.push_back(Draw(index, files, kJuly, shownNext));
    }
    std::printf("calendar: %zu files, %zu repeating; June grid: %zu occurrences, July grid: %zu\n",
                imported.files.size(), repeating, shown, shownNext);
    Report("first drawing of a month, fresh index", first, 16);
    Report("the same month drawn again", again, 5);
    Report("the next month", next, 5);
    return 0;
}

}  // namespace
}  // namespace tarnwick

int main() { return tarnwick::testing::Guarded("calendar_month_bench", tarnwick::Run); }
