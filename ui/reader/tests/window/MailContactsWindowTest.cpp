// Contacts from mail in the real window, offscreen, against Dovecot, with the window inside a main
// window as the program has it: the reader's sender button opens the one card that holds the address,
// or a flyout whose "Créer un contact" opens the editor on the card suggested from the signature; the
// open step checks again what may have changed while the flyout was open. And the order of the chooser.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QMainWindow>

#include "composer/InboxComposer.h"
#include "contacts/ContactEditor.h"
#include "contacts/MailContacts.h"
#include "shell/ListView.h"
#include "list/tests/ListWindow.h"
#include "reader/InboxReader.h"
#include "shell/ContactsView.h"
#include "shell/JobsView.h"
#include "shell/PageRouter.h"
#include "shell/InboxNotices.h"
#include "shell/tests/ShownWidget.h"
#include "support/KeyringPeer.h"

// Clicks the sender's button or name link of an opened mail and checks where the window ends up: a
// flyout, the contacts page, the editor or a notice. ContactsWindow puts contacts straight into
// the list of people, so a test sets the number of matches and with it the way taken: none offers
// a new card, one opens at once, two bring up a chooser. The steps of a window test share one
// window, and later ones count on the contacts added or cleared before. The last test calls
// FindByAddress by itself, without a window.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace testing_list;

const std::string kUser = "contacts@example.test";

// The subject also makes the Message-ID, so it has to be distinct and free of spaces. The body
// brings its own last line end.
std::string Mail(const std::string& from, const std::string& subject, const std::string& body) {
    return "From: " + from + "\r\nTo: <contacts@example.test>\r\nSubject: " + subject +
           "\r\nDate: Mon, 3 Feb 2025 09:00:00 +0000\r\nMessage-ID: <" + subject +
           "@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

// The first test's expected card comes from these lines: the company after the bar, "Tél" as the
// first number, "Mobile" as the cell number, the street, and a site without its scheme. Changing a
// line changes those values.
const char* const kSigned =
    "Bonjour,\r\n\r\nVoici le devis demandé.\r\n\r\nCordialement,\r\nJean Dupont\r\nDirecteur des ventes | Acme SA\r\n"
    "Tél : +41 21 555 12 34 | Mobile : +41 79 555 12 34\r\nAvenue de la Gare 12\r\n1003 Lausanne\r\n"
    "www.acme.ch\r\n";

struct ContactsWindow : Window {
    QMainWindow host;
    ContactsWindow()
        : Window(kUser, std::vector<std::string>{Mail("Jean Dupont <jean.dupont@acme.ch>", "Devis", kSigned),
                                                 Mail("Ann Lee <ann@lee.org>", "Connue", "Hello.\r\n")}) {
        host.resize(1360, 900);
        host.setCentralWidget(inbox.get());
        host.show();
    }
    // A QMainWindow deletes its central widget, but inbox is held by the base class, which is
    // destroyed after host. Without taking the widget back and clearing its parent it would be
    // deleted twice.
    ~ContactsWindow() {
        host.takeCentralWidget();
        inbox->setParent(nullptr);
    }
    void Open(const std::string& subject) {
        // An earlier step may have ended on the contacts page, so the list is brought back before
        // a row is chosen.
        inbox->Go(pages::kList);
        const std::vector<Header> rows = Shown();
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const Header& r) { return r.Subject == subject; });
        ASSERT_NE(found, rows.end()) << subject;
        Rows()->setCurrentIndex(Rows()->model()->index(static_cast<int>(found - rows.begin()), 0));
        // The end of loading is not enough, since it also holds before the load begins or for the
        // message shown before; the subject tells that the right one has arrived.
        ASSERT_TRUE(WaitUntil([&] {
            return !inbox->Reader().ReaderLoading() && inbox->List().ReaderMessage() &&
                   inbox->List().ReaderMessage()->Subject == subject;
        }));
    }
    void AddLocal(const std::string& name, const std::string& address, std::optional<int> account = std::nullopt,
                  const char* key = "EMAIL#1") {
        Person person;
        person.Name = name;
        person.Address = address;
        person.Account = account;
        // The string_view makes this a comparison of text; two char pointers would be compared by
        // address.
        person.Card = ContactCard(ContactFields{{"FN", name}, {key, std::string_view(key) == "EMAIL" ? address : " " + address + " "}});
        inbox->Contacts().People().push_back(person);
    }
    MailContacts& Feature() { return inbox->MailContactsFeature(); }
    QFrame* Flyout() { return Feature().ContactFlyout(); }
    std::vector<std::string> Captions() const {
        std::vector<std::string> out;
        for (const NoticeRef& n : inbox->NoticesFeature().Notices()) out.push_back(n->Caption);
        return out;
    }
    // Does nothing unless TARNWICK_SHOTS names a folder, so the pictures never decide a test.
    void ShotOf(QWidget* widget, const std::string& name) const {
        const char* dir = std::getenv("TARNWICK_SHOTS");
        if (!dir || !widget) return;
        QCoreApplication::processEvents();
        widget->grab().save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
    }
};

