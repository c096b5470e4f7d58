// The contacts page on the real window, offscreen, over the local contacts of a real profile: the
// culture's order and its inversion, the search's empty states, a vanished book, choosing by
// Shift/Ctrl-click on the avatars, Ctrl+A and Escape, and the selection kept across a reload.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QContextMenuEvent>
#include <QTest>

#include "shell/ContactsView.h"
#include "shell/Inbox.h"
#include "shell/OrganizerView.h"
#include "shell/PageRouter.h"
#include "shell/tests/LiveWindow.h"
#include "shell/tests/ShownWidget.h"
#include "shell/tests/TestApp.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/KeyringPeer.h"

// Drives the contacts page with mouse and key events and checks the rows, the selection and the
// text of the empty state. ContactsWindow seeds a profile, saves the contacts and only then starts
// the window, so a test begins with a filled list. Two kinds of index are in play: a row of the
// visible list, and a position in People(), which ListedRows() gives for each row in display
// order. Several tests change People() or EditingIndex directly and then ask for a refresh, to
// reach states without going through the store or the real editor.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace pages;

// The extra text must consist of whole lines, each ending in CRLF, because END:VCARD follows it
// directly.
ContactCard Card(const std::string& name, const std::string& more = {}) {
    return ContactCard::Parse("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\n" + more + "END:VCARD\r\n");
}

