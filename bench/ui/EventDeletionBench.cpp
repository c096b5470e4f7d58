// Deleting 1,000 events of this computer's calendar through the window's event job: from the call to
// the job's end (20 batches of 50, the progress card refreshed after each, the final notice), target
// 300 ms; the median of five rounds, each on 1,000 freshly imported events.
#include <QThreadPool>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "calendar/CalendarAppointments.h"
#include "calendar/CalendarLayout.h"
#include "calendar/EventActions.h"
#include "calendar/tests/CalendarWindow.h"
#include "BenchEvents.h"
#include "support/BenchMain.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

// Each round imports, loads the month, deletes through the job and checks the result; only the
// deletion is timed. A step that falls short throws, so no median is reported from a partial run.
int Run() {
    testing::CalendarStandIn w;
    EventActions actions(w.window, w.window.ServicesFeature(), w.window.Jobs(), w.calendar);
    std::vector<double> times;
    // Rounds share one window and store, so each must end with an empty calendar: leftovers would
    // push the next round's month past 1,000 items.
    for (int round = 0; round < 5; ++round) {
        std::vector<CalendarFile> files;
        for (int i = 0; i < 1'000; ++i) files.push_back(bench::BenchEvent(round, i));
        if (w.window.Store()->ImportEvents(-1, files) != 1'000) throw std::runtime_error("the import fell short");
        std::optional<AppointmentList> shown;
        // The error callback drops its exception, so a failed load surfaces below as a wait that
        // ran out.
        w.calendar.Appointments(calendar_view::Midnight(QDate(2027, 2, 1)), calendar_view::Midnight(QDate(2027, 3, 1)), {},
                                [&](AppointmentList list) { shown = std::move(list); }, [](std::exception_ptr) {});
        if (!WaitUntil([&] { return shown.has_value(); })) throw std::runtime_error("the month did not load");
        if (shown->Items.size() != 1'000) throw std::runtime_error("the month should show 1,000 events");
        bool done = false;
        const auto start = Clock::now();
        // The empty destination makes this a deletion; the list was loaded beforehand, so its read
        // stays out of the measured time.
        actions.ApplyEventSelection(shown->Items, std::nullopt, EventScope::Series, false, [&] { done = true; });
        if (!WaitUntil([&] { return done; }, 60'000)) throw std::runtime_error("the job did not end");
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!w.window.Store()->LocalCalendarEvents().empty()) throw std::runtime_error("events were left");
        // The last notice must count all 1,000 rows, which an empty store alone would not show.
        if (w.window.notices.back() != "Suppression terminée · 1000 / 1000") throw std::runtime_error(w.window.notices.back());
    }
    const bool ok = testing::ReportCeiling("deleting 1,000 local events through the job", testing::Median(times), 300, "ms");
    // Pool tasks finish here while the window and its store still exist; both are destroyed on
    // return.
    QThreadPool::globalInstance()->waitForDone();
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace tarnwick

int main() { return tarnwick::testing::Guarded("event_deletion_bench", tarnwick::Run); }