// Reads labels at any depth, so it also gives the text inside one choice of the flyout.
QString Texts(QWidget* root) {
    QString all;
    for (QLabel* label : root->findChildren<QLabel*>()) all += label->text() + "\n";
    return all;
}

TEST(MailContactsWindow, NoMatchSuggestsACardFromTheSignatureThenTheSavedCardOpens) {
    ContactsWindow w;
    ASSERT_TRUE(w.Started());
    w.Open("Devis");
    // The suggestion is drawn from the message's text, so the click waits until the signature's
    // town is in it.
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->Composer().ReaderText().contains("Lausanne"); }));

    w.Part<QAbstractButton>("SenderContact")->click();
    ASSERT_TRUE(w.Flyout());
    EXPECT_TRUE(Texts(w.Flyout()).contains("Nouveau contact"));
    EXPECT_TRUE(Texts(w.Flyout()).contains("Cette adresse ne figure dans aucun carnet."));
    EXPECT_TRUE(Texts(w.Flyout()).contains("jean.dupont@acme.ch"));
    w.ShotOf(w.Flyout(), "contact-flyout-new");
    auto* create = w.Flyout()->findChild<QAbstractButton*>("CreateSenderContact");
    ASSERT_NE(create, nullptr);
    create->click();
    // The editor does not open within the click: the suggestion comes back later, so the page
    // change is waited for.
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->Page() == pages::kContacts; }));
    EXPECT_EQ(w.Flyout(), nullptr);
    ContactEditor& editor = w.inbox->Contacts().Editor();
    EXPECT_TRUE(editor.FromMail);
    // -1 stands for a card not yet in the list; the end of this test expects -2 once a saved card
    // is merely shown.
    EXPECT_EQ(w.inbox->Contacts().EditingIndex, -1);
    EXPECT_EQ(editor.CreationBook, -1) << "the IMAP account has no book that takes cards";
    const ContactFields& card = editor.Working();
    const auto value = [&](const char* key) { return card.Find(key) ? *card.Find(key) : std::string("<none>"); };
    EXPECT_EQ(value("FN"), "Jean Dupont");
    EXPECT_EQ(value("N.1"), "Jean");
    EXPECT_EQ(value("ORG.0"), "Acme SA");
    EXPECT_EQ(value("TEL"), "+41 21 555 12 34");
    // The second number gets the suffix #1 and its type a key of its own, where "Mobile" has
    // become CELL.
    EXPECT_EQ(value("TEL#1:type"), "TEL;TYPE=CELL");
    EXPECT_EQ(value("ADR.2"), "Avenue de la Gare 12");
    EXPECT_EQ(value("URL"), "https://www.acme.ch");

    // Meanwhile the address came into a book: the from-mail save refuses a second card.
    w.AddLocal("Jean D.", "jean.dupont@acme.ch", std::nullopt, "EMAIL");
    // AddLocal changes the list without drawing it, hence the call here.
    w.inbox->Draw();
    auto* save = testing::ShownChild<QAbstractButton>(*w.inbox, "SaveContact", 3'000);
    ASSERT_NE(save, nullptr);
    save->click();
    EXPECT_TRUE(WaitUntil([&] {
        const auto c = w.Captions();
        return std::find(c.begin(), c.end(), "Cette adresse figure déjà dans vos contacts.") != c.end();
    }));
    editor.CancelContact();
    EXPECT_EQ(w.inbox->Contacts().People().size(), 2u) << "nothing saved";

    // One match: the card opens at once on the contacts page, selected.
    w.Open("Devis");
    w.Part<QAbstractButton>("SenderContact")->click();
    EXPECT_EQ(w.Flyout(), nullptr);
    ASSERT_EQ(w.inbox->Page(), pages::kContacts);
    const int selected = w.inbox->Contacts().SelectedPersonIndex();
    // Checked before the cast, which would turn a negative index into a huge position.
    ASSERT_GE(selected, 0);
    EXPECT_EQ(w.inbox->Contacts().People()[static_cast<std::size_t>(selected)].Name, "Jean D.");
    EXPECT_EQ(w.inbox->Contacts().ContactSource, -2);
    EXPECT_EQ(w.inbox->Contacts().EditingIndex, -2);
}

