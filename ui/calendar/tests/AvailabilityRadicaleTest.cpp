// The availability jobs against Radicale behind TLS, two or three users each with one calendar, the
// test lease in place of the sync service: a preview then a copy of some of its slots, a calendar
// changed between the two, a preview from the day before, a stop half way, a lease refused or lost, a
// follow started from the panel, and the follow runs after a sync (two rules in turn, a pause, a
// network failure, a busy target, "Réessayer").
#include <gtest/gtest.h>

#include <QTest>

#include "calendar/InboxServices.h"
#include "calendar/tests/AvailabilityWindow.h"
#include "dav/tests/DavRadicaleSuite.h"
#include "shell/JobsView.h"
#include "signin/ProviderHttp.h"
#include "store/AccountCache.h"

namespace tarnwick {
namespace {

using namespace organizer;

// Drives the panel through its real buttons and then reads the calendars back from the server, so
// a result counts only when the events are really there. The fixture starts one server for the
// whole suite, while the window, panel, lease log and clock are made anew for each test. Account()
// gives the indexes that Preview(), Rule() and Follow() take. Preview() must come before a press
// on the copy or follow button, since those work on the preview it leaves in the panel. Follow()
// skips the panel and runs the rules that are already in the store.
constexpr const char* kUnconfirmed = "Opération non confirmée. Vérifiez les calendriers avant de réessayer.";
constexpr const char* kPaused = "Suivi en pause. Vérifiez les calendriers avant de le réactiver.";

// One hour at 09:00 UTC on a day of March 2027.
std::string Busy(const std::string& uid, int day, int hour = 9) {
    char start[32], end[32];
    std::snprintf(start, sizeof start, "202703%02dT%02d0000Z", day, hour);
    std::snprintf(end, sizeof end, "202703%02dT%02d0000Z", day, hour + 1);
    return std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tests//Tests//EN\r\nBEGIN:VEVENT\r\nUID:") + uid +
           "\r\nDTSTAMP:20270101T000000Z\r\nSUMMARY:Rendez-vous " + uid + "\r\nDTSTART:" + start + "\r\nDTEND:" + end +
           "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// The ASSERT macros in the helpers return from the helper alone: the failure is recorded, but the
// calling test goes on with its next line.
class Availability : public testing::DavRadicaleSuite {
protected:
    static void SetUpTestSuite() {
        std::vector<testing::RadicalePeer::User> users;
        for (const char* user : kUsers) users.push_back({user, "secret"});
        StartRadicale(users);
        for (const char* user : kUsers) MakeCalendar(user, "home", {"VEVENT"});
        // Nothing listens there: connections are refused at once.
        ProviderHttp::RouteForTests("down.example.test", 443, 1);
    }
    static void TearDownTestSuite() {
        // The route was set through a static call for the whole suite, so it is reset here and not
        // after each test.
        ProviderHttp::RouteForTests("down.example.test", 443, 0);
        StopRadicale();
    }
    // The server outlives the single tests, so each test has its own users and finds no events
    // left by another. A new test needs new names here, or its calendars will not exist. "down-b"
    // is absent on purpose: its host refuses connections, so it needs no calendar.
    static constexpr const char* kUsers[] = {"copy-a",  "copy-b",  "changed-a", "changed-b", "midnight-a",
                                             "midnight-b", "stop-a", "stop-b",  "lease-a",   "lease-b",
                                             "follow-a", "follow-b", "two-a",   "two-b",     "two-c",
                                             "down-a",  "busy-a",  "busy-b",  "retry-a",   "retry-b",
                                             "gone-a",  "gone-b"};

    Availability() {
        a.w.window.ServicesFeature().hooks.FollowCalendars = [this](int source, std::stop_token stop,
                                                                    InboxServices::Done next) {
            a.follow.FollowCalendars(source, std::move(stop), std::move(next));
        };
    }
    int Account(const std::string& user, const std::string& host = testing::kDavHost) {
        Profile profile = testing::DavProfile(host);
        profile.Incoming.Login = user;
        profile.Address = user + "@example.test";
        return a.Account(profile);
    }
    // The pair chosen in the panel, then "Aperçu" pressed and its job ended.
    void Preview(int from, int to) {
        // The device must have a calendar space at this point, as the value is dereferenced below.
        const auto space = a.panel.CalendarSpace();
        a.panel.AvailabilityPair =
            CalendarPair{*space, from, to, a.w.window.Accounts()[from], a.w.window.Accounts()[to], false};
        // Without this a press that gave no preview would leave the former one, and Slots() would
        // report the old count instead of 0.
        a.panel.AvailabilityPreview.reset();
        Press("AvailabilityPreview");
    }
    void Press(const char* button) {
        a.Draw();
        auto* pressed = a.Find<QAbstractButton>(button);
        ASSERT_TRUE(pressed) << button;
        ASSERT_TRUE(pressed->isEnabled()) << button;
        // Counted before the click, so that an operation that ends inside click() is still noticed
        // by the wait.
        const std::size_t ended = a.ended.size();
        pressed->click();
        ASSERT_TRUE(WaitUntil([&] { return a.ended.size() > ended; }, 60'000));
        // The target is read again at the end of a copy; let it land.
        ASSERT_TRUE(WaitUntil([&] { return Idle(); }, 60'000));
    }
    // Looks at the services alone. A test that must also wait for a follow run checks
    // FollowingCalendars itself.
    bool Idle() {
        for (const auto& [key, state] : a.w.window.Services().Sources().Services)
            if (state->Running) return false;
        return true;
    }
    // Asks the server through a client of its own, not the window's cache. The result holds every
    // event read, both copies and those the test put there.
    std::vector<CalendarFile> Events(const std::string& user) const {
        Profile profile = testing::DavProfile();
        profile.Incoming.Login = user;
        DavSync client(profile, DavSync::kCalendars, DavSync::SharedHttp(), testing::DavSecrets());
        return client.ReadSingleCalendar(user, "secret", {}).second;
    }
    // A rule stores the collection addresses of both calendars, so this takes the one the server
    // reports rather than building it from the user's name.
    std::string Collection(const std::string& user) const {
        Profile profile = testing::DavProfile();
        profile.Incoming.Login = user;
        DavSync client(profile, DavSync::kCalendars, DavSync::SharedHttp(), testing::DavSecrets());
        return client.ReadSingleCalendar(user, "secret", {}).first;
    }
    std::size_t Slots() const { return a.panel.AvailabilityPreview ? a.panel.AvailabilityPreview->Slots->size() : 0; }
    // Writes the rule straight into the store and runs nothing: the target stays empty until
    // Follow() is called.
    AvailabilityRule Rule(int from, const std::string& fromUser, int to, const std::string& toUser) {
        return a.w.window.Store()->StartAvailability("space-1", from, to, Collection(fromUser), Collection(toUser),
                                                     "Indisponible", false);
    }
    // A follow run of the source as its sync's hook starts it.
    void Follow(int source) {
        bool ended = false;
        // The empty stop token can never ask for a stop. The wait below also relies on the
        // callback being called when the run is skipped, as in the busy target test.
        a.follow.FollowCalendars(source, {}, [&] { ended = true; });
        ASSERT_TRUE(WaitUntil([&] { return ended; }, 60'000));
        ASSERT_TRUE(WaitUntil([&] { return Idle(); }, 60'000));
    }
    // Notices pile up over a test and the latest is at the back. In these tests a leading "! "
    // marks an outcome that did not fully succeed. Calling back() needs at least one notice.
    std::vector<std::string>& Notices() { return a.w.window.notices; }

    testing::AvailabilityStandIn a;
};

// Five events on 2 to 6 March give five slots, ticked from the start. Unticking two leaves three
// to write, and the notice counts against those three, not against the five shown.
TEST_F(Availability, CopyingThreeOfFiveSlotsWritesThreeEvents) {
    for (int day = 2; day <= 6; ++day) Put("copy-a", "home/e" + std::to_string(day) + ".ics", Busy("e" + std::to_string(day), day));
    const int from = Account("copy-a"), to = Account("copy-b");
    Preview(from, to);
    ASSERT_EQ(Slots(), 5u);
    EXPECT_TRUE(a.leases->Asked.empty());  // a preview writes nothing and takes no lease
    EXPECT_FALSE(a.w.window.Jobs().ActiveJob());
    a.Draw();
    auto boxes = a.Slots();
    ASSERT_EQ(boxes.size(), 5u);
    // Press() draws the panel again before it clicks, so the choice has to live in the panel:
    // these two check boxes are gone by then.
    boxes[1]->click();
    boxes[3]->click();
    Press("AvailabilityCopy");
    EXPECT_EQ(Notices().back(), "Créneaux copiés · 3 / 3");
    EXPECT_EQ(Events("copy-b").size(), 3u);
    EXPECT_FALSE(a.panel.AvailabilityPair);  // the panel is closed again
    // One lease covers both accounts for the whole copy. It is verified three times, as many times
    // as there are events written, and given back once.
    ASSERT_EQ(a.leases->Asked.size(), 1u);
    EXPECT_EQ(a.leases->Asked[0], (std::vector<std::string>{"copy-a@example.test", "copy-b@example.test"}));
    EXPECT_EQ(a.leases->Kinds[0], DavKind::Calendar);
    EXPECT_EQ(a.leases->Verified, 3);
    EXPECT_EQ(a.leases->Released, 1);
    EXPECT_TRUE(a.w.window.Jobs().JobSources.empty());
    // The copies are not copied again: a new preview finds only the two left out.
    Preview(from, to);
    EXPECT_EQ(Slots(), 2u);
}

TEST_F(Availability, ACalendarChangedBetweenPreviewAndCopyWritesNothing) {
    Put("changed-a", "home/e2.ics", Busy("e2", 2));
    Put("changed-a", "home/e3.ics", Busy("e3", 3));
    const int from = Account("changed-a"), to = Account("changed-b");
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    // Both cases use the same accounts, so the second starts with the "new" event of the first
    // still in the source. Its own event lies on 3 March from 09:00 to 10:00, the hour of e3.
    const std::vector<Case> cases{
        {"a new busy event of the source", [] { Put("changed-a", "home/new.ics", Busy("new", 10)); }},
        {"a target event over part of a slot", [] { Put("changed-b", "home/over.ics", Busy("over", 3)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Preview(from, to);
        ASSERT_GE(Slots(), 1u);
        // Must stay between the preview and the press: a change made before the preview would
        // simply be part of it.
        c.change();
        Press("AvailabilityCopy");
        EXPECT_EQ(Notices().back(), "! La comparaison a changé. Vérifiez les versions actuelles.");
        EXPECT_TRUE(a.panel.AvailabilityPair);  // the panel offers "Aperçu" again
        a.Draw();
        EXPECT_TRUE(a.Find("AvailabilityPreview"));
    }
    // That event is "over", put there by the second case. A single slot copied in either case
    // would raise the count.
    EXPECT_EQ(Events("changed-b").size(), 1u);  // only the test's own event
}

TEST_F(Availability, APreviewFromTheDayBeforeCopiesNothingAfterMidnight) {
    Put("midnight-a", "home/e5.ics", Busy("e5", 5));
    const int from = Account("midnight-a"), to = Account("midnight-b");
    Preview(from, to);
    ASSERT_EQ(Slots(), 1u);
    // The clock goes from 1 to 2 March while the slot is on 5 March. The slot is still ahead, so
    // it is the age of the preview that stops the copy.
    a.now = a.now.addDays(1);
    Press("AvailabilityCopy");
    EXPECT_EQ(Notices().back(), std::string("! Créneaux copiés · 0 / 1 ") + kUnconfirmed);
    EXPECT_TRUE(Events("midnight-b").empty());
}

TEST_F(Availability, AStopAfterFourOfTenKeepsTheFour) {
    for (int day = 2; day <= 11; ++day)
        Put("stop-a", "home/e" + std::to_string(day) + ".ics", Busy("e" + std::to_string(day), day));
    const int from = Account("stop-a"), to = Account("stop-b");
    Preview(from, to);
    ASSERT_EQ(Slots(), 10u);
    a.Draw();
    const std::size_t ended = a.ended.size();
    // Clicked directly, because Press() would return only after the job had ended, too late to
    // stop it.
    a.Find<QAbstractButton>("AvailabilityCopy")->click();
    const auto status = a.w.window.Jobs().ActiveJob();
    ASSERT_TRUE(status);
    // Wraps the callback already in place and calls it first, so the window still hears of each
    // change. The test on StopRequested keeps a further change at the same count from asking for
    // the stop again. Days 2 to 11 make ten slots, so stopping at four gives "4 / 10" and four
    // events on the server.
    status->Changed = [status, refresh = status->Changed] {
        if (refresh) refresh();
        if (status->Done == 4 && !status->StopRequested) status->Stop();
    };
    ASSERT_TRUE(WaitUntil([&] { return a.ended.size() > ended && Idle(); }, 60'000));
    EXPECT_EQ(Notices().back(), std::string("! Créneaux copiés · 4 / 10 ") + kUnconfirmed);
    EXPECT_EQ(Events("stop-b").size(), 4u);
}

TEST_F(Availability, ALeaseRefusedOrLostBeforeAWriteWritesNothingMore) {
    Put("lease-a", "home/e2.ics", Busy("e2", 2));
    Put("lease-a", "home/e3.ics", Busy("e3", 3));
    const int from = Account("lease-a"), to = Account("lease-b");
    Preview(from, to);
    a.leases->Refuse = true;
    Press("AvailabilityCopy");
    EXPECT_EQ(Notices().back(), std::string("! Créneaux copiés · 0 / 2 ") + kUnconfirmed);
    EXPECT_TRUE(Events("lease-b").empty());

    a.leases->Refuse = false;
    // The lease is now granted but lost at its second check. By then one event is written, hence
    // "1 / 2"; that event stays on the server.
    a.leases->LoseAt = 2;
    Preview(from, to);
    Press("AvailabilityCopy");
    EXPECT_EQ(Notices().back(), std::string("! Créneaux copiés · 1 / 2 ") + kUnconfirmed);
    EXPECT_EQ(Events("lease-b").size(), 1u);
    EXPECT_EQ(a.leases->Released, 1);  // the refused one was never held
}

TEST_F(Availability, AFollowCreatesTheRuleAndMirrorsAtOnce) {
    Put("follow-a", "home/e2.ics", Busy("e2", 2));
    Put("follow-a", "home/e4.ics", Busy("e4", 4));
    const int from = Account("follow-a"), to = Account("follow-b");
    Preview(from, to);
    ASSERT_EQ(Slots(), 2u);
    // No Follow() call comes after this press: the two copies checked below come from the button's
    // own operation.
    Press("AvailabilityFollow");
    EXPECT_EQ(Notices().back(), "Suivi des disponibilités activé.");
    const auto rules = a.w.window.Store()->AvailabilityRules("space-1", from);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_FALSE(rules[0].Paused);
    EXPECT_EQ(rules[0].Target, to);
    const auto copies = Events("follow-b");
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_TRUE(copies[0].IsMirror());
    // The rule shows as a row; a second follow of the same pair is no longer offered.
    ASSERT_TRUE(WaitUntil([&] { return a.panel.AvailabilityRules().size() == 1; }));
    Preview(from, to);
    a.Draw();
    EXPECT_FALSE(a.Find("AvailabilityFollow"));
}

TEST_F(Availability, TwoRulesRunInTurnAndAFailureOfTheFirstLeavesTheSecond) {
    Put("two-a", "home/e2.ics", Busy("e2", 2));
    const int source = Account("two-a"), b = Account("two-b"), c = Account("two-c");
    // The first rule names a collection the target no longer has: the calendars do not fit it any more.
    a.w.window.Store()->StartAvailability("space-1", source, b, Collection("two-a"), Url("/two-b/elsewhere/"),
                                          "Indisponible", false);
    Rule(source, "two-a", c, "two-c");
    Follow(source);
    const auto rules = a.w.window.Store()->AvailabilityRules("space-1", source);
    ASSERT_EQ(rules.size(), 2u);
    // One check for both rules: the rule for b must be paused and the one for c must not be.
    for (const auto& rule : rules) EXPECT_EQ(rule.Paused, rule.Target == b);
    // Counted over the whole list, not read from the back, so that a second identical notice would
    // show. The same count after the next run proves that the paused rule was left alone, as
    // another attempt would make it 2.
    EXPECT_EQ(std::count(Notices().begin(), Notices().end(), std::string("! ") + kPaused), 1);
    EXPECT_TRUE(Events("two-b").empty());
    EXPECT_EQ(Events("two-c").size(), 1u);
    // An account left in this set would make later runs skip it, so it must be emptied after a
    // failed rule too.
    EXPECT_TRUE(a.w.window.Jobs().FollowingCalendars.empty());
    // A paused rule does not run again.
    Follow(source);
    EXPECT_EQ(std::count(Notices().begin(), Notices().end(), std::string("! ") + kPaused), 1);
}

TEST_F(Availability, ANetworkFailureLeavesTheRuleActiveWithoutANotice) {
    Put("down-a", "home/e2.ics", Busy("e2", 2));
    const int source = Account("down-a");
    // The rule is written out by hand below because Rule() would have to read the target's
    // collection, and this host refuses connections.
    const int down = Account("down-b", "down.example.test");
    a.w.window.Store()->StartAvailability("space-1", source, down, Collection("down-a"),
                                          "https://down.example.test/down-b/home/", "Indisponible", false);
    Follow(source);
    EXPECT_TRUE(Notices().empty());
    const auto rules = a.w.window.Store()->AvailabilityRules("space-1", source);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_FALSE(rules[0].Paused);
    // The lease had been taken before the connection failed, and it is given back all the same.
    EXPECT_EQ(a.leases->Released, 1);
}

TEST_F(Availability, ABusyTargetIsSkippedSilentlyAndRunsNextTime) {
    Put("busy-a", "home/e2.ics", Busy("e2", 2));
    const int source = Account("busy-a"), target = Account("busy-b");
    Rule(source, "busy-a", target, "busy-b");
    // Stands for another run that is using the target. The rule is passed over before a lease is
    // asked for, and it stays in the store for the next run.
    a.w.window.Jobs().FollowingCalendars.insert(target);
    Follow(source);
    EXPECT_TRUE(Events("busy-b").empty());
    EXPECT_TRUE(Notices().empty());
    EXPECT_TRUE(a.leases->Asked.empty());
    a.w.window.Jobs().FollowingCalendars.erase(target);
    // A run of the same source while one is going starts nothing.
    a.w.window.Jobs().FollowingCalendars.insert(source);
    Follow(source);
    EXPECT_TRUE(a.leases->Asked.empty());
    a.w.window.Jobs().FollowingCalendars.erase(source);
    Follow(source);
    EXPECT_EQ(Events("busy-b").size(), 1u);
}

TEST_F(Availability, RetryResumesAPausedRuleAndMirrorsAtOnce) {
    Put("retry-a", "home/e2.ics", Busy("e2", 2));
    const int source = Account("retry-a"), target = Account("retry-b");
    const auto rule = Rule(source, "retry-a", target, "retry-b");
    // With true the rule is kept and marked as paused. The store is changed behind the panel's
    // back, so the panel must read its rules again before it can offer the row.
    a.w.window.Store()->StopAvailability(rule, true);
    bool read = false;
    a.panel.RefreshRules([&] { read = true; });
    ASSERT_TRUE(WaitUntil([&] { return read; }));
    auto rules = a.panel.AvailabilityRules();
    ASSERT_EQ(rules.size(), 1u);
    // The row has no parent widget, so the test owns it. Press() would not find its buttons, as it
    // searches only the panel it draws.
    std::unique_ptr<QWidget> row(a.panel.AvailabilityRow(rules[0]));
    // A rule of another space does nothing.
    a.device = testing::CalendarDevice("space-2");
    row->findChild<QAbstractButton*>("AvailabilityRetry")->click();
    ASSERT_TRUE(WaitUntil([&] { return !a.running; }));
    EXPECT_TRUE(a.w.window.Store()->AvailabilityRules("space-1", source)[0].Paused);
    a.device = testing::CalendarDevice();
    row->findChild<QAbstractButton*>("AvailabilityRetry")->click();
    // The runner's operation may end before the follow run does, so this waits for both, and the
    // next line asks the server until the copy is there.
    ASSERT_TRUE(WaitUntil([&] { return !a.running && Idle() && a.w.window.Jobs().FollowingCalendars.empty(); }, 60'000));
    ASSERT_TRUE(WaitUntil([&] { return Events("retry-b").size() == 1; }, 30'000));
    EXPECT_FALSE(a.w.window.Store()->AvailabilityRules("space-1", source)[0].Paused);
    EXPECT_EQ(a.ended.back(), nullptr);
    // "Arrêter le suivi" removes the rule and keeps the copy.
    rules = a.panel.AvailabilityRules();
    ASSERT_EQ(rules.size(), 1u);
    std::unique_ptr<QWidget> active(a.panel.AvailabilityRow(rules[0]));
    active->findChild<QAbstractButton*>("AvailabilityStop")->click();
    // The panel drops the row at once, while the store follows later and has to be waited for.
    EXPECT_TRUE(a.panel.AvailabilityRules().empty());
    ASSERT_TRUE(WaitUntil([&] { return a.w.window.Store()->AvailabilityRules("space-1", source).empty(); }));
    EXPECT_EQ(Events("retry-b").size(), 1u);
}

TEST_F(Availability, ACopyTheUserDeletedPausesTheRuleAtEveryRun) {
    Put("gone-a", "home/e2.ics", Busy("e2", 2));
    const int source = Account("gone-a"), target = Account("gone-b");
    Rule(source, "gone-a", target, "gone-b");
    Follow(source);
    const auto copies = Events("gone-b");
    ASSERT_EQ(copies.size(), 1u);
    const std::string url = copies[0].Url().value();
    // Deletes the copy on the server as the user would from another program. Only the last part of
    // its address is used, so an address ending in "/home/x.ics" gives "home/x.ics".
    Send("gone-b", "DELETE", "home/" + url.substr(url.rfind('/') + 1), {}, "text/calendar");
    Follow(source);
    auto rules = a.w.window.Store()->AvailabilityRules("space-1", source);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_TRUE(rules[0].Paused);
    EXPECT_EQ(Notices().back(), std::string("! ") + kPaused);
    // "Réessayer" resumes it, and the next run pauses it again while the slot is still ahead.
    bool resumed = false;
    a.follow.ResumeRule(rules[0], [&](std::exception_ptr) { resumed = true; });
    ASSERT_TRUE(WaitUntil([&] { return resumed && Idle() && a.w.window.Jobs().FollowingCalendars.empty(); }, 60'000));
    rules = a.w.window.Store()->AvailabilityRules("space-1", source);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_TRUE(rules[0].Paused);
    // One notice from the run after the deletion and one from the run after the resume; the first
    // run, which made the copy, gave none. The empty calendar below shows that neither run wrote
    // the deleted copy again.
    EXPECT_EQ(std::count(Notices().begin(), Notices().end(), std::string("! ") + kPaused), 2);
    EXPECT_TRUE(Events("gone-b").empty());
}

}  // namespace
}  // namespace tarnwick
