// The server side of the drafts on the real window, offscreen, against a Dovecot of its own: one
// \Draft \Seen copy per draft however quickly it is saved, a window killed in the middle of an upload
// settled at the next start by Message-ID or uploaded again, without a duplicate, a recreated Drafts
// folder, a draft reopened from the server with its files, photos and formatting, and discarding.
#include <gtest/gtest.h>
#include <signal.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "composer/InboxComposer.h"
#include "composer/DraftSaving.h"
#include "composer/MessageEditor.h"
#include "composer/tests/ComposerPeers.h"
#include "layout/Skeleton.h"
#include "mail/LocalDrafts.h"
#include "setup/InboxChanges.h"
#include "shell/PageNumbers.h"
#include "store/MessageKey.h"
#include "support/FaultProxy.h"
#include "support/KeyringPeer.h"
#include "support/TestChild.h"
#include "shell/InboxNotices.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace pages;
using F = MessageFormatting;

constexpr const char* kUser = "dora@example.test";

testing::ComposerPeers& Peers() {
    static testing::ComposerPeers peers(kUser);
    return peers;
}

// What the Drafts folder holds, seen by another client.
struct ServerCopy {
    std::uint32_t Uid = 0;
    bool Draft = false, Seen = false;
    std::string Text;
};

// The messages of Drafts not marked deleted, with their flags and text, as doveadm reads them.
std::vector<ServerCopy> ServerDrafts(bool deleted = false) {
    std::string output;
    Peers().dovecot.Doveadm({"-f", "pager", "fetch", "-u", kUser, "uid flags text", "mailbox", "Drafts",
                                  deleted ? "DELETED" : "UNDELETED"},
                                 &output);
    std::vector<ServerCopy> copies;
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = output.find('\f', at);
        if (end == std::string::npos) end = output.size();
        const std::string record = output.substr(at, end - at);
        at = end + 1;
        const auto uid = record.find("uid: ");
        if (uid == std::string::npos) continue;
        ServerCopy copy;
        copy.Uid = static_cast<std::uint32_t>(std::stoul(record.substr(uid + 5)));
        const auto flags = record.find("flags: ");
        const std::string flagLine = flags == std::string::npos ? "" : record.substr(flags, record.find('\n', flags) - flags);
        copy.Draft = flagLine.find("\\Draft") != std::string::npos;
        copy.Seen = flagLine.find("\\Seen") != std::string::npos;
        const auto text = record.find("text:");
        if (text != std::string::npos) copy.Text = record.substr(text + 5);
        copies.push_back(std::move(copy));
    }
    return copies;
}



