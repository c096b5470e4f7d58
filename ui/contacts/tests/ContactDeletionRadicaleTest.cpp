// Deleting contacts on the real window over a real profile whose account has a CardDAV book on Radicale:
// mixed local and server rows in one job with the server's text in the trash, a card changed on the
// server that stops the job at its row, a stop asked during a server row, a local card changed meanwhile
// that fails its whole group, a book that cannot be read again afterwards, the user's own card, and the
// checks made before the dialog.
#include <gtest/gtest.h>

#include <QMainWindow>

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <cstdlib>

#include "calendar/InboxServices.h"
#include "contacts/ContactDeletion.h"
#include "contacts/tests/ContactPane.h"
#include "contacts/tests/Shots.h"
#include "dav/tests/DavRadicaleSuite.h"
#include "shell/ContactsView.h"
#include "shell/JobsView.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

constexpr const char* kUser = "alice@example.test";

std::string Card(const std::string& uid, const std::string& name) { return testing::SimpleCard(uid, name); }

class ContactDeletionRadicale : public testing::DavRadicaleSuite {
protected:
    static void SetUpTestSuite() {
        StartRadicale({{kUser, "secret"}}, "localhost");
        MakeBook(kUser, "book");
    }
    static void TearDownTestSuite() { StopRadicale(); }
    static void Put(const std::string& uid, const std::string& name) {
        DavRadicaleSuite::Put(kUser, "book/" + uid + ".vcf", Card(uid, name));
    }
    static int Status(const std::string& uid) { return Send(kUser, "GET", "book/" + uid + ".vcf", "", "text/vcard").Status; }

