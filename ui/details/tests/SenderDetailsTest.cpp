// The sender details flyout on the real window, offscreen, against Dovecot and the key store peer: the
// header facts fetched from the server (DKIM domains as the message claims them, TLS on the first
// relay), the last result used again without the server, and the facts known from the list for a
// sent message.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QListView>
#include <QImage>
#include <QScrollArea>
#include <cstdlib>

#include "shell/ListView.h"
#include "details/InboxSenderDetails.h"
#include "mail/MailTransport.h"
#include "shell/tests/LiveWindow.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using testing::Account;
using testing::LiveWindow;
using testing::MailPeers;

// Label to the texts of its value cell, in order, for every row of a panel.
std::vector<std::pair<std::string, std::vector<std::string>>> Rows(QWidget* panel) {
    // The lines are found by object name at any depth and named by their untranslated label, so
    // the expectations do not depend on the caption's wording.
    std::vector<std::pair<std::string, std::vector<std::string>>> rows;
    for (QWidget* row : panel->findChildren<QWidget*>("HeaderRow")) {
        std::vector<std::string> texts;
        for (QLabel* label : row->findChildren<QLabel*>()) {
            // The caption is a direct child of the line, while the values sit deeper, in a stack
            // or inside a link button.
            if (label->parentWidget() == row) continue;  // the caption
            texts.push_back(label->text().toStdString());
        }
        rows.emplace_back(row->property("twkLabel").toString().toStdString(), texts);
    }
    return rows;
}

std::vector<std::string> Value(QWidget* panel, const std::string& label) {
    for (auto& [name, texts] : Rows(panel))
        if (name == label) return texts;
    return {"<none>"};
}

