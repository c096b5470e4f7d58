// The calendar page's occurrences from a Radicale calendar behind TLS, read by the real DAV client: a
// weekly series in a named zone with a moved occurrence, an all-day event and a UTC series, drawn over
// the week the clocks go forward. Local times keep their rows; the UTC series moves an hour.
#include <gtest/gtest.h>

#include "calendar/CalendarAppointments.h"
#include "calendar/CalendarLayout.h"
#include "calendar/TimeZones.h"
#include "calendar/tests/CalendarWindow.h"
#include "dav/tests/DavRadicaleSuite.h"

namespace tarnwick {
namespace {

using namespace organizer;
using namespace calendar_view;

// Carries three calendar files from a real server to positions on the page. The suite fills the
// server once; the test then loads the account's services, syncs them and asks the calendar for
// nine days of occurrences. Each step waits for the one before, since a sync needs loaded services
// and the occurrences come from what was synced. The result is reduced to a map from day and title
// to a vertical start, so a missing, extra or misplaced occurrence breaks one comparison.
std::string Calendar(const std::string& body) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tests//Tests//EN\r\n" + body + "END:VCALENDAR\r\n";
}

class CalendarRadicale : public testing::DavRadicaleSuite {
protected:
    static void SetUpTestSuite() {
        StartRadicale({{"alice", "secret"}});
        MakeCalendar("alice", "home", {"VEVENT"});
        // Both events share one UID and one file. The second replaces the occurrence named by
        // RECURRENCE-ID, which must give the original start, 31 March at 09:30, and not the new
        // one at 14:00.
        Put("alice", "home/weekly.ics",
            Calendar("BEGIN:VEVENT\r\nUID:weekly\r\nDTSTAMP:20270101T000000Z\r\nSUMMARY:Point hebdo\r\n"
                     "DTSTART;TZID=Europe/Paris:20270301T093000\r\nDTEND;TZID=Europe/Paris:20270301T103000\r\n"
                     "RRULE:FREQ=WEEKLY;BYDAY=MO,WE\r\nEND:VEVENT\r\n"
                     "BEGIN:VEVENT\r\nUID:weekly\r\nDTSTAMP:20270101T000000Z\r\nSUMMARY:Point déplacé\r\n"
                     "RECURRENCE-ID;TZID=Europe/Paris:20270331T093000\r\n"
                     "DTSTART;TZID=Europe/Paris:20270331T140000\r\nDTEND;TZID=Europe/Paris:20270331T150000\r\n"
                     "END:VEVENT\r\n"));
        // The end date is exclusive, so 1 to 2 April covers 1 April alone.
        Put("alice", "home/allday.ics",
            Calendar("BEGIN:VEVENT\r\nUID:allday\r\nDTSTAMP:20270101T000000Z\r\nSUMMARY:Poisson d’avril\r\n"
                     "DTSTART;VALUE=DATE:20270401\r\nDTEND;VALUE=DATE:20270402\r\nEND:VEVENT\r\n"));
        // Thirty daily occurrences from 20 March run to 18 April, which covers the whole range
        // read below.
        Put("alice", "home/utc.ics",
            Calendar("BEGIN:VEVENT\r\nUID:utc\r\nDTSTAMP:20270101T000000Z\r\nSUMMARY:Appel UTC\r\n"
                     "DTSTART:20270320T070000Z\r\nDTEND:20270320T073000Z\r\nRRULE:FREQ=DAILY;COUNT=30\r\nEND:VEVENT\r\n"));
    }
    static void TearDownTestSuite() { StopRadicale(); }
};

TEST_F(CalendarRadicale, TheDaylightSavingWeek) {
    // Fixes the local zone, so the expected rows do not depend on the machine that runs the test.
    TimeZones::SetLocalId("Europe/Paris");
    testing::CalendarStandIn w;
    const int account = w.window.Add(testing::DavProfile(), testing::DavSecrets());
    w.window.MutableStore()->SetDav(account, kCalendars, true, std::nullopt);
    bool loaded = false, synced = false;
    w.window.Services().LoadServices(account, [&] { loaded = true; });
    ASSERT_TRUE(WaitUntil([&] { return loaded; }));
    w.window.Services().SyncService(account, kCalendars, true, false, false, [&] { synced = true; });
    ASSERT_TRUE(WaitUntil([&] { return synced; }, 60'000));
    // Three files give three items: the moved occurrence is stored with its series and is not
    // counted apart.
    ASSERT_EQ(w.window.State(account, kCalendars)->Items.size(), 3u);

    const QDate monday(2027, 3, 29);
    std::optional<AppointmentList> week;
    // The range runs from Saturday 27 March up to, but not including, Monday 5 April. Its first
    // day lies before the clock change of 28 March. The error callback is empty, so a failure
    // shows as a wait that runs out.
    w.calendar.Appointments(Midnight(monday.addDays(-2)), Midnight(monday.addDays(7)), {},
                            [&](AppointmentList list) { week = std::move(list); }, [](std::exception_ptr) {});
    ASSERT_TRUE(WaitUntil([&] { return week.has_value(); }));
    EXPECT_EQ(week->Failed, 0);
    std::map<std::pair<QDate, std::string>, double> rows;
    const auto buckets = DayBuckets(week->Items, monday.addDays(-2), 9);
    for (int d = 0; d < 9; ++d)
        for (const std::size_t i : buckets[static_cast<std::size_t>(d)]) {
            const Appointment& a = week->Items[i];
            EXPECT_EQ(a.Account, account);
            const QDate day = monday.addDays(d - 2);
            // An hour is 64 units high, so 09:30 gives 9.5 * 64 = 608. All-day events have no
            // vertical place and get -1, which no timed start can equal.
            rows[{day, a.Entry.Title}] = a.Entry.AllDay ? -1 : DaySpan(a.Entry, day).first;
        }
    // The map must match exactly, so it also proves absences: on 31 March there is no "Point
    // hebdo", only its moved replacement.
    const std::map<std::pair<QDate, std::string>, double> expected{
        {{QDate(2027, 3, 27), "Appel UTC"}, 8 * 64},  // still UTC+1
        {{QDate(2027, 3, 28), "Appel UTC"}, 9 * 64},  // 07:00Z is 09:00 from the change on
        {{QDate(2027, 3, 29), "Appel UTC"}, 9 * 64},
        {{QDate(2027, 3, 30), "Appel UTC"}, 9 * 64},
        {{QDate(2027, 3, 31), "Appel UTC"}, 9 * 64},
        {{QDate(2027, 4, 1), "Appel UTC"}, 9 * 64},
        {{QDate(2027, 4, 2), "Appel UTC"}, 9 * 64},
        {{QDate(2027, 4, 3), "Appel UTC"}, 9 * 64},
        {{QDate(2027, 4, 4), "Appel UTC"}, 9 * 64},
        {{QDate(2027, 3, 29), "Point hebdo"}, 9.5 * 64},  // the named zone's 09:30 stays on its row
        {{QDate(2027, 3, 31), "Point déplacé"}, 14 * 64},
        {{QDate(2027, 4, 1), "Poisson d’avril"}, -1},
    };
    EXPECT_EQ(rows, expected);
}

}  // namespace
}  // namespace tarnwick