struct ContactsWindow : testing::LiveWindow {
    // One mail account and these local contacts (id "c0", "c1", ... in this order, or the id before a
    // "=" in the name); no "Moi" row unless the preferences say otherwise.
    Inbox& Open(const std::vector<std::string>& names,
                const std::vector<std::pair<std::string, int>>& preferences = {{"me_removed", 1}}) {
        Seed({{testing::Account("alice"), "secret"}}, preferences);
        {
            AccountCache store(Profile());
            for (std::size_t i = 0; i < names.size(); ++i) {
                // "me=Alice Moi" is saved under the id "me" with the name "Alice Moi". "Ada" in
                // second place has no "=" and gets the id "c1".
                const std::size_t equals = names[i].find('=');
                const std::string id = equals == std::string::npos ? "c" + std::to_string(i) : names[i].substr(0, equals);
                const std::string name = equals == std::string::npos ? names[i] : names[i].substr(equals + 1);
                store.SaveLocalContact(id, Card(name, "EMAIL:" + id + "@ex.test\r\n"), false);
            }
        }
        // The store above is already destroyed here. Pooled connections are dropped before the
        // window opens the profile.
        ConnectionPool::ClearAll();
        Inbox& w = Make();
        // EXPECT and not ASSERT, because a fatal assertion needs a function returning void and
        // this one returns the window.
        EXPECT_TRUE(Start());
        w.Go(kContacts);
        EXPECT_TRUE(testing::ShownChild<QListView>(w, "ContactList", 5'000));
        return w;
    }
    ContactsView& Page() const { return inbox->Contacts(); }
    // The names the list shows, top to bottom.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (int index : Page().ListedRows()) names.push_back(Page().People()[static_cast<std::size_t>(index)].Name);
        return names;
    }
    std::vector<int> Selected() const {
        std::vector<int> rows;
        for (const QModelIndex& i : Page().List()->selectionModel()->selectedIndexes()) rows.push_back(i.row());
        // The selection model promises no order for its indexes, so they are sorted before tests
        // compare them.
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    QString EmptyState() const {
        auto* label = inbox->findChild<QLabel*>("ContactEmptyState");
        // A missing label gives an empty string, which fails a comparison with any of the expected
        // texts.
        return label ? label->text() : QString();
    }
    // A press on row's avatar (or on its name), with modifiers.
    void Press(int row, Qt::KeyboardModifiers modifiers = {}, bool avatar = true) const {
        QListView* list = Page().List();
        // The row has to be scrolled into view first: the rectangle of a hidden row lies outside
        // the viewport, and the click would miss it.
        list->scrollTo(list->model()->index(row, 0));
        const QRect r = list->visualRect(list->model()->index(row, 0));
        // Tied to the row's layout: 30 pixels from the left edge falls on the avatar, 120 on the
        // name.
        const QPoint at = avatar ? QPoint(r.left() + 30, r.center().y()) : QPoint(r.left() + 120, r.center().y());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, at);
    }
};

TEST(ContactsPage, OrderFollowsTheCultureKeepsEqualNamesAndInverts) {
    ContactsWindow window;
    window.Open({"émile", "Zoé", "Emile", "eva", "Émile", "emile"});
    // Case does not count, and a plain letter comes before its accented form. Names equal under
    // that rule keep the order they were stored in: "Emile" before "emile", and "émile" before
    // "Émile".
    EXPECT_EQ(window.Names(), (std::vector<std::string>{"Emile", "emile", "émile", "Émile", "eva", "Zoé"}));
    // The button toggles the order, so the starting value is fixed to make the click always lead
    // to the inverted one.
    window.Page().SortInverted = false;
    window.inbox->findChild<QAbstractButton*>("SortContacts")->click();
    // The whole list is reversed, equal names included.
    EXPECT_EQ(window.Names(), (std::vector<std::string>{"Zoé", "eva", "Émile", "émile", "emile", "Emile"}));
    EXPECT_EQ(window.inbox->findChild<QLabel*>("ContactCount")->text(), "6");
}

TEST(ContactsPage, EmptyStatesAndAVanishedBook) {
    ContactsWindow window;
    Inbox& inbox = window.Open({"Ada", "Bea"});
    EXPECT_EQ(window.EmptyState(), "Sélectionnez un contact");
    auto* search = inbox.findChild<QLineEdit*>("ContactSearch");
    ASSERT_TRUE(search);
    QTest::keyClicks(search, "zzz");
    EXPECT_TRUE(window.Names().empty());
    EXPECT_EQ(window.EmptyState(), "Aucun résultat");
    search->clear();
    EXPECT_EQ(window.Names().size(), 2u);
    // Only the page's list is emptied, not the store. With nobody to show, the text is "Aucun
    // contact", whereas a search that matches nobody says "Aucun résultat".
    window.Page().People().clear();
    window.Page().Refilter();
    EXPECT_EQ(window.EmptyState(), "Aucun contact");

    ContactsWindow second;
    Inbox& other = second.Open({"Ada"});
    second.Page().ContactSource = 4;  // an account that is gone
    other.Draw();
    ASSERT_TRUE(testing::ShownChild<QListView>(other, "ContactList", 5'000));
    // The profile has one account, so 4 names no book. Drawing falls back to -2, and the local
    // contact is listed again.
    EXPECT_EQ(second.Page().ContactSource, -2);
    EXPECT_EQ(second.Names(), std::vector<std::string>{"Ada"});
}

TEST(ContactsPage, TheUsersOwnRowHeadsTheListUnlessStoredOrRemoved) {
    struct Case {
        const char* what;
        std::vector<std::string> contacts;
        std::vector<std::pair<std::string, int>> preferences;
        std::vector<std::string> people;
    } cases[] = {
        {"added", {"Ada"}, {}, {"Moi", "Ada"}},
        {"removed by the user", {"Ada"}, {{"me_removed", 1}}, {"Ada"}},
        {"stored as a contact", {"me=Alice Moi", "Ada"}, {}, {"Alice Moi", "Ada"}},
    };
    for (const Case& c : cases) {
        ContactsWindow window;
        window.Open(c.contacts, c.preferences);
        std::vector<std::string> people;
        // Reads People() and not the visible rows. "Moi" comes first although "Ada" precedes it in
        // the alphabet.
        for (const Person& p : window.Page().People()) people.push_back(p.Name);
        EXPECT_EQ(people, c.people) << c.what;
        if (people.front() == "Moi") {
            EXPECT_EQ(window.Page().People().front().Address, "alice@example.test") << "the first account's address";
            EXPECT_EQ(window.Page().People().front().LocalId, "me");
        }
    }
}

TEST(ContactsPage, ChoosingOnTheAvatarsCtrlAAndEscape) {
    ContactsWindow window;
    std::vector<std::string> names;
    // The letters a to l give twelve names that sort in the order they are made, so a row number
    // is also the position of its name.
    for (char c = 'a'; c < 'a' + 12; ++c) names.push_back(std::string("Contact ") + c);
    window.Open(names);
    ContactsView& page = window.Page();
    window.Press(3, {}, false);  // a plain click on the name: one row, no choosing
    EXPECT_EQ(window.Selected(), std::vector<int>{3});
    EXPECT_FALSE(page.Choosing());
    // The plain click on row 3 set the anchor. Shift extends from there to row 10, both ends
    // included, which makes 8 rows of 12.
    window.Press(10, Qt::ShiftModifier);
    EXPECT_TRUE(page.Choosing());
    EXPECT_EQ(window.Selected(), (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(window.inbox->findChild<QLabel*>("ChosenContacts")->text(), "8 / 12");
    window.Press(5);  // a second click on a chosen avatar removes it
    EXPECT_EQ(window.Selected(), (std::vector<int>{3, 4, 6, 7, 8, 9, 10}));
    window.inbox->findChild<QAbstractButton*>("FinishChoosing")->click();
    EXPECT_FALSE(page.Choosing());

    window.Press(2);  // a plain click on an avatar chooses
    EXPECT_TRUE(page.Choosing());
    EXPECT_EQ(window.Selected(), std::vector<int>{2});
    window.Press(2);  // removing the last one leaves choosing mode
    EXPECT_FALSE(page.Choosing());

    page.List()->setFocus();
    QTest::keyClick(page.List(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(page.Choosing());
    EXPECT_EQ(window.Selected().size(), 12u);
    QTest::keyClick(page.List(), Qt::Key_Escape);
    EXPECT_FALSE(page.Choosing());
}

TEST(ContactsPage, TheContextMenuServesTheSelectionOrThePressedRowAlone) {
    ContactsWindow window;
    window.Open({"Ada", "Bea", "Cy", "Dan", "Eve"});
    ContactsView& page = window.Page();
    // Receives one entry per menu request, holding the names the menu was asked to serve.
    std::vector<std::vector<std::string>> asked;
    page.hooks.ContactOptions = [&](QMenu&, const std::vector<Person>& rows) {
        std::vector<std::string> names;
        for (const Person& p : rows) names.push_back(p.Name);
        asked.push_back(names);  // the menu stays empty: it does not open
    };
    QListView* list = page.List();
    // QTest's press and release do not create a context menu event, so one is sent by hand after
    // them, with the position in both viewport and screen coordinates.
    const auto menuAt = [&](int row) {
        const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
        QTest::mousePress(list->viewport(), Qt::RightButton, {}, at);
        QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, at);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(list->viewport(), &event);
    };
    // Plain clicks on two avatars add up, unlike clicks on names, so rows 1 and 2 are both chosen.
    window.Press(1);
    window.Press(2);
    ASSERT_EQ(window.Selected(), (std::vector<int>{1, 2}));
    menuAt(2);
    EXPECT_EQ(window.Selected(), (std::vector<int>{1, 2})) << "a secondary press on a chosen row keeps the selection";
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.back(), (std::vector<std::string>{"Bea", "Cy"}));
    menuAt(4);
    EXPECT_EQ(window.Selected(), std::vector<int>{4}) << "outside the selection the row alone";
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked.back(), std::vector<std::string>{"Eve"});
    // Makes the page believe that the editor is open on person 0, without opening one. The request
    // must not reach the hook, so the count stays at 2.
    page.EditingIndex = 0;
    menuAt(0);
    EXPECT_EQ(asked.size(), 2u) << "no menu while the editor is open";
    page.EditingIndex = -2;
}

TEST(ContactsPage, TheOrganizerRefreshReachesTheListUnlessTheEditorIsOpen) {
    ContactsWindow window;
    Inbox& inbox = window.Open({"Ada"});
    // Bea is added in memory only. She shows up once the page lists People() again, and she would
    // be lost if the refresh read the contacts back from the store.
    window.Page().People().push_back(Person{"Bea", "", false, std::nullopt, std::nullopt, std::string("bea")});
    window.Page().EditingIndex = 0;
    inbox.Services().RefreshOrganizer();
    EXPECT_EQ(window.Names(), std::vector<std::string>{"Ada"}) << "the editor's pane is left as it is";
    window.Page().EditingIndex = -2;
    inbox.Services().RefreshOrganizer();
    EXPECT_EQ(window.Names(), (std::vector<std::string>{"Ada", "Bea"}));
}

TEST(ContactsPage, TheSelectedContactStaysSelectedAcrossAReload) {
    ContactsWindow window;
    window.Open({"Ada", "Bea", "Cy"});
    window.Press(1, {}, false);
    ASSERT_EQ(window.Selected(), std::vector<int>{1});
    const int before = window.Page().SelectedPersonIndex();
    ASSERT_GE(before, 0);
    // A reload rebuilds every row object, in another order.
    window.Page().BindLive();
    // Rotating by one turns Ada, Bea, Cy into Bea, Cy, Ada. Bea moves from position 1 to 0 in
    // People(), while the sorted list still shows her in row 1.
    std::rotate(window.Page().People().begin(), window.Page().People().begin() + 1, window.Page().People().end());
    window.Page().Refilter();
    EXPECT_EQ(window.Selected(), std::vector<int>{1});
    const int after = window.Page().SelectedPersonIndex();
    ASSERT_GE(after, 0);
    EXPECT_EQ(window.Page().People()[static_cast<std::size_t>(after)].Name, "Bea");
    // The position has to differ, or the test would also pass for a page that remembers a bare
    // index instead of the contact.
    EXPECT_NE(after, before);
}

}  // namespace
}  // namespace tarnwick
