// The grouped contacts view on the real window offscreen, over a real encrypted profile whose local book
// and two CardDAV books on Radicale (two accounts, read by the real DAV client) hold cards of the same
// people: Ada in the local book and Alice's under one address and name (grouped by themselves), Bruno in
// Alice's and "B. Martin" in Bob's under one address but two names (possible matches), Chloé alone in
// Bob's. One card alone shows only itself; a search keeps a joined group by any of its cards, possible
// matches by their main card alone; "Regrouper les fiches" keeps the group selected and "Dissocier les
// fiches" undoes it; a card gone from the list makes the command only redraw, a decision the store
// refuses is told; "Ouvrir la fiche" shows the flat page on that card; a refresh after changed cards
// groups on the pool and a drawing made meanwhile wins over its late answer.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QThreadPool>

#include "contacts/GroupedContacts.h"
#include "contacts/tests/ContactPane.h"
#include "contacts/tests/Shots.h"
#include "dav/tests/DavRadicaleSuite.h"
#include "shell/ContactsView.h"
#include "shell/OrganizerView.h"
#include "shell/PageRouter.h"
#include "shell/Inbox.h"
#include "shell/tests/LiveWindow.h"
#include "shell/tests/ShownWidget.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

constexpr const char* kAlice = "alice@example.test";
constexpr const char* kBob = "bob@example.test";

std::string Card(const std::string& uid, const std::string& name, const std::string& more) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:" + name + "\r\n" + more + "END:VCARD\r\n";
}

class GroupedView : public testing::DavRadicaleSuite {
protected:
    static void SetUpTestSuite() {
        StartRadicale({{kAlice, "secret"}, {kBob, "secret"}}, "localhost");
        MakeBook(kAlice, "book");
        MakeBook(kBob, "book");
        Put(kAlice, "book/ada.vcf", Card("ada-a", "Ada Lovelace", "EMAIL:ada@home.test\r\nTEL;TYPE=CELL:+41 79 555 01 01\r\n"));
        Put(kAlice, "book/bruno.vcf", Card("bruno-a", "Bruno Martin", "EMAIL:bruno@home.test\r\n"));
        Put(kBob, "book/bmartin.vcf", Card("bruno-b", "B. Martin", "EMAIL:bruno@home.test\r\nORG:Fonderie Sud\r\n"));
        Put(kBob, "book/chloe.vcf", Card("chloe-b", "Chloé Seule", "EMAIL;TYPE=WORK:chloe@work.test\r\nTITLE:Architecte\r\n"));
    }
    static void TearDownTestSuite() { StopRadicale(); }

