// The remote agendas of a Google account against the Google fake, offscreen: the calendar list fetched
// into the store, the choice dialog saved, sources numbered from 1,000,000,000 in the list's order, at
// most three agenda reads at once (the fake counts them), and the main agenda left out; then the two
// Microsoft listings through a listing the test gives, the busy warning, and the agendas leaving with
// the calendars a profile sync switched off.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <thread>

#include "accounts/GoogleMail.h"
#include "accounts/MicrosoftMail.h"
#include "base/Errors.h"
#include "base/Guid.h"
#include "calendar/AgendaDialog.h"
#include "calendar/InboxAgendas.h"
#include "calendar/InboxServices.h"
#include "calendar/tests/OrganizerWindow.h"
#include "shell/JobsView.h"
#include "support/KeyringPeer.h"
#include "support/RoutedGoogleFake.h"

// Drives the calendar services and the agenda choice through a test window, with two fixtures that
// differ in where the agendas come from. AgendaChoice queues its answers on a fake server: Serve
// must run first, since it sets up the server, adds the account and loads its services, and Choose
// then opens the dialog and waits for the work behind it. MicrosoftAgendas replaces the listing
// and the calendar read with functions, so its tests steer the sync directly. The work reports
// through callbacks, so the tests wait for a flag before they look at the store, the window's
// state or the notices.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace organizer;
using nlohmann::json;

// Serve registers its calendar list under this whole target, query included, so a change to the
// fields or parameters the listing asks for has to be made here too.
constexpr const char* kListTarget =
    "/calendar/v3/users/me/"
    "calendarList?maxResults=250&minAccessRole=reader&showHidden=true&fields=nextPageToken,items("
    "id,primary,summary,summaryOverride,accessRole,backgroundColor)";

// An event's etag is its id inside quotes, so the id own gives the etag "own" with the quotes as
// part of the value. Every event has the same hour; only id and title tell them apart.
json Event(const std::string& id, const std::string& title) {
    return {{"id", id},
            {"etag", "\"" + id + "\""},
            {"status", "confirmed"},
            {"summary", title},
            {"start", {{"dateTime", "2027-01-05T10:00:00+01:00"}}},
            {"end", {{"dateTime", "2027-01-05T11:00:00+01:00"}}}};
}

