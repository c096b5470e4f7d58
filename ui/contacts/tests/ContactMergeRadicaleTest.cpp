// The duplicate review and the merge of two cards of one person, on the real window inside a main window,
// over a real profile whose accounts have CardDAV books on Radicale: the pairs the search finds and the
// rows it leaves out, the side kept by default and the preview, a merge that would lose a photo; then
// merges of two local cards, of a local and a server card, of two cards of one server book, a server card
// changed meanwhile, a lease lost before the removal, and the refusals that start no job.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QTest>
#include <array>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "accounts/MicrosoftMail.h"
#include "calendar/InboxServices.h"
#include "contacts/ContactMerge.h"
#include "contacts/tests/ContactPane.h"
#include "contacts/tests/TestLease.h"
#include "dav/tests/DavRadicaleSuite.h"
#include "layout/Theme.h"
#include "shell/ContactsView.h"
#include "shell/JobsView.h"
#include "shell/NoticeQueue.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

constexpr const char* kUser = "alice@example.test";
constexpr const char* kOther = "carol@example.test";
constexpr const char* kMerged = "Contacts fusionnés";
constexpr const char* kInterrupted = "Fusion interrompue. Vérifiez les deux fiches avant de réessayer.";
constexpr const char* kChanged = "La sélection a changé. Relancez la recherche de doublons.";
constexpr const char* kSynced = "La suppression sera synchronisée avec le serveur.";
using testing::SimpleCard;

Person Local(const std::string& id, const std::string& name, const std::string& extra = {}) {
    const ContactCard card = ContactCard::Parse(SimpleCard(id, name, extra));
    return Person{card.Display(), card.Summary(), false, std::nullopt, card, id};
}

// The pairs of the search, by the rows' local ids.
TEST(ContactMergePairs, EachRowPairsWithTheFirstEarlierRowTheIndexNames) {
    const std::string mail = "EMAIL:ada@example.test\r\n";
    Person server = Local("s", "Ada", mail);
    server.Account = 0;
    server.Card->Url = "https://localhost/alice/book/s.vcf";
    Person again = server;
    again.Name = "Ada (copie)";
    const struct {
        const char* name;
        std::vector<Person> rows;
        std::vector<std::pair<std::size_t, std::size_t>> pairs;
    } cases[] = {
        {"three alike", {Local("a", "Ada", mail), Local("b", "Ada", mail), Local("c", "Ada", mail)}, {{0, 1}, {0, 2}}},
        {"one server card listed twice", {server, again}, {}},
        {"one local row listed twice", {Local("a", "Ada", mail), Local("a", "Ada", mail)}, {}},
        {"unrelated rows", {Local("a", "Ada", mail), Local("b", "Bob", "EMAIL:bob@example.test\r\n")}, {}},
        // The third row is paired with the first row it resembles, not with the pair before it.
        {"a row between", {Local("a", "Ada", mail), Local("b", "Bob", "EMAIL:bob@example.test\r\n"), Local("c", "Ada", mail)},
         {{0, 2}}},
    };
    for (const auto& c : cases) EXPECT_EQ(ContactMerge::DuplicatePairs(c.rows), c.pairs) << c.name;
}

class ContactMergeRadicale : public testing::DavRadicaleSuite {
protected:
    static void SetUpTestSuite() {
        StartRadicale({{kUser, "secret"}, {kOther, "secret"}}, "localhost");
        MakeBook(kUser, "book");
        MakeBook(kOther, "book");
    }
    static void TearDownTestSuite() { StopRadicale(); }
    void TearDown() override {
        testing::ReleaseHost(window, host);
        for (const char* user : {kUser, kOther}) {
            Send(user, "DELETE", "book/", "", "text/vcard");
            MakeBook(user, "book");
        }
    }
    static HttpsAnswer Get(const std::string& uid, const std::string& user = kUser) {
        return Send(user, "GET", "book/" + uid + ".vcf", "", "text/vcard");
    }

