// The contact menu, the selection summary, favourites and calling, on the real window held in a main
// window as the program holds it, over a real profile whose account has a CardDAV book on Radicale: which
// items and commands apply to which rows and when they may run, a menu item chosen after its row left the
// list, favourites of local and server rows, and the call action of a telephone line through a test link
// opener.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <cstdlib>

#include "accounts/MicrosoftMail.h"
#include "contacts/ContactDeletion.h"
#include "contacts/ContactMenu.h"
#include "contacts/ContactMove.h"
#include "contacts/ContactEditor.h"
#include "contacts/tests/ContactPane.h"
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
constexpr const char* kChanged = "La sélection a changé. Sélectionnez de nouveau les fiches.";
constexpr const char* kCallFailed = "Impossible de lancer l’appel. Vérifiez l’application par défaut pour les liens tel:.";
using testing::SimpleCard;

// The items as the menu shows them: a label, " (off)" when disabled, "—" for a separator.
QStringList Texts(const std::vector<ContactOption>& options) {
    QStringList texts;
    for (const ContactOption& o : options) texts << (o.Separator() ? QString("—") : o.Label + (o.Enabled ? "" : " (off)"));
    return texts;
}

class ContactMenuRadicale : public testing::DavRadicaleSuite {
protected:
    static void SetUpTestSuite() {
        StartRadicale({{kUser, "secret"}}, "localhost");
        MakeBook(kUser, "book");
    }
    static void TearDownTestSuite() { StopRadicale(); }
    void TearDown() override {
        testing::ReleaseHost(window, host);
        Send(kUser, "DELETE", "book/", "", "text/vcard");
        MakeBook(kUser, "book");
    }