struct Window : testing::ComposerWindow {
    Window() : ComposerWindow(Peers()) {}
    explicit Window(Profile account) : ComposerWindow(Peers(), std::move(account)) {}
    explicit Window(fs::path profile) : ComposerWindow(std::move(profile)) {}
    ComposeTextBox* Body() const { return Find<ComposeTextBox>("MessageBody"); }
    std::vector<DraftHeader> LocalCopies() const { return LocalDrafts(*inbox->Store()).Headers(); }
    // A new message typed into the composer.
    std::shared_ptr<LetterDraft> Type(const char* subject, const char* body) {
        inbox->Composer().Edit(nullptr, "Nouveau message");
        QCoreApplication::processEvents();
        QTest::keyClicks(Find<QLineEdit>("MessageSubject"), subject);
        QTest::keyClicks(Body(), body);
        return inbox->Composer().CurrentDraft();
    }
    // The run that saves the draft has ended with its text on the server.
    bool OnServer(const std::shared_ptr<LetterDraft>& draft) const {
        return WaitUntil([&] {
            return !draft->Uploading && draft->Saving->Finished() && draft->Status == "Brouillon enregistré";
        }, 60'000);
    }
};

// Typing, the pause, and the draft's one server copy: \Draft \Seen, with its formatting snapshot; the
// local copy goes once the server has the text, and the draft leaves the pending drafts. Saves that
// come while an upload runs make the same run upload again, replacing its copy; closing the window
// waits for that run.
TEST(DraftServer, EverySaveLeavesOneSeenDraftCopyWithTheNewestText) {
    Window w;
    Inbox& inbox = *w.inbox;
    const auto draft = w.Type("Devis", "Bonjour");
    ASSERT_TRUE(w.OnServer(draft));
    EXPECT_TRUE(inbox.Composer().pendingDrafts.empty());
    EXPECT_TRUE(w.LocalCopies().empty()) << "the server holds it: no local copy stays";
    EXPECT_EQ(w.Find<QLabel>("DraftStatus")->text(), "Brouillon enregistré");
    ASSERT_TRUE(draft->RemoteKey);
    auto copies = ServerDrafts();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(copies[0].Draft && copies[0].Seen);
    EXPECT_EQ(MessageKey::UidOf(*draft->RemoteKey), copies[0].Uid);
    EXPECT_NE(copies[0].Text.find("Bonjour"), std::string::npos);
    EXPECT_NE(copies[0].Text.find("Subject: Devis"), std::string::npos);
    // The cached Drafts list shows the copy under its key.
    const auto rows = inbox.Store()->Search(0, "", ListCursor::First(), FolderSlot::Drafts, ListTab::All, "", false, 0);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows[0].Real);
    EXPECT_EQ(rows[0].Real->Key, *draft->RemoteKey);

    // Bold text reaches the server with its snapshot.
    w.Body()->selectAll();
    QTest::keyClick(w.Body(), Qt::Key_B, Qt::ControlModifier);
    QTest::keyClick(w.Body(), Qt::Key_End, Qt::ControlModifier);
    // Two quick saves: the second comes while the first upload runs.
    QTest::keyClicks(w.Body(), " Un");
    inbox.Composer().SaveDraft();
    ASSERT_TRUE(draft->Uploading);
    QTest::keyClicks(w.Body(), " deux");
    inbox.Composer().SaveDraft();
    ASSERT_TRUE(w.OnServer(draft));
    copies = ServerDrafts();
    ASSERT_EQ(copies.size(), 1u) << "one copy however many saves";
    EXPECT_NE(copies[0].Text.find("Bonjour Un deux"), std::string::npos) << copies[0].Text;
    EXPECT_NE(copies[0].Text.find("<!--tarnwick-format:"), std::string::npos);
    EXPECT_TRUE(copies[0].Draft && copies[0].Seen);

