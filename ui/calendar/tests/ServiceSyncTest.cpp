// The service sync and the organizer refresh over a stand-in window and a read the test controls: one
// sync per service, the time limits fired by hand, results dropped once the window moved on (state,
// credentials, running sync replaced during the read), nothing written for unchanged entries, jobs,
// and the refresh from the cache that redraws only for entries that really changed.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "accounts/GoogleMail.h"
#include "accounts/MicrosoftMail.h"
#include "base/Errors.h"
#include "calendar/InboxServices.h"
#include "calendar/tests/OrganizerWindow.h"
#include "shell/JobsView.h"
#include "shell/PageNumbers.h"

namespace tarnwick {
namespace {

using namespace organizer;
using testing::OrganizerWindow;

// Parses a calendar file with a single event and takes its master entry. The uid is also the file
// name in the address, so two calls with the same uid and another etag give the same appointment
// in a newer version. The etag carries its own quotes, as it does in HTTP.
DavEntry Appointment(const std::string& uid, const std::string& etag = "\"1\"") {
    return CalendarFile("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:" + uid +
                            "\r\nSUMMARY:Réunion\r\nDTSTART:20270105T090000\r\nDTEND:20270105T100000\r\nEND:VEVENT\r\n"
                            "END:VCALENDAR\r\n",
                        "https://dav.example.test/cal/" + uid + ".ics", etag)
        .Master();
}

Profile Plain() {
    Profile profile;
    profile.Address = "ann@example.test";
    profile.Incoming = {"dav.example.test", 993, false, "ann"};
    profile.Outgoing = {"dav.example.test", 465, false, "ann"};
    return profile;
}

AccountSecret Password(const std::string& text = "secret") { return AccountSecret(nullptr, nullptr, text, text); }

// The session's scopes are one string separated by spaces; the calendar list scope is added only
// when list is true.
AccountSecret Google(bool list) {
    std::string scope(GoogleMail::kScopeCalendar);
    if (list) scope += " " + std::string(GoogleMail::kScopeCalendarList);
    return AccountSecret(std::make_shared<GoogleSession>("client", "refresh", std::nullopt, scope), nullptr, "", "");
}

// A read that answers what the test set, once let through (or stopped by its token).
struct Gate {
    // Guards Open and the copy of Entries that a read returns. Tests assign Entries without it, so
    // do that before the read starts.
    std::mutex Guard;
    std::condition_variable Wake;
    bool Open = true;
    // Counted before the lock is taken, on the reading thread, while the test thread compares it;
    // hence atomic. A read that is later stopped counts too.
    std::atomic<int> Calls = 0;
    std::vector<DavEntry> Entries;

    InboxServices::ReadResult Read(std::stop_token stop) {
        ++Calls;
        // Registered before the lock is taken: a stop already asked for runs the callback right here.
        std::stop_callback wake(stop, [this] {
            // The lock is needed for the wake-up: without it a stop could fall between the waiting
            // read's check of the condition and its sleep, and the notification would be lost.
            std::lock_guard inner(Guard);
            Wake.notify_all();
        });
        // Declared after the stop callback, so it is released first. The callback's destructor
        // waits for a callback running on another thread, and that one needs Guard; the reverse
        // order could deadlock.
        std::unique_lock lock(Guard);
        Wake.wait(lock, [&] { return Open || stop.stop_requested(); });
        // An open gate wins over a stop: a read that was stopped but finds the gate open still
        // returns its entries. Callers have to drop such a late result themselves.
        if (!Open) throw OperationCanceledException();
        return {Entries, std::nullopt};
    }
    void Let(bool open) {
        std::lock_guard lock(Guard);
        Open = open;
        Wake.notify_all();
    }
};

class ServiceSync : public ::testing::Test {
protected:
    // Sets up account 0 with calendars on and one stored entry, and the address book off. The gate
    // answers with "a" and "b", so a first sync has something to write: the store goes from one
    // entry to two. Switches and entries go into the store before Load, which makes the states
    // from them.
    void SetUp() override {
        window.Add(Plain(), Password());
        window.MutableStore()->SetDav(0, kCalendars, true, std::vector<DavEntry>{Appointment("a")});
        window.MutableStore()->SetDav(0, kBooks, false, std::nullopt);
        gate->Entries = {Appointment("a"), Appointment("b")};
        // The lambda holds its own share of the gate. The fixture's gate member is destroyed
        // before window, whose destructor still waits for running reads, so a captured reference
        // would dangle.
        window.ServicesFeature().readService = [gate = gate](const InboxServices::ServiceRead&, std::stop_token stop) {
            return gate->Read(stop);
        };
        Load(0);
    }
    // Returns once the states exist, so State can be asked right after it. A failed ASSERT leaves
    // only this helper, not the test that called it.
    void Load(int account) {
        bool loaded = false;
        window.Services().LoadServices(account, [&] { loaded = true; });
        ASSERT_TRUE(WaitUntil([&] { return loaded; }));
    }
    // Starts a sync; the flag tells when it ended.
    std::shared_ptr<bool> Start(int source, int kind, bool force = true, bool inJob = false, bool interactive = false) {
        // Shared with the callback, because many callers read the flag once and drop it while the
        // sync could still end later. A flag that is already true on return means the call was
        // turned away or had nothing to wait for.
        auto ended = std::make_shared<bool>(false);
        window.Services().SyncService(source, kind, force, inJob, interactive, [ended] { *ended = true; });
        return ended;
    }
    QString Status(int source = 0, int kind = kCalendars) { return window.Services().StatusText(source, kind); }
    // Counts what the store holds, not what the state shows, so a test can tell a written result
    // from one that is only displayed.
    std::size_t Stored() { return window.Store()->GetDav(0, kCalendars).Items.size(); }