    // Local contacts "Ada" (with an address and a telephone number) and "Bea" (starred), the server cards
    // "Cy" and "Dan"; with books off the account's book is not listed and only this computer's book takes
    // writes. The window sits in a main window.
    Inbox& Open(bool booksOn = true, bool microsoft = false) {
        Put(kUser, "book/cy.vcf", SimpleCard("cy", "Cy", "EMAIL:cy@example.test\r\n"));
        Put(kUser, "book/dan.vcf", SimpleCard("dan", "Dan", "EMAIL:dan@example.test\r\n"));
        std::vector<std::pair<Profile, std::string>> accounts{{testing::Account("alice"), "secret"}};
        if (microsoft) accounts.emplace_back(MicrosoftMail::ProfileFor("eve@outlook.com", true), "");
        window.Seed(accounts, {{"me_removed", 1}});
        {
            AccountCache store(window.Profile());
            store.SaveLocalContact(
                "ada", ContactCard::Parse(SimpleCard("ada", "Ada", "EMAIL:ada@example.test\r\nTEL:+41 (0)21 555 12 34\r\nTEL:021 CALL\r\n")),
                false);
            store.SaveLocalContact("bea", ContactCard::Parse(SimpleCard("bea", "Bea")), true);
            store.SetDav(0, 0, booksOn, std::nullopt);
        }
        ConnectionPool::ClearAll();
        Inbox* w = testing::OpenContacts(window);
        EXPECT_TRUE(w);
        host = testing::HostInMainWindow(*w);
        if (booksOn) {
            EXPECT_TRUE(testing::SyncBooks(*w, 0));
        }
        return *w;
    }
    Inbox& W() const { return *window.inbox; }
    ContactMenu& Menu() const { return W().ContactActions(); }
    Person Row(const std::string& name) const {
        const int index = testing::FindPerson(W(), name);
        EXPECT_GE(index, 0) << name;
        return W().Contacts().People()[static_cast<std::size_t>(std::max(index, 0))];
    }
    std::vector<Person> Rows(const std::vector<std::string>& names) const {
        std::vector<Person> rows;
        for (const std::string& name : names) rows.push_back(Row(name));
        return rows;
    }
    // Selects the list rows of these names (the list's own selection, as clicks make it).
    void Choose(const std::vector<std::string>& names) const {
        ContactsView& page = W().Contacts();
        QListView* list = page.List();
        list->clearSelection();
        const std::vector<int> listed = page.ListedRows();
        for (const std::string& name : names)
            for (std::size_t row = 0; row < listed.size(); ++row)
                if (page.People()[static_cast<std::size_t>(listed[row])].Name == name)
                    list->selectionModel()->select(list->model()->index(static_cast<int>(row), 0), QItemSelectionModel::Select);
    }
    int ListRow(const std::string& name) const {
        const std::vector<int> listed = W().Contacts().ListedRows();
        for (std::size_t row = 0; row < listed.size(); ++row)
            if (W().Contacts().People()[static_cast<std::size_t>(listed[row])].Name == name) return static_cast<int>(row);
        return -1;
    }
    // The texts of the summary's commands that are shown.
    QStringList Commands() const {
        QCoreApplication::processEvents();  // a widget put into a layout shows on the next turn
        QStringList shown;
        for (const char* name : {"SummaryMerge", "SummaryMove", "SummaryCopy", "SummaryDelete"})
            if (!testing::Absent(W(), name)) shown << name;
        return shown;
    }
    QString Heading() const {
        auto* heading = testing::ShownChild<QLabel>(W(), "SummaryHeading", 2'000);
        return heading ? heading->text() : QString();
    }
    // The count of a source line of the summary, empty when there is none.
    QString SourceCount(int source) const {
        QCoreApplication::processEvents();
        auto* line = W().findChild<QWidget*>("SummarySource" + QString::number(source));
        auto* count = line ? line->findChild<QLabel*>("SummaryCount") : nullptr;
        return count && line->isVisibleTo(&W()) ? count->text() : QString();
    }
    std::vector<int> SourceOrder() const {
        std::vector<std::pair<int, int>> lines;
        for (int source : {-1, 0, 1})
            if (auto* line = W().findChild<QWidget*>("SummarySource" + QString::number(source)))
                lines.emplace_back(line->mapTo(&W(), QPoint()).y(), source);
        std::sort(lines.begin(), lines.end());
        std::vector<int> order;
        for (const auto& [y, source] : lines) order.push_back(source);
        return order;
    }
    // Pictures for review at 1360, 700 and 390 wide, light and dark, where TARNWICK_CONTACT_SHOTS names a
    // folder; chosen: the rows chosen again after each change (a new width builds the page again); what:
    // the target pictured at each (the window when it gives none).
    void Shots(const std::string& name, const std::vector<std::string>& chosen,
               const std::function<QWidget*()>& what = {}) const {
        const char* folder = std::getenv("TARNWICK_CONTACT_SHOTS");
        if (!folder) return;
        for (const int width : {1360, 700, 390}) {
            host->resize(width, 900);
            for (const auto variant : {ThemeVariant::Light, ThemeVariant::Dark}) {
                W().SetVariant(variant);
                QTest::qWait(200);
                Choose(chosen);
                QTest::qWait(200);
                QWidget* target = what ? what() : host.get();
                QTest::qWait(100);
                target->grab().save(QString::fromStdString(std::string(folder) + "/" + name + "-" + std::to_string(width) +
                                                           (variant == ThemeVariant::Dark ? "-dark.png" : "-light.png")));
                if (target != host.get()) target->close();
            }
        }
        W().SetVariant(ThemeVariant::Light);
        host->resize(1360, 900);
        QTest::qWait(100);
    }

    testing::LiveWindow window;
    std::unique_ptr<QMainWindow> host;
};

TEST_F(ContactMenuRadicale, TheItemsFollowTheRowsTheirRightsAndTheRunningJob) {
    Open();
    ContactMenu& menu = Menu();
    std::vector<std::vector<std::string>> merged, followed;
    std::vector<std::string> ended;
    // The merge and following slots, as their features will answer.
    ContactMenu::Features& features = menu.Wiring();
    features.canMerge = [](const Person& row) { return row.LocalId != std::optional<std::string>("me"); };
    features.reviewContacts = [&](std::vector<Person> pair) { merged.push_back({pair[0].Name, pair[1].Name}); };
    features.contactPair = [](const Person& a, const Person& b) -> std::optional<ContactReplication> {
        if (!a.Account || !b.Account) return std::nullopt;
        return ContactReplication{};
    };
    features.confirmReplication = [&](std::vector<Person> rows) { followed.push_back({rows[0].Name, rows[1].Name}); };
    features.followRules = [](const Person& row) {
        std::vector<ContactReplication> rules;
        if (row.Name == "Cy") rules = {ContactReplication{.Id = "r1"}, ContactReplication{.Id = "r2"}};
        return rules;
    };
    features.endReplication = [&](const ContactReplication& pair) { ended.push_back(pair.Id); };

    // A server row listed without its card's address is refreshed, not edited.
    W().Contacts().People().push_back(
        Person{"Gus", "gus@example.test", false, 0, ContactCard::Parse(SimpleCard("gus", "Gus", "EMAIL:gus@example.test\r\n")),
               std::nullopt});
    struct Case {
        std::vector<std::string> rows;
        QStringList items;
    } cases[] = {
        {{"Gus"},
         {"Modifier (off)", "Écrire un message", "Ajouter aux favoris", "—", "Déplacer vers…", "Copier les coordonnées…",
          "Exporter en vCard…", "—", "Supprimer…"}},
        {{"Ada"},
         {"Modifier", "Écrire un message", "Ajouter aux favoris", "—", "Déplacer vers…", "Copier les coordonnées…",
          "Exporter en vCard…", "—", "Supprimer…"}},
        // A row without address cannot be written to.
        {{"Bea"},
         {"Modifier", "Écrire un message (off)", "Retirer des favoris", "—", "Déplacer vers…", "Copier les coordonnées…",
          "Exporter en vCard…", "—", "Supprimer…"}},
        // One item per followed pair of the server card.
        {{"Cy"},
         {"Modifier", "Écrire un message", "Arrêter le suivi", "Arrêter le suivi", "Ajouter aux favoris", "—",
          "Déplacer vers…", "Copier les coordonnées…", "Exporter en vCard…", "—", "Supprimer…"}},
        // One starred of two: both are added.
        {{"Ada", "Bea"},
         {"Fusionner…", "Ajouter aux favoris", "—", "Déplacer vers…", "Copier les coordonnées…", "Exporter en vCard…",
          "—", "Supprimer les 2 contacts…"}},
        {{"Cy", "Dan"},
         {"Fusionner…", "Suivre les coordonnées…", "Ajouter aux favoris", "—", "Déplacer vers…",
          "Copier les coordonnées…", "Exporter en vCard…", "—", "Supprimer les 2 contacts…"}},
        {{"Ada", "Bea", "Cy"},
         {"Ajouter aux favoris", "—", "Déplacer vers…", "Copier les coordonnées…", "Exporter en vCard…", "—",
          "Supprimer les 3 contacts…"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Texts(menu.ContactOptions(Rows(c.rows))), c.items) << c.rows.front() << " +" << c.rows.size() - 1;

    // Each item starts its own feature with the rows.
    const auto choose = [&](const std::vector<std::string>& rows, const QString& label, int nth = 0) {
        for (const ContactOption& o : menu.ContactOptions(Rows(rows)))
            if (o.Label == label && nth-- == 0) return o.Action();
        ADD_FAILURE() << label.toStdString();
    };
    choose({"Bea", "Ada"}, "Fusionner…");
    EXPECT_EQ(merged, (std::vector<std::vector<std::string>>{{"Bea", "Ada"}}));
    choose({"Dan", "Cy"}, "Suivre les coordonnées…");
    EXPECT_EQ(followed, (std::vector<std::vector<std::string>>{{"Dan", "Cy"}}));
    choose({"Cy"}, "Arrêter le suivi", 1);
    EXPECT_EQ(ended, std::vector<std::string>{"r2"});
    choose({"Ada", "Cy"}, "Déplacer vers…");
    ASSERT_TRUE(W().Moves().Dialog());
    W().Moves().Dialog()->close();
    choose({"Cy"}, "Supprimer…");
    ASSERT_TRUE(W().Deletion().Dialog());
    W().Deletion().Dialog()->close();
    choose({"Ada"}, "Modifier");
    EXPECT_EQ(W().Contacts().EditingIndex, testing::FindPerson(W(), "Ada"));
    W().Contacts().Editor().CancelContact();
    ASSERT_EQ(W().Contacts().EditingIndex, -2);

    // The user's own card never merges.
    W().Contacts().People().push_back(Person{"Moi", "", false, std::nullopt, std::nullopt, std::string("me")});
    EXPECT_EQ(Texts(menu.ContactOptions(Rows({"Moi", "Ada"}))).front(), "Fusionner… (off)");

    // While a job runs, only what needs no write stays.
    auto status = std::make_shared<ImportStatus>();
    W().Jobs().StartJob(status, true, -1);
    EXPECT_EQ(Texts(menu.ContactOptions(Rows({"Cy", "Dan"}))),
              (QStringList{"Fusionner… (off)", "Ajouter aux favoris (off)", "—", "Déplacer vers… (off)",
                           "Copier les coordonnées… (off)", "Exporter en vCard…", "—", "Supprimer les 2 contacts… (off)"}));
    W().Jobs().FinishJob(std::nullopt, false);
    W().Jobs().SavingContact = true;
    EXPECT_EQ(Texts(menu.ContactOptions(Rows({"Cy"}))).filter("Arrêter le suivi").size(), 0);
    W().Jobs().SavingContact = false;
}

TEST_F(ContactMenuRadicale, AMicrosoftRowIsCopiedButNeitherMovedNorDeleted) {
    Inbox& w = Open(true, true);
    ContactCard card = ContactCard::Parse(SimpleCard("eve-1", "Eve", "EMAIL:eve@outlook.com\r\n"));
    card.Url = "https://graph.microsoft.com/v1.0/me/contacts/eve-1";
    w.Contacts().People().push_back(Person{"Eve", "eve@outlook.com", false, 1, card, std::nullopt});
    w.Contacts().Refilter();
    EXPECT_EQ(Texts(Menu().ContactOptions(Rows({"Eve", "Ada"}))),
              (QStringList{"Fusionner… (off)", "Ajouter aux favoris", "—", "Déplacer vers… (off)", "Copier les coordonnées…",
                           "Exporter en vCard…", "—", "Supprimer les 2 contacts… (off)"}));
    Choose({"Eve", "Ada"});
    EXPECT_EQ(Commands(), QStringList{"SummaryCopy"});
}

// The list's context menu is the menu of the rows chosen, or of the row pressed alone.
TEST_F(ContactMenuRadicale, ARightClickOpensTheMenuOfTheSelectionOrOfThePressedRowAlone) {
    Open();
    QListView* list = W().Contacts().List();
    const auto menuAt = [&](const std::string& name) {
        QStringList shown;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* a : popup->actions())
                    if (!a->isSeparator()) shown << a->text();
                popup->close();
            }
        });
        look.start(10);
        const QPoint at = list->visualRect(list->model()->index(ListRow(name), 0)).center();
        QTest::mousePress(list->viewport(), Qt::RightButton, {}, at);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(list->viewport(), &event);
        WaitUntil([&] { return !shown.isEmpty(); }, 2'000);
        return shown;
    };
    Choose({"Ada", "Bea", "Cy"});
    EXPECT_TRUE(menuAt("Bea").contains("Supprimer les 3 contacts…"));
    EXPECT_EQ(list->selectionModel()->selectedIndexes().size(), 3);
    const QStringList single = menuAt("Dan");
    EXPECT_TRUE(single.contains("Modifier") && single.contains("Supprimer…")) << single.join(", ").toStdString();
    ASSERT_EQ(list->selectionModel()->selectedIndexes().size(), 1);
    EXPECT_EQ(list->selectionModel()->selectedIndexes().front().row(), ListRow("Dan"));
}

