// Moving and copying contacts on the real window over a real profile whose account has a CardDAV book on
// Radicale: local cards into the server book (one already there, one resembling two server cards, a stop
// between rows, the lease refused or lost), a server card into the local book, what counts as "already
// present", and the copy dialog's preview.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QRegularExpression>
#include <QTest>
#include <set>

#include "calendar/InboxJobs.h"
#include "calendar/InboxServices.h"
#include "contacts/ContactDeletion.h"
#include "contacts/ContactMove.h"
#include "contacts/InboxContacts.h"
#include "contacts/tests/ContactPane.h"
#include "contacts/tests/Shots.h"
#include "contacts/tests/TestLease.h"
#include "dav/tests/DavRadicaleSuite.h"
#include "layout/Theme.h"
#include "shell/NoticeQueue.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

constexpr const char* kUser = "alice@example.test";
constexpr const char* kOther = "carol@example.test";
using testing::SimpleCard;

class ContactMoveRadicale : public testing::DavRadicaleSuite {
protected:
    static void SetUpTestSuite() {
        StartRadicale({{kUser, "secret"}, {kOther, "secret"}}, "localhost");
        MakeBook(kUser, "book");
        MakeBook(kOther, "book");
    }
    static void TearDownTestSuite() { StopRadicale(); }
    // Every test starts from an empty book.
    void TearDown() override {
        window.Close();
        for (const char* user : {kUser, kOther}) {
            Send(user, "DELETE", "book/", "", "text/vcard");
            MakeBook(user, "book");
        }
    }
    // The cards in the server book now (Radicale answers a GET of the book with all of them).
    static std::vector<std::string> Cards(const std::string& user = kUser) {
        const std::string body = Send(user, "GET", "book/", "", "text/vcard").Body;
        std::vector<std::string> cards;
        for (std::size_t at = body.find("BEGIN:VCARD"); at != std::string::npos; at = body.find("BEGIN:VCARD", at + 1))
            cards.push_back(body.substr(at, body.find("END:VCARD", at) - at));
        return cards;
    }
    static int Status(const std::string& uid) { return Send(kUser, "GET", "book/" + uid + ".vcf", "", "text/vcard").Status; }