    // The local contacts and server cards given, listed by the window inside a main window.
    Inbox& Open(const std::vector<std::pair<std::string, std::string>>& local,
                const std::vector<std::pair<std::string, std::string>>& server,
                const std::vector<std::pair<std::string, std::string>>& other = {}, bool meRemoved = true,
                bool microsoft = false) {
        for (const auto& [uid, text] : server) Put(kUser, "book/" + uid + ".vcf", text);
        for (const auto& [uid, text] : other) Put(kOther, "book/" + uid + ".vcf", text);
        std::vector<std::pair<std::string, int>> preferences;
        if (meRemoved) preferences.emplace_back("me_removed", 1);
        std::vector<std::pair<Profile, std::string>> accounts{{testing::Account("alice"), "secret"},
                                                               {testing::Account("carol"), "secret"}};
        // A third account at Microsoft, whose book the window never writes as a DAV book (no session).
        if (microsoft) {
            Profile outlook;
            outlook.Address = outlook.Label = "dana@outlook.test";
            outlook.Incoming = Endpoint{std::string(MicrosoftMail::kImapHost), 993, false, outlook.Address};
            outlook.Outgoing = Endpoint{std::string(MicrosoftMail::kSmtpHost), 587, true, outlook.Address};
            accounts.emplace_back(outlook, "");
        }
        window.Seed(accounts, preferences);
        {
            AccountCache store(window.Profile());
            for (const auto& [id, text] : local) store.SaveLocalContact(id, ContactCard::Parse(text), false);
            for (const int account : {0, 1}) store.SetDav(account, 0, true, std::nullopt);
        }
        ConnectionPool::ClearAll();
        Inbox* w = testing::OpenContacts(window);
        EXPECT_TRUE(w);
        host = testing::HostInMainWindow(*w);
        for (const int account : {0, 1}) EXPECT_TRUE(testing::SyncBooks(*w, account));
        return *w;
    }
    Person Row(const std::string& name, std::optional<int> account = std::nullopt) const {
        for (const Person& p : window.inbox->Contacts().People())
            if (p.Name == name && p.Account == account) return p;
        ADD_FAILURE() << "no row " << name;
        return {};
    }
    std::vector<Person> Locals() const {
        std::vector<Person> rows;
        for (const Person& p : window.inbox->Contacts().People())
            if (!p.Account) rows.push_back(p);
        return rows;
    }
    // Stars a server row as the user would have, and lists the books again.
    void Star(const Person& row) {
        Inbox& w = *window.inbox;
        w.Store()->SetFavoriteContact(*row.Account, *row.Card->Url, true);
        w.Services().RefreshOrganizer();
    }
    std::vector<std::pair<int, std::string>> Favorites() const {
        const auto marks = window.inbox->Store()->FavoriteContacts();
        return {marks.begin(), marks.end()};
    }
    std::shared_ptr<testing::LeaseLog> Coordinated() {
        auto log = std::make_shared<testing::LeaseLog>();
        window.inbox->Merges().coordinator = [log](const std::vector<int>&) {
            return std::make_unique<testing::TestCoordinator>(log);
        };
        return log;
    }