// A sync may rebuild the person list while the menu is open: its items then act on nothing.
TEST_F(ContactMenuRadicale, AnItemWhoseRowLeftTheListRefusesWithOneNotice) {
    Open();
    const std::vector<ContactOption> options = Menu().ContactOptions(Rows({"Ada", "Cy"}));
    std::vector<Person>& people = W().Contacts().People();
    people.erase(people.begin() + testing::FindPerson(W(), "Cy"));
    for (const ContactOption& o : options)
        if (o.Label == "Déplacer vers…" || o.Label == "Ajouter aux favoris") o.Action();
    EXPECT_FALSE(W().Moves().Dialog());
    EXPECT_FALSE(Row("Ada").Star);
    EXPECT_TRUE(testing::Noticed(window, kChanged)) << ::testing::PrintToString(window.Captions());
}

TEST_F(ContactMenuRadicale, FavouritesAreStoredForLocalAndServerRowsAndWaitForABusyBook) {
    Inbox& w = Open();
    Choose({"Bea", "Cy"});
    // The book is busy: nothing changes and nothing is said.
    w.Jobs().JobSources.insert({0, 0});
    Menu().SetContactStars(Rows({"Bea", "Cy"}), true);
    EXPECT_FALSE(Row("Cy").Star);
    w.Jobs().JobSources.clear();

    for (const ContactOption& o : Menu().ContactOptions(Rows({"Bea", "Cy"})))
        if (o.Label == "Ajouter aux favoris") o.Action();
    EXPECT_TRUE(Row("Bea").Star);
    EXPECT_TRUE(Row("Cy").Star);
    EXPECT_EQ(w.Contacts().List()->selectionModel()->selectedIndexes().size(), 2) << "the selection stays";
    const auto favourites = w.Store()->FavoriteContacts();
    ASSERT_EQ(favourites.size(), 1u);
    EXPECT_EQ(favourites.begin()->first, 0);
    EXPECT_EQ(favourites.begin()->second, *Row("Cy").Card->Url);

    EXPECT_TRUE(Texts(Menu().ContactOptions(Rows({"Bea", "Cy"}))).contains("Retirer des favoris"));
    Menu().SetContactStars(Rows({"Bea", "Cy"}), false);
    EXPECT_TRUE(w.Store()->FavoriteContacts().empty());
    const auto local = w.Store()->LocalContacts();
    EXPECT_TRUE(std::none_of(local.begin(), local.end(), [](const LocalContact& c) { return std::get<2>(c); }));
    // A reload from the store shows the same.
    w.Contacts().BindLive();
    EXPECT_FALSE(Row("Bea").Star);
    EXPECT_FALSE(testing::Noticed(window, "Impossible de mémoriser les favoris."));
}

