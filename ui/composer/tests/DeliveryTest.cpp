// Sending from the real window, offscreen, against the SMTP sink and a Dovecot of their own: one
// delivery with Bcc in the envelope only, its proved Sent copy and the draft's copies gone; undo within
// the send delay; the review panel; a refusal that keeps the draft; a connection cut after DATA whose
// draft stays uncertain across a restart and asks to check the sent mail before the next send, while a
// cut before the message's end is a plain failure; a window
// killed while it files the sent copy, whose next start files it once.
#include <gtest/gtest.h>
#include <signal.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "composer/InboxComposer.h"
#include "composer/DraftSaving.h"
#include "composer/MessageEditor.h"
#include "composer/SendDelivery.h"
#include "composer/tests/ComposerPeers.h"
#include "mail/LocalDrafts.h"
#include "shell/PageNumbers.h"
#include "support/FaultProxy.h"
#include "support/KeyringPeer.h"
#include "support/TestChild.h"
#include "shell/InboxNotices.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace pages;

constexpr const char* kUser = "sam@example.test";

testing::ComposerPeers& Peers() {
    static testing::ComposerPeers peers(kUser);
    return peers;
}

std::size_t Count(const char* folder) {
    std::string output;
    Peers().dovecot.Doveadm({"search", "-u", kUser, "mailbox", folder, "UNDELETED"}, &output);
    return static_cast<std::size_t>(std::count(output.begin(), output.end(), '\n'));
}

std::vector<testing::SmtpSink::Message> Received(const std::string& subject) {
    std::vector<testing::SmtpSink::Message> found;
    for (auto& message : Peers().sink.Received())
        if (message.Data.find("Subject: " + subject + "\r\n") != std::string::npos) found.push_back(message);
    return found;
}

