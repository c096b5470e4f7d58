// The folder operations and the emptying of trash and junk, from the window's dialogs to the server:
// every outcome is read back from Dovecot with doveadm.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTimer>

#include "sidebar/tests/FolderWindow.h"
#include "support/PlainImap.h"

namespace tarnwick {
namespace {

using namespace testing_folders;

// Opens the operation's dialog for the folder, fills the name box (when there is one) and confirms.
void Operate(Window& w, const std::string& path, int code, const QString& name = {}, const QString& target = {}) {
    // An ASSERT failure returns from this helper only and the calling test goes on, so the path is
    // printed to show which step went wrong.
    const std::optional<MailFolder> folder = w.Folder(0, path);
    ASSERT_TRUE(folder) << path;
    w.inbox->FolderActions().FolderPrompt(*folder, code);
    QDialog* dialog = w.Dialog();
    ASSERT_NE(dialog, nullptr);
    if (auto* box = dialog->findChild<QLineEdit*>("FolderNameBox")) box->setText(name);
    // A target that is not offered makes findText return -1, which clears the selection. Dialogs
    // without a name box or target list skip these steps, so one helper serves every operation.
    if (auto* list = dialog->findChild<QComboBox*>("FolderTargets")) list->setCurrentIndex(list->findText(target));
    w.Confirm();
    ASSERT_TRUE(w.Idle());
}

TEST(FolderActions, CreateRenameMoveDeleteAndRestoreOnTheServer) {
    const std::string user = "ops@example.test";
    Create(user, "Archive");
    Window w({user});
    ASSERT_TRUE(w.Started());
    ASSERT_TRUE(w.Idle());

    // Code 6 creates at the top level even though INBOX is passed, while code 0 creates below the
    // folder it is given, as the paths read back show.
    Operate(w, "INBOX", 6, "Clients");
    ASSERT_TRUE(Has(ServerFolders(user), "Clients"));
    Operate(w, "Clients", 0, "Zurich");
    Operate(w, "Clients", 0, "Berne");
    EXPECT_TRUE(Has(ServerFolders(user), "Clients/Zurich"));
    // Checks the window's own folder list, not the server's: the new folder must be known here
    // before later steps can look it up.
    ASSERT_TRUE(w.Folder(0, "Clients/Berne"));

    // The rename box: the current name and blanks keep the button off.
    w.inbox->FolderActions().FolderPrompt(*w.Folder(0, "Clients/Zurich"), 2);
    QDialog* dialog = w.Dialog();
    ASSERT_NE(dialog, nullptr);
    w.Shot("rename-dialog", dialog);
    // The dialog has its own edge and shades the window under it while it is open.
    QWidget* top = w.inbox->window();
    auto* backdrop = top->findChild<QWidget*>("DialogBackdrop");
    ASSERT_NE(backdrop, nullptr);
    EXPECT_TRUE(backdrop->isVisible());
    EXPECT_EQ(backdrop->geometry(), top->rect());
    // Narrowed while the dialog is open and then widened again, so the rest of the test works at
    // the first size.
    top->resize(top->width() - 100, top->height());
    EXPECT_EQ(backdrop->geometry(), top->rect()) << "it follows the window";
    top->resize(top->width() + 100, top->height());
    QImage face(dialog->size(), QImage::Format_ARGB32_Premultiplied);
    dialog->render(&face);
    // Column 0 is the edge and column 3 lies inside it. Both are sampled at half height, away from
    // the corners.
    EXPECT_EQ(face.pixelColor(0, dialog->height() / 2), w.inbox->Paint("Line"));
    EXPECT_EQ(face.pixelColor(3, dialog->height() / 2), w.inbox->Paint("Paper"));
    auto* box = dialog->findChild<QLineEdit*>("FolderNameBox");
    auto* ok = dialog->findChild<QAbstractButton*>("DialogConfirm");
    EXPECT_EQ(box->text(), "Zurich");
    EXPECT_FALSE(ok->isEnabled());
    box->setText("   ");
    EXPECT_FALSE(ok->isEnabled());
    // Blanks around the name do not count: trimmed, this is the current name again, so there is
    // nothing to rename.
    box->setText(" Zurich ");
    EXPECT_FALSE(ok->isEnabled());
    QTest::mouseClick(dialog->findChild<QAbstractButton*>("DialogCancel"), Qt::LeftButton);
    ASSERT_TRUE(w.Idle());
    // Polled because the backdrop may leave the window only in a later turn of the event loop.
    EXPECT_TRUE(WaitUntil([&] { return top->findChild<QWidget*>("DialogBackdrop") == nullptr; })) << "the shade goes with it";

    // A sibling's name and the delimiter are refused, after a mail check.
    for (const QString& bad : {QStringLiteral("Berne"), QStringLiteral("a/b")}) {
        // Both names get past the button, which holds back only blanks and the current name, so
        // the refusal comes after confirming. Berne already exists under Clients, and a/b contains
        // the server's delimiter.
        Operate(w, "Clients/Zurich", 2, bad);
        EXPECT_TRUE(w.Notice("Nom invalide ou déjà utilisé dans ce dossier.")) << bad.toStdString();
        EXPECT_TRUE(Has(ServerFolders(user), "Clients/Zurich"));
    }
    Operate(w, "Clients/Zurich", 2, "Genève");
    EXPECT_TRUE(Has(ServerFolders(user), "Clients/Genève"));

    // Move to the top level, then below another folder.
    Operate(w, "Clients/Genève", 7, {}, "Racine du compte");
    EXPECT_TRUE(w.Notice("Déplacement terminé"));
    EXPECT_TRUE(Has(ServerFolders(user), "Genève"));
    ASSERT_TRUE(w.Folder(0, "Genève"));
    // Genève is at the top level now, so the target with the empty path, which stands for that
    // level, must not be offered.
    const auto targets = w.inbox->FolderActions().MoveTargets(*w.Folder(0, "Genève"));
    EXPECT_TRUE(std::none_of(targets.begin(), targets.end(), [](const MailFolder& f) { return f.Path.empty(); }));
    Operate(w, "Genève", 7, {}, "Clients/Berne");
    EXPECT_TRUE(Has(ServerFolders(user), "Clients/Berne/Genève"));

    // Into the trash, then back to the top level.
    Operate(w, "Clients", 3);
    // The whole subtree goes along: Clients still holds Berne/Genève, and the last check finds it
    // at its old path after the restore.
    EXPECT_TRUE(Has(ServerFolders(user), "Trash/Clients"));
    EXPECT_FALSE(Has(ServerFolders(user), "Clients"));
    ASSERT_TRUE(w.Folder(0, "Trash/Clients"));
    Operate(w, "Trash/Clients", 4);
    EXPECT_TRUE(Has(ServerFolders(user), "Clients"));
    EXPECT_TRUE(Has(ServerFolders(user), "Clients/Berne/Genève"));
}

TEST(FolderActions, MarkAllReadAndUnreadAreSeenOnTheServer) {
    const std::string user = "marks@example.test";
    Deliver(user, "INBOX", "lu", 3);
    Window w({user});
    ASSERT_TRUE(w.Started());
    ASSERT_TRUE(w.Idle());
    Operate(w, "INBOX", 1);
    EXPECT_TRUE(w.Notice("Relève terminée."));
    EXPECT_EQ(ServerCount(user, "INBOX", "unseen"), 0);
    // The folder list must follow as well as the server, or the side bar would go on showing the
    // old number.
    EXPECT_EQ(w.Folder(0, "INBOX")->Unread, 0);
    Operate(w, "INBOX", 9);
    EXPECT_EQ(ServerCount(user, "INBOX", "unseen"), 3);
    EXPECT_EQ(w.Folder(0, "INBOX")->Unread, 3);
}

TEST(FolderActions, EmptyingTrashDeletesWhatWasConfirmedOnly) {
    // Each round has its own user, because the late one leaves a message in the trash that would
    // spoil the other's counts.
    for (const bool late : {false, true}) {
        const std::string user = late ? "late@example.test" : "empty@example.test";
        Deliver(user, "Trash", "jeter", 2);
        Window w({user});
        ASSERT_TRUE(w.Started());
        ASSERT_TRUE(w.Idle());
        if (late)
            w.inbox->FolderActions().beforeEmptying = [user](const MailFolder&) { Deliver(user, "Trash", "arrive"); };
        w.inbox->FolderActions().FolderPrompt(*w.Folder(0, "Trash"), 10);
        w.inbox->FolderActions().FolderPrompt(*w.Folder(0, "Trash"), 10);  // chosen twice: one prompt
        QDialog* dialog = w.Dialog();
        ASSERT_NE(dialog, nullptr);
        // Gives a second prompt, had one been queued, the chance to appear before the dialogs are
        // counted.
        QCoreApplication::processEvents();
        EXPECT_EQ(w.inbox->findChildren<QDialog*>("FolderDialog").size(), 1);
        EXPECT_EQ(dialog->findChild<QLabel*>("TrashSummary")->text(), "2 messages");
        w.Shot("trash-dialog", dialog);
        w.Confirm();
        ASSERT_TRUE(w.Idle());
        // In the late round a third message arrives after two were confirmed. Only those two are
        // deleted, one stays, and the notice therefore must not claim that the trash is empty.
        EXPECT_TRUE(w.Notice(late ? "Messages sélectionnés supprimés." : "Corbeille vidée")) << user;
        EXPECT_EQ(ServerCount(user, "Trash"), late ? 1 : 0);
    }
}

TEST(FolderActions, EmptyingJunkMovesItIntoTheTrash) {
    const std::string user = "junk@example.test";
    Deliver(user, "Junk", "pub", 2);
    Window w({user});
    ASSERT_TRUE(w.Started());
    ASSERT_TRUE(w.Idle());
    Operate(w, "Junk", 5);
    EXPECT_TRUE(w.Notice("Pourriels déplacés vers la corbeille."));
    EXPECT_EQ(ServerCount(user, "Junk"), 0);
    // The two messages must turn up in the trash; an empty junk folder alone would also fit their
    // having been deleted for good.
    EXPECT_EQ(ServerCount(user, "Trash"), 2);
}

// An emptying the server plainly did not do says why (it lacks UIDPLUS to expunge only the confirmed
// messages, it refused a command), not that the outcome is unknown, and the folder stays whole.
TEST(FolderActions, EmptyingTheServerDidNotDoSaysWhy) {
    struct Case {
        const char* name;
        FolderSlot slot;
        bool uidplus;
        std::map<std::string, std::string> refusals;
        const char* sentence;
    };
    // Each refusal maps a command to the answer the server gives it. The trash case needs none,
    // since the missing capability alone stops the emptying; the junk cases fail at the copy,
    // before anything may be removed.
    const std::vector<Case> cases = {
        {"trash without UIDPLUS", FolderSlot::Trash, false, {},
         "Le serveur ne propose pas une fonction nécessaire pour vider la corbeille."},
        {"copy answered BAD", FolderSlot::Junk, true, {{"UID COPY", "BAD Invalid arguments"}},
         "Le serveur a refusé la commande."},
        {"copy answered NO", FolderSlot::Junk, true, {{"UID COPY", "NO Over quota"}},
         "Le serveur a refusé l’opération. Sa réponse figure dans le journal de diagnostic."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::PlainImap::Options options;
        options.Uidplus = c.uidplus;
        options.Refusals = c.refusals;
        // Declared before the window so that it outlives it: locals are destroyed in reverse
        // order, and the window may hold connections until its end.
        testing::PlainImap server(Peers::Get().authority.Issue("plain", {"DNS:localhost"}), options);
        const std::string path = c.slot == FolderSlot::Trash ? "INBOX.Trash" : "INBOX.Junk";
        for (int i = 0; i < 2; ++i) server.Add(path, Message("jeter", i));
        Window w({testing::LoopbackAccount("plain@example.test", server.Port(), "plain")}, {});
        ASSERT_TRUE(w.Started());
        ASSERT_TRUE(w.Idle());
        const std::optional<MailFolder> folder = w.Folder(0, path);
        ASSERT_TRUE(folder);
        // The slot must be recognised from the folder's path, because the operation chosen below
        // depends on it.
        ASSERT_EQ(folder->View, c.slot);
        w.inbox->FolderActions().FolderPrompt(*folder, c.slot == FolderSlot::Trash ? 10 : 5);
        w.Confirm();
        ASSERT_TRUE(w.Idle());
        EXPECT_TRUE(w.Notice(c.sentence)) << ::testing::PrintToString(w.Notices());
        for (const char* unknown : {"Suppression non confirmée. Vérifiez la corbeille.",
                                    "Déplacement non confirmé. Vérifiez les pourriels et la corbeille."})
            EXPECT_FALSE(Has(w.Notices(), unknown));
        // A message flagged \Deleted but not expunged does not count as kept, so an emptying that
        // stopped halfway would show here.
        std::size_t kept = 0;
        for (const auto& m : server.Messages(path)) kept += m.Flags.contains("\\Deleted") ? 0 : 1;
        EXPECT_EQ(kept, 2u);
        // In the trash case this is the emptied folder itself, still with its 2 messages; in the
        // junk cases the refused copy must have put nothing there.
        EXPECT_TRUE(server.Messages("INBOX.Trash").size() == (c.slot == FolderSlot::Trash ? 2u : 0u));
    }
}

TEST(FolderActions, UnifiedEmptyingRunsAccountAfterAccount) {
    Deliver("one@example.test", "Trash", "un", 2);
    Deliver("two@example.test", "Trash", "deux", 1);
    Window w({"one@example.test", "two@example.test"});
    ASSERT_TRUE(w.Started());
    ASSERT_TRUE(w.Idle());
    std::vector<MailFolder> trash;
    for (const MailFolder& f : w.inbox->FolderTree().FolderList())
        if (f.View == FolderSlot::Trash) trash.push_back(f);
    ASSERT_EQ(trash.size(), 2u);
    // The unified box lists the system folders only, the trash of both accounts under one button.
    EXPECT_TRUE(w.inbox->FolderTree().FolderRows().contains(FolderSlot::Junk));
    EXPECT_TRUE(std::none_of(w.inbox->FolderTree().FolderRows().begin(), w.inbox->FolderTree().FolderRows().end(),
                             [](const auto& row) { return row.first >= FolderSlot::User; }));
    EXPECT_EQ(w.Part<QLabel>("Badge5")->text(), "3");  // the unread of both trash folders
    std::set<std::string> captions;
    std::set<QString> trashBadges;
    // The progress captions and the busy badge last only while the emptying runs and are gone by
    // the time the window is idle, so a timer collects them on the way.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (const std::string& text : w.Notices()) captions.insert(text.substr(0, text.find(" · ", 6)));
        trashBadges.insert(w.Part<QLabel>("Badge5")->text());
    });
    watch.start(1);
    w.inbox->FolderActions().EmptyUnifiedTrash(trash);
    QDialog* dialog = w.Dialog();
    ASSERT_NE(dialog, nullptr);
    w.Shot("unified-dialog", dialog);
    w.Confirm();
    ASSERT_TRUE(w.Idle());
    EXPECT_TRUE(w.Notice("Corbeille vidée"));
    // Stopped before the sets are read, so the samples end with the emptying.
    watch.stop();
    EXPECT_TRUE(captions.contains("1/2 · one@example.test")) << ::testing::PrintToString(captions);
    EXPECT_TRUE(captions.contains("2/2 · two@example.test")) << ::testing::PrintToString(captions);
    EXPECT_TRUE(trashBadges.contains("…"));  // while a trash of the box is being emptied
    EXPECT_EQ(ServerCount("one@example.test", "Trash"), 0);
    EXPECT_EQ(ServerCount("two@example.test", "Trash"), 0);
}

}  // namespace
}  // namespace tarnwick