TEST(MailContactsWindow, TheChooserAndWhatTheOpenStepChecksAgain) {
    ContactsWindow w;
    ASSERT_TRUE(w.Started());
    w.AddLocal("Ann Lee", "ann@lee.org");
    // The same address in other letter case, in the message's account. Both cards must match, or
    // there would be nothing to choose; this one is added last and still has to come first.
    w.AddLocal("Ann Lee", "ANN@lee.org", 0);
    w.Open("Connue");
    w.Part<QAbstractButton>("SenderContact")->click();
    ASSERT_TRUE(w.Flyout());
    EXPECT_TRUE(Texts(w.Flyout()).contains("Choisir une fiche"));
    const auto choices = w.Flyout()->findChildren<QAbstractButton*>("ContactChoice");
    ASSERT_EQ(choices.size(), 2);
    EXPECT_TRUE(Texts(choices[0]).contains(QString::fromStdString(w.inbox->Accounts()[0].Label)))
        << "the message's account first";
    EXPECT_TRUE(Texts(choices[1]).contains("Sur ce PC"));
    w.ShotOf(w.Flyout(), "contact-flyout-chooser");
    w.Feature().CloseContactFlyout();
    w.inbox->SetVariant(ThemeVariant::Dark);
    w.Part<QAbstractButton>("SenderContact")->click();
    ASSERT_TRUE(w.Flyout());
    w.ShotOf(w.Flyout(), "contact-flyout-chooser-dark");
    w.inbox->SetVariant(ThemeVariant::Light);
    // The first flyout was closed, so the buttons are looked up again in the new one.
    const auto again = w.Flyout()->findChildren<QAbstractButton*>("ContactChoice");
    ASSERT_EQ(again.size(), 2);
    again[1]->click();
    ASSERT_EQ(w.inbox->Page(), pages::kContacts);
    const int selected = w.inbox->Contacts().SelectedPersonIndex();
    ASSERT_GE(selected, 0);
    // The two cards share a name, so the missing account is what tells that the tapped one opened.
    EXPECT_FALSE(w.inbox->Contacts().People()[static_cast<std::size_t>(selected)].Account);

    // A suggestion that comes back after its flyout closed is dropped.
    w.inbox->Contacts().People().clear();
    w.Open("Devis");
    // The sender's name link offers the same card.
    w.inbox->SetVariant(ThemeVariant::Dark);
    w.Part<QAbstractButton>("SenderNameLink")->click();
    ASSERT_TRUE(w.Flyout());
    EXPECT_TRUE(Texts(w.Flyout()).contains("Nouveau contact"));
    w.ShotOf(w.Flyout(), "contact-flyout-new-dark");
    w.Feature().CloseContactFlyout();
    w.inbox->SetVariant(ThemeVariant::Light);
    w.Part<QAbstractButton>("SenderContact")->click();
    ASSERT_TRUE(w.Flyout());
    w.Flyout()->findChild<QAbstractButton*>("CreateSenderContact")->click();
    // Closed right after the click, before the event loop runs again, so the suggestion finds no
    // flyout; the wait gives it 300 ms to arrive and, if it were not dropped, to change the page.
    w.Feature().CloseContactFlyout();
    QTest::qWait(300);
    EXPECT_TRUE(PageRouter::ListPage(w.inbox->Page()));
    EXPECT_FALSE(w.inbox->Contacts().Editor().FromMail);

    // A save running: one notice, no flyout.
    w.inbox->Jobs().SavingEvent = true;
    w.Part<QAbstractButton>("SenderContact")->click();
    w.inbox->Jobs().SavingEvent = false;
    EXPECT_EQ(w.Flyout(), nullptr);
    const auto c = w.Captions();
    EXPECT_NE(std::find(c.begin(), c.end(), "Une opération est en cours sur ce carnet. Réessayez à la fin."), c.end());

    // The flyout shown, then the reader moved on: tapping a choice does nothing.
    w.AddLocal("Jean Dupont", "jean.dupont@acme.ch");
    w.AddLocal("Jean Dupont", "jean.dupont@acme.ch", 0);
    w.Part<QAbstractButton>("SenderContact")->click();
    ASSERT_TRUE(w.Flyout());
    auto* choice = w.Flyout()->findChild<QAbstractButton*>("ContactChoice");
    w.Open("Connue");
    // The choice is a child of the flyout, so it is clicked only while a flyout is still up; if
    // moving on has closed it, the page check stands alone.
    if (w.Flyout() && choice) choice->click();
    EXPECT_TRUE(PageRouter::ListPage(w.inbox->Page()));
}