    // Counts the reads of each account's book from now on (the synchronisations that reach the server).
    std::shared_ptr<std::array<std::atomic<int>, 2>> CountReads() {
        auto reads = std::make_shared<std::array<std::atomic<int>, 2>>();
        window.inbox->ServicesFeature().readService = [reads](const InboxServices::ServiceRead& read,
                                                              std::stop_token stop) {
            if (read.Kind == organizer::kBooks && read.Source >= 0 && read.Source < 2) ++(*reads)[static_cast<std::size_t>(read.Source)];
            return InboxServices::ReadService(read, stop);
        };
        return reads;
    }
    QDialog* Review(std::optional<std::vector<Person>> rows = std::nullopt) {
        window.inbox->Merges().ReviewContacts(std::move(rows));
        return window.inbox->Merges().Dialog();
    }
    static QString Removal(QDialog* dialog) {
        auto* line = dialog->findChild<QLabel*>("MergeRemoval");
        return line ? line->text() : QString();
    }
    static QAbstractButton* Confirm(QDialog* dialog) { return dialog->findChild<QAbstractButton*>("ConfirmMergeContacts"); }
    // Presses "Fusionner" with the side to keep (0 or 1; -1 as offered) and waits until the job ended.
    bool Merge(QDialog* dialog, int keep = -1) {
        if (!dialog) return false;
        if (keep >= 0) dialog->findChild<QComboBox*>("MergeKeptSide")->setCurrentIndex(keep);
        QAbstractButton* confirm = Confirm(dialog);
        if (!confirm || !confirm->isEnabled()) return false;
        confirm->click();
        JobsView& jobs = window.inbox->Jobs();
        return WaitUntil([&] { return !jobs.ActiveJob() && jobs.JobSources.empty(); }, 120'000);
    }
    // Pictures for review, where a folder is given in TARNWICK_CONTACT_SHOTS: the review at the window's
    // widths, light and dark, opened afresh in each (a dialog takes its colours when it is built).
    void Shots(const std::string& name, const std::optional<std::vector<Person>>& rows) {
        const char* folder = std::getenv("TARNWICK_CONTACT_SHOTS");
        if (!folder) return;
        for (const int width : {1360, 700, 390})
            for (const auto variant : {ThemeVariant::Light, ThemeVariant::Dark}) {
                host->resize(width, 900);
                window.inbox->SetVariant(variant);
                window.inbox->Draw();
                QTest::qWait(150);
                QDialog* shown = Review(rows);
                ASSERT_TRUE(shown);
                QTest::qWait(150);
                const std::string file = std::string(folder) + "/" + name + "-" + std::to_string(width) +
                                         (variant == ThemeVariant::Dark ? "-dark" : "-light");
                shown->grab().save(QString::fromStdString(file + ".png"));
                host->grab().save(QString::fromStdString(file + "-window.png"));
                shown->reject();
            }
        window.inbox->SetVariant(ThemeVariant::Light);
        host->resize(1360, 900);
    }
    int Kind(const std::string& caption) const {
        for (const NoticeRef& n : window.inbox->NoticesFeature().Notices())
            if (n->Caption == caption) return n->Kind;
        return -1;
    }
    std::vector<DeletedContact> Trash() const { return window.inbox->Store()->DeletedContacts(); }
    std::string Captions() const { return ::testing::PrintToString(window.Captions()); }

    testing::LiveWindow window;
    std::unique_ptr<QMainWindow> host;
};

// Three alike rows in list order, the user's own card, another book's row; the shown book narrows the
// search, and a busy window opens nothing.
TEST_F(ContactMergeRadicale, TheSearchPairsTheRowsOfTheShownBook) {
    const std::string mail = "EMAIL:ada@example.test\r\n";
    Inbox& w = Open({{"a", SimpleCard("a", "Ada", mail)}, {"b", SimpleCard("b", "Ada", mail)}, {"c", SimpleCard("c", "Ada", mail)}},
                    {{"s", SimpleCard("s", "Ada", mail + "TEL:+33 1 00 00 00 01\r\n")}}, {}, false);
    ASSERT_GE(testing::FindPerson(w, "Moi"), 0);
    const auto ids = [](QDialog* dialog) {
        QStringList entries;
        auto* pairs = dialog->findChild<QComboBox*>("MergePairs");
        for (int i = 0; pairs && i < pairs->count(); ++i) entries << pairs->itemText(i);
        return entries.join('|').toStdString();
    };
    w.Contacts().ContactSource = -1;
    // The side menu's command opens the search.
    auto* command = testing::ShownChild<QAbstractButton>(w, "FindDuplicates", 3'000);
    ASSERT_TRUE(command);
    command->click();
    QDialog* dialog = w.Merges().Dialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("Fusionner des contacts"));
    EXPECT_EQ(dialog->size(), QSize(650, 680));
    EXPECT_EQ(ids(dialog), "1/2 · Ada — Ada|2/2 · Ada — Ada");
    dialog->reject();
    EXPECT_EQ(w.Merges().Dialog(), nullptr);

    // Every book: the server card joins the pairs of the first local row.
    w.Contacts().ContactSource = -2;
    dialog = Review();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<QComboBox*>("MergePairs")->count(), 3);
    dialog->reject();
    Shots("merge-search", std::nullopt);