TEST_F(ContactMenuRadicale, TheSummaryCountsEachBookAndOffersWhatTheRowsAllow) {
    Inbox& w = Open();
    ContactMenu::Features& features = Menu().Wiring();
    std::vector<std::string> reviewed;
    features.canMerge = [](const Person& row) { return row.LocalId != std::optional<std::string>("me"); };
    features.reviewContacts = [&](std::vector<Person> pair) {
        for (const Person& p : pair) reviewed.push_back(p.Name);
    };

    // Choosing mode with no row, then one.
    w.Contacts().Choose(true);
    auto* empty = testing::ShownChild<QLabel>(w, "ContactSelectionSummary", 2'000);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text(), "Sélectionnez les contacts à traiter.");
    Choose({"Cy"});
    EXPECT_EQ(Heading(), "1 contact sélectionné");
    EXPECT_EQ(SourceCount(0), "1");
    EXPECT_EQ(SourceOrder(), std::vector<int>{0});
    EXPECT_EQ(Commands(), (QStringList{"SummaryMove", "SummaryCopy", "SummaryDelete"}));
    w.Contacts().Choose(false);

    // Two local rows and a server row: this computer's line first, with 2.
    Choose({"Ada", "Bea", "Cy"});
    EXPECT_EQ(Heading(), "3 contacts sélectionnés");
    EXPECT_EQ(SourceOrder(), (std::vector<int>{-1, 0}));
    EXPECT_EQ(SourceCount(-1), "2");
    EXPECT_EQ(SourceCount(0), "1");
    EXPECT_EQ(Commands(), (QStringList{"SummaryMove", "SummaryCopy", "SummaryDelete"}));
    Shots("contact-summary", {"Ada", "Bea", "Cy"});

    Choose({"Ada", "Bea"});
    EXPECT_EQ(Commands(), (QStringList{"SummaryMerge", "SummaryMove", "SummaryCopy", "SummaryDelete"}));
    testing::ShownChild<QAbstractButton>(w, "SummaryMerge", 2'000)->click();
    EXPECT_EQ(reviewed, (std::vector<std::string>{"Ada", "Bea"}));
    testing::ShownChild<QAbstractButton>(w, "SummaryCopy", 2'000)->click();
    ASSERT_TRUE(w.Moves().Dialog());
    w.Moves().Dialog()->close();
    testing::ShownChild<QAbstractButton>(w, "SummaryDelete", 2'000)->click();
    ASSERT_TRUE(w.Deletion().Dialog());
    w.Deletion().Dialog()->close();

    // The user's own card: no merge.
    w.Contacts().People().push_back(Person{"Moi", "", false, std::nullopt, std::nullopt, std::string("me")});
    w.Contacts().Refilter();
    Choose({"Moi", "Ada"});
    EXPECT_EQ(Commands(), (QStringList{"SummaryMove", "SummaryCopy", "SummaryDelete"}));

    // The menu of the selection, pictured over its summary.
    Choose({"Ada", "Cy"});
    Shots("contact-menu", {"Ada", "Cy"}, [&]() -> QWidget* {
        auto* menu = new QMenu(w.Contacts().List());
        menu->setAttribute(Qt::WA_DeleteOnClose);
        w.Contacts().hooks.ContactOptions(*menu, Rows({"Ada", "Cy"}));
        w.DressPage(menu);
        menu->popup(w.Contacts().List()->mapToGlobal(QPoint(40, 40)));
        return menu;
    });
}

TEST_F(ContactMenuRadicale, WithOnlyThisComputersBookLocalRowsAreNeitherMovedNorCopied) {
    Inbox& w = Open(false);
    Choose({"Ada", "Bea"});
    EXPECT_EQ(Commands(), (QStringList{"SummaryMerge", "SummaryDelete"}));
    EXPECT_EQ(Texts(Menu().ContactOptions(Rows({"Ada", "Bea"}))).mid(3, 2),
              (QStringList{"Déplacer vers… (off)", "Copier les coordonnées… (off)"}));
    EXPECT_EQ(SourceCount(-1), "2");
    (void)w;
}

TEST_F(ContactMenuRadicale, ATelephoneLineCallsThroughTheLinkOpenerAndAFailureSaysWhatToCheck) {
    Inbox& w = Open(false);
    std::vector<QString> opened;
    bool answer = true;
    Menu().openLink = [&](const QString& link) {
        opened.push_back(link);
        return answer;
    };
    Choose({"Ada"});
    // The number a dialler takes has the action; "021 CALL" has none.
    const auto calls = w.findChildren<QAbstractButton*>("CallContact");
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.front()->toolTip(), "Appeler · +41 (0)21 555 12 34");
    calls.front()->click();
    ASSERT_TRUE(WaitUntil([&] { return !opened.empty(); }, 2'000));
    EXPECT_EQ(opened, std::vector<QString>{"tel:+41215551234"});
    QTest::qWait(50);
    EXPECT_FALSE(testing::Noticed(window, kCallFailed));
    Shots("contact-call", {"Ada"});

    // An opener that fails, or throws: one notice each, which names no other system.
    answer = false;
    Menu().CallContact("tel:0215551234;ext=12");
    EXPECT_TRUE(WaitUntil([&] { return testing::Noticed(window, kCallFailed); }, 2'000));
    for (const NoticeRef& n : w.NoticesFeature().Notices()) {
        if (n->Caption == kCallFailed) {
            EXPECT_EQ(n->Kind, kNoticeError);
        }
    }
    window.ClearNotices();
    Menu().openLink = [](const QString&) -> bool { throw std::runtime_error("no handler"); };
    Menu().CallContact("tel:0215551234");
    EXPECT_TRUE(WaitUntil([&] { return testing::Noticed(window, kCallFailed); }, 2'000));
}

}  // namespace
}  // namespace tarnwick