    // Two local contacts and the given server cards, listed by the window.
    Inbox& Open(const std::vector<std::string>& server, bool meRemoved = true) {
        for (const std::string& uid : server) Put(uid, "Serveur " + uid);
        std::vector<std::pair<std::string, int>> preferences;
        if (meRemoved) preferences.emplace_back("me_removed", 1);
        window.Seed({{testing::Account("alice"), "secret"}}, preferences);
        {
            AccountCache store(window.Profile());
            store.SaveLocalContact("ada", ContactCard::Parse(Card("ada", "Locale ada")), false);
            store.SaveLocalContact("bob", ContactCard::Parse(Card("bob", "Locale bob")), true);
            store.SetDav(0, 0, true, std::nullopt);
        }
        ConnectionPool::ClearAll();
        Inbox* w = testing::OpenContacts(window);
        EXPECT_TRUE(w);
        EXPECT_TRUE(testing::SyncBooks(*w, 0));
        return *w;
    }
    Person Row(const std::string& name) const {
        const int index = testing::FindPerson(*window.inbox, name);
        EXPECT_GE(index, 0) << name;
        return window.inbox->Contacts().People()[static_cast<std::size_t>(std::max(index, 0))];
    }
    // Asks for the rows and presses "Supprimer"; waits until the job ended.
    bool Delete(const std::vector<Person>& rows, std::function<void()> whileRunning = {}) {
        Inbox& w = *window.inbox;
        w.Contacts().hooks.ConfirmContactDeletion(rows);
        QDialog* dialog = w.Deletion().Dialog();
        if (!dialog) return false;
        auto* confirm = dialog->findChild<QAbstractButton*>("ConfirmDeleteContacts");
        if (!confirm) return false;
        // The dialog for review, where a folder is given in TARNWICK_CONTACT_SHOTS.
        testing::ContactShots(w, "deletion-" + std::to_string(rows.size()), dialog);
        confirm->click();
        if (whileRunning) whileRunning();
        return WaitUntil([&] { return !w.Jobs().ActiveJob() && w.Jobs().JobSources.empty(); }, 60'000);
    }
    std::vector<DeletedContact> Trash() const { return window.inbox->Store()->DeletedContacts(); }

    testing::LiveWindow window;
};

TEST_F(ContactDeletionRadicale, LocalAndServerRowsGoToTheTrashInTwoGroupsWithTheServersText) {
    Inbox& w = Open({"d1", "d2", "d3"});
    const Person d1 = Row("Serveur d1");
    std::vector<Person> rows{Row("Locale ada"), d1, Row("Locale bob"), Row("Serveur d2"), Row("Serveur d3"), d1};
    ASSERT_TRUE(Delete(rows));
    EXPECT_TRUE(testing::Noticed(window, "Fiches dans la corbeille · 5 / 5"));
    for (const char* uid : {"d1", "d2", "d3"}) EXPECT_EQ(Status(uid), 404) << uid;
    EXPECT_TRUE(w.Store()->LocalContacts().empty());
    for (const char* name : {"Locale ada", "Locale bob", "Serveur d1", "Serveur d2", "Serveur d3"})
        EXPECT_LT(testing::FindPerson(w, name), 0) << name;
    const auto trash = Trash();
    ASSERT_EQ(trash.size(), 5u);
    int server = 0;
    for (const DeletedContact& entry : trash) {
        EXPECT_TRUE(entry.Confirmed);
        if (!entry.Account) continue;
        ++server;
        EXPECT_EQ(*entry.Account, kUser);
        // The server's own text, with the properties it added.
        ASSERT_TRUE(entry.Card.Original);
        EXPECT_NE(entry.Card.Original->find("UID:"), std::string::npos);
    }
    EXPECT_EQ(server, 3);
    const auto state = w.Services().Sources().State(0, organizer::kBooks);
    ASSERT_TRUE(state);
    EXPECT_TRUE(std::none_of(state->Items.begin(), state->Items.end(), [](const DavEntry& e) {
        return e.Contact && e.Contact->Url && e.Contact->Url->find("/d") != std::string::npos;
    }));
}

TEST_F(ContactDeletionRadicale, ACardChangedOnTheServerStopsAtItsRowAndLeavesNothingOfItInTheTrash) {
    Inbox& w = Open({"e1", "e2", "e3"});
    std::vector<Person> rows{Row("Locale ada"), Row("Serveur e1"), Row("Serveur e2"), Row("Serveur e3")};
    Put("e2", "Serveur e2 changé");
    ASSERT_TRUE(Delete(rows));
    EXPECT_TRUE(testing::Noticed(window, "Suppression interrompue. Actualisez le carnet et vérifiez les droits. · 2 / 4"));
    EXPECT_EQ(Status("e1"), 404);
    EXPECT_EQ(Status("e2"), 200);
    EXPECT_EQ(Status("e3"), 200);
    const auto trash = Trash();
    EXPECT_EQ(trash.size(), 2u) << "ada and e1";
    for (const DeletedContact& entry : trash) EXPECT_TRUE(entry.Original.value_or("").find("e2") == std::string::npos);
    // The book was synchronised again: the changed card shows as the server has it.
    EXPECT_TRUE(WaitUntil([&] { return testing::FindPerson(w, "Serveur e2 changé") >= 0; }, 30'000));
    EXPECT_LT(testing::FindPerson(w, "Serveur e1"), 0);
    Send(kUser, "DELETE", "book/e2.vcf", "", "text/vcard");
    Send(kUser, "DELETE", "book/e3.vcf", "", "text/vcard");
}

TEST_F(ContactDeletionRadicale, AStopDuringAServerRowFinishesThatRow) {
    Inbox& w = Open({"f1", "f2", "f3", "f4", "f5"});
    std::vector<Person> rows;
    for (const char* uid : {"f1", "f2", "f3", "f4", "f5"}) rows.push_back(Row(std::string("Serveur ") + uid));
    ASSERT_TRUE(Delete(rows, [&] {
        ASSERT_TRUE(WaitUntil([&] { return w.Jobs().ActiveJob() && w.Jobs().ActiveJob()->Done == 2; }, 30'000));
        w.Jobs().ActiveJob()->Stop();
    }));
    EXPECT_TRUE(testing::Noticed(window, "Suppression arrêtée · 3 / 5"));
    EXPECT_EQ(Status("f3"), 404);
    EXPECT_EQ(Status("f4"), 200);
    for (const char* uid : {"f4", "f5"}) Send(kUser, "DELETE", std::string("book/") + uid + ".vcf", "", "text/vcard");
}

TEST_F(ContactDeletionRadicale, ALocalCardChangedMeanwhileFailsItsGroupAndTheChecksComeBeforeTheDialog) {
    Inbox& w = Open({});
    const Person ada = Row("Locale ada");
    w.Store()->SaveLocalContact("ada", ContactCard::Parse(Card("ada", "Locale ada modifiée")), false);
    ASSERT_TRUE(Delete({ada, Row("Locale bob")}));
    EXPECT_TRUE(testing::Noticed(window, "Suppression interrompue. Actualisez le carnet et vérifiez les droits. · 0 / 2"));
    EXPECT_EQ(w.Store()->LocalContacts().size(), 2u);
    EXPECT_TRUE(Trash().empty());

    Put("g1", "Serveur g1");
    ASSERT_TRUE(testing::SyncBooks(w, 0));
    Person bare = Row("Serveur g1");
    bare.Card->ETag = " ";
    window.ClearNotices();
    w.Contacts().hooks.ConfirmContactDeletion({bare});
    EXPECT_EQ(w.Deletion().Dialog(), nullptr);
    EXPECT_TRUE(testing::Noticed(
        window, "Certaines fiches n’ont pas de version serveur. Actualisez le carnet avant de réessayer."));

    // An event save started while the dialog is open: "Supprimer" does nothing.
    w.Contacts().hooks.ConfirmContactDeletion({Row("Locale bob")});
    ASSERT_TRUE(w.Deletion().Dialog());
    w.Jobs().SavingEvent = true;
    w.Deletion().Dialog()->findChild<QAbstractButton*>("ConfirmDeleteContacts")->click();
    EXPECT_FALSE(w.Jobs().ActiveJob());
    w.Jobs().SavingEvent = false;
    EXPECT_EQ(w.Store()->LocalContacts().size(), 2u);
    Send(kUser, "DELETE", "book/g1.vcf", "", "text/vcard");
}

TEST_F(ContactDeletionRadicale, ABookThatCannotBeReadAgainInterruptsTheJobAfterItsRows) {
    Inbox& w = Open({"h1"});
    const Person h1 = Row("Serveur h1");
    w.ServicesFeature().readService = [](const InboxServices::ServiceRead&,
                                         std::stop_token) -> InboxServices::ReadResult {
        throw HttpRequestException();
    };
    ASSERT_TRUE(Delete({h1}));
    EXPECT_EQ(Status("h1"), 404);
    EXPECT_TRUE(testing::Noticed(window, "Suppression interrompue. Actualisez le carnet et vérifiez les droits. · 1 / 1"));
    ASSERT_EQ(Trash().size(), 1u);
    EXPECT_TRUE(Trash().front().Confirmed);
    EXPECT_LT(testing::FindPerson(w, "Serveur h1"), 0);
}

TEST_F(ContactDeletionRadicale, TheUsersOwnCardGoesToTheTrashAndStaysRemoved) {
    Inbox& w = Open({}, false);
    const Person me = Row("Moi");
    ASSERT_EQ(me.LocalId, "me");
    ASSERT_TRUE(Delete({me, Row("Locale ada")}));
    EXPECT_TRUE(testing::Noticed(window, "Fiches dans la corbeille · 2 / 2"));
    EXPECT_EQ(w.Store()->LoadPreferences().at("me_removed"), 1);
    const auto trash = Trash();
    EXPECT_EQ(std::count_if(trash.begin(), trash.end(), [](const DeletedContact& e) { return !e.Account; }), 2);
    EXPECT_LT(testing::FindPerson(w, "Moi"), 0);
    // The list built again from the store leaves it out.
    w.Contacts().BindLive();
    EXPECT_LT(testing::FindPerson(w, "Moi"), 0);
}

// The program puts the window inside its main window; the dialog opens there as well.
TEST_F(ContactDeletionRadicale, TheDialogOpensWhenTheWindowSitsInTheProgramsMainWindow) {
    Inbox& w = Open({});
    QMainWindow host;
    host.setCentralWidget(&w);
    // The fixture owns the window: it leaves the host before the host goes, whatever the outcome.
    struct Release {
        QMainWindow& host;
        Inbox& window;
        ~Release() {
            host.takeCentralWidget();
            window.setParent(nullptr);
        }
    } release{host, w};
    host.show();
    w.Contacts().hooks.ConfirmContactDeletion({Row("Locale bob")});
    ASSERT_TRUE(w.Deletion().Dialog());
    w.Deletion().Dialog()->close();
}

}  // namespace
}  // namespace tarnwick
