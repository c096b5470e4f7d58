// The calendar page's boards, offscreen: the month of the calendar bench's 5,000 files (a quarter
// repeating), its occurrences through the calendar index and the board built, laid out and painted,
// first through a fresh index and then drawn again as the page does after a redraw; the event picker's
// list of the month (one entry per event and calendar), made on the first pick; and a week of 200 timed
// events in overlapping groups. Target: each under 16 ms (a frame). Medians of 15 rounds.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "calendar/CalendarAppointments.h"
#include "calendar/CalendarBoards.h"
#include "calendar/CalendarLayout.h"
#include "calendar/EventPicker.h"
#include "calendar/TimeZones.h"
#include "calendar/YearOfEvents.h"
#include "layout/Theme.h"
#include "shell/Builders.h"
#include "support/BenchMain.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;
using namespace calendar_view;
constexpr double kTargetMs = 16;
constexpr int kRounds = 15;

struct LightBuilders : Builders {
    bool phone() const override { return false; }
    bool dark() const override { return false; }
    QColor ThemeColor(std::string_view key) const override { return Theme::Color(key, ThemeVariant::Light); }
};

// Builds, lays out at the page's size and paints one board, as the first frame of the page does.
double Show(const CalendarBoards& boards, int mode, const Range& range, const std::vector<Appointment>& items,
            QImage& frame) {
    const auto start = Clock::now();
    std::unique_ptr<QWidget> board(boards.Board(mode, range, items));
    board->resize(frame.size());
    board->setAttribute(Qt::WA_DontShowOnScreen);
    board->show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    board->render(&frame);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int Run() {
    TimeZones::SetLocalId("Europe/Paris");
    const LightBuilders ui;
    const QDate shown(2025, 6, 12);
    CalendarBoards boards({ui, 0, shown, shown, [](std::string_view t) { return QString::fromUtf8(t.data(), t.size()); },
                           [](int) { return QStringLiteral("Sur ce PC"); }, [](int) { return std::string("#0E7490"); },
                           {}, {}, {}});
    QImage frame(1120, 800, QImage::Format_ARGB32_Premultiplied);

    std::vector<std::pair<CalendarFile, int>> files;
    for (auto& file : bench::YearOfEvents()) files.emplace_back(std::move(file), -1);
    const Range month = RangeOf(kMonth, shown);
    std::vector<double> pickerMs;
    const auto drawMonth = [&](CalendarIndex& index) {
        const auto start = Clock::now();
        const auto items = std::make_shared<const std::vector<Appointment>>(
            ExpandAppointments(files, {}, index, Midnight(month.First), Midnight(month.First.addDays(month.Days)), {})
                .Items);
        const EventSelection picker(items);
        if (picker.Empty()) throw std::runtime_error("the month should list events");
        const double expand = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const double shown = Show(boards, kMonth, month, *items, frame);
        // Ordered on the first pick only, not on every drawing.
        const auto listed = Clock::now();
        if (picker.Size() == 0) throw std::runtime_error("the month should list events");
        pickerMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - listed).count());
        return std::pair(expand + shown, items->size());
    };
    std::vector<double> first, again;
    std::size_t occurrences = 0;
    for (int round = 0; round < kRounds; ++round) {
        CalendarIndex index;
        first.push_back(drawMonth(index).first);
        auto [ms, count] = drawMonth(index);
        again.push_back(ms);
        occurrences = count;
    }

    // A week of 200 events: from 07:00 on, groups of up to four overlapping meetings.
    const Range week = RangeOf(kWeek, shown);
    std::vector<Appointment> items;
    for (int i = 0; i < 200; ++i) {
        Appointment a;
        a.Account = -1;
        a.Entry.Title = "Réunion " + std::to_string(i);
        const DateTime start = Midnight(week.First.addDays(i % 7)).AddMinutes(7 * 60 + (i / 7) * 25);
        a.Entry.Start = start;
        a.Entry.End = start.AddMinutes(30 + (i % 4) * 20);
        items.push_back(std::move(a));
    }
    std::vector<double> weekMs;
    for (int round = 0; round < kRounds; ++round) weekMs.push_back(Show(boards, kWeek, week, items, frame));

    const double firstMs = testing::Median(first), againMs = testing::Median(again), weekMedian = testing::Median(weekMs);
    std::printf("calendar month board, 5000 files (%zu occurrences): first drawing %.2f ms, drawn again %.2f ms "
                "(target %.0f ms); week of 200 events %.2f ms (target %.0f ms)\n",
                occurrences, firstMs, againMs, kTargetMs, weekMedian, kTargetMs);
    std::printf("the event picker's list of the month, on its first pick: %.2f ms\n", testing::Median(pickerMs));
    int code = 0;
    if (againMs >= kTargetMs) {
        std::printf("FAIL the month board takes %.2f ms\n", againMs);
        code = 1;
    }
    if (weekMedian >= kTargetMs) {
        std::printf("FAIL the week board takes %.2f ms\n", weekMedian);
        code = 1;
    }
    return code;
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return tarnwick::testing::Guarded("calendar_board_bench", tarnwick::Run);
}