    OrganizerWindow window;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

TEST_F(ServiceSync, BindingLoadsTheStoredServices) {
    const auto calendars = window.State(0, kCalendars);
    ASSERT_TRUE(calendars);
    EXPECT_TRUE(calendars->Enabled);
    EXPECT_EQ(calendars->Items.size(), 1u);
    EXPECT_TRUE(calendars->Chosen);
    ASSERT_TRUE(window.State(0, kBooks));
    EXPECT_FALSE(window.State(0, kBooks)->Enabled);
    // Loading again keeps the states there are.
    Load(0);
    // The same pointer, not just equal content: holders of a state keep seeing the live one after
    // a second load.
    EXPECT_EQ(window.State(0, kCalendars), calendars);
}

TEST_F(ServiceSync, OneSyncAtATimeAndItsLineOnceItEnds) {
    // With the gate shut the first read cannot end, so both following calls surely meet a running
    // sync. Force does not get past it.
    gate->Let(false);
    const auto first = Start(0, kCalendars);
    EXPECT_EQ(Status(), "Synchronisation…");
    for (const bool force : {false, true}) {
        const auto again = Start(0, kCalendars, force);
        EXPECT_TRUE(*again);  // returned at once
    }
    gate->Let(true);
    ASSERT_TRUE(WaitUntil([&] { return *first; }));
    EXPECT_EQ(gate->Calls, 1);
    EXPECT_EQ(Status(), "2 élément(s) · " + window.utc.toLocalTime().toString("HH:mm"));
    EXPECT_EQ(window.Services().StatusText(0, kCalendars), Status());
    // The line is put together when it is asked for, so the finished sync reads in the new
    // language without running again.
    window.language = 1;
    EXPECT_TRUE(Status().startsWith("2 item(s) · "));
    window.language = 0;
    EXPECT_EQ(Stored(), 2u);
    EXPECT_EQ(window.ServicesFeature().EntryWrites(), 1);
    EXPECT_FALSE(window.State(0, kCalendars)->Running);

    // The same entries again: nothing written, the line still moves on.
    window.utc = window.utc.addSecs(3600);
    const auto unchanged = Start(0, kCalendars);
    ASSERT_TRUE(WaitUntil([&] { return *unchanged; }));
    EXPECT_EQ(window.ServicesFeature().EntryWrites(), 1);
    EXPECT_EQ(Status(), "2 élément(s) · " + window.utc.toLocalTime().toString("HH:mm"));
}

TEST_F(ServiceSync, SwitchesChangedInTheStoreStopARunningSyncAndStartTheOnesSwitchedOn) {
    // The shut gate keeps the calendar read waiting, so only its stop token can end it; that is
    // how the later wait for the running flag shows that the sync was really stopped. The book's
    // read then waits at the same gate, which lets the test see it running.
    gate->Let(false);
    const auto running = Start(0, kCalendars);
    const auto calendars = window.State(0, kCalendars);
    ASSERT_TRUE(calendars->Running);
    // A profile sync turned the calendars off and the address book on.
    window.MutableStore()->SetDav(0, kCalendars, false, std::nullopt);
    window.MutableStore()->SetDav(0, kBooks, true, std::nullopt);
    bool followed = false;
    window.Services().FollowStoredServices([&] { followed = true; });
    ASSERT_TRUE(WaitUntil([&] { return followed; }));
    EXPECT_FALSE(calendars->Enabled);
    EXPECT_FALSE(calendars->Running) << "the running sync is forgotten";
    ASSERT_TRUE(WaitUntil([&] { return *running; }));
    EXPECT_TRUE(window.State(0, kBooks)->Enabled);
    EXPECT_TRUE(window.State(0, kBooks)->Running) << "the book switched on syncs at once";
    gate->Let(true);
    ASSERT_TRUE(WaitUntil([&] { return !window.State(0, kBooks)->Running; }));
    // One read for the calendar sync that was stopped and one for the address book.
    EXPECT_EQ(gate->Calls, 2);

    // Nothing changed: nothing is started or stopped.
    followed = false;
    window.Services().FollowStoredServices([&] { followed = true; });
    ASSERT_TRUE(WaitUntil([&] { return followed; }));
    EXPECT_EQ(gate->Calls, 2);
}

TEST_F(ServiceSync, TheIntervalAndTheSwitchDecideWithoutForce) {
    const auto ran = Start(0, kCalendars, false);
    ASSERT_TRUE(WaitUntil([&] { return *ran; }));
    // The interval runs from the first sync. At 14 min 57 s, 897 seconds, an unforced call is
    // still too early; the one second added below makes 898, and the service is read. The limit is
    // thus slightly under fifteen minutes.
    window.utc = window.utc.addSecs(14 * 60 + 57);
    EXPECT_TRUE(*Start(0, kCalendars, false));
    EXPECT_EQ(gate->Calls, 1);
    window.utc = window.utc.addSecs(1);
    const auto due = Start(0, kCalendars, false);
    ASSERT_TRUE(WaitUntil([&] { return *due; }));
    EXPECT_EQ(gate->Calls, 2);
    // A service switched off is not read, nor is an interactive call on a DAV account.
    EXPECT_TRUE(*Start(0, kBooks));
    EXPECT_TRUE(*Start(0, kBooks, true, false, true));
    EXPECT_EQ(gate->Calls, 2);
    // A service that is switched off has an empty line, even after a forced call.
    EXPECT_EQ(Status(0, kBooks), "");
    // Without credentials: the line asks for them, nothing is read.
    window.unlocked.clear();
    EXPECT_TRUE(*Start(0, kCalendars));
    EXPECT_EQ(Status(), "Reconnectez ce compte");
    EXPECT_EQ(gate->Calls, 2);
}

TEST_F(ServiceSync, AStalledReadEndsWhenItsLimitPasses) {
    gate->Let(false);
    const auto sync = Start(0, kCalendars);
    ASSERT_EQ(window.timers.size(), 1u);
    EXPECT_EQ(window.timers.front().first, 45'000);
    // Stands in for 45 seconds going by. The gate is still shut, so the read ends by its stop
    // token and throws; the stored entry stays as it was.
    window.Fire(45'000);
    ASSERT_TRUE(WaitUntil([&] { return *sync; }));
    EXPECT_EQ(Status(), "Synchronisation impossible");
    EXPECT_TRUE(window.State(0, kCalendars)->Failed);
    EXPECT_EQ(Stored(), 1u);
    EXPECT_FALSE(window.State(0, kCalendars)->Running);
}

// Each row changes one thing between the start of a sync and the end of its read. The gate would
// bring two entries, so one entry in both the store and the old state, with no write, shows that
// the result was dropped.
TEST_F(ServiceSync, AResultIsKeptOnlyWhileTheWindowIsAsItStarted) {
    struct Change {
        const char* Name;
        std::function<void(OrganizerWindow&)> During;
    };
    const std::vector<Change> changes{
        {"state replaced",
         [](OrganizerWindow& w) { w.Services().Sources().Services[{0, kCalendars}] = std::make_shared<ServiceState>(); }},
        {"credentials replaced", [](OrganizerWindow& w) { w.unlocked[0] = Password("another"); }},
        {"sync cancelled elsewhere",
         [](OrganizerWindow& w) {
             auto state = w.State(0, kCalendars);
             // The read may wake for this stop and throw, or find the gate already open and return
             // its entries. Both endings must leave the store alone, so the row holds whichever
             // comes first.
             state->Running->request_stop();
             state->Running.reset();
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.Name);
        // Kept from before the change, since the first row puts another state under the same key.
        // It is checked after the read and then put back.
        const auto state = window.State(0, kCalendars);
        gate->Let(false);
        const auto sync = Start(0, kCalendars);
        change.During(window);
        gate->Let(true);
        ASSERT_TRUE(WaitUntil([&] { return *sync; }));
        EXPECT_EQ(Stored(), 1u);
        EXPECT_EQ(state->Items.size(), 1u);
        EXPECT_EQ(window.ServicesFeature().EntryWrites(), 0);
        // Put the window back for the next row.
        window.Services().Sources().Services[{0, kCalendars}] = state;
        // A mark left on this state would make the next row's Start return at once as a second
        // sync, and that row would test nothing.
        state->Running.reset();
        window.unlocked[0] = Password();
    }
}

TEST_F(ServiceSync, AJobsSyncPassesItsOwnBusyMarkAndRunsNoFollow) {
    int follows = 0;
    // Replaces the follow step with a counter. It has to call next, which hands control back to
    // the sync.
    window.ServicesFeature().hooks.FollowCalendars = [&](int, std::stop_token, InboxServices::Done next) {
        ++follows;
        next();
    };
    // Marks the calendar as busy with a job. A plain sync is then turned away before any read,
    // while a call with inJob set is let through, as it belongs to that job.
    window.Jobs().JobSources = {{0, kCalendars}};
    EXPECT_TRUE(*Start(0, kCalendars));
    EXPECT_EQ(gate->Calls, 0);
    const auto job = Start(0, kCalendars, true, true);
    ASSERT_TRUE(WaitUntil([&] { return *job; }));
    EXPECT_EQ(gate->Calls, 1);
    EXPECT_EQ(follows, 0);
    window.Jobs().JobSources.clear();
    const auto plain = Start(0, kCalendars);
    ASSERT_TRUE(WaitUntil([&] { return *plain; }));
    EXPECT_EQ(follows, 1);
}

TEST_F(ServiceSync, AnAccountWithoutItsMainAgendaOnlySyncsItsAgendaList) {
    const int google = window.Add(GoogleMail::ProfileFor("bea@gmail.com"), Google(true));
    window.MutableStore()->SetDav(google, kCalendars, true, std::vector<DavEntry>{Appointment("g")});
    // The selection names only "team", so the main agenda is not chosen. Its state is still made,
    // but without entries, although the store holds "g" for it.
    window.MutableStore()->SaveAgendaSelection(google, std::vector<std::string>{"team"});
    Load(google);
    const auto state = window.State(google, kCalendars);
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->Chosen);
    EXPECT_TRUE(state->Items.empty());
    int lists = 0;
    // Takes the place of the window's own hook, which would go to the agendas feature. Calling
    // done at once ends the list sync without any network.
    window.ServicesFeature().syncAgendas = [&](int account, const AccountSecret&, std::stop_token, bool,
                                        std::function<void(bool)> done, InboxServices::Failed) {
        EXPECT_EQ(account, google);
        ++lists;
        done(false);
    };
    // On the calendar page the refresh reads no cache for it and only syncs.
    window.page = pages::kCalendar;
    bool refreshed = false;
    window.Services().RefreshActiveOrganizer([&] { refreshed = true; });
    ASSERT_TRUE(WaitUntil([&] { return refreshed; }));
    EXPECT_EQ(lists, 1);
    EXPECT_EQ(gate->Calls, 1);  // the plain account's own calendar
    EXPECT_FALSE(state->Status.has_value());
    EXPECT_TRUE(state->Items.empty());
    // Searched for among the timers, because the plain account's sync leaves its own limit in the
    // same list.
    EXPECT_TRUE(std::ranges::any_of(window.timers, [](const auto& timer) { return timer.first == 120'000; }));
}

TEST_F(ServiceSync, TheAccountFormDetectsAndAppliesItsSwitches) {
    // The probes of one account run at once on the thread pool.
    std::mutex probing;
    std::vector<int> probed;
    // Both services are probed, but only the calendar one answers; the error thrown for the
    // address book must end as "not detected" and not reach the failure callback, which fails the
    // test.
    window.ServicesFeature().discover = [&](const Profile&, int kind, std::stop_token) {
        {
            const std::lock_guard lock(probing);
            probed.push_back(kind);
        }
        if (kind == kBooks) throw HttpRequestException();  // a failed probe is "not found"
        return true;
    };
    const auto prepare = [&](const Profile& profile) {
        bool done = false;
        window.ServicesFeature().PrepareServices(profile, {}, [&] { done = true; }, [](std::exception_ptr) { FAIL(); });
        ASSERT_TRUE(WaitUntil([&] { return done; }));
    };
    Profile fresh = Plain();
    // An address the store does not know, so the switches come from the probes alone: calendars
    // on, address book off.
    fresh.Address = "new@example.test";
    prepare(fresh);
    EXPECT_EQ(probed.size(), 2u);
    // Each probe has its own limit of 4 seconds, hence two entries. The projection compares only
    // the ms of each pair.
    EXPECT_EQ(std::ranges::count(window.timers, 4'000, &std::pair<int, std::function<void()>>::first), 2);
    auto& pending = window.ServicesFeature().PendingServices;
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_FALSE(pending[kBooks]->Detected);
    EXPECT_FALSE(pending[kBooks]->Enabled);
    EXPECT_TRUE(pending[kCalendars]->Enabled);
    // A stored account keeps its stored switches, whatever the probes say.
    prepare(Plain());
    EXPECT_FALSE(pending[kBooks]->Enabled);
    EXPECT_TRUE(pending[kCalendars]->Enabled);

    // The form switches the address book on: its row is written, the calendar's left, both made again.
    pending[kBooks]->Enabled = true;
    // Held to compare afterwards: applying must make a new state, not reuse this one. The new
    // state has its single entry from the store, since the calendar row was not rewritten.
    const auto calendars = window.State(0, kCalendars);
    bool applied = false;
    window.ServicesFeature().ApplyServices(0, [&] { applied = true; });
    ASSERT_TRUE(WaitUntil([&] { return applied; }));
    EXPECT_TRUE(pending.empty());
    EXPECT_TRUE(window.Store()->GetDav(0, kBooks).Enabled);
    EXPECT_TRUE(window.State(0, kBooks)->Enabled);
    EXPECT_NE(window.State(0, kCalendars), calendars);
    EXPECT_EQ(window.State(0, kCalendars)->Items.size(), 1u);
}

TEST_F(ServiceSync, ARemoteAgendaRemovedDuringItsReadIsGone) {
    const int google = window.Add(GoogleMail::ProfileFor("bea@gmail.com"), Google(true));
    window.MutableStore()->SetDav(google, kCalendars, true, std::nullopt);
    const auto books = window.MutableStore()->AgendaBooks(
        google, std::vector<RemoteAgenda>{{"kept", "Kept", "#123456", true}, {"left", "Left", "#123456", true}}, false,
        std::nullopt);
    window.MutableStore()->SaveAgendaSelection(google, std::vector<std::string>{"", "kept"});
    Load(google);
    // Only the chosen agenda became a source.
    const auto agendas = window.Services().Sources().AgendasOf(google);
    ASSERT_EQ(agendas.size(), 1u);
    // An agenda's source number is used like an account number: it names the state, the sync and
    // the removal.
    const int kept = agendas.front();
    EXPECT_EQ(window.Services().Sources().RemoteAgendas.at(kept).first.Id, "kept");

    gate->Let(false);
    const auto sync = Start(kept, kCalendars);
    // Removed while its read waits at the gate. When the read returns "a" and "b", there is no
    // state left to take them, and they must not reach the store either, so the loop at the end
    // looks through the account's books.
    EXPECT_TRUE(window.Services().Sources().RemoveAgenda(kept));
    gate->Let(true);
    ASSERT_TRUE(WaitUntil([&] { return *sync; }));
    EXPECT_FALSE(window.State(kept, kCalendars));
    EXPECT_EQ(window.ServicesFeature().EntryWrites(), 0);
    for (const AgendaBook& book : window.Store()->AgendaBooks(google, std::nullopt, true, std::nullopt))
        EXPECT_TRUE(book.Items.empty());
}

// Inherits the one-account setup and adds the refresh of the page on show, which compares the
// cache with the state first and then syncs.
class OrganizerRefresh : public ServiceSync {
protected:
    void Refresh() {
        bool done = false;
        window.Services().RefreshActiveOrganizer([&] { done = true; });
        ASSERT_TRUE(WaitUntil([&] { return done; }));
    }
};

TEST_F(OrganizerRefresh, RedrawsOnlyForEntriesThatReallyChanged) {
    window.page = pages::kCalendar;
    // Equal to what is stored. The default answer with "b" would make the sync write and hide
    // whether the refresh alone caused a change.
    gate->Entries = {Appointment("a")};
    Refresh();
    EXPECT_EQ(window.draws, 0);
    EXPECT_EQ(gate->Calls, 1);  // then synced, with the same entries
    EXPECT_EQ(window.ServicesFeature().EntryWrites(), 0);

    // Another device's sync left a new entity tag in the cache.
    window.MutableStore()->SetDav(0, kCalendars, true, std::vector<DavEntry>{Appointment("a", "\"2\"")});
    // The server gives the same new tag as the cache, so the sync that follows finds nothing more
    // and the single redraw comes from the cache.
    gate->Entries = {Appointment("a", "\"2\"")};
    Refresh();
    EXPECT_EQ(window.draws, 1);
    EXPECT_EQ(window.State(0, kCalendars)->Items.front().Event->ETag(), "\"2\"");
}

TEST_F(OrganizerRefresh, ALateCacheChangesNothingOnceThePageMovedOnOrASelectionStarted) {
    window.MutableStore()->SetDav(0, kCalendars, true, std::vector<DavEntry>{Appointment("a", "\"3\"")});
    window.page = pages::kCalendar;
    bool done = false;
    window.Services().RefreshActiveOrganizer([&] { done = true; });
    // Changed right after the call, while the refresh is still pending. The answer then belongs to
    // a page no longer shown: the state keeps tag "1" although the cache holds "3", and no sync is
    // started.
    window.page = pages::kContacts;  // before the cache answers
    ASSERT_TRUE(WaitUntil([&] { return done; }));
    EXPECT_EQ(window.draws, 0);
    EXPECT_EQ(window.State(0, kCalendars)->Items.front().Event->ETag(), "\"1\"");
    EXPECT_EQ(gate->Calls, 0);

    window.page = pages::kCalendar;
    // The page is right this time, but a selection of several entries is under way; a redraw now
    // is held back even though the cache differs.
    window.ServicesFeature().hooks.MultiSelection = [] { return true; };
    gate->Entries = {Appointment("a", "\"3\"")};
    Refresh();
    EXPECT_EQ(window.draws, 0);
}

TEST_F(OrganizerRefresh, ACardReadAgainWithItsFieldsInAnotherOrderIsNoChange) {
    // Title, detail, address and card text are the same in every call, so two cards differ only in
    // the order of their fields and in their tag.
    const auto card = [](const ContactFields& fields, const std::string& etag) {
        DavEntry entry;
        entry.Title = "Ada";
        entry.Detail = "ada@example.test";
        entry.Contact = ContactCard(fields, "https://dav.example.test/book/ada.vcf", etag,
                                    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ada\r\nEND:VCARD\r\n");
        return entry;
    };
    const ContactFields stored{{"FN", "Ada"}, {"EMAIL", "ada@example.test"}};
    const ContactFields shown{{"EMAIL", "ada@example.test"}, {"FN", "Ada"}};
    window.MutableStore()->SetDav(0, kBooks, true, std::vector<DavEntry>{card(stored, "\"1\"")});
    const auto books = window.State(0, kBooks);
    // The setup loaded the address book switched off. The state is changed in place here, as a
    // second load would keep it as it is.
    books->Enabled = true;
    books->Items = {card(shown, "\"1\"")};
    window.page = pages::kContacts;
    gate->Entries = books->Items;
    Refresh();
    EXPECT_EQ(window.draws, 0);
    // EMAIL comes first only in the shown order. Had the refresh taken over the stored list, FN
    // would be first here.
    EXPECT_EQ(books->Items.front().Contact->Fields->begin()->first, "EMAIL");  // the shown list stayed
    EXPECT_EQ(window.ServicesFeature().EntryWrites(), 0);

    // Now the tag differs as well, and that counts as a change: the entries are taken over, the
    // page is drawn once and the list of people is built again from them.
    window.MutableStore()->SetDav(0, kBooks, true, std::vector<DavEntry>{card(stored, "\"2\"")});
    gate->Entries = {card(stored, "\"2\"")};
    Refresh();
    EXPECT_EQ(window.draws, 1);  // the contacts page is drawn again with its people
    ASSERT_EQ(window.Services().People.size(), 1u);
    EXPECT_EQ(window.Services().People.front().Account, 0);
    EXPECT_EQ(window.Services().People.front().Address, "ada@example.test");
}

}  // namespace
}  // namespace tarnwick
