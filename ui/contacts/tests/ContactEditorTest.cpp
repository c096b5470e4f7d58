// The details pane and the contact editor on the real window, offscreen, over the local contacts of a real
// profile and rows of account books put in the person list: the groups and lines of a card, the source
// line and commands of read-only and unsynchronised rows, the editor's captions and its add command, the
// book a new contact goes to, and the local save (cleaning, the display name rule, the e-mail check).
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QTest>

#include "accounts/MicrosoftMail.h"
#include "base/Errors.h"
#include "graph/MicrosoftOrganizer.h"
#include "contacts/ContactEditor.h"
#include "contacts/tests/ContactPane.h"
#include "shell/ContactsView.h"
#include "shell/Inbox.h"
#include "shell/OrganizerSources.h"
#include "shell/OrganizerView.h"
#include "shell/PageNumbers.h"
#include "shell/tests/LiveWindow.h"
#include "shell/tests/ShownWidget.h"
#include "shell/tests/TestApp.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "contacts/tests/Shots.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace pages;

ContactCard Card(const std::string& lines) {
    return ContactCard::Parse("BEGIN:VCARD\r\nVERSION:3.0\r\n" + lines + "END:VCARD\r\n");
}

struct EditorWindow : testing::LiveWindow {
    // One mail account ("alice", index 0), a Microsoft account without a session (index 1), and these
    // local contacts (ids "c0", "c1", ...).
    // books: the accounts whose address book is switched on; bob: a second mail account (index 2).
    Inbox& Open(const std::vector<std::string>& cards, const std::vector<int>& books = {}, bool bob = false) {
        std::vector<std::pair<tarnwick::Profile, std::string>> accounts{
            {testing::Account("alice"), "secret"}, {MicrosoftMail::ProfileFor("marc@outlook.test", false), ""}};
        if (bob) accounts.emplace_back(testing::Account("bob"), "secret");
        Seed(accounts, {{"me_removed", 1}});
        {
            AccountCache store(Profile());
            for (int book : books) store.SetDav(book, organizer::kBooks, true, std::vector<DavEntry>{});
            for (std::size_t i = 0; i < cards.size(); ++i) store.SaveLocalContact("c" + std::to_string(i), Card(cards[i]), false);
        }
        ConnectionPool::ClearAll();
        Inbox* w = testing::OpenContacts(*this, true);
        EXPECT_TRUE(w);
        return *w;
    }
    ContactsView& Page() const { return inbox->Contacts(); }
    ContactEditor& Editor() const { return inbox->Contacts().Editor(); }
    // Shows the details of the row at index of the person list.
    QWidget* Show(int index) const {
        Page().SetSelectedPersonIndex(index);
        Page().Refilter();
        return testing::ShownChild<QWidget>(*inbox, "ContactDetails", 5'000);
    }
    int Add(Person person) const {
        Page().People().push_back(std::move(person));
        return static_cast<int>(Page().People().size()) - 1;
    }
    int Find(const std::string& name) const { return testing::FindPerson(*inbox, name); }
    // The pane's lines, label and value.
    static std::vector<std::pair<std::string, std::string>> Lines(QWidget* pane) {
        std::vector<std::pair<std::string, std::string>> lines;
        for (int i = 0;; ++i) {
            auto* label = pane->findChild<QLabel*>("ContactLabel" + QString::number(i));
            auto* value = pane->findChild<QLabel*>("ContactValue" + QString::number(i));
            if (!label || !value) return lines;
            lines.emplace_back(label->text().toStdString(), value->text().toStdString());
        }
    }
    template <class T = QWidget>
    T* Shown(const QString& name) const {
        return testing::ShownChild<T>(*inbox, name, 3'000);
    }
    bool Absent(const QString& name) const { return testing::Absent(*inbox, name); }
    void Type(const QString& input, const QString& text) const { ASSERT_TRUE(testing::TypeInto(*inbox, input, text)) << input.toStdString(); }
    void Tab(int tab) const {
        auto* button = Shown<QAbstractButton>("ContactTab" + QString::number(tab));
        ASSERT_TRUE(button);
        button->click();
    }
    bool Noticed(const std::string& text) const { return testing::Noticed(*this, text); }
    void Save() const {
        auto* save = Shown<QAbstractButton>("SaveContact");
        ASSERT_TRUE(save);
        save->click();
    }
};

TEST(ContactSaveError, OneSentencePerFailure) {
    const std::string changed =
        "Le contact a changé sur le serveur. Copiez vos modifications puis actualisez le carnet avant de réessayer.";
    const std::string unconfirmed = "Enregistrement non confirmé. Vérifiez la connexion avant de réessayer.";
    const std::string davRefused = "Modification refusée. Vérifiez la connexion et les droits d’écriture CardDAV.";
    const std::string graphRefused = "Modification refusée. Vérifiez les autorisations Microsoft.";
    const auto http = [](int status) { return std::make_exception_ptr(HttpRequestException("", status, "", nullptr)); };
    const struct {
        std::exception_ptr failure;
        bool limited;
        std::string message;
    } cases[] = {
        {http(401), false, davRefused},
        {http(403), true, graphRefused},
        {std::make_exception_ptr(UnauthorizedAccessException()), true, graphRefused},
        {http(404), false, changed},
        {http(409), false, changed},
        {http(412), true, changed},
        {std::make_exception_ptr(InvalidOperationException("Contact modifié sur le serveur.")), false, changed},
        {std::make_exception_ptr(NotSupportedException()), false,
         "Le serveur ne permet pas de modifier cette fiche en toute sécurité."},
        {http(500), false, unconfirmed},
        {std::make_exception_ptr(OperationCanceledException()), false, unconfirmed},
        {std::make_exception_ptr(ObjectDisposedException()), false, unconfirmed},  // a subtype is not "changed"
        {std::make_exception_ptr(MicrosoftOrganizer::UnconfirmedCreation(std::nullopt)), true,
         "Création non confirmée. Cliquez sur « Vérifier » pour rechercher la fiche sans la renvoyer."},
    };
    for (const auto& c : cases) EXPECT_EQ(ContactSaveError(c.failure, c.limited), c.message) << c.message;
}

TEST(ContactDetails, GroupsAndLinesOfACard) {
    EditorWindow window;
    window.Open({"FN:Ada Byron\r\nN:Byron;Ada;;;\r\nTITLE:Ingénieure\r\nORG:Analytique;Calcul\r\n"
                 "EMAIL:ada@ex.test\r\nEMAIL;TYPE=HOME:\r\nEMAIL:pas une adresse\r\nEMAIL;TYPE=WORK:ada@work.test\r\n"
                 "ADR:;;;;;;\r\nADR;TYPE=WORK:BP 12;;;;;;\r\nNOTE:Première note\r\n"});
    QWidget* pane = window.Show(window.Find("Ada Byron"));
    ASSERT_TRUE(pane);
    using Lines = std::vector<std::pair<std::string, std::string>>;
    // The empty typed instance neither shows nor ends the count; the empty address shows nothing.
    EXPECT_EQ(EditorWindow::Lines(pane),
              (Lines{{"E-mail", "ada@ex.test"},
                     {"E-mail", "pas une adresse"},
                     {"E-mail · Professionnel", "ada@work.test"},
                     {"Adresse · Professionnel", "BP 12"},
                     {"Prénom", "Ada"},
                     {"Nom de famille", "Byron"},
                     {"Service", "Calcul"},
                     {"Notes", "Première note"}}));
    // Only the addresses that parse offer a message.
    const auto mails = pane->findChildren<QAbstractButton*>("WriteToContact");
    ASSERT_EQ(mails.size(), 2);
    EXPECT_EQ(mails.front()->toolTip(), "Écrire un message · ada@ex.test");
    EXPECT_EQ(pane->findChild<QLabel*>("ContactSourceText")->text(), "Sur ce PC");
    EXPECT_TRUE(pane->findChild<QAbstractButton*>("EditContact"));
    EXPECT_TRUE(pane->findChild<QAbstractButton*>("DeleteContact"));
    testing::ContactShots(*window.inbox, "details");
    // The star is this device's: stored at once, the pane redrawn with it.
    pane = window.Show(window.Find("Ada Byron"));
    ASSERT_TRUE(pane);
    pane->findChild<QAbstractButton*>("ContactStar")->click();
    const auto starred = window.inbox->Store()->LocalContacts();
    ASSERT_EQ(starred.size(), 1u);
    EXPECT_TRUE(std::get<2>(starred.front()));
    EXPECT_TRUE(window.Page().People()[static_cast<std::size_t>(window.Find("Ada Byron"))].Star);

    // A row without card: its address is the one e-mail line, with the mail action.
    const int bare = window.Add(Person{"Zed", "zed@ex.test", false, std::nullopt, std::nullopt, std::string("z")});
    pane = window.Show(bare);
    ASSERT_TRUE(pane);
    EXPECT_EQ(EditorWindow::Lines(pane), (Lines{{"E-mail", "zed@ex.test"}}));
    EXPECT_EQ(pane->findChildren<QAbstractButton*>("WriteToContact").size(), 1);
}

TEST(ContactDetails, ReadOnlyAndUnlistedAccountRows) {
    EditorWindow window;
    window.Open({});
    ContactCard graph = Card("FN:Marc\r\nEMAIL:marc@ex.test\r\n");
    graph.Url = "https://graph.test/contacts/1";
    const int readOnly = window.Add(Person{"Marc", "marc@ex.test", true, 1, graph, std::nullopt});
    QWidget* pane = window.Show(readOnly);
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->findChild<QLabel*>("ContactSourceText")->text(),
              "Microsoft Graph · Lecture seule · marc@outlook.test");
    EXPECT_TRUE(pane->findChild<QAbstractButton*>("ContactStar"));
    EXPECT_FALSE(pane->findChild<QAbstractButton*>("EditContact"));
    EXPECT_FALSE(pane->findChild<QAbstractButton*>("DeleteContact"));
    window.Editor().EditPerson(readOnly);
    EXPECT_EQ(window.Page().EditingIndex, -2);
    EXPECT_TRUE(window.Noticed("Lecture seule"));

    // A card of a CardDAV book not listed yet (no URL) is refreshed, not edited.
    const int unlisted = window.Add(Person{"Noé", "noe@ex.test", false, 0, Card("FN:Noé\r\n"), std::nullopt});
    pane = window.Show(unlisted);
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->findChild<QLabel*>("ContactSourceText")->text(), "CardDAV · alice");
    EXPECT_TRUE(pane->findChild<QAbstractButton*>("RefreshContact"));
    EXPECT_FALSE(pane->findChild<QAbstractButton*>("EditContact"));
}