struct Window : testing::ComposerWindow {
    explicit Window(std::optional<Profile> account = {}) : ComposerWindow(Peers(), std::move(account)) {
        inbox->Composer().Delivery().sendDelaySeconds = 0;
    }
    explicit Window(fs::path profile) : ComposerWindow(std::move(profile)) { inbox->Composer().Delivery().sendDelaySeconds = 0; }
    void Open() {
        ComposerWindow::Open();
        inbox->Composer().Delivery().sendDelaySeconds = 0;
    }
    bool Noticed(const QString& part) const {
        return WaitUntil([&] {
            for (const QString& text : NoticeTexts())
                if (text.contains(part)) return true;
            return false;
        }, 60'000);
    }
    std::shared_ptr<LetterDraft> Write(const char* to, const char* subject, const char* body, const char* bcc = "") {
        inbox->Composer().Edit(nullptr, "Nouveau message");
        QCoreApplication::processEvents();
        QTest::keyClicks(Find<QLineEdit>("MessageTo"), to);
        if (*bcc) {
            Find<QAbstractButton>("ShowCopies")->click();
            EXPECT_TRUE(WaitUntil([&] { return Find<QLineEdit>("MessageBcc") != nullptr; }));
            QTest::keyClicks(Find<QLineEdit>("MessageBcc"), bcc);
        }
        QTest::keyClicks(Find<QLineEdit>("MessageSubject"), subject);
        QTest::keyClicks(Find<ComposeTextBox>("MessageBody"), body);
        return inbox->Composer().CurrentDraft();
    }
    void Send() {
        auto* button = Find<QAbstractButton>("SendMessage");
        ASSERT_NE(button, nullptr);
        button->click();
    }
    bool Idle() const {
        return WaitUntil([&] { return !inbox->Composer().Saving().SendOrDiscard(); }, 60'000);
    }
};

// A draft already on the server is sent: the sink gets it once, Bcc in the envelope and not in the
// data; Sent holds one copy; the draft's server and local copies are gone, and the Sent list has the
// local copy of the message.
TEST(Delivery, ASentMessageGoesOutOnceWithItsSentCopyAndNoDraftLeft) {
    Window w;
    Inbox& inbox = *w.inbox;
    const auto draft = w.Write("lea@example.test", "Devis final", "Bonjour Lea", "eve@example.test");
    inbox.Composer().SaveDraft();
    ASSERT_TRUE(WaitUntil([&] { return draft->Status == "Brouillon enregistré" && !draft->Uploading; }, 60'000));
    ASSERT_EQ(Count("Drafts"), 1u);
    w.Send();
    EXPECT_NE(inbox.Page(), kCompose) << "the composer closes at once";
    ASSERT_TRUE(w.Noticed("Message envoyé."));
    ASSERT_TRUE(w.Idle());
    const auto received = Received("Devis final");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].To, (std::vector<std::string>{"lea@example.test", "eve@example.test"}));
    EXPECT_EQ(received[0].Data.find("eve@example.test"), std::string::npos) << "no Bcc header";
    EXPECT_EQ(Count("Sent"), 1u);
    EXPECT_EQ(Count("Drafts"), 0u);
    EXPECT_TRUE(LocalDrafts(*inbox.Store()).Headers().empty());
    EXPECT_TRUE(inbox.Composer().pendingDrafts.empty());
    for (const QString& text : w.NoticeTexts()) EXPECT_FALSE(text.startsWith("Message envoyé. ")) << text.toStdString();
    // One row in the Sent list, the server's copy in place of the local one, also after a restart.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start ? "after a restart" : "right after sending");
        auto keys = [&] {
            std::vector<std::string> found;
            for (const Header& row :
                 w.inbox->Store()->Search(0, "", ListCursor::First(), FolderSlot::Sent, ListTab::All, "", false, 0))
                if (row.Subject == "Devis final" && row.Real) found.push_back(row.Real->Key);
            return found;
        };
        // The Sent folder is read again once the send has ended.
        EXPECT_TRUE(WaitUntil([&] { return keys().size() == 1 && !keys()[0].starts_with("sent:"); }, 60'000))
            << keys().size() << " rows";
        w.Drop();
        w.Open();
    }
}

// A POP3 account has no Sent folder on the server: the message goes out, only the local copy is kept,
// and nothing is uploaded anywhere.
TEST(Delivery, APop3AccountSendsWithoutAServerCopy) {
    Profile pop = Peers().Account();
    pop.Pop = true;
    pop.Incoming = Endpoint{"localhost", Peers().dovecot.Pop3sPort(), false, kUser};
    Window w(pop);
    Inbox& inbox = *w.inbox;
    const auto draft = w.Write("lea@example.test", "Par POP", "Texte");
    w.Send();
    ASSERT_TRUE(w.Noticed("Message envoyé."));
    ASSERT_TRUE(w.Idle());
    EXPECT_EQ(Received("Par POP").size(), 1u);
    EXPECT_EQ(Count("Sent"), 0u);
    EXPECT_EQ(Count("Drafts"), 0u);
    EXPECT_TRUE(LocalDrafts(*inbox.Store()).Headers().empty());
    bool listed = false;
    for (const Header& row :
         inbox.Store()->Search(0, "", ListCursor::First(), FolderSlot::Sent, ListTab::All, "", false, 0))
        listed |= row.Subject == "Par POP";
    EXPECT_TRUE(listed);
    for (const QString& text : w.NoticeTexts()) EXPECT_FALSE(text.startsWith("Message envoyé. ")) << text.toStdString();
}

// Undo within the delay sends nothing and brings the draft back; a review finding opens the panel,
// whose confirmation sends with that finding skipped.
TEST(Delivery, UndoSendsNothingAndTheReviewPanelAsksFirst) {
    Window w;
    Inbox& inbox = *w.inbox;
    inbox.Composer().Delivery().sendDelaySeconds = 10;
    const auto draft = w.Write("lea@example.test", "Annule", "Texte");
    w.Send();
    ASSERT_TRUE(WaitUntil([&] { return inbox.NoticesFeature().NoticeModel().PendingSendUndo != nullptr; }));
    EXPECT_NE(inbox.Page(), kCompose);
    EXPECT_EQ(inbox.NoticesFeature().NoticeModel().PendingSendUndo->Caption, "Envoi dans 10 s");
    inbox.NoticesFeature().UndoNotice(inbox.NoticesFeature().NoticeModel().PendingSendUndo);
    ASSERT_TRUE(w.Noticed("Envoi annulé. Brouillon conservé."));
    EXPECT_EQ(inbox.Page(), kCompose);
    EXPECT_EQ(inbox.Composer().CurrentDraft(), draft);
    EXPECT_FALSE(draft->Busy);
    EXPECT_FALSE(inbox.Composer().Saving().SendOrDiscard());
    EXPECT_TRUE(Received("Annule").empty());

    // No subject, and an attachment announced but missing: the panel lists both.
    inbox.Composer().Delivery().sendDelaySeconds = 0;
    w.Find<QLineEdit>("MessageSubject")->clear();
    QTest::keyClicks(w.Find<ComposeTextBox>("MessageBody"), " Je vous joins le plan.");
    w.Send();
    ASSERT_TRUE(WaitUntil([&] { return inbox.Composer().Delivery().PanelShown(); }));
    QStringList notes;
    for (QLabel* label : inbox.ScreenContent()->findChildren<QLabel*>("ReviewNote")) notes << label->text();
    EXPECT_EQ(notes, (QStringList{"Vous mentionnez une pièce jointe, mais aucun fichier n’est joint.",
                                  "Ce message n’a pas d’objet."}));
    EXPECT_EQ(inbox.Page(), kCompose);
    auto* editButton = inbox.ScreenContent()->findChild<QAbstractButton*>("EditBeforeSend");
    ASSERT_NE(editButton, nullptr);
    QTest::keyClick(editButton, Qt::Key_Escape);
    ASSERT_TRUE(WaitUntil([&] { return !inbox.Composer().Delivery().PanelShown(); }));
    EXPECT_EQ(inbox.Page(), kCompose) << "Escape closes the panel, not the composer";
    w.Send();
    ASSERT_TRUE(WaitUntil([&] { return inbox.Composer().Delivery().PanelShown(); }));
    inbox.ScreenContent()->findChild<QAbstractButton*>("ConfirmSend")->click();
    ASSERT_TRUE(w.Noticed("Message envoyé."));
    ASSERT_TRUE(w.Idle());
    std::size_t sent = 0;
    for (const auto& message : Peers().sink.Received())
        sent += message.Data.find("Je vous joins le plan.") != std::string::npos;
    EXPECT_EQ(sent, 1u);

    // During the delay the user cannot close the window; the window leaving the screen undoes the send
    // and keeps the draft pending.
    inbox.Composer().Delivery().sendDelaySeconds = 10;
    inbox.Composer().ProtectDrafts(&inbox);
    const auto kept = w.Write("lea@example.test", "Ferme", "Texte");
    w.Send();
    ASSERT_TRUE(WaitUntil([&] { return inbox.NoticesFeature().NoticeModel().PendingSendUndo != nullptr; }));
    EXPECT_FALSE(inbox.close());
    EXPECT_TRUE(inbox.isVisible());
    inbox.LeaveVisualTree();
    ASSERT_TRUE(WaitUntil([&] { return !inbox.Composer().Saving().SendOrDiscard() && !kept->Busy; }));
    ASSERT_TRUE(WaitUntil([&] { return kept->LocalSave->Finished(); }));
    bool pending = false;
    for (const auto& [number, draft] : inbox.Composer().pendingDrafts) pending |= draft == kept;
    EXPECT_TRUE(pending);
    EXPECT_TRUE(Received("Ferme").empty());
}

// A 550 refusal keeps the draft with the refusal text; a connection cut after DATA is an unknown
// outcome: the draft stays uncertain, also after a restart, and its next send asks to check the sent
// mail first.
TEST(Delivery, ARefusalKeepsTheDraftAndAnUnknownOutcomeStaysUncertain) {
    Window w;
    Inbox& inbox = *w.inbox;
    const auto refused = w.Write("refused@example.test", "Refuse", "Texte");
    const int refusedNumber = inbox.Composer().CurrentDraftNumber();
    w.Send();
    ASSERT_TRUE(w.Noticed("SMTP ·"));
    ASSERT_TRUE(w.Idle());
    ASSERT_TRUE(WaitUntil([&] { return refused->LocalSave->Finished(); }));
    QString text;
    for (const QString& notice : w.NoticeTexts())
        if (notice.startsWith("SMTP ·")) text = notice;
    EXPECT_TRUE(text.contains("550")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("Brouillon conservé.")) << text.toStdString();
    EXPECT_TRUE(inbox.Composer().pendingDrafts.contains(refusedNumber));
    EXPECT_FALSE(refused->Uncertain);
    EXPECT_TRUE(Received("Refuse").empty());

    const auto cut = w.Write("drop@example.test", "Coupe", "Texte");
    const std::string id = cut->Id;
    w.Send();
    ASSERT_TRUE(w.Noticed("Envoi sans confirmation. Vérifiez le courrier envoyé avant de réessayer."));
    ASSERT_TRUE(w.Idle());
    ASSERT_TRUE(WaitUntil([&] { return cut->LocalSave->Finished() && !cut->Uploading; }));
    EXPECT_TRUE(cut->Uncertain);
    EXPECT_NE(Peers().sink.Dropped().find("Subject: Coupe"), std::string::npos);

    w.Drop();
    w.Open();
    std::shared_ptr<LetterDraft> back;
    int number = 0;
    for (const auto& [n, draft] : w.inbox->Composer().pendingDrafts)
        if (draft->Id == id) back = draft, number = n;
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->Uncertain);
    w.inbox->Composer().Saving().Reopen(number);
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->Page() == kCompose && !back->HeaderOnly; }));
    w.Send();
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->Composer().Delivery().PanelShown(); }));
    QStringList notes;
    for (QLabel* label : w.inbox->ScreenContent()->findChildren<QLabel*>("ReviewNote")) notes << label->text();
    EXPECT_EQ(notes, QStringList{"Le premier envoi a peut-être abouti. Vérifiez les messages envoyés pour éviter un doublon."});
}