    // The local contacts and server cards given, listed by the window.
    Inbox& Open(const std::vector<std::pair<std::string, std::string>>& local,
                const std::vector<std::pair<std::string, std::string>>& server,
                const std::vector<std::pair<std::string, std::string>>& other = {}, bool booksOn = true) {
        for (const auto& [uid, text] : server) Put(kUser, "book/" + uid + ".vcf", text);
        for (const auto& [uid, text] : other) Put(kOther, "book/" + uid + ".vcf", text);
        std::vector<std::pair<Profile, std::string>> accounts{{testing::Account("alice"), "secret"}};
        if (!other.empty()) accounts.emplace_back(testing::Account("carol"), "secret");
        window.Seed(accounts, {{"me_removed", 1}});
        {
            AccountCache store(window.Profile());
            for (const auto& [id, text] : local) store.SaveLocalContact(id, ContactCard::Parse(text), id == "bob");
            for (int account = 0; account < static_cast<int>(accounts.size()); ++account)
                store.SetDav(account, 0, booksOn, std::nullopt);
        }
        ConnectionPool::ClearAll();
        Inbox* w = testing::OpenContacts(window);
        EXPECT_TRUE(w);
        if (booksOn)
            for (int account = 0; account < static_cast<int>(accounts.size()); ++account)
                EXPECT_TRUE(testing::SyncBooks(*w, account));
        return *w;
    }
    Person Row(const std::string& name, std::optional<int> account = std::nullopt) const {
        const int index = testing::FindPerson(*window.inbox, name, account);
        EXPECT_GE(index, 0) << name;
        return window.inbox->Contacts().People()[static_cast<std::size_t>(std::max(index, 0))];
    }
    std::optional<Person> LocalRow(const std::string& name) const {
        for (const Person& p : window.inbox->Contacts().People())
            if (!p.Account && p.Name == name) return p;
        return std::nullopt;
    }
    std::vector<Person> Locals() const {
        std::vector<Person> rows;
        for (const Person& p : window.inbox->Contacts().People())
            if (!p.Account) rows.push_back(p);
        return rows;
    }
    // Opens the dialog, picks the destination and presses its confirm button; waits until the job ended.
    bool Move(const std::vector<Person>& rows, int destination, bool copy = false,
              const std::function<void()>& whileRunning = {}) {
        Inbox& w = *window.inbox;
        w.Moves().ConfirmMove(rows, copy);
        QDialog* dialog = w.Moves().Dialog();
        if (!dialog) return false;
        auto* picker = dialog->findChild<QComboBox*>("MoveDestination");
        if (!picker) return false;
        for (int i = 0; i < picker->count(); ++i)
            if (picker->itemText(i) == w.Jobs().sourceName(destination)) picker->setCurrentIndex(i);
        auto* confirm = dialog->findChild<QAbstractButton*>(copy ? "ConfirmCopyContacts" : "ConfirmMoveContacts");
        if (!confirm) return false;
        confirm->click();
        if (whileRunning) whileRunning();
        return WaitUntil([&] { return !w.Jobs().ActiveJob() && w.Jobs().JobSources.empty(); }, 90'000);
    }
    // The kind of the notice with that caption, or -1.
    int Kind(const std::string& caption) const {
        for (const NoticeRef& n : window.inbox->NoticesFeature().Notices())
            if (n->Caption == caption) return n->Kind;
        return -1;
    }
    std::vector<DeletedContact> Trash() const { return window.inbox->Store()->DeletedContacts(); }

    testing::LiveWindow window;
};

TEST_F(ContactMoveRadicale, ThreeLocalCardsOneAlreadyOnTheServerAllCountMoved) {
    const std::string ada = SimpleCard("ada", "Locale ada", "EMAIL:ada@example.test\r\n");
    Inbox& w = Open({{"ada", ada},
                     {"bob", SimpleCard("bob", "Locale bob", "TEL:+33 1 23 45 67 89\r\n")},
                     {"cyd", SimpleCard("cyd", "Locale cyd", "EMAIL:cyd@example.test\r\n")}},
                    {{"ada-server", SimpleCard("ada-server", "Locale ada", "EMAIL:ada@example.test\r\nREV:20250101T000000Z\r\n")}});
    ASSERT_TRUE(Move(Locals(), 0));
    const std::string notice = "Déplacement terminé · 3 / 3";
    EXPECT_TRUE(testing::Noticed(window, notice)) << ::testing::PrintToString(window.Captions());
    EXPECT_EQ(Kind(notice), kNoticeInfo);
    EXPECT_TRUE(w.Store()->LocalContacts().empty());
    EXPECT_EQ(Trash().size(), 3u);
    // The identical card was not written again: the book holds it and the two copies only.
    EXPECT_EQ(Cards().size(), 3u);
    EXPECT_EQ(Status("ada-server"), 200);
    for (const char* name : {"Locale ada", "Locale bob", "Locale cyd"}) {
        EXPECT_FALSE(LocalRow(name)) << name;
        EXPECT_GE(testing::FindPerson(w, name, 0), 0) << name;
    }
    // The starred card stays a favourite in its new book.
    EXPECT_TRUE(Row("Locale bob", 0).Star);
}

TEST_F(ContactMoveRadicale, ALocalCardResemblingTwoServerCardsIsADuplicateAndStays) {
    const std::string mail = "EMAIL:ada@example.test\r\n";
    Inbox& w = Open({{"ada", SimpleCard("ada", "Locale ada", mail)}},
                    {{"s1", SimpleCard("s1", "Locale ada", mail)}, {"s2", SimpleCard("s2", "Locale ada", mail)}});
    ASSERT_TRUE(Move({Row("Locale ada")}, 0));
    const std::string notice = "Déplacement terminé · 0 / 1 · 1 doublon(s) ignoré(s)";
    EXPECT_TRUE(testing::Noticed(window, notice)) << ::testing::PrintToString(window.Captions());
    EXPECT_EQ(Kind(notice), kNoticeError);
    EXPECT_EQ(w.Store()->LocalContacts().size(), 1u);
    EXPECT_TRUE(Trash().empty());
    EXPECT_EQ(Cards().size(), 2u);
}

// What counts as the same card for a local row with one match on the server.
TEST_F(ContactMoveRadicale, OnlyAnIdenticalServerCardTakesTheLocalRowsPlace) {
    const std::string base = "EMAIL:p@example.test\r\n";
    Inbox& w = Open(
        {{"same", SimpleCard("same", "Same", base + "REV:20240101T000000Z\r\n")},
         {"tel", SimpleCard("tel", "Tel", "EMAIL:t@example.test\r\nTEL:+33 1 00 00 00 01\r\n")},
         {"mail", SimpleCard("mail", "Mail", "EMAIL:m@example.test\r\n")},
         {"note", SimpleCard("note", "Note", "EMAIL:n@example.test\r\nNOTE:ma note\r\n")}},
        {{"x-same", SimpleCard("x-same", "Same", base + "REV:20250101T000000Z\r\n")},
         {"x-tel", SimpleCard("x-tel", "Tel", "EMAIL:t@example.test\r\n")},
         {"x-mail", SimpleCard("x-mail", "Mail", "EMAIL:m@example.test\r\nEMAIL:m2@example.test\r\n")},
         {"x-note", SimpleCard("x-note", "Note", "EMAIL:n@example.test\r\n")}});
    ASSERT_TRUE(Move(Locals(), 0));
    EXPECT_TRUE(testing::Noticed(window, "Déplacement terminé · 1 / 4 · 3 doublon(s) ignoré(s)"))
        << ::testing::PrintToString(window.Captions());
    const auto kept = w.Store()->LocalContacts();
    EXPECT_EQ(kept.size(), 3u);
    EXPECT_FALSE(LocalRow("Same"));
    ASSERT_EQ(Trash().size(), 1u);
    EXPECT_EQ(Trash()[0].Card.Display(), "Same");
    EXPECT_EQ(Cards().size(), 4u);
}

TEST_F(ContactMoveRadicale, AStopWhileTheSecondOfFiveIsCopiedFinishesIt) {
    std::vector<std::pair<std::string, std::string>> local;
    for (int i = 1; i <= 5; ++i)
        local.emplace_back("l" + std::to_string(i), SimpleCard("l" + std::to_string(i), "Locale " + std::to_string(i),
                                                               "EMAIL:l" + std::to_string(i) + "@example.test\r\n"));
    Inbox& w = Open(local, {});
    ASSERT_TRUE(Move(Locals(), 0, false, [&] {
        ASSERT_TRUE(WaitUntil([&] { return w.Jobs().ActiveJob() && w.Jobs().ActiveJob()->Done == 1; }, 30'000));
        w.Jobs().ActiveJob()->StopRequested = true;
    }));
    EXPECT_TRUE(testing::Noticed(window, "Déplacement arrêté · 2 / 5")) << ::testing::PrintToString(window.Captions());
    EXPECT_EQ(w.Store()->LocalContacts().size(), 3u);
    EXPECT_EQ(Cards().size(), 2u);
    EXPECT_EQ(Trash().size(), 2u);
}

// The lease refused before anything, or lost at the confirmation right after the first copy.
TEST_F(ContactMoveRadicale, ALeaseRefusedOrLostInterruptsTheMove) {
    for (const bool refuse : {true, false}) {
        SCOPED_TRACE(refuse ? "refused" : "lost");
        Inbox& w = Open({{"ada", SimpleCard("ada", "Locale ada", "EMAIL:ada@example.test\r\n")}}, {});
        auto log = std::make_shared<testing::LeaseLog>();
        log->Refuse = refuse;
        log->LoseAt = 2;
        w.Moves().coordinator = [log](const std::vector<int>&) { return std::make_unique<testing::TestCoordinator>(log); };
        ASSERT_TRUE(Move({Row("Locale ada")}, 0));
        EXPECT_TRUE(testing::Noticed(window, "Déplacement interrompu. Vérifiez les deux carnets. · 0 / 1"))
            << ::testing::PrintToString(window.Captions());
        ASSERT_EQ(log->Asked.size(), 1u);
        EXPECT_EQ(log->Asked[0], std::vector<std::string>{kUser});
        EXPECT_EQ(log->Kinds[0], DavKind::Contacts);
        EXPECT_EQ(log->Released, refuse ? 0 : 1);
        // Lost after the copy: the card stands in both books.
        EXPECT_EQ(w.Store()->LocalContacts().size(), 1u);
        EXPECT_EQ(Cards().size(), refuse ? 0u : 1u);
        EXPECT_TRUE(Trash().empty());
        TearDown();
    }
}

TEST_F(ContactMoveRadicale, AServerCardBecomesALocalContactUnlessOneResemblesIt) {
    Inbox& w = Open({{"ada", SimpleCard("ada", "Locale ada", "EMAIL:ada@example.test\r\n")}},
                    {{"s1", SimpleCard("s1", "Serveur un", "EMAIL:un@example.test\r\n")},
                     {"s2", SimpleCard("s2", "Locale ada", "EMAIL:ada@example.test\r\nTEL:+33 1 00 00 00 02\r\n")}});
    ASSERT_TRUE(Move({Row("Serveur un", 0), Row("Locale ada", 0)}, -1));
    EXPECT_TRUE(testing::Noticed(window, "Déplacement terminé · 1 / 2 · 1 doublon(s) ignoré(s)"))
        << ::testing::PrintToString(window.Captions());
    EXPECT_EQ(Status("s1"), 404);
    EXPECT_EQ(Status("s2"), 200);
    const auto moved = LocalRow("Serveur un");
    ASSERT_TRUE(moved && moved->LocalId);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(QString::fromStdString(*moved->LocalId)).hasMatch());
    EXPECT_EQ(w.Store()->LocalContacts().size(), 2u);
    ASSERT_EQ(Trash().size(), 1u);
    EXPECT_TRUE(Trash()[0].Confirmed);
}

TEST_F(ContactMoveRadicale, TheCopyPreviewExcludesPrivateCardsAndFollowsTheDestination) {
    Inbox& w = Open({{"ada", SimpleCard("ada", "Locale ada", "CLASS:PRIVATE\r\nEMAIL:ada@example.test\r\n")},
                     {"bob", SimpleCard("bob", "Locale bob", "ADR:;;1 rue;Paris;;;\r\n")}},
                    {});
    w.Moves().ConfirmMove(Locals(), true);
    QDialog* dialog = w.Moves().Dialog();
    ASSERT_TRUE(dialog);
    const auto lines = dialog->findChildren<QLabel*>("MovePreviewLine");
    ASSERT_EQ(lines.size(), 2);
    for (QLabel* line : lines) EXPECT_TRUE(line->text().endsWith(" · Fiche exclue")) << line->text().toStdString();
    dialog->findChild<QAbstractButton*>("ConfirmCopyContacts")->click();
    EXPECT_TRUE(testing::Noticed(window, "Aucun contact"));
}

// Between two accounts: a card like one of the destination is a duplicate and stays; another is copied
// into the second account's book, then backed up and deleted from the first.
TEST_F(ContactMoveRadicale, BetweenAccountsASimilarCardStaysAndAnotherMoves) {
    Inbox& w = Open({},
                    {{"a1", SimpleCard("a1", "Anne", "EMAIL:anne@example.test\r\n")},
                     {"b1", SimpleCard("b1", "Bruno", "EMAIL:bruno@example.test\r\nNOTE:vu à Lyon\r\n")}},
                    {{"c1", SimpleCard("c1", "Anne", "EMAIL:anne@example.test\r\nTEL:+33 1 00 00 00 09\r\n")}});
    ASSERT_TRUE(Move({Row("Anne", 0), Row("Bruno", 0)}, 1));
    EXPECT_TRUE(testing::Noticed(window, "Déplacement terminé · 1 / 2 · 1 doublon(s) ignoré(s)"))
        << ::testing::PrintToString(window.Captions());
    EXPECT_EQ(Status("a1"), 200);
    EXPECT_EQ(Status("b1"), 404);
    const auto carol = Cards(kOther);
    ASSERT_EQ(carol.size(), 2u);
    EXPECT_EQ(std::count_if(carol.begin(), carol.end(), [](const std::string& c) {
                  return c.find("bruno@example.test") != std::string::npos && c.find("NOTE:vu à Lyon") != std::string::npos;
              }),
              1);
    ASSERT_EQ(Trash().size(), 1u);
    EXPECT_TRUE(Trash()[0].Confirmed);
    EXPECT_GE(testing::FindPerson(w, "Anne", 0), 0);
    EXPECT_GE(testing::FindPerson(w, "Bruno", 1), 0);
}

TEST_F(ContactMoveRadicale, WithOnlyTheLocalBookWritableNoDialogOpens) {
    Inbox& w = Open({{"ada", SimpleCard("ada", "Locale ada", "EMAIL:ada@example.test\r\n")}}, {}, {}, false);
    for (const bool copy : {false, true}) {
        window.ClearNotices();
        w.Moves().ConfirmMove(Locals(), copy);
        EXPECT_EQ(w.Moves().Dialog(), nullptr);
        EXPECT_TRUE(testing::Noticed(window, "Activez un autre carnet dans les paramètres du compte."));
    }
}

TEST_F(ContactMoveRadicale, ChangingTheDestinationRebuildsTheCopyPreview) {
    Inbox& w = Open({{"ada", SimpleCard("ada", "Locale ada", "EMAIL:ada@example.test\r\n")}},
                    {{"s1", SimpleCard("s1", "Serveur un", "EMAIL:un@example.test\r\nTEL:+33 1 00 00 00 01\r\n")}});
    const std::vector<Person> rows{Row("Locale ada"), Row("Serveur un", 0)};
    w.Moves().ConfirmMove(rows, true);
    QDialog* dialog = w.Moves().Dialog();
    ASSERT_TRUE(dialog);
    auto* picker = dialog->findChild<QComboBox*>("MoveDestination");
    ASSERT_TRUE(picker);
    ASSERT_EQ(picker->count(), 2);
    const auto shown = [&] {
        QStringList texts;
        for (QLabel* line : dialog->findChildren<QLabel*>("MovePreviewLine"))
            texts << line->text();
        return texts.join('|').toStdString();
    };
    QTest::qWait(50);
    std::set<std::string> seen;
    for (int i = 0; i < 2; ++i) {
        picker->setCurrentIndex(i);
        QTest::qWait(50);
        const std::string text = shown();
        EXPECT_EQ(text.find('|'), std::string::npos) << text;
        seen.insert(text.find("ada@") != std::string::npos ? "local" : "server");
    }
    EXPECT_EQ(seen.size(), 2u);
    testing::ContactShots(w, "contact-copy", dialog);
    dialog->reject();
    w.Moves().ConfirmMove(rows, false);
    ASSERT_TRUE(w.Moves().Dialog());
    testing::ContactShots(w, "contact-move", w.Moves().Dialog());
    w.Moves().Dialog()->reject();
}

}  // namespace
}  // namespace tarnwick