TEST(ContactEditor, CaptionsAndTheAddCommand) {
    EditorWindow window;
    window.Open({"FN:Bea\r\nADR;TYPE=WORK:;;1 rue Haute;Lyon;;69001;France\r\nADR:;;2 rue Basse;Lyon;;69002;\r\n"});
    window.Editor().EditPerson(window.Find("Bea"));
    ASSERT_TRUE(window.Shown("ContactEditor"));
    EXPECT_EQ(window.Shown<QLabel>("ContactEditorTitle")->text(), "Modifier le contact");
    EXPECT_EQ(window.Shown<QLabel>("ContactSaveLine")->text(), "Carnet local · Sur ce PC");
    for (int tab = 0; tab < 4; ++tab) {
        window.Tab(tab);
        testing::ContactShots(*window.inbox, "editor-existing-" + std::to_string(tab));
    }

    // No e-mail yet: adding one makes the empty first instance count too.
    window.Tab(1);
    ASSERT_TRUE(window.Shown("ContactEMAIL"));
    EXPECT_TRUE(window.Absent("ContactEMAIL_1"));
    window.Shown<QAbstractButton>("ContactEMAIL_Add")->click();
    EXPECT_TRUE(window.Shown("ContactEMAIL"));
    EXPECT_TRUE(window.Shown("ContactEMAIL_1"));

    window.Tab(2);
    ASSERT_TRUE(window.Shown<QLabel>("ContactADR_Caption"));
    EXPECT_EQ(window.Shown<QLabel>("ContactADR_Caption")->text(), "Adresse · Professionnel");
    EXPECT_EQ(window.Shown<QLabel>("ContactADR_1_Caption")->text(), "Adresse 2");
    EXPECT_EQ(window.Shown<QLineEdit>("ContactADR_1_2")->text(), "2 rue Basse");
    window.Shown<QAbstractButton>("ContactADR_Add")->click();
    ASSERT_TRUE(window.Shown<QLabel>("ContactADR_2_Caption"));
    EXPECT_EQ(window.Shown<QLabel>("ContactADR_2_Caption")->text(), "Adresse 3");

    // Tabs keep what was typed.
    window.Type("ContactADR_2_3", "Genève");
    window.Tab(0);
    window.Tab(2);
    EXPECT_EQ(window.Shown<QLineEdit>("ContactADR_2_3")->text(), "Genève");
    window.Shown<QAbstractButton>("CancelContact")->click();
    EXPECT_EQ(window.Page().EditingIndex, -2);
}