// A link cut before the message's end (at MAIL FROM, RCPT TO or DATA) delivered nothing: the send
// fails plainly, without the unknown-outcome sentence, the draft is not uncertain, and Send again goes
// out without asking to check the sent mail.
TEST(Delivery, ALinkCutBeforeTheMessagesEndIsAPlainFailureToSend) {
    int round = 0;
    for (const char* command : {"MAIL FROM", "RCPT TO", "DATA"}) {
        SCOPED_TRACE(command);
        const std::string subject = "Coupure " + std::to_string(++round);
        std::atomic<bool> cut{false};
        testing::FaultProxy proxy(Peers().certificate, Peers().sink.PlainPort(), [&](const std::string& line) {
            if (cut || !line.starts_with(command)) return false;
            return cut = true;
        });
        Profile account = Peers().Account();
        account.Outgoing.Port = proxy.Port();
        Window w(account);
        const auto draft = w.Write("lea@example.test", subject.c_str(), "Texte");
        const int number = w.inbox->Composer().CurrentDraftNumber();
        w.Send();
        ASSERT_TRUE(w.Noticed("SMTP ·"));
        ASSERT_TRUE(w.Idle());
        ASSERT_TRUE(cut);
        for (const QString& text : w.NoticeTexts()) EXPECT_FALSE(text.contains("Envoi sans confirmation")) << text.toStdString();
        EXPECT_FALSE(draft->Uncertain);
        EXPECT_TRUE(Received(subject).empty());

        w.inbox->Composer().Saving().Reopen(number);
        ASSERT_TRUE(WaitUntil([&] { return w.inbox->Page() == kCompose; }));
        w.Send();
        ASSERT_TRUE(w.Noticed("Message envoyé."));
        EXPECT_FALSE(w.inbox->Composer().Delivery().PanelShown()) << "nothing to check before sending again";
        ASSERT_TRUE(w.Idle());
        EXPECT_EQ(Received(subject).size(), 1u);
    }
}