// Saves a picture of the widget under $TARNWICK_SHOTS, when that is set (for looking at the panel).
void Shot(QWidget* widget, const std::string& name) {
    const char* dir = std::getenv("TARNWICK_SHOTS");
    if (!dir || !widget) return;
    // Lets pending layout and paint events run, so the picture shows the settled widget.
    QCoreApplication::processEvents();
    QImage picture(widget->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the rounded corners are not painted over.
    picture.fill(Qt::transparent);
    widget->render(&picture);
    picture.save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
}

// Looked up on each call because SetContent replaces the panel: a pointer taken while loading must
// not be used once the read has finished.
QWidget* Panel(Inbox& inbox) { return inbox.SenderDetails().SenderFlyout()->findChild<QScrollArea*>("SenderDetailsPanel"); }

// The parts are chosen to tell sources apart. The Return-Path domain differs from the From domain,
// so "Envoyé par" can only come from the envelope. The upper Received line says ESMTPS and the
// lower one SMTP. The third signature repeats the first domain in capitals, so merging without
// regard to case leaves two.
const char* kSigned =
    "Return-Path: <bounce+x1@mail.shop.example>\r\n"
    "Received: from relay.shop.example (relay.shop.example [192.0.2.7])\r\n"
    "\tby mx.example.test with ESMTPS id 42 for <alice@example.test>; Thu, 31 Dec 2026 09:00:05 +0100\r\n"
    "Received: from app.shop.example by relay.shop.example with SMTP; Thu, 31 Dec 2026 09:00:01 +0100\r\n"
    "DKIM-Signature: v=1; a=rsa-sha256; d=shop.example; s=s1; h=from:subject; bh=AAAA; b=BBBB\r\n"
    "DKIM-Signature: v=1; a=rsa-sha256; d=Mailer.example; s=s2; h=from; bh=CCCC; b=DDDD\r\n"
    "DKIM-Signature: v=1; a=rsa-sha256; d=SHOP.example; s=s3; h=from; bh=EEEE; b=FFFF\r\n"
    "From: Boutique <news@shop.example>\r\n"
    "Reply-To: Service <help@shop.example>\r\n"
    "To: Alice <alice@example.test>\r\n"
    "Cc: bob@example.test, Carol <carol@example.test>\r\n"
    "Subject: Votre commande\r\n"
    "Date: Thu, 31 Dec 2026 09:00:00 +0100\r\n"
    "Message-ID: <order.1@shop.example>\r\n"
    "\r\n"
    "Merci.\r\n";

TEST(SenderDetails, ShowsTheServersHeadersAndUsesTheLastResultAgain) {
    // Delivered before the start, so that the start-up check already finds the message.
    MailPeers::Get().dovecot.Deliver("alice@example.test", "INBOX", kSigned);
    LiveWindow w;
    w.Seed({{Account("alice"), "secret"}}, {{"read_delay", -1}});
    Inbox& inbox = w.Make();
    ASSERT_TRUE(w.Start());
    // The list as the start-up check left the store.
    inbox.List().Navigate(FolderSlot::Inbox, ListTab::All, 0);
    // Rows may be there while a load still runs, and a later load could move them; both conditions
    // are needed before a position is computed.
    ASSERT_TRUE(WaitUntil([&] { return !inbox.List().ShownRows().empty() && !inbox.List().Loading(); }));
    // A copy, so the iterator found in it stays valid if the list refreshes. Its offset is used as
    // the model's row, which relies on both having the same order.
    const std::vector<Header> shown = inbox.List().ShownRows();
    const auto found = std::find_if(shown.begin(), shown.end(), [](const Header& r) { return r.Subject == "Votre commande"; });
    ASSERT_NE(found, shown.end());
    auto* list = inbox.Layout().Part<QListView>("Rows");
    list->setCurrentIndex(list->model()->index(static_cast<int>(found - shown.begin()), 0));
    // Selecting a row opens it in the reader, and the details work on the reader's message, so the
    // click has to wait for it.
    ASSERT_TRUE(WaitUntil([&] { return inbox.List().ReaderMessage() && inbox.List().ReaderMessage()->Subject == "Votre commande"; }));

    int transports = 0;
    // The original factory is kept by value and still does the work. The counter is put in only
    // now, so connections made by the start and by reading the message are not counted.
    auto make = inbox.transportFactory;
    inbox.transportFactory = [&, make](const Profile& p, const AccountSecret& s) {
        ++transports;
        return make(p, s);
    };
    auto* button = inbox.Layout().Part<QAbstractButton>("SenderDetails");
    ASSERT_TRUE(button->isVisible());
    button->click();
    ASSERT_TRUE(inbox.SenderDetails().SenderDetailsOpen());
    // While the server answers, the list's facts and the note.
    if (inbox.SenderDetails().HeadersLoading()) {
        EXPECT_EQ(Panel(inbox)->findChild<QLabel*>("HeaderPanelNote")->text(), "Chargement…");
        EXPECT_EQ(Value(Panel(inbox), "Signature DKIM"), std::vector<std::string>{"<none>"});
    }
    ASSERT_TRUE(WaitUntil([&] { return !inbox.SenderDetails().HeadersLoading(); }));
    // One opening uses exactly one transport.
    EXPECT_EQ(transports, 1);
    QWidget* panel = Panel(inbox);
    ASSERT_NE(panel, nullptr);
    // A successful read replaces the loading note with none at all.
    EXPECT_EQ(panel->findChild<QLabel*>("HeaderPanelNote"), nullptr);
    EXPECT_EQ(Value(panel, "De"), std::vector<std::string>{"Boutique <news@shop.example>"});
    EXPECT_EQ(Value(panel, "Répondre à"), std::vector<std::string>{"Service <help@shop.example>"});
    // Each person is a link of its own, so one header gives two texts.
    EXPECT_EQ(Value(panel, "Cc"), (std::vector<std::string>{"bob@example.test", "Carol <carol@example.test>"}));
    EXPECT_EQ(Value(panel, "Objet"), std::vector<std::string>{"Votre commande"});
    EXPECT_EQ(Value(panel, "Envoyé par"), std::vector<std::string>{"mail.shop.example"});
    // The domains as the signatures name them, each once, and said to be unchecked.
    EXPECT_EQ(Value(panel, "Signature DKIM"),
              (std::vector<std::string>{"shop.example, Mailer.example",
                                        "Domaine annoncé par le message ; la signature n'est pas vérifiée."}));
    EXPECT_EQ(Value(panel, "Transport indiqué"), std::vector<std::string>{"TLS sur le relais entrant"});
    EXPECT_EQ(panel->findChild<QLabel*>("HeaderImportant"), nullptr);
    Shot(inbox.SenderDetails().SenderFlyout(), "sender-details");
    // The first link in the panel is the one in the "De" line, which is built before the others.
    auto* person = panel->findChild<QAbstractButton*>("MailPerson");
    ASSERT_NE(person, nullptr);
    EXPECT_EQ(person->toolTip(), "Voir ou créer le contact");
    std::vector<std::pair<std::string, bool>> contacts;
    // Set after the panel was built, which works because the link reads the handler when clicked.
    inbox.SenderDetails().openMailContact = [&](const Header&, const std::string& address, const std::string&, bool sender, QWidget*) {
        contacts.emplace_back(address, sender);
    };
    person->click();
    // The flag is true because the link is in the "De" line and its address equals the stored
    // sender's.
    EXPECT_EQ(contacts, (std::vector<std::pair<std::string, bool>>{{"news@shop.example", true}}));

    // Closed and opened again on the same message: at once, without the server.
    inbox.SenderDetails().CloseSenderDetails();
    EXPECT_FALSE(inbox.SenderDetails().SenderDetailsOpen());
    button->click();
    // No wait comes before this check: a kept result is shown inside the click itself and never
    // starts a read.
    EXPECT_FALSE(inbox.SenderDetails().HeadersLoading());
    EXPECT_EQ(transports, 1);
    EXPECT_EQ(Value(Panel(inbox), "Envoyé par"), std::vector<std::string>{"mail.shop.example"});
    inbox.SenderDetails().CloseSenderDetails();
}

TEST(SenderDetails, APop3MessageIsReadFromItsLocalCopy) {
    // The signed message with a new subject, to find it in the list, and its own Message-ID. The
    // counts must match the text taken out: "Subject: Votre commande" has 23 characters and
    // "<order.1@" has 9.
    std::string message = kSigned;
    message.replace(message.find("Subject: Votre commande"), 23, "Subject: Commande POP");
    message.replace(message.find("<order.1@"), 9, "<order.2@");
    MailPeers::Get().dovecot.Deliver("bob@example.test", "INBOX", message);
    LiveWindow w;
    // The second argument makes this a POP3 account, which sends the header read to the local
    // store.
    w.Seed({{Account("bob", true), "secret"}}, {{"read_delay", -1}});
    Inbox& inbox = w.Make();
    ASSERT_TRUE(w.Start());
    inbox.List().Navigate(FolderSlot::Inbox, ListTab::All, 0);
    ASSERT_TRUE(WaitUntil([&] { return !inbox.List().ShownRows().empty() && !inbox.List().Loading(); }));
    const std::vector<Header> shown = inbox.List().ShownRows();
    const auto found = std::find_if(shown.begin(), shown.end(), [](const Header& r) { return r.Subject == "Commande POP"; });
    ASSERT_NE(found, shown.end());
    auto* list = inbox.Layout().Part<QListView>("Rows");
    list->setCurrentIndex(list->model()->index(static_cast<int>(found - shown.begin()), 0));
    ASSERT_TRUE(WaitUntil([&] { return inbox.List().ReaderMessage() && inbox.List().ReaderMessage()->Subject == "Commande POP"; }));
    int transports = 0;
    auto make = inbox.transportFactory;
    // Counts from here on, after the message was fetched, so any transport seen would come from
    // the details.
    inbox.transportFactory = [&, make](const Profile& p, const AccountSecret& s) {
        ++transports;
        return make(p, s);
    };
    // The recipient line carries no address of its own: its click opens the sender details.
    auto* audience = inbox.Layout().Part<QAbstractButton>("FirstAudience");
    ASSERT_TRUE(audience);
    audience->click();
    ASSERT_TRUE(inbox.SenderDetails().SenderDetailsOpen());
    // The local read runs in the background too, so its end has to be awaited.
    ASSERT_TRUE(WaitUntil([&] { return !inbox.SenderDetails().HeadersLoading(); }));
    // Envelope and TLS facts must therefore come from the stored copy, with no connection made.
    EXPECT_EQ(transports, 0);
    EXPECT_EQ(Value(Panel(inbox), "Envoyé par"), std::vector<std::string>{"mail.shop.example"});
    EXPECT_EQ(Value(Panel(inbox), "Transport indiqué"), std::vector<std::string>{"TLS sur le relais entrant"});
    inbox.SenderDetails().CloseSenderDetails();
}

TEST(SenderDetails, WithoutAnUnlockedCredentialTheServerIsNotAsked) {
    LiveWindow w;
    w.Seed({{Account("alice"), "secret"}, {Account("bob"), ""}}, {{"read_delay", -1}});
    Inbox& inbox = w.Make();
    ASSERT_TRUE(w.Start());
    // Guards the premise: the account with the empty secret must still be locked, or the branch
    // under test would not be reached.
    ASSERT_EQ(inbox.Unlocked().count(1), 0u);
    int transports = 0;
    auto make = inbox.transportFactory;
    inbox.transportFactory = [&, make](const Profile& p, const AccountSecret& s) {
        ++transports;
        return make(p, s);
    };
    // A row made by hand and given straight to the reader. Mailbox and Real must both be set, or
    // OpenSenderDetails returns without opening.
    Header row;
    row.Account = 1;
    row.Id = 77;
    row.Sender = "Dana";
    row.Subject = "Sans clé";
    row.Mailbox = inbox.Accounts()[1];
    row.Real = MessageInfo{};
    row.Real->Key = "1:5";
    row.Real->From = "dana@example.test";
    inbox.List().Show(row);
    inbox.SenderDetails().OpenSenderDetails();
    // Even with nothing to ask, the empty answer takes the same background path and ends in
    // Finish.
    ASSERT_TRUE(WaitUntil([&] { return !inbox.SenderDetails().HeadersLoading(); }));
    EXPECT_EQ(transports, 0);
    EXPECT_EQ(Panel(inbox)->findChild<QLabel*>("HeaderPanelNote")->text(), "En-têtes complets indisponibles.");
    // With no headers the line is put together from the list: the row's name, then the bare
    // address in angle brackets.
    EXPECT_EQ(Value(Panel(inbox), "De"), std::vector<std::string>{"Dana <dana@example.test>"});
    // Another message closes the flyout.
    row.Id = 78;
    inbox.List().Show(row);
    EXPECT_FALSE(inbox.SenderDetails().SenderDetailsOpen());
}

// Builds the panel directly, without the flyout or a read, to test the values taken from the list.
// No layout takes these panels over, so each is deleted here.
TEST(SenderDetails, TheListsFactsOfASentMessage) {
    LiveWindow w;
    w.Seed({{Account("alice"), "secret"}});
    Inbox& inbox = w.Make();
    ASSERT_TRUE(w.Start());
    Header sent;
    sent.Sender = "Alice";
    sent.Subject = "Devis";
    sent.Folder = FolderSlot::Sent;
    sent.Real = MessageInfo{};
    sent.Real->From = "alice@example.test";
    // For a sent message this field supplies the recipient: it must appear under "À" and not as a
    // reply address.
    sent.Real->ReplyTo = "client@example.test";
    sent.Real->Date = 1798704000;
    QWidget* panel = inbox.SenderDetails().HeaderPanel(sent, std::nullopt, {});
    EXPECT_EQ(Value(panel, "De"), std::vector<std::string>{"alice@example.test"}) << "a sent message keeps its address";
    EXPECT_EQ(Value(panel, "À"), std::vector<std::string>{"client@example.test"});
    EXPECT_EQ(Value(panel, "Répondre à"), std::vector<std::string>{"<none>"});
    EXPECT_EQ(Value(panel, "Objet"), std::vector<std::string>{"Devis"});
    // The signature line exists only when headers were read.
    EXPECT_EQ(Value(panel, "Signature DKIM"), std::vector<std::string>{"<none>"});
    delete panel;

    // A received message whose sender text is its address shows it once; another name is put before it.
    Header received = sent;
    // Outside the sent folder the same fields are read differently: the reply address is one
    // again, and the sender's name may be added.
    received.Folder = FolderSlot::Inbox;
    received.Sender = "dana@example.test";
    received.Real->From = "dana@example.test";
    // Equal to From, so the reply line is left out.
    received.Real->ReplyTo = "dana@example.test";
    panel = inbox.SenderDetails().HeaderPanel(received, std::nullopt, inbox.T("En-têtes complets indisponibles."));
    EXPECT_EQ(Value(panel, "De"), std::vector<std::string>{"dana@example.test"});
    EXPECT_EQ(Value(panel, "Répondre à"), std::vector<std::string>{"<none>"}) << "the same as the sender";
    EXPECT_EQ(panel->findChild<QLabel*>("HeaderPanelNote")->text(), "En-têtes complets indisponibles.");
    delete panel;
    // Now the name differs from the address, so both are shown.
    received.Sender = "Dana";
    panel = inbox.SenderDetails().HeaderPanel(received, std::nullopt, {});
    EXPECT_EQ(Value(panel, "De"), std::vector<std::string>{"Dana <dana@example.test>"});
    // The height stops at 420 however large the window is.
    EXPECT_LE(panel->maximumHeight(), 420);
    delete panel;
}

}  // namespace
}  // namespace tarnwick