TEST(ContactEditor, TheBookOfANewContact) {
    // One writable account book among all books: a new contact goes there.
    EditorWindow one;
    one.Open({}, {0});
    ASSERT_TRUE(WaitUntil([&] { return one.inbox->Services().Sources().State(0, organizer::kBooks) != nullptr; }));
    one.Editor().EditPerson(-1);
    EXPECT_EQ(one.Editor().CreationBook, 0);
    EXPECT_EQ(one.Editor().CreationBooks(), (std::vector<int>{0, -1}));  // the order of the side menu
    one.Editor().CancelContact();

    // Two: this device's book, unless the page shows one of them.
    EditorWindow two;
    two.Open({}, {0, 2}, true);
    ASSERT_TRUE(WaitUntil([&] { return two.inbox->Services().Sources().State(2, organizer::kBooks) != nullptr; }));
    two.Editor().EditPerson(-1);
    EXPECT_EQ(two.Editor().CreationBook, -1);
    EXPECT_EQ(two.Shown<QLabel>("ContactEditorTitle")->text(), "Nouveau contact");
    testing::ContactShots(*two.inbox, "editor-new");
    two.Editor().CancelContact();
    two.Page().ContactSource = 2;
    two.Editor().EditPerson(-1);
    EXPECT_EQ(two.Editor().CreationBook, 2);
}

