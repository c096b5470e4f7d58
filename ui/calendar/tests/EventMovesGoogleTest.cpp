// Moves and deletions with a Google calendar, against the fake Google: a deletion names the event's
// etag in If-Match, and a local event moved in is imported through the Calendar API before it leaves
// this computer.
#include <gtest/gtest.h>

#include "accounts/GoogleMail.h"
#include "calendar/CalendarAppointments.h"
#include "calendar/CalendarLayout.h"
#include "calendar/EventActions.h"
#include "calendar/tests/CalendarWindow.h"
#include "support/KeyringPeer.h"
#include "support/RoutedGoogleFake.h"

// Runs one deletion and one move through the event jobs and checks the requests they send. Each
// test seeds the fake's calendar with Start, which also adds an account and syncs it, reads the
// shown events with March and hands them to Apply. Start has to come first: server events reach
// March through its sync, and it empties the request log, so what Sent and ApiRequests return
// afterwards comes from the steps under test.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace organizer;
using nlohmann::json;
using testing::GoogleFake;

// The etag is the id wrapped in quotes, so "s1" yields the five-character-free form the header
// check compares in full, quotes included. The date must stay in March 2027 or March() will not
// return the event.
json Single(const std::string& id, const std::string& title) {
    return {{"id", id},
            {"etag", "\"" + id + "\""},
            {"status", "confirmed"},
            {"summary", title},
            {"start", {{"dateTime", "2027-03-10T10:00:00+01:00"}, {"timeZone", "Europe/Paris"}}},
            {"end", {{"dateTime", "2027-03-10T11:00:00+01:00"}, {"timeZone", "Europe/Paris"}}}};
}

class GoogleMoves : public testing::RoutedGoogleSuite {
protected:
    void Start(const json& calendar) {
        // The refresh token and scope must match those given to the session just below.
        fake_->Configure({{"refresh_tokens", {{"1//k", {{"scope", GoogleMail::kScopeCalendar}}}}}, {"calendar", calendar}});
        const auto session = std::make_shared<GoogleSession>(GoogleFake::kClientId, "1//k", std::nullopt,
                                                             std::string(GoogleMail::kScopeCalendar));
        account_ = w.window.Add(GoogleMail::ProfileFor("ada@gmail.com"), AccountSecret(session, nullptr, "", ""));
        w.window.MutableStore()->SetDav(account_, kCalendars, true, std::nullopt);
        bool loaded = false, synced = false;
        w.window.Services().LoadServices(account_, [&] { loaded = true; });
        ASSERT_TRUE(WaitUntil([&] { return loaded; }));
        w.window.Services().SyncService(account_, kCalendars, true, false, false, [&] { synced = true; });
        ASSERT_TRUE(WaitUntil([&] { return synced; }, 60'000));
        // Linking and the first sync made requests of their own; they are dropped here.
        fake_->Http().ClearRequests();
    }
    std::vector<Appointment> March() {
        // Stays unset until the answer comes, which tells an empty month from no answer. The error
        // callback sets nothing, so a failed read ends as a timed-out wait and a failed
        // expectation.
        std::optional<AppointmentList> list;
        w.calendar.Appointments(calendar_view::Midnight(QDate(2027, 3, 1)), calendar_view::Midnight(QDate(2027, 4, 1)),
                                {}, [&](AppointmentList l) { list = std::move(l); }, [](std::exception_ptr) {});
        EXPECT_TRUE(WaitUntil([&] { return list.has_value(); }));
        return list ? list->Items : std::vector<Appointment>{};
    }
    // An empty destination deletes the items; an account number moves them there.
    void Apply(const std::vector<Appointment>& items, std::optional<int> destination) {
        bool done = false;
        actions.ApplyEventSelection(items, destination, EventScope::Series, false, [&] { done = true; });
        ASSERT_TRUE(WaitUntil([&] { return done; }, 60'000));
    }
    std::vector<std::string> Sent() const {
        std::vector<std::string> sent;
        // The query is cut off so tests compare method and path alone; without a '?', find returns
        // npos and the whole target is kept.
        for (const auto& r : ApiRequests()) sent.push_back(r.Method + " " + r.Target.substr(0, r.Target.find('?')));
        return sent;
    }

    testing::CalendarStandIn w;
    // Built from parts of w, so it must stay declared after it.
    EventActions actions{w.window, w.window.ServicesFeature(), w.window.Jobs(), w.calendar};
    int account_ = 0;
};

TEST_F(GoogleMoves, ADeletionNamesTheEtag) {
    Start({{"events", {Single("s1", "Réunion")}}, {"etags", {{"s1", "\"s1\""}}}});
    const auto march = March();
    ASSERT_EQ(march.size(), 1u);
    Apply(march, std::nullopt);
    EXPECT_EQ(w.window.notices.back(), "Suppression terminée · 1 / 1");
    const auto requests = ApiRequests();
    const auto deletion = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.Method == "DELETE"; });
    ASSERT_NE(deletion, requests.end());
    EXPECT_EQ(deletion->Target, "/calendar/v3/calendars/primary/events/s1");
    EXPECT_EQ(deletion->Headers.at("if-match"), "\"s1\"");
}

TEST_F(GoogleMoves, ALocalEventIsImported) {
    // No server events, so the single one March finds is the local one saved next.
    Start({{"import_id", "new1"}, {"events", json::array()}});
    w.window.Store()->SaveEvent(
        CalendarFile("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tests//Tests//EN\r\nBEGIN:VEVENT\r\nUID:local-1\r\n"
                     "DTSTAMP:20270101T000000Z\r\nSUMMARY:Atelier\r\nDTSTART:20270312T090000Z\r\n"
                     "DTEND:20270312T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"),
        std::nullopt, -1);
    const auto march = March();
    ASSERT_EQ(march.size(), 1u);
    Apply(march, account_);
    EXPECT_EQ(w.window.notices.back(), "Déplacement terminé · 1 / 1");
    const auto sent = Sent();
    // Looks for the import anywhere in the log, since the job may send other requests around it.
    EXPECT_NE(std::find(sent.begin(), sent.end(), "POST /calendar/v3/calendars/primary/events/import"), sent.end());
    EXPECT_TRUE(w.window.Store()->LocalCalendarEvents().empty());
}

}  // namespace
}  // namespace tarnwick