    void SetUp() override {
        testing::SeedTwoBooks(window, [](AccountCache& store) {
            store.SaveLocalContact("ada", ContactCard::Parse(Card("ada-l", "Ada Lovelace", "EMAIL:ada@home.test\r\n")), false);
        });
        inbox = testing::OpenContacts(window);
        ASSERT_TRUE(inbox);
        ASSERT_TRUE(testing::SyncBooks(*inbox, 0));
        ASSERT_TRUE(testing::SyncBooks(*inbox, 1));
        ASSERT_GE(testing::FindPerson(*inbox, "Chloé Seule", 1), 0);
        ASSERT_GE(testing::FindPerson(*inbox, "Bruno Martin", 0), 0);
        Contacts().ChooseScope(-3, ContactFilter::All);
        ASSERT_TRUE(testing::ShownChild<QListView>(*inbox, "GroupedContactsList", 5'000));
    }
    ~GroupedView() override { window.Close(); }

    ContactsView& Contacts() const { return inbox->Contacts(); }
    GroupedContacts& View() const { return inbox->GroupedContactsFeature(); }
    const Person& Main(std::size_t listed) const {
        const ContactGroups& g = View().Grouping();
        return Contacts().People()[static_cast<std::size_t>(g.Rows[g.Groups[View().Listed()[listed]].Position])];
    }
    // The listed groups as their main cards' names.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < View().Listed().size(); ++i) names.push_back(Main(i).Name);
        return names;
    }
    const ContactGroup& Selected() const {
        return View().Grouping().Groups[View().Listed()[static_cast<std::size_t>(View().SelectedRow())]];
    }
    void Select(const std::string& name) const {
        const auto names = Names();
        const auto at = std::find(names.begin(), names.end(), name);
        ASSERT_NE(at, names.end()) << name;
        View().SelectRow(static_cast<int>(at - names.begin()));
    }
    int Shown(const QString& name) const {
        // Children added to a shown page show with the next events.
        QCoreApplication::processEvents();
        int count = 0;
        for (QWidget* w : inbox->findChildren<QWidget*>(name)) count += w->isVisibleTo(inbox) ? 1 : 0;
        return count;
    }
    void Search(const QString& text) const { View().SearchBox()->setText(text); }
    // Clicks the toggle and waits for the redraw that follows the stored decision; before runs first.
    void Toggle(const std::function<void()>& before_click = {}) const {
        auto* toggle = testing::ShownChild<QAbstractButton>(*inbox, "ToggleContactPair", 3'000);
        ASSERT_TRUE(toggle);
        if (before_click) before_click();
        const QListView* before = View().List();
        toggle->click();
        // The old page goes with the next deferred deletions; the new one has its own list.
        ASSERT_TRUE(WaitUntil([&] { return View().List() && View().List() != before; }, 10'000));
    }
    std::size_t Decisions() const {
        std::size_t count = 0;
        for (const auto& [name, value] : inbox->Store()->LoadPreferences()) count += name.starts_with("contact.pair.");
        return count;
    }

    testing::LiveWindow window;
    Inbox* inbox = nullptr;
};

TEST_F(GroupedView, GroupsTheBooksCardsAndShowsOneCardAlone) {
    // Ada's two cards are one row; Bruno's possible match is a row of its own beside his.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Ada Lovelace", "B. Martin", "Bruno Martin", "Chloé Seule"}));
    EXPECT_EQ(testing::ShownChild<QLabel>(*inbox, "GroupedContactCount", 3'000)->text(), "4");
    Select("Ada Lovelace");
    EXPECT_TRUE(Selected().Grouped);
    EXPECT_EQ(Shown("GroupedSourceCard"), 2);
    EXPECT_EQ(testing::ShownChild<QLabel>(*inbox, "GroupedCaption", 3'000)->text(), "Deux fiches associées");
    EXPECT_EQ(testing::ShownChild<QAbstractButton>(*inbox, "ToggleContactPair", 3'000)->accessibleName(), "Dissocier les fiches");
    testing::ContactShots(*inbox, "grouped");

    Select("Chloé Seule");
    EXPECT_EQ(Shown("GroupedSourceCard"), 1);
    EXPECT_EQ(Shown("GroupedCaption"), 0);
    EXPECT_EQ(Shown("ToggleContactPair"), 0);
    // The card's lines: a typed address with its label, the title without one.
    std::vector<std::string> lines;
    for (QLabel* line : inbox->findChildren<QLabel*>("GroupedField")) lines.push_back(line->text().toStdString());
    EXPECT_EQ(lines, (std::vector<std::string>{"Professionnel · chloe@work.test", "Architecte"}));
}

TEST_F(GroupedView, SearchesJoinedGroupsByAnyCardAndPossibleMatchesByTheirMain) {
    // Only Alice's card of Ada has the telephone number; the group stays, under its main card.
    Search("555 01");
    EXPECT_EQ(Names(), std::vector<std::string>{"Ada Lovelace"});
    // "Fonderie" is only on B. Martin's card: Bruno's possible-match row is not found by it.
    Search("Fonderie");
    EXPECT_EQ(Names(), std::vector<std::string>{"B. Martin"});
    Search("");
    EXPECT_EQ(Names().size(), 4u);
}

TEST_F(GroupedView, RegroupingKeepsTheGroupSelectedAndDissociatingUndoesIt) {
    Select("Bruno Martin");
    EXPECT_FALSE(Selected().Grouped);
    EXPECT_EQ(testing::ShownChild<QLabel>(*inbox, "GroupedCaption", 3'000)->text(), "Autre fiche possible");
    testing::ContactShots(*inbox, "grouped-possible");
    Toggle();
    ASSERT_GE(View().SelectedRow(), 0);
    EXPECT_TRUE(Selected().Grouped);
    EXPECT_EQ(Main(static_cast<std::size_t>(View().SelectedRow())).Name, "Bruno Martin");
    EXPECT_EQ(Names(), (std::vector<std::string>{"Ada Lovelace", "Bruno Martin", "Chloé Seule"}));
    // Now joined, the group is found by its other card too.
    Search("Fonderie");
    EXPECT_EQ(Names(), std::vector<std::string>{"Bruno Martin"});
    Search("");

    ASSERT_EQ(testing::ShownChild<QAbstractButton>(*inbox, "ToggleContactPair", 3'000)->accessibleName(), "Dissocier les fiches");
    Toggle();
    EXPECT_FALSE(Selected().Grouped);
    EXPECT_EQ(Names().size(), 4u);
}

TEST_F(GroupedView, AMemberGoneFromTheListMakesTheToggleOnlyRedraw) {
    Select("Ada Lovelace");
    // Alice's card of Ada was deleted meanwhile: the person list no longer has it.
    Toggle([this] {
        auto& people = Contacts().People();
        people.erase(people.begin() + testing::FindPerson(*inbox, "Ada Lovelace", 0));
    });
    EXPECT_EQ(Decisions(), 0u);
    Select("Ada Lovelace");
    EXPECT_EQ(Selected().Candidates.size(), 1u);
}

// After a sync replaced the cards the view groups again on the pool: the page keeps the grouping it
// shows until the new one is back, and a drawing made meanwhile wins over the late one.
TEST_F(GroupedView, ARefreshGroupsOnThePoolAndALaterDrawingWins) {
    const auto adaCards = [this] {
        for (std::size_t i = 0; i < View().Listed().size(); ++i)
            if (Main(i).Name == "Ada Lovelace")
                return View().Grouping().Groups[View().Listed()[i]].Candidates.size();
        return std::size_t(0);
    };
    auto& people = Contacts().People();
    const auto alices = people.begin() + testing::FindPerson(*inbox, "Ada Lovelace", 0);
    const Person gone = *alices;
    people.erase(alices);
    View().Refresh();
    EXPECT_EQ(adaCards(), 2u);
    ASSERT_TRUE(WaitUntil([&] { return adaCards() == 1; }, 10'000));
    EXPECT_EQ(Names().size(), 4u);

    // Alice's card is back at the end; a refresh starts without it, then it is back and the window draws
    // before that refresh's grouping lands (every row it was made from still stands where it stood).
    people.push_back(gone);
    inbox->Draw();
    ASSERT_EQ(adaCards(), 2u);
    people.pop_back();
    View().Refresh();
    people.push_back(gone);
    inbox->Draw();
    ASSERT_EQ(adaCards(), 2u);
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QTest::qWait(50);
    EXPECT_EQ(adaCards(), 2u);
}

TEST_F(GroupedView, ADecisionTheStoreRefusesIsToldAndTheViewDrawnAgain) {
    inbox->Store()->Open().Execute(
        "CREATE TRIGGER refuse_pairs BEFORE INSERT ON preferences WHEN NEW.name LIKE 'contact.pair.%' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    Select("Bruno Martin");
    Toggle();
    EXPECT_TRUE(testing::Noticed(window, "Impossible d’enregistrer le regroupement."));
    EXPECT_EQ(Decisions(), 0u);
    EXPECT_EQ(Names().size(), 4u);
}

TEST_F(GroupedView, OpeningACardShowsTheFlatPageOnIt) {
    Search("ada");
    Select("Ada Lovelace");
    const auto cards = inbox->findChildren<QAbstractButton*>("OpenGroupedCard");
    const auto alice = std::find_if(cards.begin(), cards.end(), [](QAbstractButton* b) { return b->accessibleName().endsWith("alice"); });
    ASSERT_NE(alice, cards.end()) << cards.size() << " " << cards.front()->accessibleName().toStdString();
    (*alice)->click();
    ASSERT_TRUE(testing::ShownChild<QListView>(*inbox, "ContactList", 3'000));
    EXPECT_EQ(Contacts().ContactSource, 0);
    EXPECT_TRUE(Contacts().ContactQuery.empty());
    EXPECT_EQ(Contacts().Filter, ContactFilter::All);
    EXPECT_EQ(Contacts().SelectedPersonIndex(), testing::FindPerson(*inbox, "Ada Lovelace", 0));
}

}  // namespace
}  // namespace tarnwick