TEST(ContactEditor, LocalSaves) {
    EditorWindow window;
    Inbox& inbox = window.Open({"FN:Ada Byron\r\nN:Byron;Ada;;;\r\nEMAIL:pas une adresse\r\nTEL: 01 02 \r\n",
                                "FN:Le Chef\r\nN:Martin;Paul;;;\r\n"});
    // A new contact with only an address takes it as its name; its id is 32 hexadecimal digits.
    window.Editor().EditPerson(-1);
    window.Tab(1);
    window.Type("ContactEMAIL", "  new@ex.test ");
    window.Save();
    ASSERT_TRUE(WaitUntil([&] { return window.Page().EditingIndex == -2; }, 10'000));
    const std::vector<LocalContact> stored = inbox.Store()->LocalContacts();
    const auto created = std::find_if(stored.begin(), stored.end(),
                                      [](const LocalContact& c) { return std::get<0>(c).size() == 32; });
    ASSERT_NE(created, stored.end());
    EXPECT_TRUE(std::all_of(std::get<0>(*created).begin(), std::get<0>(*created).end(),
                            [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }));
    EXPECT_EQ(std::get<1>(*created).Get("FN"), "new@ex.test");
    EXPECT_EQ(std::get<1>(*created).Get("EMAIL"), "new@ex.test");
    ASSERT_GE(window.Page().SelectedPersonIndex(), 0);
    EXPECT_EQ(window.Page().People()[static_cast<std::size_t>(window.Page().SelectedPersonIndex())].Name, "new@ex.test");

    // The name followed the names: it follows the new family name. The untouched invalid address does not
    // block; the stored blanks of the telephone stay, new blanks go, the notes keep theirs.
    window.Editor().EditPerson(window.Find("Ada Byron"));
    window.Type("ContactN_0", "Lovelace ");
    window.Tab(3);
    auto* note = window.Shown<QPlainTextEdit>("ContactNOTE");
    ASSERT_TRUE(note);
    note->setPlainText("  garder  ");
    window.Save();
    ASSERT_TRUE(WaitUntil([&] { return window.Page().EditingIndex == -2; }, 10'000));
    const int ada = window.Find("Ada Lovelace");
    ASSERT_GE(ada, 0);
    const ContactCard saved = *window.Page().People()[static_cast<std::size_t>(ada)].Card;
    EXPECT_EQ(saved.Get("N.0"), "Lovelace");
    EXPECT_EQ(saved.Get("TEL"), " 01 02 ");
    EXPECT_EQ(saved.Get("NOTE"), "  garder  ");
    EXPECT_EQ(window.Page().SelectedPersonIndex(), ada);

    // A name typed apart stays; a changed invalid address blocks the save and shows its tab.
    window.Editor().EditPerson(window.Find("Le Chef"));
    window.Type("ContactN_0", "Durand");
    window.Tab(1);
    window.Type("ContactEMAIL", "chef@");
    window.Tab(0);
    window.Save();
    EXPECT_TRUE(window.Noticed("Vérifiez l’adresse e-mail."));
    EXPECT_EQ(window.Editor().Tab, 1);
    EXPECT_NE(window.Page().EditingIndex, -2);
    window.Type("ContactEMAIL", "chef@ex.test");
    window.Save();
    ASSERT_TRUE(WaitUntil([&] { return window.Page().EditingIndex == -2; }, 10'000));
    const int chef = window.Find("Le Chef");
    ASSERT_GE(chef, 0);
    EXPECT_EQ(window.Page().People()[static_cast<std::size_t>(chef)].Card->Get("N.0"), "Durand");

    // Nothing changed: the editor closes without a write; nothing at all to name a contact: a notice.
    window.Editor().EditPerson(chef);
    const ContactCard before = *window.Page().People()[static_cast<std::size_t>(chef)].Card;
    window.Save();
    EXPECT_EQ(window.Page().EditingIndex, -2);
    EXPECT_EQ(window.Page().People()[static_cast<std::size_t>(chef)].Card, before);
    window.Editor().EditPerson(-1);
    window.Save();
    EXPECT_TRUE(window.Noticed("Indiquez un nom, une entreprise, un e-mail ou un téléphone."));
}

}  // namespace
}  // namespace tarnwick
