// The calendar page's arithmetic as tables: the range of each mode (weeks from Monday, the weeks a
// month shows), navigation, the day buckets, the overlap lanes, where tiles sit in a day column
// (wall-clock offsets, midnight crossings, the minimum height), and the upcoming pane's days.
#include <gtest/gtest.h>

#include <set>

#include "calendar/CalendarAppointments.h"
#include "calendar/CalendarLayout.h"
#include "calendar/TimeZones.h"

namespace tarnwick {
namespace {

using namespace calendar_view;

// Checks the calendar page's layout functions with fixed dates, without a window or a server. Most
// tests walk a table of cases and print the case's text when one fails. Positions are in units of
// 64 to the hour, so 09:00 is 576 and a whole day is 1536. Buckets and upcoming days hold indexes
// into the list passed in, not copies, so the expected numbers depend on the order in which a test
// adds its appointments.
DateTime At(int y, int m, int d, int h = 0, int min = 0) { return DateTime::Of(y, m, d, h, min, 0, DateKind::Local); }

// The source becomes the appointment's account; -1 serves the tests in which the account plays no
// part.
Appointment Timed(DateTime start, DateTime end, std::string title = "x", int source = -1) {
    Appointment a;
    a.Account = source;
    a.Entry.Title = std::move(title);
    a.Entry.Start = start;
    a.Entry.End = end;
    return a;
}

// The lines must end with a line break, as END:VEVENT is added right after them. The UID is a hash
// of the lines, so files with different content get different UIDs without the caller naming them.
CalendarFile File(const std::string& lines) {
    return CalendarFile(CalendarFile::Wrap({"BEGIN:VEVENT\nUID:" + std::to_string(std::hash<std::string>{}(lines)) +
                                            "@test\nDTSTAMP:20270101T000000Z\nSUMMARY:Test\n" + lines + "END:VEVENT"}));
}

TEST(CalendarLayout, RangesOfTheModes) {
    // A month's length is the days from the Monday on or before the 1st, rounded up to whole
    // weeks. August 2027 starts on a Sunday: 6 days before it plus 31 make 37, hence 42. January
    // starts on a Friday: 4 plus 31 make exactly 35.
    struct Case {
        const char* what;
        int mode;
        QDate shown;
        Range expected;
    } cases[] = {
        {"day", kDay, QDate(2027, 3, 10), {QDate(2027, 3, 10), 1}},
        {"a Sunday's week starts six days earlier", kWeek, QDate(2027, 1, 3), {QDate(2026, 12, 28), 7}},
        {"a Monday's week starts on it", kWeek, QDate(2027, 1, 4), {QDate(2027, 1, 4), 7}},
        {"February of a common year starting on Monday: 4 weeks", kMonth, QDate(2027, 2, 17), {QDate(2027, 2, 1), 28}},
        {"31 days from a Sunday: 6 weeks", kMonth, QDate(2027, 8, 20), {QDate(2027, 7, 26), 42}},
        {"a month of 5 weeks", kMonth, QDate(2027, 1, 1), {QDate(2026, 12, 28), 35}},
        {"agenda: 30 days from the shown date", kAgenda, QDate(2027, 1, 3), {QDate(2027, 1, 3), 30}},
        {"a mode above 3 is the agenda", 7, QDate(2027, 1, 3), {QDate(2027, 1, 3), 30}},
    };
    for (const Case& c : cases) EXPECT_EQ(RangeOf(c.mode, c.shown), c.expected) << c.what;
}

TEST(CalendarLayout, NavigationSteps) {
    // There is no 31 February, so the step lands on the month's last day. Adding the 35 days that
    // January shows would give 7 March and skip February.
    EXPECT_EQ(Move(kMonth, QDate(2027, 1, 31), 1), QDate(2027, 2, 28)) << "a month, not 35 days";
    EXPECT_EQ(Move(kMonth, QDate(2027, 3, 15), -1), QDate(2027, 2, 15));
    EXPECT_EQ(Move(kWeek, QDate(2027, 1, 6), 1), QDate(2027, 1, 13));
    EXPECT_EQ(Move(kDay, QDate(2027, 1, 1), -1), QDate(2026, 12, 31));
    EXPECT_EQ(Move(kAgenda, QDate(2027, 1, 1), 1), QDate(2027, 1, 31));
}

TEST(CalendarLayout, Lanes) {
    // Each event is a start and an end; each result is its lane and the number of lanes in its
    // group. In the first case the third event starts at 640, just as the first ends, so it takes
    // lane 0 again. It still belongs to the group, because the second event runs on to 704, and so
    // it is drawn at half width.
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> events;
        std::vector<std::pair<int, int>> expected;
    } cases[] = {
        {"09:00-10:00, 09:30-11:00, 10:00-10:30: one group of two lanes",
         {{576, 640}, {608, 704}, {640, 672}},
         {{0, 2}, {1, 2}, {0, 2}}},
        {"touching events: two groups of one lane", {{576, 640}, {640, 704}}, {{0, 1}, {0, 1}}},
        {"three at once", {{0, 100}, {10, 90}, {20, 80}}, {{0, 3}, {1, 3}, {2, 3}}},
        {"a later group starts afresh", {{0, 100}, {50, 150}, {200, 300}}, {{0, 2}, {1, 2}, {0, 1}}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(EventLanes(c.events), c.expected) << c.what;
}

TEST(CalendarLayout, TilesInTheDayColumn) {
    // A tile is 2 units shorter than its time and at least 22 high: one hour gives 64 - 2 = 62,
    // and ten minutes, under 11 units, gives 22. At 23:50 the top would be about 1525, and 22 more
    // would pass 1536, so the tile moves up to 1514.
    struct Case {
        const char* what;
        DateTime start, end;
        QDate day;
        TileBox expected;
    } cases[] = {
        {"ten minutes at noon", At(2027, 1, 4, 12), At(2027, 1, 4, 12, 10), QDate(2027, 1, 4), {768, 22}},
        {"an hour at nine", At(2027, 1, 4, 9), At(2027, 1, 4, 10), QDate(2027, 1, 4), {576, 62}},
        {"23:50 to 00:20, first day: kept inside the column", At(2027, 1, 4, 23, 50), At(2027, 1, 5, 0, 20),
         QDate(2027, 1, 4), {1514, 22}},
        {"23:50 to 00:20, second day", At(2027, 1, 4, 23, 50), At(2027, 1, 5, 0, 20), QDate(2027, 1, 5), {0, 22}},
        {"from the evening before to 08:00", At(2027, 1, 3, 20), At(2027, 1, 4, 8), QDate(2027, 1, 4), {0, 510}},
    };
    for (const Case& c : cases) {
        const Appointment a = Timed(c.start, c.end);
        // DaySpan() cuts the appointment to the given day before TileOf() places it. From 20:00
        // the evening before to 08:00, the second day gets 0 to 512, drawn 510 high.
        EXPECT_EQ(TileOf(DaySpan(a.Entry, c.day)), c.expected) << c.what;
    }
    // The first day's tile ends at the column's end.
    const TileBox late = TileOf(DaySpan(Timed(At(2027, 1, 4, 23, 50), At(2027, 1, 5, 0, 20)).Entry, QDate(2027, 1, 4)));
    EXPECT_EQ(late.Top + late.Height, kDayHeight);
    // The two calls differ by one in the second number, which pins the limit: 624 is still tall,
    // 623 is not.
    EXPECT_TRUE(Tall({576, 624}));
    EXPECT_FALSE(Tall({576, 623}));
}

TEST(CalendarLayout, DayBuckets) {
    std::vector<Appointment> items{
        Timed(At(2027, 1, 5, 10), At(2027, 1, 5, 11), "later"),
        Timed(At(2027, 1, 5, 9), At(2027, 1, 5, 10), "first"),
        Timed(At(2027, 1, 5, 10), At(2027, 1, 5, 12), "same start, given second"),
        Timed(At(2027, 1, 2, 9), At(2027, 1, 6, 10), "from before the range"),
    };
    Appointment allDay;
    allDay.Entry.AllDay = true;
    // The end of an all-day event is the first day it no longer covers, so this one fills 7
    // January and leaves the bucket of the 8th empty.
    allDay.Entry.Start = DateTime::Of(2027, 1, 7);
    allDay.Entry.End = DateTime::Of(2027, 1, 8);
    items.push_back(allDay);
    items.push_back(Appointment{});  // no times: never in a bucket
    const auto buckets = DayBuckets(items, QDate(2027, 1, 4), 7);
    ASSERT_EQ(buckets.size(), 7u);
    EXPECT_EQ(buckets[0], (std::vector<std::size_t>{3}));
    // Sorted by start, so the event from 2 January comes first and the one at 09:00 next. The two
    // at 10:00 keep the order in which they were added, 0 before 2.
    EXPECT_EQ(buckets[1], (std::vector<std::size_t>{3, 1, 0, 2}));
    EXPECT_EQ(buckets[2], (std::vector<std::size_t>{3}));
    EXPECT_EQ(buckets[3], (std::vector<std::size_t>{4})) << "an all-day event ending at the next midnight";
    EXPECT_TRUE(buckets[4].empty());
}

TEST(CalendarLayout, ExpandedFilesFromTheIndex) {
    // Sets the zone for the tests, so that the expected rows do not depend on the machine's own
    // zone.
    TimeZones::SetLocalId("Europe/Paris");
    CalendarIndex index;
    const std::vector<std::pair<CalendarFile, int>> files{
        // Three days written with DURATION, begun two days before the week.
        {File("DTSTART:20270102T100000\nDURATION:P3D\n"), 0},
        // Weekly at 09:30 in a named zone, over the week the clocks go forward (28 March 2027).
        {File("DTSTART;TZID=Europe/Paris:20270301T093000\nDTEND;TZID=Europe/Paris:20270301T103000\n"
              "RRULE:FREQ=WEEKLY;BYDAY=MO,MO\n"), 1},
        {File("DTSTART:20270104T000000\nRRULE:FREQ=MINUTELY\n"), 2},
        {File("DTSTART:20270105T090000\nDTEND:20270105T100000\n"), 3},
    };
    const auto week = [&](QDate monday, std::set<int> hidden = {}) {
        // The range runs from one Monday's midnight to the next. The bounds are taken from dates
        // and not by adding 168 hours, which would be an hour off in a week where the clocks
        // change.
        return ExpandAppointments(files, hidden, index, Midnight(monday), Midnight(monday.addDays(7)), {});
    };
    const AppointmentList january = week(QDate(2027, 1, 4));
    // The minutely series has no end and is counted as failed, while the other files are still
    // expanded.
    EXPECT_EQ(january.Failed, 1) << "the series too dense to walk";
    const auto buckets = DayBuckets(january.Items, QDate(2027, 1, 4), 7);
    ASSERT_FALSE(buckets[0].empty());
    // 2 January at 10:00 plus three days ends on 5 January at 10:00. The event therefore covers
    // Monday the 4th, and its early start puts it first in the bucket.
    EXPECT_EQ(january.Items[buckets[0].front()].Account, 0) << "the three-day event reaches into the week";

    const AppointmentList spring = week(QDate(2027, 3, 29));
    std::vector<double> tops;
    for (const Appointment& a : spring.Items)
        if (a.Account == 1) tops.push_back(DaySpan(a.Entry, QDate(2027, 3, 29)).first);
    // A single value is expected: the rule names Monday twice, and that must not give two tiles.
    // 9.5 times 64 is 608.
    EXPECT_EQ(tops, (std::vector<double>{9.5 * 64})) << "09:30 after the change stays on the 09:30 row";

    const AppointmentList hidden = week(QDate(2027, 1, 4), {0, 2});
    // The count drops from 1 to 0 because the dense series belongs to account 2, which is hidden
    // here.
    EXPECT_EQ(hidden.Failed, 0) << "a hidden calendar's files are not even expanded";
    for (const Appointment& a : hidden.Items) EXPECT_EQ(a.Account, 3);
}

TEST(CalendarLayout, UpcomingDays) {
    const DateTime now = At(2027, 1, 4, 12);
    std::vector<Appointment> items{
        Timed(At(2027, 1, 5, 9), At(2027, 1, 5, 10), "tomorrow"),
        Timed(At(2027, 1, 4, 8), At(2027, 1, 4, 18), "meeting running since 08:00"),
        Timed(At(2027, 1, 3, 9), At(2027, 1, 6, 9), "three days since yesterday"),
        Timed(At(2027, 1, 4, 8), At(2027, 1, 4, 12), "ended at noon"),
        Timed(At(2027, 1, 9, 9), At(2027, 1, 9, 10), "saturday"),
    };
    const auto days = UpcomingDays(items, now);
    // Five appointments give four days: the one that ended at 12:00, exactly now, is left out. The
    // others are grouped by the day they start on, so the three-day event is under 3 January
    // although it is still running.
    ASSERT_EQ(days.size(), 4u);
    EXPECT_EQ(days[0].Date, QDate(2027, 1, 3));
    EXPECT_EQ(days[0].Items, (std::vector<std::size_t>{2}));
    EXPECT_EQ(days[1].Items, (std::vector<std::size_t>{1}));
    EXPECT_EQ(days[2].Items, (std::vector<std::size_t>{0}));
    const QDate today(2027, 1, 4);
    // A day before today can be listed only because something begun on it still runs, hence this
    // label and not a date.
    EXPECT_EQ(LabelOf(days[0].Date, today), UpcomingLabel::Running);
    EXPECT_EQ(LabelOf(days[1].Date, today), UpcomingLabel::Today);
    EXPECT_EQ(LabelOf(days[2].Date, today), UpcomingLabel::Tomorrow);
    EXPECT_EQ(LabelOf(days[3].Date, today), UpcomingLabel::Date);

    // Fifty to come: the first thirty by start, whatever their order.
    std::vector<Appointment> many;
    // Added from last to first, so cutting the list before sorting it would keep 49 down to 20.
    // Starts are 30 minutes apart from midnight, which puts the first thirty on 5 January, the
    // last of them at 14:30. The limit therefore counts appointments, not days.
    for (int i = 49; i >= 0; --i) many.push_back(Timed(At(2027, 1, 5, 0).AddMinutes(30 * i), At(2027, 1, 5, 0).AddMinutes(30 * i + 20), std::to_string(i)));
    std::vector<std::string> titles;
    for (const auto& day : UpcomingDays(many, now))
        for (const std::size_t i : day.Items) titles.push_back(many[i].Entry.Title);
    ASSERT_EQ(titles.size(), 30u);
    EXPECT_EQ(titles.front(), "0");
    EXPECT_EQ(titles.back(), "29");
}

}  // namespace
}  // namespace tarnwick