// A window killed (a real child process) after the server took its message, at each step of filing the
// copy in Sent: the search for it, its APPEND, and the proof once the server holds it. The message went
// out once; the next start files the local copy (finding the one already there by Message-ID), and the
// Sent list then holds one row, the server's.
TEST(Delivery, AWindowKilledWhileFilingTheSentCopyFilesItOnceAtTheNextStart) {
    enum class At { Search, Append, Proof };
    const std::pair<At, const char*> steps[] = {
        {At::Search, "the search for the copy"}, {At::Append, "the copy's APPEND"}, {At::Proof, "the proof of the copy"}};
    int round = 0;
    for (const auto& [at, name] : steps) {
        SCOPED_TRACE(name);
        const std::string subject = "Rapport " + std::to_string(++round);
        std::atomic<pid_t> child{0};
        std::atomic<bool> appended{false}, killed{false};
        testing::FaultProxy proxy(Peers().certificate, Peers().dovecot.ImapPort(), [&](const std::string& line) {
            if (killed || child == 0) return false;
            const bool sent = line.find("Sent") != std::string::npos;
            bool cut = false;
            if (at == At::Search) cut = line.find(" SEARCH ") != std::string::npos;
            if (at == At::Append) cut = sent && line.find(" APPEND ") != std::string::npos;
            if (at == At::Proof) cut = appended && sent && line.find(" EXAMINE ") != std::string::npos;
            if (sent && line.find(" APPEND ") != std::string::npos) appended = true;
            if (!cut) return false;
            killed = true;
            ::kill(child, SIGKILL);
            return true;
        });
        Profile account = Peers().Account();
        account.Incoming.Port = proxy.Port();
        Window w(account);
        ASSERT_EQ(w.RunChild(Peers(), "DeliveryChild.SendsUntilKilled", {{"SUBJECT", subject}}, child), 128 + SIGKILL)
            << "the child was to be killed at the step";
        EXPECT_EQ(Received(subject).size(), 1u);
        EXPECT_EQ(Count("Sent"), at == At::Proof ? 1u : 0u);

        w.Open();
        auto rows = [&] {
            std::vector<std::string> keys;
            for (const Header& row :
                 w.inbox->Store()->Search(0, "", ListCursor::First(), FolderSlot::Sent, ListTab::All, "", false, 0))
                if (row.Subject == subject && row.Real) keys.push_back(row.Real->Key);
            return keys;
        };
        ASSERT_TRUE(WaitUntil([&] {
            const auto keys = rows();
            return keys.size() == 1 && !keys[0].starts_with("sent:");
        }, 60'000)) << "still " << rows().size() << " rows, the first " << (rows().empty() ? "" : rows()[0]);
        EXPECT_EQ(Count("Sent"), 1u) << "filed once";
        EXPECT_EQ(Received(subject).size(), 1u) << "sent once";
    }
}

// The kill test's child: the window on its parent's profile writes a message and sends it; the parent's
// proxy kills it while it files the sent copy.
TEST(DeliveryChild, SendsUntilKilled) {
    if (!testing::ChildRole()) GTEST_SKIP() << "a child's part, started by the kill test";
    TlsTrust::TrustForTests(testing::ChildValue("CA"));
    Window w{fs::path(testing::ChildValue("PROFILE"))};
    w.Write("lea@example.test", testing::ChildValue("SUBJECT").c_str(), "Bonjour Lea");
    w.Send();
    ASSERT_TRUE(w.Noticed("Message envoyé."));
    ASSERT_TRUE(w.Idle());
    // Still alive here: the parent sees a plain exit and fails.
}

}  // namespace
}  // namespace tarnwick