    // The server book alone holds one card: nothing to pair.
    w.Contacts().ContactSource = 0;
    window.ClearNotices();
    EXPECT_EQ(Review(), nullptr);
    EXPECT_TRUE(testing::Noticed(window, "Aucun doublon détecté dans ce carnet.")) << Captions();
    EXPECT_EQ(Kind("Aucun doublon détecté dans ce carnet."), kNoticeInfo);

    w.Contacts().ContactSource = -2;
    w.Contacts().EditingIndex = 0;
    EXPECT_EQ(Review(), nullptr);
    EXPECT_TRUE(testing::Noticed(window, "Terminez l’opération en cours avant de fusionner des contacts.")) << Captions();
    w.Contacts().EditingIndex = -2;
}

TEST_F(ContactMergeRadicale, RowsThatCannotMergeAreLeftOut) {
    Inbox& w = Open({{"a", SimpleCard("a", "Ada")}}, {{"s", SimpleCard("s", "Serveur")}}, {}, false, true);
    Person server = Row("Serveur", 0);
    Person noTag = server, noUrl = server, microsoft = server;
    noTag.Card->ETag.reset();
    noUrl.Card->Url.reset();
    microsoft.Account = 2;
    const struct {
        const char* name;
        Person row;
        bool merges;
    } cases[] = {
        {"local", Row("Ada"), true},   {"own card", Row("Moi"), false},     {"server", server, true},
        {"no ETag", noTag, false},     {"no URL", noUrl, false},            {"unwritable book", microsoft, false},
    };
    for (const auto& c : cases) EXPECT_EQ(w.Merges().CanMerge(c.row), c.merges) << c.name;
}

// A local first row and a server second: the server card stays unless the user picks the local one,
// and only the removal of a server card mentions the server.
TEST_F(ContactMergeRadicale, TheServerCardIsKeptByDefaultAndThePreviewSaysWhatGoes) {
    Open({{"a", SimpleCard("a", "Ada {1}", "EMAIL:ada@example.test\r\n")}},
         {{"s", SimpleCard("s", "Ada Server", "EMAIL:ada@example.test\r\nTEL:+33 1 00 00 00 01\r\n")}});
    QDialog* dialog = Review(std::vector<Person>{Row("Ada {1}"), Row("Ada Server", 0)});
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<QComboBox*>("MergePairs"), nullptr);
    auto* kept = dialog->findChild<QComboBox*>("MergeKeptSide");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->currentIndex(), 1);
    // A name that looks like a format item is shown as it is.
    EXPECT_EQ(Removal(dialog), QString::fromUtf8("La fiche « Ada {1} » sera retirée de Sur ce PC après vérification."));
    EXPECT_TRUE(Confirm(dialog)->isEnabled());
    kept->setCurrentIndex(0);
    EXPECT_TRUE(Removal(dialog).startsWith(QString::fromUtf8("La fiche « Ada Server » sera retirée de ")));
    EXPECT_TRUE(Removal(dialog).endsWith(QString::fromUtf8(kSynced))) << Removal(dialog).toStdString();
    // The preview of the merged card holds the server card's telephone.
    const auto labels = dialog->findChild<QWidget*>("MergeResult")->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == "+33 1 00 00 00 01"; }));

    dialog->reject();
    Shots("merge-pair", std::vector<Person>{Row("Ada {1}"), Row("Ada Server", 0)});
}

TEST_F(ContactMergeRadicale, TwoDifferentPhotosCannotBeMerged) {
    Open({{"a", SimpleCard("a", "Ada", "EMAIL:ada@example.test\r\nPHOTO;ENCODING=b;TYPE=PNG:iVBORw0KGgoAAAA\r\n")},
          {"b", SimpleCard("b", "Ada", "EMAIL:ada@example.test\r\nPHOTO;ENCODING=b;TYPE=PNG:iVBORw0KGgoBBBB\r\n")}},
         {});
    QDialog* dialog = Review(Locals());
    ASSERT_TRUE(dialog);
    auto* loss = dialog->findChild<QLabel*>("MergeLoss");
    ASSERT_TRUE(loss);
    EXPECT_EQ(loss->text(),
              QString::fromUtf8("Fusion impossible sans risque de perte. Vérifiez les photos et les champs des deux fiches."));
    EXPECT_FALSE(Confirm(dialog)->isEnabled());
    // Both boxes say the card has a photo.
    const auto labels = dialog->findChildren<QLabel*>();
    EXPECT_EQ(std::count_if(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == "Photo"; }), 2);
    dialog->reject();
}