    // Closing while an upload runs waits for it.
    QTest::keyClicks(w.Body(), " trois");
    inbox.Composer().ProtectDrafts(&inbox);
    inbox.Composer().SaveDraft();
    ASSERT_TRUE(draft->Uploading);
    EXPECT_FALSE(inbox.close());
    ASSERT_TRUE(WaitUntil([&] { return !inbox.isVisible(); }, 60'000));
    EXPECT_FALSE(draft->Uploading);
    copies = ServerDrafts();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(copies[0].Text.find("deux trois"), std::string::npos);
}

// A window killed (SIGKILL: a real child process, tests/support's TestChild) at each step of an upload
// after its marker was written: before the server stored the copy (the APPEND of the first upload or a
// line of its message, the same for the upload replacing that copy), and once it stored the replacing
// copy (its STORE on the old one). At the next start the draft comes back with its marker; its next
// save finds the copy by Message-ID and digest or, with none there, uploads the draft again. The
// server ends with one copy, of the newest text, and nothing pending.
TEST(DraftServer, AWindowKilledDuringAnUploadLeavesOneCopyOfTheNewestTextAtTheNextStart) {
    const struct {
        const char* name;
        int append;        // the upload (its APPEND's number) at which the kill comes
        const char* line;  // the client line the kill comes at
        const char* saved;
        bool stored;       // the server stored the killed upload
    } steps[] = {
        {"the first upload's APPEND", 1, " APPEND ", "Premier jet", false},
        {"a line of the first upload's message", 1, "Premier jet", "Premier jet", false},
        {"the APPEND replacing the first copy", 2, " APPEND ", "Premier jet revu", false},
        {"a line of the replacing message", 2, "Premier jet revu", "Premier jet revu", false},
        {"the STORE on the replaced copy", 2, " UID STORE ", "Premier jet revu", true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        std::atomic<pid_t> child{0};
        std::atomic<int> appends{0};
        std::atomic<bool> killed{false};
        testing::FaultProxy proxy(Peers().certificate, Peers().dovecot.ImapPort(), [&](const std::string& line) {
            if (line.find(" APPEND ") != std::string::npos) ++appends;
            if (killed || child == 0 || appends != step.append || line.find(step.line) == std::string::npos)
                return false;
            killed = true;
            ::kill(child, SIGKILL);
            return true;
        });
        Profile account = Peers().Account();
        account.Incoming.Port = proxy.Port();
        Window w(account);
        ASSERT_EQ(w.RunChild(Peers(), "DraftServerChild.WritesOnUntilKilled", {}, child), 128 + SIGKILL)
            << "the child was to be killed at the step";

        w.Open();
        Inbox& inbox = *w.inbox;
        ASSERT_EQ(inbox.Composer().pendingDrafts.size(), 1u);
        const auto [number, back] = *inbox.Composer().pendingDrafts.begin();
        ASSERT_TRUE(back->Upload) << "the marker came back";
        std::size_t marked = 0;
        for (const ServerCopy& copy : ServerDrafts()) marked += copy.Text.find(back->Upload->MessageId) != std::string::npos;
        EXPECT_EQ(marked, step.stored ? 1u : 0u);

        inbox.Composer().Saving().Reopen(number);
        ASSERT_TRUE(WaitUntil([&] { return inbox.Page() == kCompose && !back->HeaderOnly; }));
        EXPECT_EQ(back->Body, step.saved);
        QTest::keyClick(w.Body(), Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(w.Body(), " fin");
        inbox.Composer().SaveDraft();
        ASSERT_TRUE(w.OnServer(back)) << back->Status;
        const auto copies = ServerDrafts();
        ASSERT_EQ(copies.size(), 1u) << "one copy, uploaded once";
        EXPECT_NE(copies[0].Text.find(std::string(step.saved) + " fin"), std::string::npos) << copies[0].Text;
        ASSERT_TRUE(back->RemoteKey);
        EXPECT_EQ(MessageKey::UidOf(*back->RemoteKey), copies[0].Uid);
        EXPECT_FALSE(back->Upload);
        EXPECT_TRUE(w.LocalCopies().empty());
        EXPECT_FALSE(w.NoticeTexts().contains(
            "Enregistrement IMAP non confirmé. Copie locale conservée pour éviter un doublon."));
    }
}

// The kill test's child: the window on its parent's profile writes a draft, waits until the server
// holds it, then writes on and saves again; the parent's proxy kills it at the step under test.
TEST(DraftServerChild, WritesOnUntilKilled) {
    if (!testing::ChildRole()) GTEST_SKIP() << "a child's part, started by the kill test";
    TlsTrust::TrustForTests(testing::ChildValue("CA"));
    Window w{fs::path(testing::ChildValue("PROFILE"))};
    const auto draft = w.Type("Rapport", "Premier jet");
    ASSERT_TRUE(w.OnServer(draft));
    QTest::keyClicks(w.Body(), " revu");
    w.inbox->Composer().SaveDraft();
    ASSERT_TRUE(w.OnServer(draft));
    // Still alive here: the parent sees a plain exit and fails.
}

// Drafts deleted and created again on the server: the draft's copy no longer matches. Its next save
// gives the conflict notice and uploads nothing, and later edits stay on this device. Removing it from
// the server is refused under the new UIDVALIDITY, so the message that now has the old UID survives.
TEST(DraftServer, ARecreatedDraftsFolderStopsUploadsAndIsNeverExpungedByAnOldKey) {
    Window w;
    Inbox& inbox = *w.inbox;
    const auto draft = w.Type("Plan", "Version 1");
    ASSERT_TRUE(w.OnServer(draft));
    const std::string oldKey = *draft->RemoteKey;
    auto& dovecot = Peers().dovecot;
    ASSERT_EQ(dovecot.Doveadm({"mailbox", "delete", "-u", kUser, "Drafts"}), 0);
    ASSERT_EQ(dovecot.Doveadm({"mailbox", "create", "-u", kUser, "Drafts"}), 0);
    // The new folder's messages take the UIDs again: one of them now has the draft's old UID.
    const std::uint32_t oldUid = MessageKey::UidOf(oldKey);
    for (std::uint32_t uid = 1; uid <= oldUid; ++uid)
        dovecot.Deliver(kUser, "Drafts", "From: dora@example.test\r\nSubject: Autre\r\nMessage-ID: <other" +
                                             std::to_string(uid) + "@example.test>\r\n\r\nAutre\r\n");
    ASSERT_EQ(ServerDrafts().back().Uid, oldUid);

    QTest::keyClicks(w.Body(), " puis 2");
    inbox.Composer().SaveDraft();
    ASSERT_TRUE(WaitUntil([&] { return !draft->Uploading && draft->Saving->Finished(); }, 60'000));
    EXPECT_TRUE(draft->Conflict);
    EXPECT_TRUE(w.NoticeTexts().contains(
        "Brouillon modifié ou supprimé sur le serveur. Vos modifications restent sur cet appareil."));
    EXPECT_EQ(draft->Status, "Brouillon enregistré sur cet appareil");
    EXPECT_EQ(ServerDrafts().size(), oldUid);
    QTest::keyClicks(w.Body(), " et 3");
    inbox.Composer().SaveDraft();
    ASSERT_TRUE(WaitUntil([&] { return draft->Saving->Finished() && draft->LocalSave->Finished(); }));
    EXPECT_FALSE(draft->Uploading) << "a conflicting draft lives on this device";
    EXPECT_EQ(LocalDrafts(*inbox.Store()).Read(draft->Id, 0).Body, "Version 1 puis 2 et 3");

    // Removing the server copy: refused, the draft stays pending and the other message is untouched.
    draft->Conflict = false;
    const int number = inbox.Composer().CurrentDraftNumber();
    inbox.Composer().Saving().Discard(false);
    EXPECT_NE(inbox.Page(), kCompose) << "the composer closes at once";
    ASSERT_TRUE(WaitUntil([&] { return !inbox.Composer().Saving().SendOrDiscard(); }, 60'000));
    EXPECT_TRUE(w.NoticeTexts().contains("Suppression non confirmée. Le brouillon reste disponible."));
    ASSERT_TRUE(inbox.Composer().pendingDrafts.contains(number));
    EXPECT_FALSE(draft->Busy);
    // What the side bar counts as kept on this device: its local-drafts entry, hidden at none.
    const auto counted = [&]() -> std::size_t {
        auto* local = inbox.Layout().Part<QAbstractButton>("LocalDrafts");
        if (!local || local->isHidden()) return 0;
        return local->accessibleName().section(" · ", 1).toULongLong();
    };
    EXPECT_EQ(counted(), inbox.Composer().pendingDrafts.size());
    auto copies = ServerDrafts();
    ASSERT_EQ(copies.size(), oldUid);
    EXPECT_EQ(copies.back().Uid, oldUid);
    EXPECT_NE(copies.back().Text.find("<other" + std::to_string(oldUid) + "@example.test>"), std::string::npos);

    // A conflicting draft's trash button asks first and then drops only the copy on this device.
    draft->Conflict = true;
    inbox.Composer().Saving().Reopen(number);
    ASSERT_TRUE(WaitUntil([&] { return inbox.Page() == kCompose && inbox.Composer().CurrentDraft() == draft; }));
    w.Find<QAbstractButton>("DeleteDraft")->click();
    ASSERT_TRUE(WaitUntil([&] { return w.Find<QAbstractButton>("ConfirmLocalDiscard") != nullptr; }));
    EXPECT_TRUE(inbox.Composer().pendingDrafts.contains(number)) << "nothing goes before the answer";
    w.Find<QAbstractButton>("ConfirmLocalDiscard")->click();
    ASSERT_TRUE(WaitUntil([&] { return !inbox.Composer().pendingDrafts.contains(number) && !inbox.Composer().Saving().SendOrDiscard(); }));
    EXPECT_TRUE(w.LocalCopies().empty());
    EXPECT_EQ(ServerDrafts().size(), oldUid) << "the server is left alone";
    // The side bar's count of the drafts on this device follows at once.
    EXPECT_EQ(counted(), inbox.Composer().pendingDrafts.size());
}

// A draft stored by another device, with a file, a photo in its text and bold words: Resume opens it in
// the composer with all of them; discarding it then removes the server copy (UID EXPUNGE of that one
// UID: another message marked deleted stays) and leaves nothing on this device.
TEST(DraftServer, AServerDraftReopensWithItsFilesPhotosAndFormattingAndDiscardRemovesBoth) {
    Window w;
    Inbox& inbox = *w.inbox;
    MailTransport transport = Peers().Transport();
    const QString text = QStringLiteral("Photo : \uE001\nTexte gras");
    F styles;
    styles.Replace(u"", std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), text.size()));
    styles.Apply(text.size(), 10, 15, F::Bold, true);
    const Bytes photo = {0x89, 'P', 'N', 'G', 1, 2, 3};
    const auto message =
        transport.Compose("lea@exemple.ch", "max@exemple.ch", "", "Sortie", text.toStdString(),
                          {Upload{"plan.pdf", Bytes{'%', 'P', 'D', 'F'}}}, "<parent@example.test>", true, std::nullopt,
                          styles.Styles(), std::vector<InlinePhoto>{{u'\uE001', Upload{"lac.png", photo}, 320}});
    const MailFolder drafts{.Account = 0, .Path = "Drafts", .View = FolderSlot::Drafts};
    const std::string key = transport.SaveDraft(message.get(), drafts, {}, std::nullopt, {});
    Peers().dovecot.Deliver(kUser, "Drafts", "From: dora@example.test\r\nSubject: Vieux\r\n\r\nVieux\r\n");
    Peers().dovecot.Doveadm({"flags", "add", "-u", kUser, "\\Deleted", "mailbox", "Drafts", "SUBJECT", "Vieux"});
    ASSERT_EQ(ServerDrafts(true).size(), 1u);

    Header row;
    row.Account = 0;
    row.Folder = FolderSlot::Drafts;
    row.Subject = "Sortie";
    row.Real = MessageInfo{.Key = key};
    inbox.Composer().Saving().Resume(row);
    ASSERT_TRUE(WaitUntil([&] { return inbox.Page() == kCompose && inbox.Composer().CurrentDraft()->OpenedKey == key; }, 60'000));
    const auto draft = inbox.Composer().CurrentDraft();
    EXPECT_EQ(draft->Subject, "Sortie");
    EXPECT_EQ(draft->To, "lea@exemple.ch");
    EXPECT_EQ(draft->Cc, "max@exemple.ch");
    EXPECT_TRUE(draft->Copies);
    EXPECT_EQ(draft->Parent, "<parent@example.test>");
    EXPECT_TRUE(draft->IsReply);
    EXPECT_EQ(draft->Body, text);
    ASSERT_EQ(draft->Files.size(), 1u);
    EXPECT_EQ(draft->Files[0], (Upload{"plan.pdf", Bytes{'%', 'P', 'D', 'F'}}));
    ASSERT_EQ(draft->Photos.size(), 1u);
    EXPECT_EQ(draft->Photos.at(u'\uE001').File.Data, photo);
    EXPECT_EQ(draft->Photos.at(u'\uE001').Width, 320);
    EXPECT_EQ(draft->Styles.Styles(), styles.Styles()) << "the formatting came back";
    EXPECT_TRUE(inbox.Composer().pendingDrafts.empty()) << "nothing is kept before the first edit";
    EXPECT_EQ(w.Find<QLabel>("DraftStatus")->text(), "");

    // Reopening it again while it is pending opens the pending copy.
    QTest::keyClicks(w.Find<QLineEdit>("MessageSubject"), " !");
    inbox.Composer().SaveDraft();
    ASSERT_TRUE(w.OnServer(draft));
    EXPECT_EQ(ServerDrafts().size(), 1u) << "the first save replaced the copy it came from";

    w.Find<QAbstractButton>("DeleteDraft")->click();
    ASSERT_TRUE(WaitUntil([&] { return inbox.Page() != kCompose; }));
    ASSERT_TRUE(WaitUntil([&] { return !inbox.Composer().Saving().SendOrDiscard(); }, 60'000));
    EXPECT_TRUE(inbox.Composer().pendingDrafts.empty());
    EXPECT_TRUE(w.LocalCopies().empty());
    EXPECT_FALSE(draft->RemoteKey);
    EXPECT_TRUE(ServerDrafts().empty());
    EXPECT_EQ(ServerDrafts(true).size(), 1u) << "only the draft's own UID was expunged";
    EXPECT_TRUE(inbox.Store()->Search(0, "", ListCursor::First(), FolderSlot::Drafts, ListTab::All, "", false, 0).empty());
}

// Deleting the message of the draft open in the composer from the list (a row of the copy a later save
// replaced): the composer closes, the change goes to the server with the copy the draft has now, and
// the local copy goes once it is confirmed.
TEST(DraftServer, DeletingTheOpenDraftsServerCopyClosesTheComposerAndDropsTheLocalCopy) {
    Window w;
    Inbox& inbox = *w.inbox;
    const auto draft = w.Type("Brouillon", "Premier");
    ASSERT_TRUE(w.OnServer(draft));
    const auto rows = inbox.Store()->Search(0, "", ListCursor::First(), FolderSlot::Drafts, ListTab::All, "", false, 0);
    ASSERT_EQ(rows.size(), 1u);
    // A later save replaced the copy the list still shows; the change moves the newer one.
    QTest::keyClicks(w.Body(), " suite");
    inbox.Composer().SaveDraft();
    ASSERT_TRUE(w.OnServer(draft));
    ASSERT_NE(*draft->RemoteKey, rows[0].Real->Key);
    QTest::keyClicks(w.Body(), " et fin");
    ASSERT_TRUE(WaitUntil([&] { return !inbox.Composer().pendingDrafts.empty(); }));
    Header trashed = rows[0];
    trashed.Folder = FolderSlot::Trash;
    inbox.Changes().ApplyMailChanges({{rows[0], trashed}});
    EXPECT_NE(inbox.Page(), kCompose) << "the composer closes at once";
    EXPECT_TRUE(draft->Busy);
    ASSERT_TRUE(WaitUntil([&] { return inbox.NoticesFeature().NoticeModel().PendingTrashUndo != nullptr; }));
    inbox.DismissNotice(inbox.NoticesFeature().NoticeModel().PendingTrashUndo);
    ASSERT_TRUE(WaitUntil([&] { return !draft->Busy && inbox.Changes().ChangingKeys().empty(); }, 60'000));
    EXPECT_TRUE(inbox.Composer().pendingDrafts.empty());
    EXPECT_TRUE(w.LocalCopies().empty());
    EXPECT_TRUE(ServerDrafts().empty());
    std::string trash;
    Peers().dovecot.Doveadm({"search", "-u", kUser, "mailbox", "Trash", "ALL"}, &trash);
    EXPECT_FALSE(trash.empty());
}

}  // namespace
}  // namespace tarnwick
