// The contacts page on the real window over a real profile whose account has a CardDAV book on Radicale
// (behind TLS, read by the real DAV client): the book's cards and the local contacts in one list in the
// culture's order, a work type read from a real card, the book chosen in the side menu, the refresh that
// syncs the book on show and keeps the selected contact selected though every row was rebuilt, and
// Ctrl+K.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QTest>

#include "dav/tests/DavRadicaleSuite.h"
#include "shell/ContactsView.h"
#include "shell/Inbox.h"
#include "shell/OrganizerSources.h"
#include "shell/OrganizerView.h"
#include "shell/PageNumbers.h"
#include "shell/ServiceState.h"
#include "shell/tests/LiveWindow.h"
#include "shell/tests/ShownWidget.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace pages;

// The mail account's login; its DAV services are looked for on its incoming host, "localhost".
constexpr const char* kUser = "alice@example.test";

std::string Card(const std::string& uid, const std::string& name, const std::string& more = {}) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:" + name + "\r\nN:" + name + ";;;;\r\n" + more +
           "END:VCARD\r\n";
}

class ContactsRadicale : public testing::DavRadicaleSuite {
protected:
    static void SetUpTestSuite() {
        StartRadicale({{kUser, "secret"}}, "localhost");
        MakeBook(kUser, "book");
        Put("bruno.vcf", Card("bruno", "Bruno Serveur", "EMAIL;TYPE=INTERNET,WORK:bruno@server.test\r\n"));
        Put("zelie.vcf", Card("zelie", "Zélie Serveur", "EMAIL;TYPE=HOME:zelie@server.test\r\n"));
    }
    static void TearDownTestSuite() { StopRadicale(); }
    // A card written by another client of the server.
    static void Put(const std::string& name, const std::string& card) { DavRadicaleSuite::Put(kUser, "book/" + name, card); }

    Inbox& Open() {
        window.Seed({{testing::Account("alice"), "secret"}}, {{"me_removed", 1}});
        {
            AccountCache store(window.Profile());
            store.SaveLocalContact("ada", ContactCard::Parse(Card("ada", "Ada Locale")), false);
            store.SaveLocalContact("chloe", ContactCard::Parse(Card("chloe", "chloé Locale")), false);
            store.SetDav(0, 0, true, std::nullopt);
        }
        ConnectionPool::ClearAll();
        Inbox& w = window.Make();
        EXPECT_TRUE(window.Start());
        w.Go(kContacts);
        EXPECT_TRUE(testing::ShownChild<QListView>(w, "ContactList", 5'000));
        return w;
    }
    ContactsView& Page() const { return window.inbox->Contacts(); }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (int index : Page().ListedRows()) names.push_back(Page().People()[static_cast<std::size_t>(index)].Name);
        return names;
    }
    bool ShowsSoon(const std::vector<std::string>& names) const {
        return WaitUntil([&] { return Names() == names; }, 60'000);
    }
    void Click(const char* name) const {
        auto* button = window.inbox->findChild<QAbstractButton*>(name);
        ASSERT_TRUE(button) << name;
        button->click();
    }

    testing::LiveWindow window;
};

TEST_F(ContactsRadicale, TheBooksCardsJoinTheLocalOnesAndTheRefreshKeepsTheSelection) {
    Inbox& inbox = Open();
    ASSERT_TRUE(ShowsSoon({"Ada Locale", "Bruno Serveur", "chloé Locale", "Zélie Serveur"})) << ::testing::PrintToString(Names());
    // Each row's second line starts with its book's dot: the account's colour on its cards only.
    const auto rowHolds = [&](int row, const QColor& colour) {
        QListView* list = Page().List();
        const QImage image = list->viewport()->grab(list->visualRect(list->model()->index(row, 0))).toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == colour) return true;
        return false;
    };
    const QColor account(QString::fromStdString(testing::Account("alice").Color));
    EXPECT_TRUE(rowHolds(1, account)) << "Bruno Serveur";
    EXPECT_FALSE(rowHolds(0, account)) << "Ada Locale";
    Click("ContactFilterBusiness");
    EXPECT_EQ(Names(), std::vector<std::string>{"Bruno Serveur"}) << "the WORK type of the server's card";
    Click("ContactFilterAll");

    // The side menu chooses the book: its count, then its cards alone.
    auto* book = inbox.findChild<QAbstractButton*>("ContactSource0");
    ASSERT_TRUE(book);
    EXPECT_EQ(book->accessibleName(), QString::fromStdString(testing::Account("alice").Label));
    book->click();
    ASSERT_TRUE(testing::ShownChild<QListView>(inbox, "ContactList", 5'000));
    EXPECT_EQ(Names(), (std::vector<std::string>{"Bruno Serveur", "Zélie Serveur"}));

    QListView* list = Page().List();
    const QRect bruno = list->visualRect(list->model()->index(0, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(bruno.left() + 120, bruno.center().y()));
    ASSERT_EQ(list->selectionModel()->selectedIndexes().size(), 1);

    // Another client changes Bruno's card and adds one that sorts first, once the syncs that showing the
    // page started are over; the refresh reads both.
    ASSERT_TRUE(WaitUntil([&] {
        const auto state = inbox.Services().Sources().State(0, organizer::kBooks);
        return state && !state->Running;
    }, 60'000));
    Put("bruno.vcf", Card("bruno", "Bruno Serveur", "EMAIL;TYPE=INTERNET,WORK:bruno@server.test\r\nTEL:+41 22 000 00 00\r\n"));
    Put("anna.vcf", Card("anna", "Anna Serveur"));
    Click("RefreshContacts");
    ASSERT_TRUE(ShowsSoon({"Anna Serveur", "Bruno Serveur", "Zélie Serveur"})) << ::testing::PrintToString(Names());
    const auto selected = list->selectionModel()->selectedIndexes();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().row(), 1);
    const int index = Page().SelectedPersonIndex();
    ASSERT_GE(index, 0);
    const Person& kept = Page().People()[static_cast<std::size_t>(index)];
    EXPECT_EQ(kept.Name, "Bruno Serveur");
    EXPECT_EQ(kept.Card->Get("TEL"), "+41 22 000 00 00") << "the rebuilt row, found again by its key";

    // Ctrl+K from the list: the search box, its text selected.
    QLineEdit* search = Page().SearchBox();
    ASSERT_TRUE(search);
    search->setText("serv");
    list->setFocus();
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &inbox, Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(search->hasFocus());
    EXPECT_EQ(search->selectedText(), "serv");
    EXPECT_EQ(Names().size(), 3u);
    QTest::keyClicks(search, "z");
    EXPECT_EQ(Names(), std::vector<std::string>{"Zélie Serveur"}) << "typing replaced the selected text";
}

}  // namespace
}  // namespace tarnwick