class AgendaChoice : public testing::RoutedGoogleSuite {
protected:
    // The account's own calendar with one event, and these calendars with one event each.
    void Serve(const std::vector<std::string>& names, double delay = 0) {
        const std::string scope = std::string(GoogleMail::kScopeCalendar) + " " + std::string(GoogleMail::kScopeCalendarList);
        json calendars = json::object();
        json items = json::array({{{"id", "ada@gmail.com"}, {"primary", true}, {"accessRole", "owner"}, {"summary", "Ada"}}});
        for (const std::string& name : names) {
            const std::string id = name + "@group.calendar.google.com";
            calendars[id] = {{"events", {Event("e" + name, "Réunion " + name)}}};
            items.push_back({{"id", id}, {"accessRole", name == "Holidays" ? "reader" : "owner"}, {"summary", name},
                             {"backgroundColor", "#336699"}});
        }
        fake_->Configure({{"refresh_tokens", {{"1//k", {{"scope", scope}, {"email", "ada@gmail.com"}}}}},
                          {"calendar", {{"id", "primary"}, {"events", {Event("own", "Perso")}}}},
                          {"calendars", calendars},
                          {"events_delay", delay}});
        fake_->Http().Answer("GET", kListTarget, 200, json{{"items", items}}.dump());
        // The session carries the same refresh token and scope as the fake was configured with
        // above; the two have to change together.
        const auto session = std::make_shared<GoogleSession>(testing::GoogleFake::kClientId, "1//k", std::nullopt, scope);
        account = window.Add(GoogleMail::ProfileFor("ada@gmail.com"), AccountSecret(session, nullptr, "", ""));
        // Calendars are switched on in the store before LoadServices runs, so that the load finds
        // them enabled.
        window.MutableStore()->SetDav(account, kCalendars, true, std::nullopt);
        bool loaded = false;
        window.Services().LoadServices(account, [&] { loaded = true; });
        ASSERT_TRUE(WaitUntil([&] { return loaded; }));
    }
    // Opens the choice; answer ticks the boxes and presses a button.
    void Choose(const std::function<void(AgendaDialog&)>& answer) {
        // Stands in for the modal run: the dialog is only shown, so answer can work on it and
        // return. A dialog that answer leaves without accepting still has the result Rejected and
        // counts as cancelled, which gives no selection at all rather than an empty one.
        window.Agendas().runDialog = [&](AgendaDialog& dialog) -> std::optional<std::set<std::string>> {
            dialog.show();
            answer(dialog);
            if (dialog.result() != QDialog::Accepted) return std::nullopt;
            return dialog.Chosen();
        };
        bool done = false;
        // The callback also comes when the dialog never opens, which the busy test relies on.
        // After a save the tests look at the items straight away, so they count on it coming after
        // the sync that follows.
        window.Agendas().ChooseAgendas(account, [&] { done = true; });
        ASSERT_TRUE(WaitUntil([&] { return done; }, 60'000));
    }
    static void Save(AgendaDialog& dialog) {
        QTest::mouseClick(dialog.findChild<QPushButton*>("SaveAgendaChoices"), Qt::LeftButton);
    }
    std::vector<int> Sources() { return window.Services().Sources().AgendasOf(account); }

    testing::OrganizerWindow window;
    int account = 0;
};

TEST_F(AgendaChoice, TheListIsFetchedChosenAndSaved) {
    Serve({"Sport", "Team", "Holidays"});
    std::vector<std::string> names;
    QString counter;
    Choose([&](AgendaDialog& dialog) {
        for (QCheckBox* box : dialog.Boxes()) {
            names.push_back(box->accessibleName().toStdString());
            EXPECT_TRUE(box->isChecked());  // a Google account without a choice follows every agenda
        }
        counter = dialog.findChild<QLabel*>("AgendaCounter")->text();
        Save(dialog);
    });
    // The main agenda comes first and the others by name, although Serve listed Sport, Team,
    // Holidays.
    EXPECT_EQ(names, (std::vector<std::string>{"Agenda principal", "Holidays", "Sport", "Team"}));
    EXPECT_EQ(counter, "4 / 4");
    EXPECT_NE(std::ranges::find(window.notices, "Sélection des agendas enregistrée."), window.notices.end());
    EXPECT_TRUE(window.progress.empty());
    const auto stored = window.Store()->AgendaSelection(account);
    ASSERT_TRUE(stored);
    // The stored choice counts the main agenda, so it holds 4 entries against the 3 books below:
    // the main agenda's events stay under the account itself, as its own single item shows further
    // down.
    EXPECT_EQ(stored->size(), 4u);
    // Sources from 1,000,000,000 on, in the order of the side menu (by name).
    const auto books = window.Store()->AgendaBooks(account, std::nullopt, true, std::nullopt);
    ASSERT_EQ(books.size(), 3u);
    std::vector<int> ids;
    for (const AgendaBook& book : books) {
        ids.push_back(book.Id);
        EXPECT_GE(book.Id, kAgendaBase);
        EXPECT_EQ(book.Items.size(), 1u) << book.Agenda.Name;
    }
    EXPECT_TRUE(std::ranges::is_sorted(ids));
    EXPECT_EQ(Sources(), ids);
    EXPECT_FALSE(books[0].Agenda.Writable);  // Holidays: a reader's calendar
    EXPECT_FALSE(window.Services().Sources().Writable(ids[0], window.Accounts()));
    EXPECT_TRUE(window.Services().Sources().Writable(ids[1], window.Accounts()));
    EXPECT_EQ(window.State(account, kCalendars)->Items.size(), 1u);
    // The third source is Team. Only the start of the status is compared, as what follows the
    // separator is not fixed by the test.
    EXPECT_TRUE(window.Services().StatusText(ids[2], kCalendars).startsWith("1 élément(s) · "));
}

TEST_F(AgendaChoice, LeavingOutTheMainAgendaEmptiesTheAccountsOwnCalendar) {
    Serve({"Team"});
    Choose(Save);
    ASSERT_EQ(window.State(account, kCalendars)->Items.size(), 1u);
    // Marks where the requests of the first choice end, so the loop below looks only at those sent
    // after the second one.
    const auto reads = fake_->Http().Requests().size();
    Choose([](AgendaDialog& dialog) {
        dialog.Boxes().front()->setChecked(false);
        // Checked before saving: the counter follows the tick at once, with Team left out of the
        // two agendas shown.
        EXPECT_EQ(dialog.findChild<QLabel*>("AgendaCounter")->text(), "1 / 2");
        Save(dialog);
    });
    const auto state = window.State(account, kCalendars);
    EXPECT_FALSE(state->Chosen);
    EXPECT_TRUE(state->Items.empty());
    EXPECT_FALSE(state->Status.has_value());
    ASSERT_EQ(Sources().size(), 1u);
    // The sync after the choice listed the agendas and read the one agenda, never the account's own.
    bool ownRead = false;
    const auto sent = fake_->Http().Requests();
    for (std::size_t i = reads; i < sent.size(); ++i)
        ownRead = ownRead || sent[i].Target.starts_with("/calendar/v3/calendars/primary/");
    EXPECT_FALSE(ownRead);
    EXPECT_EQ(window.State(Sources().front(), kCalendars)->Items.size(), 1u);
}

TEST_F(AgendaChoice, NoMoreThanThreeAgendasReadAtOnce) {
    // The delay keeps reads open long enough to overlap. Without it each could end before the next
    // began, and the peak would say nothing about the limit.
    Serve({"A", "B", "C", "D", "E"}, 0.4);
    Choose(Save);
    EXPECT_EQ(Sources().size(), 5u);
    for (const int source : Sources()) EXPECT_EQ(window.State(source, kCalendars)->Items.size(), 1u);
    // Equality checks both sides: three reads did overlap, and a fourth never joined them. The
    // gate having 3 places again afterwards shows that each read gave its place back.
    EXPECT_EQ(fake_->PeakEventReads(), 3);
    EXPECT_EQ(window.Gate().Available(), 3);
}

TEST_F(AgendaChoice, ABusyCalendarKeepsTheDialogClosed) {
    Serve({"Team"});
    // Marks the account's calendars as used by a job, which is what ChooseAgendas has to notice
    // before it opens the dialog.
    window.Jobs().JobSources = {{account, kCalendars}};
    bool shown = false;
    Choose([&](AgendaDialog&) { shown = true; });
    EXPECT_FALSE(shown);
    EXPECT_EQ(window.notices, std::vector<std::string>{"! Une opération est en cours sur ce carnet ou calendrier."});
}

// A profile sync from another device switched the account's calendars off in the store.
TEST_F(AgendaChoice, CalendarsSwitchedOffUnderTheWindowStopTheirSyncAndTakeTheAgendasAway) {
    // The delay keeps the later sync's read under way while the calendars are switched off, so
    // Running can still be seen as true.
    Serve({"Sport", "Team"}, 0.5);
    Choose(Save);
    ASSERT_EQ(Sources().size(), 2u);
    bool ended = false;
    window.Services().SyncService(account, kCalendars, true, false, false, [&] { ended = true; });
    // Held across the switch-off: the checks below expect this same state object to be updated,
    // not just replaced by a new one.
    const auto state = window.State(account, kCalendars);
    ASSERT_TRUE(state->Running);
    // Changes the store alone. The window learns of it only through FollowStoredServices.
    window.MutableStore()->SetDav(account, kCalendars, false, std::nullopt);
    bool followed = false;
    window.Services().FollowStoredServices([&] { followed = true; });
    ASSERT_TRUE(WaitUntil([&] { return followed; }));
    EXPECT_FALSE(state->Enabled);
    EXPECT_FALSE(state->Running);
    EXPECT_TRUE(Sources().empty());
    // The read that was under way comes back to nothing.
    ASSERT_TRUE(WaitUntil([&] { return ended; }, 30'000));
    // Runs what the ended read may still have queued, so a late result that brought the agendas
    // back would show in the checks below.
    QCoreApplication::processEvents();
    EXPECT_TRUE(Sources().empty());
    EXPECT_FALSE(window.State(account, kCalendars)->Enabled);
}

// A Microsoft account whose listings the test gives, with the calendar read stubbed.
class MicrosoftAgendas : public ::testing::Test {
protected:
    void SetUp() override {
        const Profile profile = MicrosoftMail::ProfileFor("bob@outlook.com", true);
        const auto session = std::make_shared<MicrosoftSession>(profile.Address, *Guid::Parse("0f0e0d0c-0b0a-0908-0706-050403020100"), Bytes{});
        account = window.Add(profile, AccountSecret(nullptr, session, "", ""));
        window.MutableStore()->SetDav(account, kCalendars, true, std::nullopt);
        // Two calendars known from an earlier listing.
        window.MutableStore()->AgendaBooks(account, std::vector<RemoteAgenda>{Agenda("a"), Agenda("b")}, false, std::nullopt);
        // An empty result without any request, which is why a successful sync reports 0 items in
        // these tests.
        window.ServicesFeature().readService = [](const InboxServices::ServiceRead&, std::stop_token) {
            return InboxServices::ReadResult{};
        };
        bool loaded = false;
        window.Services().LoadServices(account, [&] { loaded = true; });
        ASSERT_TRUE(WaitUntil([&] { return loaded; }));
    }
    static RemoteAgenda Agenda(const std::string& id) { return {id, "Agenda " + id, "#123456", true}; }
    // The nth call gets the nth listing and later calls repeat the last: with two listings, a
    // third call has n = 2 and takes index min(2, 1) = 1. At least one listing is needed. The list
    // is captured by copy because the hook outlives this call.
    void Listings(std::vector<std::vector<RemoteAgenda>> answers) {
        window.Agendas().listCalendars = [this, answers](const Profile&, const AccountSecret&, bool interactive,
                                                         std::stop_token) {
            const std::size_t n = listings++;
            // Only the first listing may be interactive; asking again must not prompt the user.
            if (n > 0) EXPECT_FALSE(interactive);
            return answers.at(std::min(n, answers.size() - 1));
        };
    }
    QString Sync() {
        bool done = false;
        window.Services().SyncService(account, kCalendars, true, false, false, [&] { done = true; });
        // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns
        // void.
        EXPECT_TRUE(WaitUntil([&] { return done; }));
        return window.Services().StatusText(account, kCalendars);
    }

    testing::OrganizerWindow window;
    int account = 0;
    // Atomic, so the count holds whichever thread the listing runs on.
    std::atomic<std::size_t> listings = 0;
};

TEST_F(MicrosoftAgendas, AListingMissingAKnownCalendarIsAskedAgain) {
    // The first answer lacks the known b, so it is not believed at once. The second has both, and
    // the two stored calendars stay.
    Listings({{Agenda("a")}, {Agenda("a"), Agenda("b")}});
    EXPECT_TRUE(Sync().startsWith("0 élément(s) · "));
    EXPECT_EQ(listings, 2u);
    EXPECT_EQ(window.Store()->AgendaBooks(account, std::nullopt, false, std::nullopt).size(), 2u);
    // Without a choice a Microsoft account follows its main agenda alone.
    EXPECT_TRUE(window.Services().Sources().AgendasOf(account).empty());
}

TEST_F(MicrosoftAgendas, TwoListingsThatDisagreeLeaveTheListAlone) {
    // Each answer lacks a calendar the other has, so neither replaces the stored a and b. The line
    // reports the list as unavailable, yet the service does not count as failed.
    Listings({{Agenda("a")}, {Agenda("b")}});
    EXPECT_EQ(Sync(), "Liste des agendas indisponible");
    EXPECT_EQ(listings, 2u);
    EXPECT_EQ(window.Store()->AgendaBooks(account, std::nullopt, false, std::nullopt).size(), 2u);
    EXPECT_FALSE(window.State(account, kCalendars)->Failed);
}

TEST_F(MicrosoftAgendas, AnInteractiveSwitchOnThatNeverEndsIsOff) {
    // Switched off in the window's state first, so the interactive sync below is an attempt to
    // switch the calendars on.
    window.State(account, kCalendars)->Enabled = false;
    window.ServicesFeature().readService = [](const InboxServices::ServiceRead& read, std::stop_token stop) {
        EXPECT_TRUE(read.Interactive);
        while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        throw OperationCanceledException();
        // Never reached, but it gives the lambda its return type; with the throw alone it would
        // return void and not fit the hook.
        return InboxServices::ReadResult{};
    };
    bool done = false;
    window.Services().SyncService(account, kCalendars, true, false, true, [&] { done = true; });
    // The window records timers instead of waiting for them, so Fire below ends the attempt at
    // once. The stop it brings is what lets the read's loop finish.
    ASSERT_EQ(window.timers.size(), 1u);
    EXPECT_EQ(window.timers.front().first, 240'000);
    window.Fire(240'000);
    ASSERT_TRUE(WaitUntil([&] { return done; }));
    EXPECT_EQ(window.Services().StatusText(account, kCalendars), "Désactivé");
    EXPECT_TRUE(window.State(account, kCalendars)->Denied);
    // Without its Microsoft session the account's sync leaves the line as it is.
    window.unlocked[account] = AccountSecret(nullptr, nullptr, "x", "x");
    done = false;
    window.Services().SyncService(account, kCalendars, true, false, true, [&] { done = true; });
    // No wait here: with no session to use, the callback has already run when SyncService returns.
    EXPECT_TRUE(done);
    EXPECT_EQ(window.Services().StatusText(account, kCalendars), "Désactivé");
}

}  // namespace
}  // namespace tarnwick
