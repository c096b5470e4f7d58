// Emptying a Google calendar against the fake Google: an event whose version the deletion could not
// name (a weak or "*" etag) stops the purge before the dialog, with nothing written and nothing deleted;
// with strong etags the calendar is emptied behind its backup, each deletion naming its etag.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "accounts/GoogleMail.h"
#include "calendar/CalendarPurge.h"
#include "calendar/EventActions.h"
#include "calendar/tests/CalendarWindow.h"
#include "shell/PageNumbers.h"
#include "support/KeyringPeer.h"
#include "support/RoutedGoogleFake.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace organizer;
using nlohmann::json;
using testing::GoogleFake;

// An event as the Google API lists it, one hour long at Paris winter time. The id serves as the
// summary too. The etag is passed with its quotes, which are part of its value: "\"s1\"" is
// strong, "W/\"s1\"" weak.
json Single(const std::string& id, const std::string& etag) {
    return {{"id", id},
            {"etag", etag},
            {"status", "confirmed"},
            {"summary", id},
            {"start", {{"dateTime", "2027-03-10T10:00:00+01:00"}, {"timeZone", "Europe/Paris"}}},
            {"end", {{"dateTime", "2027-03-10T11:00:00+01:00"}, {"timeZone", "Europe/Paris"}}}};
}

class GooglePurge : public testing::RoutedGoogleSuite {
protected:
    void Start(const json& calendar) {
        // The refresh token carries the calendar scope alone, and the same scope is given to the
        // session below.
        fake_->Configure({{"refresh_tokens", {{"1//k", {{"scope", GoogleMail::kScopeCalendar}}}}}, {"calendar", calendar}});
        const auto session = std::make_shared<GoogleSession>(GoogleFake::kClientId, "1//k", std::nullopt,
                                                             std::string(GoogleMail::kScopeCalendar));
        account_ = w.window.Add(GoogleMail::ProfileFor("ada@gmail.com"), AccountSecret(session, nullptr, "", ""));
        w.window.MutableStore()->SetDav(account_, kCalendars, true, std::nullopt);
        bool loaded = false;
        w.window.Services().LoadServices(account_, [&] { loaded = true; });
        // Loading answers through a callback, so the purge may not begin before it has come.
        ASSERT_TRUE(WaitUntil([&] { return loaded; }));
        w.window.page = pages::kCalendar;
        // Requests made while loading are forgotten, so the deletions counted later belong to the
        // purge alone.
        fake_->Http().ClearRequests();
    }
    void Purge() {
        bool done = false;
        purge.PurgeCalendar(account_, [&] { done = true; });
        // The callback writes to a local variable, so this function has to wait for it before it
        // returns.
        ASSERT_TRUE(WaitUntil([&] { return done; }, 60'000));
        EXPECT_FALSE(running);
    }
    // Counts the deletion requests sent, whatever the server answered.
    int Deletions() const {
        int n = 0;
        for (const auto& r : ApiRequests()) n += r.Method == "DELETE";
        return n;
    }
    // The folder's mere existence is the sign: it must be absent as long as no backup has been
    // written.
    bool Backups() const { return std::filesystem::exists(w.window.ProfileDirectory() / "Sauvegardes"); }

    testing::CalendarStandIn w;
    // The order of the members matters: actions is built from w, and purge from w, actions and
    // running. They are therefore destroyed in reverse, before what they refer to.
    EventActions actions{w.window, w.window.ServicesFeature(), w.window.Jobs(), w.calendar};
    bool running = false;
    CalendarPurge purge{w.window, w.window.ServicesFeature(), w.window.Jobs(), w.calendar, actions, running};
    int account_ = 0, dialogs_ = 0;
};

TEST_F(GooglePurge, AVersionTheDeletionCannotNameStopsBeforeTheDialog) {
    // Counts the call and then refuses. It also stands in for the real dialog, so a purge that
    // went too far would show up as a count above 0.
    purge.runDialog = [&](PurgeDialog&) { return ++dialogs_, false; };
    // In each round s1 has a usable version and only s2 does not: a single event is enough to stop
    // the whole purge. Every Start adds another account, and account_ holds the latest.
    for (const std::string unknown : {"W/\"s2\"", "*"}) {
        Start({{"events", {Single("s1", "\"s1\""), Single("s2", unknown)}}});
        w.window.notices.clear();
        Purge();
        EXPECT_EQ(dialogs_, 0) << unknown;
        ASSERT_FALSE(w.window.notices.empty());
        EXPECT_EQ(w.window.notices.back(), "! Certaines versions serveur sont inconnues. Aucun événement supprimé.");
        EXPECT_EQ(Deletions(), 0);
        EXPECT_FALSE(Backups());
    }
}

TEST_F(GooglePurge, StrongVersionsAreDeletedBehindTheBackup) {
    Start({{"events", {Single("s1", "\"s1\""), Single("s2", "\"s2\"")}}, {"etags", {{"s1", "\"s1\""}, {"s2", "\"s2\""}}}});
    purge.runDialog = [&](PurgeDialog& dialog) {
        ++dialogs_;
        EXPECT_FALSE(Backups()) << "nothing is written before the word is typed";
        // Typing the word and returning true together stand for the user's consent.
        dialog.findChild<QLineEdit*>("PurgePhrase")->setText("VIDER");
        return true;
    };
    Purge();
    EXPECT_EQ(dialogs_, 1);
    EXPECT_EQ(Deletions(), 2);
    // Each event's etag is its id in quotes, so the expected header can be built from the address:
    // a target ending in /s1 must name "s1", quotes included.
    for (const auto& r : ApiRequests())
        if (r.Method == "DELETE") EXPECT_EQ(r.Headers.at("if-match"), "\"" + r.Target.substr(r.Target.rfind('/') + 1) + "\"");
    EXPECT_TRUE(Backups());
}

}  // namespace
}  // namespace tarnwick