TEST(MailContacts, FindByAddressOrdersTheMessagesAccountFirstThenByName) {
    const auto person = [](std::string name, std::optional<int> account, ContactFields fields) {
        Person p;
        p.Name = std::move(name);
        p.Account = account;
        p.Card = ContactCard(std::move(fields));
        return p;
    };
    // Matches are to be indexes 0, 1, 2 and 5, despite a numbered key, upper case or a leading
    // space. Index 3 has the address under EMAIL:type, which describes an address and is not one,
    // and index 4 under EMAILS, another key.
    const std::vector<Person> people = {
        person("Zoé", std::nullopt, {{"EMAIL", "a@x.org"}}),
        person("Bea", 1, {{"EMAIL#2", "A@X.ORG"}}),
        person("Yann", 0, {{"EMAIL", " a@x.org"}}),
        person("Abel", 2, {{"EMAIL:type", "a@x.org"}, {"EMAIL", "other@x.org"}}),
        person("Anne", 0, {{"EMAILS", "a@x.org"}}),
        person("Carl", 1, {{"EMAIL#1", "a@x.org"}}),
    };
    // Account 1 first, Bea (1) before Carl (5), then the others by name, Yann (2) before Zoé (0).
    EXPECT_EQ(FindByAddress(people, "a@x.org", 1), (std::vector<int>{1, 5, 2, 0}));
    // With account 0, Yann (2) leads, and Bea (1), Carl (5) and Zoé (0) follow by name.
    EXPECT_EQ(FindByAddress(people, "a@x.org", 0), (std::vector<int>{2, 1, 5, 0}));
    EXPECT_TRUE(FindByAddress(people, "b@x.org", 0).empty());
}

}  // namespace
}  // namespace tarnwick
