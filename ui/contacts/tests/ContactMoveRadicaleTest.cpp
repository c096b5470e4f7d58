// Moving and copying contacts on the real window over a real profile whose account has a CardDAV book on
// Radicale: local cards into the server book (one already there, one resembling two server cards, a stop
// between rows, the lease refused or lost, a copy Radicale keeps incomplete), a server card into the
// local book, what counts as "already present", and the copy dialog's preview. Radicale sits behind a
// proxy that records the requests reaching it: each removed source was deleted under its tag, and each
// copy holds its card's values, compared unfolded.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <mutex>
#include <set>

#include "contacts/ContactDeletion.h"
#include "contacts/ContactMove.h"
#include "contacts/tests/ContactPane.h"
#include "contacts/tests/Shots.h"
#include "contacts/tests/TestLease.h"
#include "dav/tests/DavRadicaleSuite.h"
#include "layout/Theme.h"
#include "shell/ContactsView.h"
#include "shell/JobsView.h"
#include "shell/NoticeQueue.h"
#include "shell/OrganizerView.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "signin/ProviderHttp.h"
#include "support/FaultProxy.h"
#include "support/KeyringPeer.h"

// Drives the move and copy dialog of a live window, then checks the outcome in the window's
// notices and rows, in the local store and in the book as the server answers it. One server and
// one proxy serve the whole suite; for each test, Open fills the books and seeds a profile, Move
// clicks through the dialog and waits for the job to end, and TearDown closes the window and
// empties the books. The recorded request lines outlive a single test, so a test that checks
// removals calls Deletes once before the move to discard them and again afterwards to read its
// own.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

// The tests also name these two by account index: Open seeds alice as account 0, and adds carol as
// account 1 when a test gives cards for her book. Index -1 or no account means the local book.
constexpr const char* kUser = "alice@example.test";
constexpr const char* kOther = "carol@example.test";
using testing::SimpleCard;