TEST_F(ContactMergeRadicale, TwoLocalCardsBecomeOneWithoutLeaseOrServer) {
    Inbox& w = Open({{"a", SimpleCard("a", "Ada", "EMAIL:ada@example.test\r\n")},
                     {"b", SimpleCard("b", "Ada", "EMAIL:ada@example.test\r\nTEL:+33 1 00 00 00 02\r\nNOTE:vue à Lyon\r\n")}},
                    {});
    const auto log = Coordinated();
    const auto reads = CountReads();
    const auto& people = w.Contacts().People();
    const std::vector<Person> rows = Locals();
    ASSERT_EQ(rows.size(), 2u);
    const Person first = rows[0];
    const auto at = std::find(people.begin(), people.end(), first) - people.begin();
    ASSERT_TRUE(Merge(Review(rows)));
    EXPECT_TRUE(testing::Noticed(window, kMerged)) << Captions();
    EXPECT_EQ(Kind(kMerged), kNoticeInfo);
    EXPECT_TRUE(log->Asked.empty());
    EXPECT_EQ((*reads)[0] + (*reads)[1], 0);
    const auto local = w.Store()->LocalContacts();
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(std::get<0>(local[0]), *first.LocalId);
    const std::string stored = std::get<1>(local[0]).Export();
    for (const char* value : {"ada@example.test", "+33 1 00 00 00 02", "vue à Lyon"})
        EXPECT_NE(stored.find(value), std::string::npos) << value << " in " << stored;
    const auto trash = Trash();
    ASSERT_EQ(trash.size(), 1u);
    EXPECT_FALSE(trash[0].Account);
    EXPECT_TRUE(trash[0].Confirmed);
    // The kept row keeps its place in the list.
    EXPECT_EQ(people[static_cast<std::size_t>(at)].LocalId, first.LocalId);
    EXPECT_EQ(std::count_if(people.begin(), people.end(), [](const Person& p) { return !p.Account; }), 1);
}

// The local card kept and the server card removed: backed up, deleted with If-Match, the backup
// confirmed, its star gone and the merged local card starred.
TEST_F(ContactMergeRadicale, ALocalCardKeptTakesTheServerCardsValuesAndStar) {
    Inbox& w = Open({{"a", SimpleCard("a", "Ada", "EMAIL:ada@example.test\r\n")}},
                    {{"s", SimpleCard("s", "Ada", "EMAIL:ada@example.test\r\nTEL:+33 1 00 00 00 03\r\n")}});
    Star(Row("Ada", 0));
    const Person server = Row("Ada", 0);
    ASSERT_TRUE(server.Star);
    const auto log = Coordinated();
    ASSERT_TRUE(Merge(Review(std::vector<Person>{Row("Ada"), server}), 0));
    EXPECT_TRUE(testing::Noticed(window, kMerged)) << Captions();
    EXPECT_EQ(Get("s").Status, 404);
    const auto local = w.Store()->LocalContacts();
    ASSERT_EQ(local.size(), 1u);
    EXPECT_NE(std::get<1>(local[0]).Export().find("+33 1 00 00 00 03"), std::string::npos);
    EXPECT_TRUE(std::get<2>(local[0]));
    EXPECT_TRUE(Favorites().empty());
    const auto trash = Trash();
    ASSERT_EQ(trash.size(), 1u);
    EXPECT_EQ(trash[0].Account, kUser);
    EXPECT_EQ(trash[0].Original, server.Card->Url);
    EXPECT_TRUE(trash[0].Confirmed);
    EXPECT_TRUE(trash[0].Favorite);
    ASSERT_EQ(log->Asked.size(), 1u);
    EXPECT_EQ(log->Asked[0], std::vector<std::string>{kUser});
    EXPECT_EQ(log->Kinds[0], DavKind::Contacts);
    EXPECT_EQ(log->Verified, 2);
    EXPECT_EQ(log->Released, 1);
    // The book read again no longer lists the card.
    EXPECT_LT(testing::FindPerson(w, "Ada", 0), 0);
}

