// The contact trash on the real window, inside a main window as the program has it, over a real profile
// whose account has a CardDAV book on Radicale. The client reaches Radicale through a proxy that reads
// every line it sends, so the tests see which writes went out and with which preconditions. Cards go to
// the trash through the window's own deletion job (the server's text in each entry); some are made
// again on the server behind the window's back.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QTest>
#include <mutex>

#include "accounts/MicrosoftMail.h"
#include "contacts/ContactDeletion.h"
#include "contacts/ContactRestore.h"
#include "contacts/ContactTrashPage.h"
#include "contacts/tests/ContactPane.h"
#include "dav/tests/DavRadicaleSuite.h"
#include "layout/Theme.h"
#include "shell/ContactsView.h"
#include "shell/JobsView.h"
#include "shell/OrganizerView.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/FaultProxy.h"
#include "support/KeyringPeer.h"

// Drives the contact trash from the window's buttons down to the server and checks the notices,
// the local store, the cards on Radicale and the recorded requests against each other. A typical
// test calls Open to seed and synchronise, Delete to fill the trash, then Restore, which records
// the traffic until the job ends, and finally reads Sent, Trash and Get. The server, the proxy and
// its recording are shared by the whole suite, while each test has its own window; TearDown
// therefore removes the cards a test made and lets writes through again.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

constexpr const char* kUser = "alice@example.test";
// End of the notice when entries stay in the trash; the tests put it after the count, as in "0 / 1
// ".
constexpr const char* kKept = "· Fiches non restaurées conservées dans la corbeille";

// The extra text is made of whole vCard lines, each with its own CRLF, such as an EMAIL line.
std::string Card(const std::string& uid, const std::string& name, const std::string& extra = {}) {
    return testing::SimpleCard(uid, name, extra);
}

using testing::Unfolded;

// The static members live as long as the suite, because the proxy's callback uses them across
// tests. The window, its host and made_ belong to a single test.
class ContactTrashRadicale : public testing::DavRadicaleSuite {
protected:
    // Radicale in clear behind the recording proxy, which speaks TLS as "localhost" on port 443.
    static void SetUpTestSuite() {
        host_ = "localhost";
        ca_ = std::make_unique<testing::TestCa>();
        radicale_ = std::make_unique<testing::RadicalePeer>(std::vector<testing::RadicalePeer::User>{{kUser, "secret"}});
        proxy_ = std::make_unique<testing::FaultProxy>(ca_->Issue("proxy", {"DNS:localhost"}), radicale_->Port(),
                                                       [](const std::string& line) {
                                                           // The lock covers the list and both flags, which the
                                                           // tests change while the proxy is running.
                                                           const std::lock_guard lock(linesLock_);
                                                           if (recording_) lines_.push_back(line);
                                                           // True cuts the connection at this line. A line is
                                                           // recorded before that, so a write that was cut
                                                           // still shows in lines_.
                                                           return cutWrites_ && line.starts_with("PUT ");
                                                       },
                                                       std::function<std::string(std::string)>{}, false);
        // The proxy's certificate comes from the test authority, so the client has to trust it and
        // be routed to the proxy's port before the first window connects.
        ProviderHttp::TrustForTests(ca_->AuthorityPem());
        ProviderHttp::RouteForTests(host_, 443, proxy_->Port());
        MakeBook(kUser, "book");
    }
    static void TearDownTestSuite() {
        // The route is taken back first, then the proxy goes, and Radicale last, since the proxy
        // forwards to it.
        ProviderHttp::RouteForTests(host_, 443, 0);
        proxy_.reset();
        StopRadicale();
    }
    void TearDown() override {
        {
            const std::lock_guard lock(linesLock_);
            // The flag is static: left on, it would cut the writes of the tests that follow.
            cutWrites_ = false;
        }
        // The answer is not looked at, since a card may already be gone after the window deleted
        // it. A restored card is back at the same address, so this removes it too.
        for (const std::string& uid : made_) Send(kUser, "DELETE", "book/" + uid + ".vcf", "", "text/vcard");
        testing::ReleaseHost(window, host);
    }

    // Switching on starts with an empty list. Switching off keeps the lines, so Sent can be read
    // after the job.
    static void Record(bool on) {
        const std::lock_guard lock(linesLock_);
        recording_ = on;
        if (on) lines_.clear();
    }
    // The request lines of the writes the window sent while recording, and how many carried
    // If-None-Match "*" and If-Match.
    struct Writes {
        std::vector<std::string> Puts;
        int NoneMatch = 0, Match = 0;
    };
    // Takes the lock itself, so it must not be called while linesLock_ is held: the mutex is not
    // recursive.
    static Writes Sent() {
        const std::lock_guard lock(linesLock_);
        Writes writes;
        for (const std::string& line : lines_) {
            // Cuts out the path between the two spaces. In "PUT /b/r1.vcf HTTP/1.1" the second
            // space is at 13, and 13 - 4 leaves the 9 characters of "/b/r1.vcf".
            if (line.starts_with("PUT ")) writes.Puts.push_back(line.substr(4, line.find(' ', 4) - 4));
            // Header names ignore case, so the line is lowered before comparing. "if-none-match:"
            // is 14 characters long, hence mid(14) for the value. The headers are counted over the
            // whole recording, whichever request they belong to.
            const QString header = QString::fromStdString(line).toLower();
            if (header.startsWith("if-none-match:") && header.mid(14).trimmed() == "*") ++writes.NoneMatch;
            if (header.startsWith("if-match:")) ++writes.Match;
        }
        return writes;
    }

