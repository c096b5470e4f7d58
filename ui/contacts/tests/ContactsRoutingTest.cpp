// What the contacts page shows instead of its list, and the window's enumeration of every event, over
// the organizer stand-in: an account's Workspace directory while its Google session may read it (asked
// for by the side menu's row, which a running job holds back), the grouped view only with a store, and
// the events of the local calendars and of the calendar listings that are switched on and chosen; and
// the side menu's books and favourites, which start a fresh view.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <limits>

#include "accounts/GoogleMail.h"
#include "calendar/tests/OrganizerWindow.h"
#include "contacts/InboxContacts.h"
#include "dav/tests/DavTestSupport.h"
#include "shell/PageNumbers.h"

namespace tarnwick {
namespace {

using namespace organizer;

AccountSecret GoogleWith(std::string_view scope) {
    GoogleToken token;
    token.AccessToken = "ya29.token";
    token.ExpiresInSeconds = 3600;
    token.IssuedUtc = std::time(nullptr);
    return AccountSecret(std::make_shared<GoogleSession>("client", "refresh", token, std::string(scope)), nullptr, "", "");
}

CalendarFile Event(const std::string& uid) {
    return CalendarFile("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tests//Tests//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
                        "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20260105T100000Z\r\nDTEND:20260105T110000Z\r\n"
                        "SUMMARY:Réunion\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
}

struct ContactsStandIn {
    testing::OrganizerWindow window;
    InboxContacts page{window, ContactsFeatures{window.Services(), [](bool) {}, [] {}, [] { return true; }, [] { return 600.0; }}};
    ContactsStandIn() { window.page = pages::kContacts; }
    // The page's root, owned here.
    std::unique_ptr<QWidget> Build() { return std::unique_ptr<QWidget>(page.ContactsPage()); }
};

TEST(ContactsRouting, TheDirectoryWhileTheSessionMayReadItAndTheGroupedViewOnlyWithAStore) {
    ContactsStandIn s;
    Profile other = testing::DavProfile();
    other.Address = other.Incoming.Login = other.Outgoing.Login = "bob@example.test";
    const int workspace = s.window.Add(testing::DavProfile(), GoogleWith(GoogleMail::kScopeDirectory));
    const int plain = s.window.Add(other, GoogleWith(GoogleMail::kScopeContacts));
    ASSERT_NE(workspace, plain);
    QLabel* directory = nullptr;
    int asked = -1;
    s.page.hooks.DirectoryPage = [&](int account) {
        asked = account;
        return directory = new QLabel("annuaire");
    };
    s.page.hooks.GroupedContactsPage = [] { return new QLabel("regroupés"); };

    // The side menu offers the one account whose session may read its directory; a running job holds it.
    std::unique_ptr<QWidget> menu(s.page.OrganizerNavigation());
    EXPECT_FALSE(menu->findChild<QAbstractButton*>("ContactDirectory" + QString::number(plain)));
    auto* row = menu->findChild<QAbstractButton*>("ContactDirectory" + QString::number(workspace));
    ASSERT_TRUE(row);
    bool running = true;
    s.page.hooks.JobRunning = [&] { return running; };
    row->click();
    EXPECT_FALSE(s.page.DirectoryAccount);
    running = false;
    s.page.EditingIndex = 3;
    row->click();
    EXPECT_EQ(s.page.DirectoryAccount, workspace);
    EXPECT_EQ(s.page.ContactSource, std::numeric_limits<int>::min());
    EXPECT_EQ(s.page.EditingIndex, -2) << "the directory leaves the editor";

    // The page is the directory, and the request stays for the next drawing.
    std::unique_ptr<QWidget> shown = s.Build();
    EXPECT_EQ(shown.get(), directory);
    EXPECT_EQ(asked, workspace);
    EXPECT_EQ(s.page.DirectoryAccount, workspace);
    menu.reset(s.page.OrganizerNavigation());
    EXPECT_FALSE(menu->findChild<QAbstractButton*>("ContactTrash")) << "the menu ends with the directory rows";

    // A session without the directory scope: the request goes and the list shows every book.
    s.page.DirectoryAccount = plain;
    shown = s.Build();
    EXPECT_FALSE(s.page.DirectoryAccount);
    EXPECT_TRUE(shown->findChild<QWidget*>("ContactList"));
    EXPECT_EQ(s.page.ContactSource, -2);

    s.page.ContactSource = -3;
    shown = s.Build();
    EXPECT_EQ(qobject_cast<QLabel*>(shown.get()) ? qobject_cast<QLabel*>(shown.get())->text() : QString(), "regroupés");
    s.window.MutableStore() = nullptr;
    shown = s.Build();
    EXPECT_TRUE(shown->findChild<QWidget*>("ContactList")) << "no grouped view without a store";
    EXPECT_EQ(s.page.ContactSource, -2);
}

TEST(ContactsRouting, ABookOrTheFavouritesOfTheSideMenuStartAFreshView) {
    ContactsStandIn s;
    s.page.People() = {Person{"Ada", "ada@example.test", true, std::nullopt, std::nullopt, std::string("ada")},
                       Person{"Bea", "bea@example.test", false, std::nullopt, std::nullopt, std::string("bea")}};
    const auto click = [&](const char* name) {
        std::unique_ptr<QWidget> menu(s.page.OrganizerNavigation());
        auto* row = menu->findChild<QAbstractButton*>(name);
        ASSERT_TRUE(row) << name;
        row->click();
    };
    const auto midway = [&] {
        s.page.SetSelectedPersonIndex(1);
        s.page.ContactQuery = "be";
        s.page.EditingIndex = 1;
    };
    midway();
    const int draws = s.window.draws;
    click("ContactFavourites");
    EXPECT_EQ(s.page.ContactSource, -2);
    EXPECT_EQ(s.page.Filter, ContactFilter::Favorites);
    EXPECT_EQ(s.page.SelectedPersonIndex(), -1);
    EXPECT_EQ(s.page.ContactQuery, "");
    EXPECT_EQ(s.page.EditingIndex, -2);
    EXPECT_EQ(s.window.draws, draws + 1);
    midway();
    s.page.DirectoryAccount = 0;  // the book rows stay in the menu beside a directory
    click("ContactSource-1");
    EXPECT_FALSE(s.page.DirectoryAccount);
    EXPECT_EQ(s.page.ContactSource, -1);
    EXPECT_EQ(s.page.Filter, ContactFilter::All) << "a book shows all of its people";
    EXPECT_EQ(s.page.SelectedPersonIndex(), -1);
    EXPECT_EQ(s.page.ContactQuery, "");
}

TEST(ContactsRouting, CalendarsEnumerateTheLocalEventsThenTheChosenListings) {
    ContactsStandIn s;
    s.window.Store()->SaveEvent(Event("local"), std::nullopt, -1);
    const auto listing = [](bool enabled, bool chosen, std::vector<std::string> uids) {
        auto state = std::make_shared<ServiceState>();
        state->Enabled = enabled;
        state->Chosen = chosen;
        for (const std::string& uid : uids)
            state->Items.push_back(DavEntry{uid, "", std::nullopt, std::nullopt, false, std::nullopt, Event(uid)});
        state->Items.push_back(DavEntry{"no event", "", std::nullopt, std::nullopt, false, std::nullopt, std::nullopt});
        return state;
    };
    auto& services = s.window.Services().Sources().Services;
    services[{0, kCalendars}] = listing(true, true, {"a", "b"});
    services[{1, kCalendars}] = listing(false, true, {"off"});
    services[{2, kCalendars}] = listing(true, false, {"unchosen"});
    services[{3, kBooks}] = listing(true, true, {"book"});
    services[{kAgendaBase + 1, kCalendars}] = listing(true, true, {"agenda"});
    std::vector<std::pair<int, std::string>> seen;
    const auto collect = [&] {
        seen.clear();
        s.page.Calendars([&](int calendar, const CalendarFile& event) { seen.emplace_back(calendar, event.Id()); });
        return seen;
    };
    EXPECT_EQ(collect(), (std::vector<std::pair<int, std::string>>{{-1, "local"}, {0, "a"}, {0, "b"}}));
    s.window.MutableStore() = nullptr;
    EXPECT_TRUE(collect().empty()) << "nothing without a store";
}

}  // namespace
}  // namespace tarnwick