// Two cards of one server book: one lease resource, the merged text on the server, the other card gone.
TEST_F(ContactMergeRadicale, TwoCardsOfOneServerBook) {
    Inbox& w = Open({}, {{"s1", SimpleCard("s1", "Ada", "EMAIL:ada@example.test\r\n")},
                         {"s2", SimpleCard("s2", "Ada", "EMAIL:ada@example.test\r\nTEL:+33 1 00 00 00 04\r\n")}});
    const auto log = Coordinated();
    const auto reads = CountReads();
    const auto& people = w.Contacts().People();
    std::vector<Person> rows;
    for (const char* uid : {"s1", "s2"})
        for (const Person& p : people)
            if (p.Card && p.Card->Url && p.Card->Url->ends_with(std::string("/") + uid + ".vcf")) rows.push_back(p);
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_TRUE(Merge(Review(rows)));
    EXPECT_TRUE(testing::Noticed(window, kMerged)) << Captions();
    const std::string kept = Get("s1").Body;
    const std::string merged = ContactCard::Merge(rows[0].Card->Export(), rows[1].Card->Export());
    EXPECT_TRUE(ContactCard::ContainsCard(merged, kept, false)) << kept;
    EXPECT_NE(kept.find("+33 1 00 00 00 04"), std::string::npos);
    EXPECT_EQ(Get("s2").Status, 404);
    EXPECT_EQ((*reads)[0], 1);
    EXPECT_EQ((*reads)[1], 0);
    ASSERT_EQ(log->Asked.size(), 1u);
    EXPECT_EQ(log->Asked[0], std::vector<std::string>{kUser});
    ASSERT_EQ(Trash().size(), 1u);
    EXPECT_TRUE(Trash()[0].Confirmed);
    EXPECT_EQ(std::count_if(people.begin(), people.end(), [](const Person& p) { return p.Account == 0; }), 1);
}

TEST_F(ContactMergeRadicale, AServerCardChangedMeanwhileStopsBeforeAnyWrite) {
    Inbox& w = Open({{"a", SimpleCard("a", "Ada", "EMAIL:ada@example.test\r\n")}},
                    {{"s", SimpleCard("s", "Ada", "EMAIL:ada@example.test\r\n")}});
    QDialog* dialog = Review(std::vector<Person>{Row("Ada"), Row("Ada", 0)});
    // Another client edits the card while the review is open.
    Put(kUser, "book/s.vcf", SimpleCard("s", "Ada", "EMAIL:ada@example.test\r\nNOTE:ailleurs\r\n"));
    ASSERT_TRUE(Merge(dialog, 0));
    EXPECT_TRUE(testing::Noticed(window, kInterrupted)) << Captions();
    EXPECT_EQ(Kind(kInterrupted), kNoticeError);
    EXPECT_NE(Get("s").Body.find("NOTE:ailleurs"), std::string::npos);
    EXPECT_EQ(w.Store()->LocalContacts().size(), 1u);
    EXPECT_EQ(std::get<1>(w.Store()->LocalContacts()[0]).Export().find("NOTE"), std::string::npos);
    EXPECT_TRUE(Trash().empty());
}

// The lease lost at the confirmation before the removal: the kept card already holds the merged text on
// its server, the other card is still there.
TEST_F(ContactMergeRadicale, ALeaseLostBeforeTheRemovalLeavesBothCards) {
    Open({}, {{"k", SimpleCard("k", "Ada", "EMAIL:ada@example.test\r\n")}},
         {{"o", SimpleCard("o", "Ada", "EMAIL:ada@example.test\r\nTEL:+33 1 00 00 00 05\r\n")}});
    const auto log = Coordinated();
    const auto reads = CountReads();
    log->LoseAt = 2;
    ASSERT_TRUE(Merge(Review(std::vector<Person>{Row("Ada", 0), Row("Ada", 1)})));
    EXPECT_TRUE(testing::Noticed(window, kInterrupted)) << Captions();
    ASSERT_EQ(log->Asked.size(), 1u);
    EXPECT_EQ(log->Asked[0], (std::vector<std::string>{kUser, kOther}));
    EXPECT_EQ(log->Released, 1);
    // Both books are read again after the failure.
    EXPECT_EQ((*reads)[0], 1);
    EXPECT_EQ((*reads)[1], 1);
    EXPECT_NE(Get("k").Body.find("+33 1 00 00 00 05"), std::string::npos);
    EXPECT_EQ(Get("o", kOther).Status, 200);
    EXPECT_TRUE(Trash().empty());
}