    // Notes the uid for TearDown. A card whose file name is not its uid has to go through the
    // suite's Put and be added to made_ by hand.
    void Put(const std::string& uid, const std::string& name, const std::string& extra = {}) {
        DavRadicaleSuite::Put(kUser, "book/" + uid + ".vcf", Card(uid, name, extra));
        made_.push_back(uid);
    }
    static auto Get(const std::string& uid) { return Send(kUser, "GET", "book/" + uid + ".vcf", "", "text/vcard"); }

    // The window over two local contacts and the given server cards, in a main window.
    Inbox& Open(const std::vector<std::string>& server, const std::function<void(AccountCache&)>& seed = {}) {
        // The cards go up before the synchronisation below, which brings them into the window as
        // "Serveur " plus the uid.
        for (const std::string& uid : server) Put(uid, "Serveur " + uid);
        // The seed runs on the store before the window opens, so its entries are there from the
        // first display.
        testing::SeedContacts(window, seed);
        Inbox* w = testing::OpenContacts(window);
        EXPECT_TRUE(w);
        host = testing::HostInMainWindow(*w);
        EXPECT_TRUE(testing::SyncBooks(*w, 0));
        return *w;
    }
    Inbox& W() const { return *window.inbox; }
    // Returns a copy, which stays usable after a deletion rebuilds the list.
    Person Row(const std::string& name) const {
        const int index = testing::FindPerson(W(), name);
        EXPECT_GE(index, 0) << name;
        // EXPECT_GE does not end the function, so a missing name (-1) is raised to 0; cast as it
        // is, it would index far beyond the list. The test has failed by then.
        return W().Contacts().People()[static_cast<std::size_t>(std::max(index, 0))];
    }
    bool JobEnded() const {
        // Waits for the job and its sources to be gone. This is also true when no job has started,
        // so it has to follow the click that starts one.
        return WaitUntil([&] { return !W().Jobs().ActiveJob() && W().Jobs().JobSources.empty(); }, 60'000);
    }
    // Deletes the rows through the window's own deletion job.
    bool Delete(const std::vector<Person>& rows) {
        // The hook opens the confirmation for these rows, and the click on its button starts the
        // job. No dialog means the deletion was refused, and the result is false.
        W().Contacts().hooks.ConfirmContactDeletion(rows);
        QDialog* dialog = W().Deletion().Dialog();
        if (!dialog) return false;
        dialog->findChild<QAbstractButton*>("ConfirmDeleteContacts")->click();
        return JobEnded();
    }
    // Reads the store at each call, newest entry first, which the uses of Trash()[0] rely on.
    std::vector<DeletedContact> Trash() const { return W().Store()->DeletedContacts(); }

    // Opens the trash through the side menu's "Corbeille" and waits for the dialog.
    QDialog* OpenTrash() {
        auto* entry = testing::ShownChild<QAbstractButton>(W(), "ContactTrash", 5'000);
        if (!entry) return nullptr;
        entry->click();
        // The result of the wait is dropped: after a timeout the return value may be null, which
        // the callers check.
        WaitUntil([&] { return W().TrashPage().Dialog() && W().TrashPage().Dialog()->isVisible(); }, 10'000);
        return W().TrashPage().Dialog();
    }
    template <class T = QWidget>
    static T* In(QDialog* dialog, const char* name) {
        // A null dialog gives null, so a failed OpenTrash can be passed on without a crash here.
        return dialog ? dialog->findChild<T*>(name) : nullptr;
    }
    static bool Shown(QDialog* dialog, const char* name) {
        QWidget* part = In(dialog, name);
        // Asks whether the part would show inside the dialog, whatever the state of the windows
        // around it. A missing part counts as hidden, so an EXPECT_FALSE also passes when the name
        // is wrong.
        return part && part->isVisibleTo(dialog);
    }
    static QString Text(QDialog* dialog, const char* name) {
        auto* label = In<QLabel>(dialog, name);
        // "(none)" tells a missing label from an empty one.
        return label ? label->text() : QString("(none)");
    }
    // Selects the shown rows whose name line holds the text.
    static void Select(QDialog* dialog, const std::vector<std::string>& names) {
        auto* list = In<QListView>(dialog, "DeletedContactList");
        ASSERT_TRUE(list);
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QModelIndex index = list->model()->index(row, 0);
            const std::string name = index.data().toString().toStdString();
            // The row's whole text must equal a name. Rows are added to the selection without
            // clearing it, and a name held by two entries selects both, so two names can select
            // three rows.
            if (std::find(names.begin(), names.end(), name) != names.end())
                list->selectionModel()->select(index, QItemSelectionModel::Select);
        }
    }
    // Selects the named entries, presses "Restaurer" and waits for the job's end.
    bool Restore(const std::vector<std::string>& names, std::function<void()> whileRunning = {}) {
        QDialog* dialog = OpenTrash();
        if (!dialog) return false;
        Select(dialog, names);
        auto* restore = In<QAbstractButton>(dialog, "RestoreContacts");
        // The button is disabled when there is nothing to restore, so false here means that no job
        // was started.
        if (!restore || !restore->isEnabled()) return false;
        // Recording starts before the click so that the first write is not missed.
        Record(true);
        restore->click();
        // Runs while the job is under way, for a test that wants to act on it, such as stopping
        // it.
        if (whileRunning) whileRunning();
        const bool ended = JobEnded();
        // Ends the recording so that later requests do not mix with those of the job. The result
        // says that the job ended, not that any entry came back.
        Record(false);
        return ended;
    }
    // The number the side menu's "Corbeille" row shows (none for an empty trash).
    int MenuCount() const {
        auto* entry = testing::ShownChild<QAbstractButton>(W(), "ContactTrash", 5'000);
        // -1 means the row was not found, as opposed to 0 for a row without a number.
        if (!entry) return -1;
        for (QLabel* label : entry->findChildren<QLabel*>()) {
            bool number = false;
            // The row's title is a label as well; it fails the conversion and is passed over.
            const int count = label->text().toInt(&number);
            if (number && label->isVisibleTo(entry)) return count;
        }
        return 0;
    }
    // Pictures of the dialog, where TARNWICK_CONTACT_SHOTS names a folder: for each size and theme the
    // dialog is opened again (it takes its colours when it is built) and prepared.
    void Shots(const std::string& name, const std::function<void(QDialog*)>& prepare) {
        const char* folder = std::getenv("TARNWICK_CONTACT_SHOTS");
        // Without the folder nothing is opened, so the tests that call this also run normally
        // without pictures.
        if (!folder) return;
        for (const QSize size : {QSize(1360, 900), QSize(700, 600)})
            for (const auto variant : {ThemeVariant::Light, ThemeVariant::Dark}) {
                host->resize(size);
                W().SetVariant(variant);
                W().Draw();
                QTest::qWait(100);
                // The narrow window keeps its side menu in the drawer.
                W().TrashPage().OpenContactTrash();
                ASSERT_TRUE(WaitUntil([&] { return W().TrashPage().Dialog(); }, 5'000));
                QDialog* dialog = W().TrashPage().Dialog();
                prepare(dialog);
                QTest::qWait(150);
                // For the "empty" pictures at the narrow size in dark, the name is
                // trash-empty-700-dark.png.
                dialog->grab().save(QString::fromStdString(std::string(folder) + "/trash-" + name + "-" +
                                                           std::to_string(size.width()) +
                                                           (variant == ThemeVariant::Dark ? "-dark.png" : "-light.png")));
                dialog->reject();
                // The dialog must be gone before the next round, or the old one with the previous
                // colours would be photographed.
                ASSERT_TRUE(WaitUntil([&] { return !W().TrashPage().Dialog(); }, 3'000));
            }
        // Gives back the theme and size that the rest of the test counts on.
        W().SetVariant(ThemeVariant::Light);
        host->resize(1360, 900);
    }

    testing::LiveWindow window;
    std::unique_ptr<QMainWindow> host;
    // File names in the book without ".vcf", for TearDown. A name may be in it twice, as r3 is;
    // the second DELETE then finds nothing.
    std::vector<std::string> made_;
    inline static std::unique_ptr<testing::FaultProxy> proxy_;
    inline static std::mutex linesLock_;
    inline static bool recording_ = false;
    // Every PUT the client starts is cut off before it reaches Radicale, as a dropped connection.
    inline static bool cutWrites_ = false;
    // Request lines and headers alike, in the order the proxy read them.
    inline static std::vector<std::string> lines_;
};

TEST_F(ContactTrashRadicale, AnEmptyTrashSaysSoAndOffersNothingToDo) {
    Open({});
    QDialog* dialog = OpenTrash();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("Corbeille des contacts"));
    EXPECT_EQ(dialog->size(), QSize(660, 640)) << "the main window is 900 high";
    EXPECT_EQ(Text(dialog, "DeletedContactEmpty"), QString::fromUtf8("La corbeille est vide."));
    EXPECT_TRUE(Shown(dialog, "DeletedContactEmpty"));
    EXPECT_FALSE(Shown(dialog, "EmptyContactTrash"));
    EXPECT_FALSE(Shown(dialog, "SelectAllDeletedContacts"));
    EXPECT_FALSE(Shown(dialog, "DeselectDeletedContacts"));
    EXPECT_FALSE(In(dialog, "RestoreContacts")->isEnabled());
    EXPECT_EQ(Text(dialog, "DeletedContactCount"), QString::fromUtf8("0 fiche(s)"));
    EXPECT_EQ(MenuCount(), 0);
    dialog->reject();
    ASSERT_TRUE(WaitUntil([&] { return !W().TrashPage().Dialog(); }, 3'000));
    Shots("empty", [](QDialog*) {});

    // A short main window gives the smallest height; the editor open refuses the trash.
    host->resize(1000, 400);
    W().TrashPage().OpenContactTrash();
    ASSERT_TRUE(WaitUntil([&] { return W().TrashPage().Dialog(); }, 5'000));
    dialog = W().TrashPage().Dialog();
    // The dialog keeps its smallest height even when the main window, at 400, is lower than that.
    EXPECT_EQ(dialog->height(), 420);
    dialog->reject();
    ASSERT_TRUE(WaitUntil([&] { return !W().TrashPage().Dialog(); }, 3'000));
    // Setting the index is enough for the page to take an editor as open; none is really shown.
    W().Contacts().EditingIndex = 0;
    window.ClearNotices();
    W().TrashPage().OpenContactTrash();
    EXPECT_TRUE(testing::Noticed(window, "Terminez l’opération en cours avant d’ouvrir la corbeille."));
    // Gives a dialog that opened late the time to appear, so that the check below means something.
    QTest::qWait(200);
    EXPECT_FALSE(W().TrashPage().Dialog());
    W().Contacts().EditingIndex = -2;
}

TEST_F(ContactTrashRadicale, EntriesShowTheirBookAndStateTheSearchFiltersAndEmptyingErasesEverything) {
    Open({"t1", "t2"}, [](AccountCache& store) {
        // A server deletion that never got its confirmation.
        store.BackupRemoteContact(kUser, ContactCard::Parse(Card("t9", "Serveur t9"), "https://localhost/x/t9.vcf", "\"9\""),
                                  false);
    });
    // Three entries from this deletion and the seeded t9 make the four counted below.
    ASSERT_TRUE(Delete({Row("Locale ada"), Row("Serveur t1"), Row("Serveur t2")}));
    EXPECT_EQ(MenuCount(), 4);
    QDialog* dialog = OpenTrash();
    ASSERT_TRUE(dialog);
    auto* list = In<QListView>(dialog, "DeletedContactList");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->model()->rowCount(), 4);
    const auto trash = Trash();
    const QLocale culture("fr-CH");
    // The expected texts come from Label on the stored entries, keyed by the card's name, so each
    // name may occur once in this trash.
    std::map<std::string, ContactTrashPage::Lines> rows;
    for (const DeletedContact& entry : trash)
        rows[entry.Card.Display()] = ContactTrashPage::Label(entry, "Sur ce PC", "Suppression à vérifier", culture);
    // Newest first: the deletion's entries, then the unconfirmed one made before the window opened.
    EXPECT_EQ(list->model()->index(3, 0).data().toString(), "Serveur t9");
    EXPECT_EQ(rows["Serveur t9"].When, QString::fromUtf8("Suppression à vérifier"));
    EXPECT_EQ(rows["Locale ada"].Book, "Sur ce PC");
    EXPECT_EQ(rows["Serveur t1"].Book, kUser);
    EXPECT_NE(rows["Serveur t1"].When, QString::fromUtf8("Suppression à vérifier"));
    EXPECT_EQ(Text(dialog, "DeletedContactCount"), QString::fromUtf8("4 fiche(s)"));
    EXPECT_FALSE(Shown(dialog, "DeletedContactEmpty"));
    EXPECT_TRUE(Shown(dialog, "EmptyContactTrash"));

    // Selection: the switch and the count follow; each click toggles.
    Select(dialog, {"Serveur t1", "Serveur t2"});
    EXPECT_EQ(Text(dialog, "DeletedContactCount"), QString::fromUtf8("2 sélectionné(s) sur 4"));
    EXPECT_TRUE(In(dialog, "RestoreContacts")->isEnabled());
    EXPECT_TRUE(Shown(dialog, "DeselectDeletedContacts"));
    EXPECT_FALSE(Shown(dialog, "SelectAllDeletedContacts"));
    In<QAbstractButton>(dialog, "DeselectDeletedContacts")->click();
    EXPECT_EQ(Text(dialog, "DeletedContactCount"), QString::fromUtf8("4 fiche(s)"));
    In<QAbstractButton>(dialog, "SelectAllDeletedContacts")->click();
    EXPECT_EQ(Text(dialog, "DeletedContactCount"), QString::fromUtf8("4 sélectionné(s) sur 4"));

    // A search clears the selection; one that finds nothing keeps "Vider la corbeille".
    auto* search = In<QLineEdit>(dialog, "DeletedContactSearch");
    // Matches t1, t2 and t9 whatever the case. The count returns to the plain form because the
    // four selected rows were let go.
    search->setText("SERVEUR T");
    EXPECT_EQ(list->model()->rowCount(), 3);
    EXPECT_EQ(Text(dialog, "DeletedContactCount"), QString::fromUtf8("3 fiche(s)"));
    // Found through the book's label, which only the local entry has.
    search->setText("sur ce pc");
    EXPECT_EQ(list->model()->rowCount(), 1);
    search->setText("personne");
    EXPECT_EQ(list->model()->rowCount(), 0);
    EXPECT_EQ(Text(dialog, "DeletedContactEmpty"), QString::fromUtf8("Aucun résultat."));
    EXPECT_TRUE(Shown(dialog, "DeletedContactEmpty"));
    EXPECT_FALSE(Shown(dialog, "SelectAllDeletedContacts"));
    EXPECT_TRUE(Shown(dialog, "EmptyContactTrash"));
    // Leaves one row in view, so a confirmation that counted the visible rows would say 1 instead
    // of 4.
    search->setText("ada");

    // The confirmation names every entry, the hidden ones too; "Annuler" gives the list back.
    In<QAbstractButton>(dialog, "EmptyContactTrash")->click();
    EXPECT_TRUE(Shown(dialog, "ConfirmEmptyContactTrash"));
    EXPECT_FALSE(Shown(dialog, "DeletedContactList"));
    const auto labels = dialog->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
        return l->text().startsWith(QString::fromUtf8("Les 4 fiches de tous les carnets"));
    }));
    In<QAbstractButton>(dialog, "CancelEmptyContactTrash")->click();
    EXPECT_TRUE(Shown(dialog, "DeletedContactList"));
    In<QAbstractButton>(dialog, "EmptyContactTrash")->click();
    In<QAbstractButton>(dialog, "ConfirmEmptyContactTrash")->click();
    ASSERT_TRUE(WaitUntil([&] { return !W().TrashPage().Dialog(); }, 3'000));
    EXPECT_TRUE(Trash().empty());
    EXPECT_TRUE(testing::Noticed(window, "Corbeille vidée"));
    EXPECT_TRUE(WaitUntil([&] { return MenuCount() == 0; }, 3'000));
}

TEST_F(ContactTrashRadicale, PicturesOfTheTrash) {
    // Without a folder, there would be nothing to look at, so the test is skipped before any
    // server work.
    if (!std::getenv("TARNWICK_CONTACT_SHOTS")) GTEST_SKIP() << "no folder for pictures";
    Open({"p1", "p2", "p3"}, [](AccountCache& store) {
        store.BackupRemoteContact(kUser, ContactCard::Parse(Card("p9", "Serveur p9 au nom bien trop long pour tenir sur une seule ligne de la liste",
                                                                 "EMAIL:p9@example.test\r\nORG:Tarnwick\r\n"),
                                                            "https://localhost/x/p9.vcf", "\"9\""), true);
    });
    ASSERT_TRUE(Delete({Row("Locale ada"), Row("Locale bob"), Row("Serveur p1"), Row("Serveur p2"), Row("Serveur p3")}));
    // The preparation runs four times, once for each of the two sizes in each of the two themes,
    // on a new dialog each time.
    Shots("entries", [](QDialog* dialog) { Select(dialog, {"Serveur p2", "Locale ada"}); });
    Shots("search", [](QDialog* dialog) { In<QLineEdit>(dialog, "DeletedContactSearch")->setText("zzz"); });
    Shots("confirmation", [](QDialog* dialog) { In<QAbstractButton>(dialog, "EmptyContactTrash")->click(); });
}

TEST_F(ContactTrashRadicale, AJobStartedWhileTheDialogIsOpenMakesItsButtonsDoNothing) {
    Open({});
    ASSERT_TRUE(Delete({Row("Locale ada")}));
    // First restoring, then emptying. The same entry serves both rounds, because neither may touch
    // it.
    for (const bool purge : {false, true}) {
        QDialog* dialog = OpenTrash();
        ASSERT_TRUE(dialog);
        Select(dialog, {"Locale ada"});
        // Started once the dialog is open and the row selected, so the buttons are already enabled
        // and the refusal has to come from the click itself.
        W().Jobs().StartJob(std::make_shared<ImportStatus>(), true, -1);
        if (purge) {
            In<QAbstractButton>(dialog, "EmptyContactTrash")->click();
            In<QAbstractButton>(dialog, "ConfirmEmptyContactTrash")->click();
        } else {
            In<QAbstractButton>(dialog, "RestoreContacts")->click();
        }
        ASSERT_TRUE(WaitUntil([&] { return !W().TrashPage().Dialog(); }, 3'000));
        // Leaves time for a restore or a purge started by mistake to reach the store before it is
        // checked.
        QTest::qWait(300);
        // Ends the job so that the next round can open the trash again.
        W().Jobs().FinishJob(std::nullopt, false);
        EXPECT_EQ(Trash().size(), 1u) << purge;
        EXPECT_LT(testing::FindPerson(W(), "Locale ada"), 0);
    }
}

TEST_F(ContactTrashRadicale, ALocalIdInUseAgainAndASecondEntryOfThePersonStayInTheTrash) {
    Open({});
    ASSERT_TRUE(Delete({Row("Locale ada")}));
    // Another contact took the id meanwhile.
    W().Store()->SaveLocalContact("ada", ContactCard::Parse(Card("ada-2", "Nouvelle ada")), false);
    // Loads the new contact into the page, so the restore sees that "ada" is in use and skips the
    // entry. That is a finished job with 0 of 1, not a failure.
    W().Contacts().BindLive();
    window.ClearNotices();
    ASSERT_TRUE(Restore({"Locale ada"}));
    EXPECT_TRUE(testing::Noticed(window, std::string("Restauration terminée · 0 / 1 ") + kKept));
    EXPECT_EQ(Trash().size(), 1u);
    EXPECT_EQ(MenuCount(), 1);

    // Two entries of bob: the first (newest) comes back, starred as it was, the other stays.
    W().Store()->PurgeContacts(std::vector<std::int64_t>{Trash()[0].Id});
    ASSERT_TRUE(Delete({Row("Locale bob")}));
    // Bob is made again under the same id, this time with a star, so the next deletion leaves a
    // second, newer entry of the same person.
    W().Store()->SaveLocalContact("bob", ContactCard::Parse(Card("bob", "Locale bob")), true);
    W().Contacts().BindLive();
    ASSERT_TRUE(Delete({Row("Locale bob")}));
    ASSERT_EQ(Trash().size(), 2u);
    const std::int64_t newer = Trash()[0].Id;
    window.ClearNotices();
    QDialog* dialog = OpenTrash();
    ASSERT_TRUE(dialog);
    In<QAbstractButton>(dialog, "SelectAllDeletedContacts")->click();
    In<QAbstractButton>(dialog, "RestoreContacts")->click();
    ASSERT_TRUE(JobEnded());
    EXPECT_TRUE(testing::Noticed(window, std::string("Restauration terminée · 1 / 2 ") + kKept));
    const auto trash = Trash();
    ASSERT_EQ(trash.size(), 1u);
    // The entry left is the older one: the newer came first, and bob was then already present.
    EXPECT_NE(trash[0].Id, newer);
    const auto local = W().Store()->LocalContacts();
    ASSERT_EQ(local.size(), 2u) << "the new ada and bob";
    const int bob = testing::FindPerson(W(), "Locale bob");
    ASSERT_GE(bob, 0);
    EXPECT_TRUE(W().Contacts().People()[static_cast<std::size_t>(bob)].Star);
    EXPECT_EQ(MenuCount(), 1);

    // The id taken behind the window's back: the store refuses the insert, and the whole local group
    // (one transaction) stays in the trash.
    ASSERT_TRUE(Delete({Row("Nouvelle ada"), Row("Locale bob")}));
    // No BindLive here, unlike above: the page still takes the id as free, tries the insert, and
    // the refusal has to come from the store.
    W().Store()->SaveLocalContact("ada", ContactCard::Parse(Card("ada-3", "Ada d’ailleurs")), false);
    window.ClearNotices();
    ASSERT_TRUE(Restore({"Nouvelle ada", "Locale bob"}));
    // The older bob, skipped as a second copy, counts in the total as well, which gives 3 for two
    // names.
    EXPECT_TRUE(testing::Noticed(window, std::string("Restauration interrompue. Vérifiez le carnet. · 0 / 3 ") + kKept))
        << "ada and both entries of bob";
    EXPECT_EQ(Trash().size(), 3u);
    EXPECT_EQ(W().Store()->LocalContacts().size(), 1u) << "only the contact made behind the window's back";
}

TEST_F(ContactTrashRadicale, ServerCardsComeBackAtTheirAddressOnceWithTheirTextAndTheirStar) {
    Inbox& w = Open({"r1", "r2", "r3", "r4"});
    const Person r2 = Row("Serveur r2");
    // The star is set in the store under account 0 and the card's address; the refresh then brings
    // it into the list, so that the deletion can note it.
    w.Store()->SetFavoriteContact(0, *r2.Card->Url, true);
    w.Services().RefreshOrganizer();
    ASSERT_TRUE(Row("Serveur r2").Star);
    ASSERT_TRUE(Delete({Row("Serveur r1"), Row("Serveur r2"), Row("Serveur r3"), Row("Serveur r4")}));
    // The server's text is kept now, because restored entries leave the trash and their text goes
    // with them.
    std::map<std::string, std::string> texts;
    for (const DeletedContact& entry : Trash()) texts[entry.Card.Display()] = *entry.Card.Original;
    // Made again behind the window's back: r3 at its address, r4's person under another one.
    Put("r3", "Serveur r3 refait");
    // Same uid but another address and name, so a look at the old address alone would not find
    // this card.
    DavRadicaleSuite::Put(kUser, "book/r4-other.vcf", Card("r4", "Serveur r4 ailleurs"));
    made_.push_back("r4-other");
    // The window has to know both cards before the restore; it then skips them without sending a
    // write.
    ASSERT_TRUE(testing::SyncBooks(w, 0));
    window.ClearNotices();
    ASSERT_TRUE(Restore({"Serveur r1", "Serveur r2", "Serveur r3", "Serveur r4"}));
    EXPECT_TRUE(testing::Noticed(window, std::string("Restauration terminée · 2 / 4 ") + kKept));

    for (const char* uid : {"r1", "r2"}) {
        const auto answer = Get(uid);
        ASSERT_EQ(answer.Status, 200) << uid;
        // Compares unfolded lines one by one, so the server may fold or order them differently and
        // add lines of its own.
        const auto held = Unfolded(answer.Body);
        for (const std::string& line : Unfolded(texts[std::string("Serveur ") + uid]))
            EXPECT_NE(std::find(held.begin(), held.end(), line), held.end()) << uid << ": " << line;
    }
    EXPECT_NE(Get("r3").Body.find("Serveur r3 refait"), std::string::npos) << "the card made again stays";
    const Writes writes = Sent();
    std::vector<std::string> puts = writes.Puts;
    // Sorted because the order of the writes is not what is checked here.
    std::sort(puts.begin(), puts.end());
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_TRUE(puts[0].ends_with("/book/r1.vcf")) << puts[0];
    EXPECT_TRUE(puts[1].ends_with("/book/r2.vcf")) << puts[1];
    // If-None-Match "*" lets a PUT create a card but not replace one: had the address been taken
    // meanwhile, the server would refuse. If-Match would stand for an overwrite.
    EXPECT_EQ(writes.NoneMatch, 2);
    EXPECT_EQ(writes.Match, 0);

    // The skipped entries stay; the star is back under the address Radicale answered, and the synced
    // book shows both cards.
    std::set<std::string> left;
    for (const DeletedContact& entry : Trash()) left.insert(entry.Card.Display());
    EXPECT_EQ(left, (std::set<std::string>{"Serveur r3", "Serveur r4"}));
    const auto favourites = w.Store()->FavoriteContacts();
    ASSERT_EQ(favourites.size(), 1u);
    EXPECT_EQ(favourites.begin()->first, 0);
    EXPECT_TRUE(favourites.begin()->second.ends_with("/book/r2.vcf")) << favourites.begin()->second;
    // The list is polled, since the cards show up again through the synchronisation of the book.
    EXPECT_TRUE(WaitUntil([&] { return testing::FindPerson(w, "Serveur r1", 0) >= 0; }, 30'000));
    const int starred = testing::FindPerson(w, "Serveur r2", 0);
    ASSERT_GE(starred, 0);
    EXPECT_TRUE(w.Contacts().People()[static_cast<std::size_t>(starred)].Star);
    EXPECT_EQ(MenuCount(), 2);
}

TEST_F(ContactTrashRadicale, AStopDuringAServerGroupFinishesTheCardInFlightAndSyncsTheBook) {
    Inbox& w = Open({"s1", "s2", "s3", "s4", "s5"});
    std::vector<Person> rows;
    std::vector<std::string> names;
    for (const char* uid : {"s1", "s2", "s3", "s4", "s5"}) {
        names.push_back(std::string("Serveur ") + uid);
        rows.push_back(Row(names.back()));
    }
    ASSERT_TRUE(Delete(rows));
    window.ClearNotices();
    ASSERT_TRUE(Restore(names, [&] {
        // With two cards done, the stop lands during the third, which is still finished and
        // counted: 3 of 5. A failed assertion leaves this function only, not the test.
        ASSERT_TRUE(WaitUntil([&] { return w.Jobs().ActiveJob() && w.Jobs().ActiveJob()->Done == 2; }, 30'000));
        w.Jobs().ActiveJob()->Stop();
    }));
    EXPECT_TRUE(testing::Noticed(window, std::string("Restauration arrêtée · 3 / 5 ") + kKept));
    EXPECT_EQ(Sent().Puts.size(), 3u);
    EXPECT_EQ(Trash().size(), 2u);
    // Counts the cards on the server without saying which ones, as the order of the job is not
    // fixed here.
    int back = 0;
    for (const char* uid : {"s1", "s2", "s3", "s4", "s5"}) back += Get(uid).Status == 200;
    EXPECT_EQ(back, 3);
    // The book was synchronised after the stop: the three cards are listed again.
    int listed = 0;
    // No waiting is needed: Restore returned after the job, and the synchronisation is part of it.
    for (const std::string& name : names) listed += testing::FindPerson(w, name, 0) >= 0;
    EXPECT_EQ(listed, 3);
}

TEST_F(ContactTrashRadicale, AWriteThatFailsEndsTheJobKeepsItsEntriesAndStillSyncsTheBook) {
    Inbox& w = Open({"u1", "u2"});
    ASSERT_TRUE(Delete({Row("Serveur u1"), Row("Serveur u2")}));
    {
        const std::lock_guard lock(linesLock_);
        // Switched on after the setup and the deletion, so that the failure falls on the restore.
        // Reads still pass, which the checks with Get and the later synchronisation need.
        cutWrites_ = true;
    }
    window.ClearNotices();
    ASSERT_TRUE(Restore({"Serveur u1", "Serveur u2"}));
    EXPECT_TRUE(testing::Noticed(window, std::string("Restauration interrompue. Vérifiez le carnet. · 0 / 2 ") + kKept));
    EXPECT_EQ(Trash().size(), 2u);
    EXPECT_EQ(Get("u1").Status, 404);
    EXPECT_EQ(Get("u2").Status, 404);
    // One write was tried, then the book was read again.
    const std::lock_guard lock(linesLock_);
    // Reads lines_ directly, as the lock is held until the end of the test and Sent would wait for
    // it forever.
    const auto put = std::find_if(lines_.begin(), lines_.end(), [](const std::string& l) { return l.starts_with("PUT "); });
    ASSERT_NE(put, lines_.end());
    // One PUT for two entries: the first failure ends the job, with no second try and no attempt
    // at the other card.
    EXPECT_EQ(std::count_if(lines_.begin(), lines_.end(), [](const std::string& l) { return l.starts_with("PUT "); }), 1);
    // The search starts at the PUT, so a read sent before the write does not count.
    EXPECT_TRUE(std::any_of(put, lines_.end(), [](const std::string& l) {
        return l.starts_with("PROPFIND ") || l.starts_with("REPORT ");
    }));
    EXPECT_FALSE(w.Jobs().ActiveJob());
}

TEST_F(ContactTrashRadicale, AnAccountGoneFromTheProfileKeepsItsEntryAndAMicrosoftBookComesBackOnThisPc) {
    Open({}, [](AccountCache& store) {
        // Adds the Microsoft account to the profile. The "gone" address used below is not saved,
        // so its entry finds no book.
        store.Save(MicrosoftMail::ProfileFor("anne@outlook.com", true), nullptr);
        // Makes an entry as a finished deletion leaves it: the backup is stored unconfirmed, then
        // confirmed by the id it returned.
        const auto backup = [&](const std::string& account, const std::string& url, const std::string& name) {
            store.ConfirmRemoteDeletion(
                store.BackupRemoteContact(account, ContactCard::Parse(Card(name, name, "EMAIL:" + name + "@example.test\r\n"), url, "\"1\""), false));
        };
        backup("gone@example.test", "https://localhost/gone/book/g1.vcf", "Partie");
        // The capitals differ from the saved profile, so the account has to be found ignoring
        // case.
        backup("ANNE@outlook.com", "https://graph.microsoft.com/v1.0/me/contacts/AAMk", "Microsoft");
    });
    window.ClearNotices();
    ASSERT_TRUE(Restore({"Partie", "Microsoft"}));
    // One notice carries three parts in this order: the missing book with the count 1 / 2, the
    // entries kept, and the Microsoft card moved to the local book.
    EXPECT_TRUE(testing::Noticed(window, std::string("Carnet indisponible. Reconnectez le compte. · 1 / 2 ") + kKept +
                                             " · Fiches Microsoft restaurées dans « Sur ce PC »"));
    const auto trash = Trash();
    ASSERT_EQ(trash.size(), 1u);
    EXPECT_EQ(trash[0].Card.Display(), "Partie");
    const int moved = testing::FindPerson(W(), "Microsoft");
    ASSERT_GE(moved, 0);
    EXPECT_FALSE(W().Contacts().People()[static_cast<std::size_t>(moved)].Account);
    bool stored = false;
    // The list alone could show a contact that was not saved, so the store is asked too.
    for (const auto& [id, card, star] : W().Store()->LocalContacts()) stored = stored || card.Display() == "Microsoft";
    EXPECT_TRUE(stored);
    // The Microsoft card came back through the local store, and the entry without an account was
    // not tried on another book.
    EXPECT_TRUE(Sent().Puts.empty());
}

}  // namespace
}  // namespace tarnwick