// The lines of a vCard with folded lines joined again, its UID left out (a copy has its own), sorted.
std::vector<std::string> Values(const std::string& text) {
    std::vector<std::string> lines = testing::Unfolded(text);
    std::erase_if(lines, [](const std::string& line) { return line.starts_with("UID:"); });
    // std::includes, which the tests apply to two of these lists, needs both in the same sorted
    // order. Sorting also makes the order in which the server writes the properties irrelevant.
    // Repeated lines are kept, so a line present twice in the source must be stored twice as well.
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The static members belong to the suite and the window to one test, so whatever a test leaves in
// the books or in the recorded lines is seen by the next one unless it is cleared.
class ContactMoveRadicale : public testing::DavRadicaleSuite {
protected:
    // Radicale in clear behind a proxy that records the request lines reaching it (TLS as "localhost").
    static void SetUpTestSuite() {
        // Set first, because the route below is keyed by this name; the proxy's certificate is
        // issued for the same name.
        host_ = "localhost";
        ca_ = std::make_unique<testing::TestCa>();
        radicale_ = std::make_unique<testing::RadicalePeer>(
            std::vector<testing::RadicalePeer::User>{{kUser, "secret"}, {kOther, "secret"}});
        proxy_ = std::make_unique<testing::FaultProxy>(ca_->Issue("proxy", {"DNS:localhost"}), radicale_->Port(),
                                                       [](const std::string& line) {
                                                           // Deletes reads and clears the same vector, so both
                                                           // sides take the lock. The callback gives the same
                                                           // answer for each line: it records and singles out
                                                           // no request.
                                                           const std::lock_guard lock(linesLock_);
                                                           lines_.push_back(line);
                                                           return false;
                                                       },
                                                       std::function<std::string(std::string)>{}, false);
        ProviderHttp::TrustForTests(ca_->AuthorityPem());
        // Pairs port 443 of the host name with the port the proxy really listens on, which is
        // known only once the proxy exists.
        ProviderHttp::RouteForTests(host_, 443, proxy_->Port());
        MakeBook(kUser, "book");
        MakeBook(kOther, "book");
    }
    static void TearDownTestSuite() {
        // The route is reset before the proxy goes, so that it does not outlast the port it names.
        // The proxy in turn goes before the Radicale it forwards to.
        ProviderHttp::RouteForTests(host_, 443, 0);
        proxy_.reset();
        StopRadicale();
    }
    // Each DELETE that reached Radicale since the last call, as its path and the If-Match it carried.
    static std::vector<std::pair<std::string, std::string>> Deletes() {
        // Reads the record as one stream: a line holding " HTTP/1.1" opens a request, and the
        // header lines after it belong to that request until the next such line. A DELETE without
        // If-Match keeps an empty second value.
        const std::lock_guard lock(linesLock_);
        std::vector<std::pair<std::string, std::string>> deletes;
        bool inDelete = false;
        for (const std::string& line : lines_) {
            if (line.find(" HTTP/1.1") != std::string::npos) {
                inDelete = line.starts_with("DELETE ");
                // "DELETE " is 7 characters, so the path starts at 7 and ends before the next
                // space: "DELETE /x/s1.vcf HTTP/1.1" gives "/x/s1.vcf".
                if (inDelete) deletes.emplace_back(line.substr(7, line.find(' ', 7) - 7), "");
            } else if (inDelete && QString::fromStdString(line).toLower().startsWith("if-match:")) {
                // The header's name is compared in lower case, but the tag is cut from the
                // untouched line because an ETag is case-sensitive. "If-Match:" is 9 characters;
                // trimming drops the space after it and any line ending.
                deletes.back().second = QString::fromStdString(line.substr(9)).trimmed().toStdString();
            }
        }
        // Clears the lines of every method, not just the DELETE ones, so the next call starts from
        // this moment.
        lines_.clear();
        return deletes;
    }
    static std::string ETag(const std::string& user, const std::string& uid) {
        return Send(user, "GET", "book/" + uid + ".vcf", "", "text/vcard").Header("etag").value_or("");
    }
    inline static std::unique_ptr<testing::FaultProxy> proxy_;
    inline static std::mutex linesLock_;
    // Grows with each line the proxy reports, headers included, until Deletes empties it. Touch it
    // only under linesLock_.
    inline static std::vector<std::string> lines_;
    // Every test starts from an empty book.
    void TearDown() override {
        // The window is closed before its books are removed under it.
        // ALeaseRefusedOrLostInterruptsTheMove also calls this method between its rounds, so it
        // must leave the fixture ready for another Open and must bear running again when gtest
        // calls it at the end.
        window.Close();
        for (const char* user : {kUser, kOther}) {
            // Deleting the collection drops its cards in one request; the book is then made again
            // under the same name because the next Open puts cards into it without creating it.
            Send(user, "DELETE", "book/", "", "text/vcard");
            MakeBook(user, "book");
        }
    }
    // The cards in the server book now (Radicale answers a GET of the book with all of them).
    static std::vector<std::string> Cards(const std::string& user = kUser) {
        // Each piece runs from BEGIN:VCARD up to, but without, END:VCARD, so a caller that
        // compares whole cards must append that line. An empty book gives an empty vector.
        const std::string body = Send(user, "GET", "book/", "", "text/vcard").Body;
        std::vector<std::string> cards;
        for (std::size_t at = body.find("BEGIN:VCARD"); at != std::string::npos; at = body.find("BEGIN:VCARD", at + 1))
            cards.push_back(body.substr(at, body.find("END:VCARD", at) - at));
        return cards;
    }
    // Looks in alice's book alone. The tests read 200 as "still there" and 404 as "removed".
    static int Status(const std::string& uid) { return Send(kUser, "GET", "book/" + uid + ".vcf", "", "text/vcard").Status; }

    // The local contacts and server cards given, listed by the window.
    Inbox& Open(const std::vector<std::pair<std::string, std::string>>& local,
                const std::vector<std::pair<std::string, std::string>>& server,
                const std::vector<std::pair<std::string, std::string>>& other = {}, bool booksOn = true) {
        // The cards are put on the server before the window exists, so that the synchronisation at
        // the end of this method finds them.
        for (const auto& [uid, text] : server) Put(kUser, "book/" + uid + ".vcf", text);
        for (const auto& [uid, text] : other) Put(kOther, "book/" + uid + ".vcf", text);
        std::vector<std::pair<Profile, std::string>> accounts{{testing::Account("alice"), "secret"}};
        if (!other.empty()) accounts.emplace_back(testing::Account("carol"), "secret");
        // With me_removed set, the user's own card stays out of the list; otherwise Locals would
        // return one row more than the test gave and the totals in the notices would shift.
        window.Seed(accounts, {{"me_removed", 1}});
        {
            AccountCache store(window.Profile());
            // The last argument is the star: the contact whose id is "bob" is the one favourite,
            // which the first test relies on.
            for (const auto& [id, text] : local) store.SaveLocalContact(id, ContactCard::Parse(text), id == "bob");
            for (int account = 0; account < static_cast<int>(accounts.size()); ++account)
                store.SetDav(account, 0, booksOn, std::nullopt);
        }
        // The store above has left its scope by now, so the pool is cleared with no store of this
        // method still open on the profile, and the window then opens it afresh.
        ConnectionPool::ClearAll();
        Inbox* w = testing::OpenContacts(window);
        EXPECT_TRUE(w);
        if (booksOn)
            for (int account = 0; account < static_cast<int>(accounts.size()); ++account)
                EXPECT_TRUE(testing::SyncBooks(*w, account));
        return *w;
    }
    // Returns a copy, which stays usable when a job lists the contacts again. Use LocalRow where
    // the row may rightly be absent, since a miss here fails the test.
    Person Row(const std::string& name, std::optional<int> account = std::nullopt) const {
        const int index = testing::FindPerson(*window.inbox, name, account);
        EXPECT_GE(index, 0) << name;
        // After a miss the index is negative; it is raised to 0 so that the failure already
        // recorded is reported instead of reading before the start of the list.
        return window.inbox->Contacts().People()[static_cast<std::size_t>(std::max(index, 0))];
    }
    std::optional<Person> LocalRow(const std::string& name) const {
        // Absence is a valid answer here, so it records no failure; tests use it to show that a
        // local card has gone.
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
        // Returns false when no dialog opened, when a control is missing or when the job outlasts
        // the limit, so callers assert on the result before they look at the books.
        Inbox& w = *window.inbox;
        w.Moves().ConfirmMove(rows, copy);
        QDialog* dialog = w.Moves().Dialog();
        if (!dialog) return false;
        auto* picker = dialog->findChild<QComboBox*>("MoveDestination");
        if (!picker) return false;
        // The destination is found by its displayed name, not by position. If no entry matches,
        // the dialog's own choice stands.
        for (int i = 0; i < picker->count(); ++i)
            if (picker->itemText(i) == w.Jobs().sourceName(destination)) picker->setCurrentIndex(i);
        auto* confirm = dialog->findChild<QAbstractButton*>(copy ? "ConfirmCopyContacts" : "ConfirmMoveContacts");
        if (!confirm) return false;
        confirm->click();
        // Runs after the click and before the wait, which lets a test act on a job under way, such
        // as asking it to stop.
        if (whileRunning) whileRunning();
        // Both conditions must hold: no active job, and no book still listed as a job's source.
        // Checking either alone could let a test read the books too early.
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
    // The local ada and its server twin differ by REV alone, so that row takes the existing card's
    // place: it counts as moved and goes to the trash without a new copy. One card already there
    // plus two copies makes the 3 expected below.
    Inbox& w = Open({{"ada", ada},
                     {"bob", SimpleCard("bob", "Locale bob", "TEL:+33 1 23 45 67 89\r\n")},
                     {"cyd", SimpleCard("cyd", "Locale cyd", "EMAIL:cyd@example.test\r\n")}},
                    {{"ada-server", SimpleCard("ada-server", "Locale ada", "EMAIL:ada@example.test\r\nREV:20250101T000000Z\r\n")}});
    // Discards what was recorded before the move, so that the last check of this test concerns the
    // move alone.
    Deletes();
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
    // Radicale holds every value of each moved card (UID apart), and nothing was deleted there.
    for (const char* uid : {"bob", "cyd"}) {
        const std::vector<std::string> values = Values(SimpleCard(uid, std::string("Locale ") + uid, uid == std::string("bob") ? "TEL:+33 1 23 45 67 89\r\n" : "EMAIL:cyd@example.test\r\n"));
        const auto cards = Cards();
        EXPECT_EQ(std::count_if(cards.begin(), cards.end(), [&](const std::string& card) {
                      // Cards cuts END:VCARD off, while the expected values include it; without
                      // putting it back, std::includes would fail for every card.
                      const std::vector<std::string> stored = Values(card + "END:VCARD\r\n");
                      // Inclusion rather than equality lets the server add lines of its own. The
                      // count of exactly 1 also rules out a second copy of the same contact.
                      return std::includes(stored.begin(), stored.end(), values.begin(), values.end());
                  }),
                  1)
            << uid;
    }
    EXPECT_TRUE(Deletes().empty());
}

TEST_F(ContactMoveRadicale, ALocalCardResemblingTwoServerCardsIsADuplicateAndStays) {
    const std::string mail = "EMAIL:ada@example.test\r\n";
    // Both server cards hold the local card's very values, yet with two candidates neither takes
    // its place. A single such match, as in the test before, would have counted as moved.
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
    // Four kinds of difference, one per pair: "Same" differs by REV alone and moves; "Tel" has a
    // telephone the server lacks, "Mail" lacks an address the server has, and "Note" has a note
    // the server lacks. Hence 1 / 4 with 3 duplicates, and still 4 cards on the server, since no
    // row is copied.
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
        // Done at 1 means the first row is finished and four are left. A failed ASSERT here leaves
        // just this lambda; Move still waits for the job.
        ASSERT_TRUE(WaitUntil([&] { return w.Jobs().ActiveJob() && w.Jobs().ActiveJob()->Done == 1; }, 30'000));
        // The request does not cut the row in progress short: the second is copied and removed,
        // then the job ends. That gives 2 / 5, with 3 local cards left, 2 on the server and 2 in
        // the trash.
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
        // The first confirmation passes and the second fails, after the copy and before the source
        // is removed. In the refused round no lease is granted, so this value does not come into
        // play.
        log->LoseAt = 2;
        // Set in each round after Open, because it belongs to the window just opened. The log is
        // shared with the coordinator so it can be read once the job has ended.
        w.Moves().coordinator = [log](const std::vector<int>&) { return std::make_unique<testing::TestCoordinator>(log); };
        ASSERT_TRUE(Move({Row("Locale ada")}, 0));
        EXPECT_TRUE(testing::Noticed(window, "Déplacement interrompu. Vérifiez les deux carnets. · 0 / 1"))
            << ::testing::PrintToString(window.Captions());
        ASSERT_EQ(log->Asked.size(), 1u);
        EXPECT_EQ(log->Asked[0], std::vector<std::string>{kUser});
        EXPECT_EQ(log->Kinds[0], DavKind::Contacts);
        // A refused lease was never held, so there is nothing to release; a lost one is still
        // released once.
        EXPECT_EQ(log->Released, refuse ? 0 : 1);
        // Lost after the copy: the card stands in both books.
        EXPECT_EQ(w.Store()->LocalContacts().size(), 1u);
        EXPECT_EQ(Cards().size(), refuse ? 0u : 1u);
        EXPECT_TRUE(Trash().empty());
        // Closes this round's window and empties the book. Without it, the copy left by one round
        // would be in the book when the next begins.
        TearDown();
    }
}

TEST_F(ContactMoveRadicale, AServerCardBecomesALocalContactUnlessOneResemblesIt) {
    // s2 has a telephone the local ada lacks, so it merely resembles it and stays on the server;
    // s1 resembles no local card and moves.
    Inbox& w = Open({{"ada", SimpleCard("ada", "Locale ada", "EMAIL:ada@example.test\r\n")}},
                    {{"s1", SimpleCard("s1", "Serveur un", "EMAIL:un@example.test\r\n")},
                     {"s2", SimpleCard("s2", "Locale ada", "EMAIL:ada@example.test\r\nTEL:+33 1 00 00 00 02\r\n")}});
    // Read before the move, since the card and its tag are gone afterwards.
    const std::string tag = ETag(kUser, "s1");
    Deletes();
    ASSERT_TRUE(Move({Row("Serveur un", 0), Row("Locale ada", 0)}, -1));
    // Comparing the whole list also proves that s2 received no DELETE. The path is as sent, with
    // the @ of the address written as %40.
    EXPECT_EQ(Deletes(), (std::vector<std::pair<std::string, std::string>>{{"/alice%40example.test/book/s1.vcf", tag}}));
    EXPECT_TRUE(testing::Noticed(window, "Déplacement terminé · 1 / 2 · 1 doublon(s) ignoré(s)"))
        << ::testing::PrintToString(window.Captions());
    EXPECT_EQ(Status("s1"), 404);
    EXPECT_EQ(Status("s2"), 200);
    const auto moved = LocalRow("Serveur un");
    ASSERT_TRUE(moved && moved->LocalId);
    // The local contact gets a new id of 32 lower-case hexadecimal digits, not the server card's
    // UID "s1".
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(QString::fromStdString(*moved->LocalId)).hasMatch());
    EXPECT_EQ(w.Store()->LocalContacts().size(), 2u);
    ASSERT_EQ(Trash().size(), 1u);
    EXPECT_TRUE(Trash()[0].Confirmed);
}

TEST_F(ContactMoveRadicale, TheCopyPreviewExcludesPrivateCardsAndFollowsTheDestination) {
    // Two different reasons to expect exclusion: ada is marked CLASS:PRIVATE, while bob carries a
    // postal address but neither e-mail nor telephone.
    Inbox& w = Open({{"ada", SimpleCard("ada", "Locale ada", "CLASS:PRIVATE\r\nEMAIL:ada@example.test\r\n")},
                     {"bob", SimpleCard("bob", "Locale bob", "ADR:;;1 rue;Paris;;;\r\n")}},
                    {});
    w.Moves().ConfirmMove(Locals(), true);
    QDialog* dialog = w.Moves().Dialog();
    ASSERT_TRUE(dialog);
    const auto lines = dialog->findChildren<QLabel*>("MovePreviewLine");
    ASSERT_EQ(lines.size(), 2);
    for (QLabel* line : lines) EXPECT_TRUE(line->text().endsWith(" · Fiche exclue")) << line->text().toStdString();
    // The button can be pressed although every line is excluded; the notice then says that no
    // contact is left to copy.
    dialog->findChild<QAbstractButton*>("ConfirmCopyContacts")->click();
    EXPECT_TRUE(testing::Noticed(window, "Aucun contact"));
}

// Between two accounts: a card like one of the destination is a duplicate and stays; another is copied
// into the second account's book, then backed up and deleted from the first.
TEST_F(ContactMoveRadicale, BetweenAccountsASimilarCardStaysAndAnotherMoves) {
    // A long line, which the server folds: the copy is compared unfolded.
    const std::string bruno = SimpleCard("b1", "Bruno", "EMAIL:bruno@example.test\r\nNOTE:vu à Lyon\r\n"
                                                        "NOTE:" + std::string(90, 'n') + "\r\n");
    // The two Annes share name and address, but carol's also has a telephone, so alice's Anne is a
    // duplicate and stays. No local cards are given, which makes this purely a move from account 0
    // to account 1.
    Inbox& w = Open({},
                    {{"a1", SimpleCard("a1", "Anne", "EMAIL:anne@example.test\r\n")}, {"b1", bruno}},
                    {{"c1", SimpleCard("c1", "Anne", "EMAIL:anne@example.test\r\nTEL:+33 1 00 00 00 09\r\n")}});
    const std::string tag = ETag(kUser, "b1");
    // Deletes reports an empty tag for a DELETE without If-Match, so an empty value here would
    // make the comparison at the end pass without proving anything.
    ASSERT_FALSE(tag.empty());
    Deletes();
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
    // Seen from Radicale's side: the one removal is Bruno's, under the tag it had when it was copied,
    // and the copy holds all of his card but its UID.
    const auto deletes = Deletes();
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_TRUE(deletes[0].first.ends_with("/book/b1.vcf")) << deletes[0].first;
    EXPECT_EQ(deletes[0].second, tag);
    const std::vector<std::string> values = Values(bruno);
    EXPECT_EQ(std::count_if(carol.begin(), carol.end(), [&](const std::string& card) {
                  const std::vector<std::string> stored = Values(card + "END:VCARD\r\n");
                  return std::includes(stored.begin(), stored.end(), values.begin(), values.end());
              }),
              1);
}

// Radicale 3.1.8 cuts a vCard 4.0 data: photo at its comma, so that copy reads back without it: it is
// counted, its local card stays (the incomplete copy too), and the move goes on with the other rows.
TEST_F(ContactMoveRadicale, AnIncompleteCopyIsCountedAndKeepsItsSource) {
    // The card is written out by hand because it must be version 4.0 with a data: photo, the form
    // whose copy comes back incomplete.
    const std::string four = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:chloe\r\nFN:Chloé Durand\r\nEMAIL:chloe@example.test\r\n"
                             "PHOTO:data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk\r\n"
                             "END:VCARD\r\n";
    Inbox& w = Open({{"ada", SimpleCard("ada", "Locale ada", "EMAIL:ada@example.test\r\n")},
                     {"chloe", four},
                     {"cyd", SimpleCard("cyd", "Locale cyd", "EMAIL:cyd@example.test\r\n")}},
                    {});
    ASSERT_TRUE(Move(Locals(), 0));
    const std::string notice = "Déplacement terminé · 2 / 3 · 1 copie(s) incomplète(s), originaux conservés";
    EXPECT_TRUE(testing::Noticed(window, notice)) << ::testing::PrintToString(window.Captions());
    EXPECT_EQ(Kind(notice), kNoticeError);
    const auto kept = w.Store()->LocalContacts();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(LocalRow("Chloé Durand"));
    EXPECT_EQ(Trash().size(), 2u);
    // Two complete copies plus the incomplete one, which is not taken back from the server. Only
    // the two complete rows lose their local card, hence 1 kept and 2 in the trash.
    EXPECT_EQ(Cards().size(), 3u);
}

TEST_F(ContactMoveRadicale, WithOnlyTheLocalBookWritableNoDialogOpens) {
    // The account exists but its book is switched off, so the local book, where the rows already
    // are, would be the sole destination.
    Inbox& w = Open({{"ada", SimpleCard("ada", "Locale ada", "EMAIL:ada@example.test\r\n")}}, {}, {}, false);
    for (const bool copy : {false, true}) {
        // Without this, the second round could pass on the notice left by the first.
        window.ClearNotices();
        w.Moves().ConfirmMove(Locals(), copy);
        EXPECT_EQ(w.Moves().Dialog(), nullptr);
        EXPECT_TRUE(testing::Noticed(window, "Activez un autre carnet dans les paramètres du compte."));
    }
}

TEST_F(ContactMoveRadicale, ChangingTheDestinationRebuildsTheCopyPreview) {
    Inbox& w = Open({{"ada", SimpleCard("ada", "Locale ada", "EMAIL:ada@example.test\r\n")}},
                    {{"s1", SimpleCard("s1", "Serveur un", "EMAIL:un@example.test\r\nTEL:+33 1 00 00 00 01\r\n")}});
    // One row from each book: for either destination, the row that already lives there drops out
    // of the preview, leaving a single line.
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
        // qWait runs the event loop, so that anything the dialog defers after the change is done
        // before its labels are read.
        QTest::qWait(50);
        const std::string text = shown();
        // The texts are joined with '|', so its absence means that at most one preview line is
        // shown.
        EXPECT_EQ(text.find('|'), std::string::npos) << text;
        // A line with "ada@" previews the local card and any other counts as the server card. Two
        // entries in the set therefore mean that the preview really changed with the destination,
        // whichever order the picker uses.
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