// A lease the sync service never answers: the job's one time limit stops it, nothing is written and the
// books are read again.
TEST_F(ContactMergeRadicale, TheJobsTimeLimitStopsAServiceThatNeverAnswers) {
    Inbox& w = Open({{"a", SimpleCard("a", "Ada", "EMAIL:ada@example.test\r\n")}},
                    {{"s", SimpleCard("s", "Ada", "EMAIL:ada@example.test\r\nTEL:+33 1 00 00 00 06\r\n")}});
    struct Silent final : JobCoordinator {
        std::unique_ptr<JobLease> Coordinate(const std::vector<std::string>&, DavKind, std::stop_token stop) override {
            while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            throw OperationCanceledException();
        }
    };
    w.Merges().coordinator = [](const std::vector<int>&) { return std::make_unique<Silent>(); };
    w.Merges().limit = std::chrono::milliseconds(500);
    const auto reads = CountReads();
    ASSERT_TRUE(Merge(Review(std::vector<Person>{Row("Ada"), Row("Ada", 0)}), 0));
    EXPECT_TRUE(testing::Noticed(window, kInterrupted)) << Captions();
    EXPECT_EQ(Get("s").Status, 200);
    EXPECT_EQ(std::get<1>(w.Store()->LocalContacts()[0]).Export().find("TEL"), std::string::npos);
    EXPECT_TRUE(Trash().empty());
    EXPECT_EQ((*reads)[0], 1);
}

// Refusals before any job: the same contact twice, one card URL under two books, a row that left the
// list; and a job running, which says so instead of blaming the selection.
TEST_F(ContactMergeRadicale, RefusedMergesStartNoJobAndSayWhy) {
    Inbox& w = Open({{"a", SimpleCard("a", "Ada", "EMAIL:ada@example.test\r\n")}},
                    {{"s", SimpleCard("s", "Ada", "EMAIL:ada@example.test\r\n")}});
    const Person local = Row("Ada"), server = Row("Ada", 0);
    Person elsewhere = server;
    elsewhere.Account = 1;
    w.Contacts().People().push_back(elsewhere);
    Person gone = Local("z", "Ada", "EMAIL:ada@example.test\r\n");
    const struct {
        const char* name;
        Person kept, other;
    } cases[] = {{"same contact", local, local}, {"same URL", server, elsewhere}, {"row gone", local, gone}};
    for (const auto& c : cases) {
        window.ClearNotices();
        w.Merges().MergePeople(c.kept, c.other);
        EXPECT_FALSE(w.Jobs().ActiveJob()) << c.name;
        EXPECT_TRUE(w.Jobs().JobSources.empty()) << c.name;
        EXPECT_EQ(window.Captions(), std::vector<std::string>{kChanged}) << c.name;
    }
    auto running = std::make_shared<ImportStatus>();
    w.Jobs().StartJob(running, true, -1);
    window.ClearNotices();
    w.Merges().MergePeople(local, server);
    const std::string busy = "Une autre opération est en cours. Relancez la fusion une fois celle-ci terminée.";
    EXPECT_EQ(window.Captions(), std::vector<std::string>{busy});
    EXPECT_EQ(Kind(busy), kNoticeError);
    EXPECT_EQ(w.Jobs().ActiveJob(), running);
    w.Jobs().FinishJob(std::nullopt, false);
    EXPECT_EQ(Get("s").Status, 200);
    EXPECT_EQ(w.Store()->LocalContacts().size(), 1u);
    EXPECT_TRUE(Trash().empty());
}

}  // namespace
}  // namespace tarnwick
