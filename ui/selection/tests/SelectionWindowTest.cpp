// The reader's keys, the marks, the drags and the row menus on the real window, offscreen, against
// Dovecot: Delete asks, trashes behind one undo window that a second Delete joins and Ctrl+Z takes back
// before anything reaches the server; Ctrl+A, Control and Shift clicks mark; a drag moves messages to a
// folder and a folder under another on the server; each kind of row gets the menu it should.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <algorithm>
#include <map>
#include <sstream>
#include <tuple>

#include "shell/ListView.h"
#include "selection/InboxMessageMenu.h"
#include "selection/InboxReaderKeys.h"
#include "selection/InboxSelection.h"
#include "layout/Skeleton.h"
#include "mail/MailTransport.h"
#include "setup/InboxChanges.h"
#include "shell/PageRouter.h"
#include "shell/tests/DovecotPeers.h"
#include "shell/tests/LiveWindow.h"
#include "support/KeyringPeer.h"
#include "shell/InboxNotices.h"
#include "setup/InboxSetup.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

// The users keep the tests' mail apart: the ReaderKeys tests share keys@, the two drag tests share
// drag@, and marks@ and menu@ serve one test each. Tests that share a user deliver different
// subjects, because rows and server messages are looked up by subject.
const std::vector<testing::DovecotPeer::User> kUsers = {{"keys@example.test", "secret"}, {"marks@example.test", "secret"},
                                                        {"drag@example.test", "secret"}, {"other@example.test", "secret"},
                                                        {"menu@example.test", "secret"}};
using Peers = testing::DovecotPeers<kUsers>;

testing::DovecotPeer& Server() { return Peers::Get().dovecot; }

Profile Account(const std::string& user) {
    return testing::LoopbackAccount(user, Server().ImapsPort(), user.substr(0, user.find('@')));
}

void Deliver(const std::string& user, const std::string& subject, const std::string& folder = "INBOX") {
    Server().Deliver(user, folder,
                     "From: Dana <dana@example.test>\r\nTo: " + user + "\r\nSubject: " + subject +
                         "\r\nDate: Thu, 31 Dec 2026 09:00:00 +0100\r\nMessage-ID: <" + subject + "." + user +
                         ">\r\n\r\nHello.\r\n");
}

// Asks the server itself, not the window, so it shows what really arrived there. The subject
// search matches parts of a subject: "menu-junk" would also find "menu-junk-button", so a test
// using both has to move the shorter one first.
bool OnServer(const std::string& user, const std::string& folder, const std::string& subject) {
    std::string out;
    Server().Doveadm({"search", "-u", user, "mailbox", folder, "subject", subject}, &out);
    return !out.empty();
}

std::vector<std::string> ServerFolders(const std::string& user) { return Server().Mailboxes(user); }

// A window on the users' accounts (read marks off, so no automatic change runs beside the test's), with
// a count of the transports the change commits make.
struct Fixture {
    testing::LiveWindow w;
    Inbox* inbox = nullptr;
    int transports = 0;

    // The order matters: the test authority is trusted and the accounts and preferences are stored
    // before the window is made, so the window finds them when it starts.
    explicit Fixture(const std::vector<std::string>& users, std::vector<std::pair<std::string, int>> preferences = {}) {
        // The accounts are this program's own Dovecot users, under its own authority.
        TlsTrust::TrustForTests(Peers::Get().authority.AuthorityPem());
        preferences.emplace_back("read_delay", -1);
        {
            // The block destroys this store before the window is built below, so the seeding is
            // finished by then.
            AccountCache store(w.Profile());
            const AccountSecret secret(nullptr, nullptr, "secret", "secret");
            for (const std::string& user : users) {
                store.Save(Account(user), nullptr);
                store.Save(Account(user), &secret);
            }
            for (const auto& [name, value] : preferences) store.SetPreference(name, value);
        }
        // The pool is reached through a static call and is not part of the fixture; clearing it
        // keeps connections of an earlier test's window out of this one.
        ConnectionPool::ClearAll();
        inbox = &w.Make();
        auto made = inbox->transportFactory;
        // The wrapper counts and then lets the factory found in the window make the transport, so
        // behaviour stays the same. It captures this, so a Fixture must stay where it was
        // constructed; the tests keep it as a local.
        inbox->transportFactory = [this, made](const Profile& p, const AccountSecret& s) {
            ++transports;
            return made(p, s);
        };
    }
    // The inbox is listed only after a successful start, and the result is true once its rows are
    // shown.
    bool Start() { return w.Start() && List(FolderSlot::Inbox); }
    bool List(FolderSlot slot, int scope = 0) {
        bool shown = false;
        // The callback is the sign that the listing is done; a wait that gives up first makes List
        // return false, which callers turn into a test failure.
        inbox->List().Navigate(slot, ListTab::All, scope, [&] { shown = true; });
        return WaitUntil([&] { return shown; });
    }
    QListView* Rows() const { return inbox->Layout().Part<QListView>("Rows"); }
    // Returns a copy of the first shown row with this subject, so it stays usable after the list
    // changes. An empty result is how the tests see that a message has left the list.
    std::optional<Header> Row(const std::string& subject) const {
        for (const Header& row : inbox->List().ShownRows())
            if (row.Subject == subject) return row;
        return std::nullopt;
    }
    // The position in the shown rows doubles as the model's row number in RowPoint, so both must
    // keep the same order. The result is -1 for a subject that is not shown.
    int Index(const std::string& subject) const {
        const std::vector<Header> rows = inbox->List().ShownRows();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].Subject == subject) return static_cast<int>(i);
        return -1;
    }
    // The centre of the row's text, away from its avatar, in the list's viewport.
    QPoint RowPoint(const std::string& subject) const {
        const QRect r = Rows()->visualRect(Rows()->model()->index(Index(subject), 0));
        // Two thirds across: a row starting at 0 and 300 wide is hit at x = 200. The subject must
        // be shown, since otherwise there is no rectangle to aim at.
        return QPoint(r.left() + r.width() * 2 / 3, r.center().y());
    }
    // True when no message is changing or moving, the mail lock is free and the list is not
    // loading. Tests combine it with a server check, because the server can have the result before
    // the window has finished its side of the work.
    bool Idle() const {
        return inbox->Changes().ChangingKeys().empty() && inbox->Changes().MovingKeys().empty() && inbox->mailLock.Available() == 1 &&
               !inbox->List().Loading();
    }
    bool Captioned(const std::string& caption) const {
        const auto captions = w.Captions();
        return std::find(captions.begin(), captions.end(), caption) != captions.end();
    }
};

void Mouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // `buttons` is what is held during the event: the left button for a press or a move, none for
    // a release. The event is sent directly, so it passes the application's event filters, where
    // the selection listens, and has been handled when this returns.
    QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton, buttons, modifiers);
    QApplication::sendEvent(target, &event);
}

// Press and release share one point, so this can never grow into a drag.
void Click(QWidget* target, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    Mouse(target, QEvent::MouseButtonPress, at, Qt::LeftButton, modifiers);
    Mouse(target, QEvent::MouseButtonRelease, at, Qt::NoButton, modifiers);
}

// Presses at `from` in source, moves past the drag distance, then to the centre of target, and releases.
void DragTo(QWidget* source, QPoint from, QWidget* target) {
    Mouse(source, QEvent::MouseButtonPress, from, Qt::LeftButton);
    // Eight units on both axes pass the message threshold of 6 and the folder threshold of 5, so
    // either kind of drag has begun before the pointer heads for its target.
    Mouse(source, QEvent::MouseMove, from + QPoint(8, 8), Qt::LeftButton);
    // The moves and the release still go to the source widget, as they do in Qt while a button is
    // held, so the target's centre is converted to the source's coordinates and may lie well
    // outside it.
    const QPoint to = source->mapFromGlobal(target->mapToGlobal(target->rect().center()));
    Mouse(source, QEvent::MouseMove, to, Qt::LeftButton);
    Mouse(source, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

// The same onto an entry of the folder tree.
void DragTo(QWidget* source, QPoint from, const FolderRowRef& target) {
    Mouse(source, QEvent::MouseButtonPress, from, Qt::LeftButton);
    Mouse(source, QEvent::MouseMove, from + QPoint(8, 8), Qt::LeftButton);
    // The entry is a rectangle inside its view and not a widget, so its centre is mapped through
    // the view.
    const QPoint to = source->mapFromGlobal(target.View->mapToGlobal(target.Rect().center()));
    Mouse(source, QEvent::MouseMove, to, Qt::LeftButton);
    Mouse(source, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

// Gives null both when no dialog is open and when it has no button of that name, so it can be
// polled while waiting for the dialog.
QAbstractButton* DialogButton(Inbox& inbox, const char* name) {
    return inbox.ReaderKeys().TrashDialog() ? inbox.ReaderKeys().TrashDialog()->findChild<QAbstractButton*>(name) : nullptr;
}

// Delete on the open message, answered with the dialog's confirm button.
bool DeleteConfirmed(Fixture& f) {
    QTest::keyClick(f.Rows(), Qt::Key_Delete);
    // False means that the dialog never came. After the click nothing more is waited for: callers
    // check at once that the row has left, while the server's part comes later.
    if (!WaitUntil([&] { return DialogButton(*f.inbox, "ConfirmReaderTrash") != nullptr; })) return false;
    DialogButton(*f.inbox, "ConfirmReaderTrash")->click();
    return true;
}

TEST(ReaderKeys, DeleteAsksThenOneUndoWindowTakesBothDeletionsBack) {
    const std::string user = "keys@example.test";
    for (const char* s : {"keys-a", "keys-b", "keys-c"}) Deliver(user, s);
    Fixture f({user});
    ASSERT_TRUE(f.Start());
    Inbox& inbox = *f.inbox;
    // Starting the window may have used transports, so the count restarts here and the zero
    // expected after the undo covers just the deletions.
    f.transports = 0;

    // A key typed into the search box stays there.
    QTest::keyClick(inbox.Layout().Part<QLineEdit>("Query"), Qt::Key_Delete);
    EXPECT_FALSE(inbox.ReaderKeys().TrashDialogOpen());

    // Escape answers "Annuler", which holds the focus, so Enter right after Delete trashes nothing.
    ASSERT_TRUE(inbox.List().ReaderMessage());
    // A copy, because the reader moves on to another message once this one is deleted.
    const Header first = *inbox.List().ReaderMessage();
    QTest::keyClick(f.Rows(), Qt::Key_Delete);
    ASSERT_TRUE(inbox.ReaderKeys().TrashDialogOpen());
    QAbstractButton* cancel = DialogButton(inbox, "CancelReaderTrash");
    EXPECT_EQ(inbox.ReaderKeys().TrashDialog()->focusWidget(), cancel);
    QTest::keyClick(cancel, Qt::Key_Return);
    EXPECT_FALSE(inbox.ReaderKeys().TrashNotice());
    // Return on the cancel button may already have closed the dialog, so Escape is sent only if it
    // is still there.
    if (inbox.ReaderKeys().TrashDialog()) QTest::keyClick(inbox.ReaderKeys().TrashDialog(), Qt::Key_Escape);
    ASSERT_TRUE(WaitUntil([&] { return !inbox.ReaderKeys().TrashDialogOpen(); }));
    EXPECT_TRUE(f.Row(first.Subject));
    EXPECT_FALSE(inbox.ReaderKeys().TrashNotice());

    // Confirmed: the row leaves and the undo notice says so.
    ASSERT_TRUE(DeleteConfirmed(f));
    EXPECT_FALSE(f.Row(first.Subject));
    ASSERT_TRUE(inbox.ReaderKeys().TrashNotice());
    EXPECT_EQ(inbox.ReaderKeys().TrashNotice()->Caption, "Message supprimé");
    ASSERT_TRUE(inbox.List().ReaderMessage());
    // The next Delete acts on whatever the reader has opened by now, so this must be a different
    // message from the first for the count of two to mean anything.
    const Header second = *inbox.List().ReaderMessage();
    EXPECT_NE(second.Subject, first.Subject);

    // A second deletion within the window joins it, with the countdown started again in full.
    const NoticeRef card = inbox.ReaderKeys().TrashNotice();
    // Lets the countdown lose some time first. Without this the later comparison with the full
    // delay would also hold for a countdown that was never restarted.
    QTest::qWait(300);
    ASSERT_LT(card->Remaining, InboxReaderKeys::kTrashDelayMs);
    ASSERT_TRUE(DeleteConfirmed(f));
    EXPECT_EQ(inbox.ReaderKeys().TrashNotice(), card) << "one notice for both";
    EXPECT_EQ(card->Caption, "2 messages supprimés");
    EXPECT_EQ(card->Remaining, InboxReaderKeys::kTrashDelayMs);
    EXPECT_EQ(inbox.ReaderKeys().TrashCount(), 2);

    // Ctrl+Z undoes the last undo card: both come back and the server never heard of it.
    QTest::keyClick(f.Rows(), Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(WaitUntil([&] { return f.Row(first.Subject) && f.Row(second.Subject) && f.Idle(); }));
    EXPECT_FALSE(inbox.ReaderKeys().TrashNotice());
    EXPECT_TRUE(f.Captioned("Suppression annulée."));
    // No transport was made for a change, so both deletions existed only in the window until they
    // were undone.
    EXPECT_EQ(f.transports, 0);
    for (const Header* row : {&first, &second}) EXPECT_TRUE(OnServer(user, "INBOX", row->Subject)) << row->Subject;

    // Left to run out, the deletion reaches the server's trash.
    ASSERT_TRUE(inbox.List().ReaderMessage());
    const Header third = *inbox.List().ReaderMessage();
    ASSERT_TRUE(DeleteConfirmed(f));
    // The longer limit is needed because the undo window has to run out before the move is even
    // sent.
    ASSERT_TRUE(WaitUntil([&] { return OnServer(user, "Trash", third.Subject) && f.Idle(); }, 30'000));
    EXPECT_FALSE(OnServer(user, "INBOX", third.Subject));
    EXPECT_FALSE(inbox.ReaderKeys().TrashNotice());

    // In the trash Delete does nothing.
    ASSERT_TRUE(f.List(FolderSlot::Trash));
    // A message must be open here, or the missing dialog would prove nothing: there would be
    // nothing to delete.
    ASSERT_TRUE(inbox.List().ReaderMessage());
    QTest::keyClick(f.Rows(), Qt::Key_Delete);
    EXPECT_FALSE(inbox.ReaderKeys().TrashDialogOpen());
}

TEST(ReaderKeys, WithoutTheQuestionDeleteTrashesAtOnce) {
    const std::string user = "keys@example.test";
    Deliver(user, "keys-quick");
    // The preference set to 0 switches the question off, so the key alone hides the row and opens
    // the undo window.
    Fixture f({user}, {{"mail.confirmKeyboardTrash", 0}});
    ASSERT_TRUE(f.Start());
    Inbox& inbox = *f.inbox;
    ASSERT_TRUE(inbox.List().ReaderMessage());
    const std::string subject = inbox.List().ReaderMessage()->Subject;
    QTest::keyClick(f.Rows(), Qt::Key_Delete);
    EXPECT_FALSE(inbox.ReaderKeys().TrashDialogOpen());
    EXPECT_FALSE(f.Row(subject));
    ASSERT_TRUE(inbox.ReaderKeys().TrashNotice());
    // Undone through the notice itself, the other way in besides the Ctrl+Z of the test above.
    inbox.NoticesFeature().UndoNotice(inbox.ReaderKeys().TrashNotice());
    ASSERT_TRUE(WaitUntil([&] { return f.Row(subject) && f.Idle(); }));
}

TEST(ReaderKeys, EnterAndControlRReplyOutsideTextBoxesAndControlZTakesTheLastCard) {
    const std::string user = "keys@example.test";
    Deliver(user, "keys-reply");
    Fixture f({user});
    ASSERT_TRUE(f.Start());
    Inbox& inbox = *f.inbox;
    std::vector<std::string> modes;
    // Takes the place of the editor: a reply is recorded as its mode, together with a check that
    // it is for the open message, and no editor opens.
    inbox.SetupFeature().edit = [&](const std::optional<Header>& row, const std::string& mode) {
        EXPECT_EQ(row, inbox.List().ReaderMessage());
        modes.push_back(mode);
    };
    // Enter in the search box searches (the line edit passes the key on to its parents, which must not
    // take it for the reader's).
    QTest::keyClick(inbox.Layout().Part<QLineEdit>("Query"), Qt::Key_Return);
    EXPECT_TRUE(modes.empty());
    QTest::keyClick(f.Rows(), Qt::Key_Return);
    QTest::keyClick(f.Rows(), Qt::Key_R, Qt::ControlModifier);
    // One entry for Enter and one for Ctrl+R; a third would mean that the key from the search box
    // had got through.
    EXPECT_EQ(modes, (std::vector<std::string>{"Répondre", "Répondre"}));
    // Enter on a button presses the button instead.
    modes.clear();
    QTest::keyClick(inbox.Layout().Part("Star"), Qt::Key_Return);
    EXPECT_TRUE(modes.empty());

    // A delayed send's card after the trash card: Ctrl+Z undoes the send, the deletion still waits.
    ASSERT_TRUE(inbox.List().ReaderMessage());
    const std::string subject = inbox.List().ReaderMessage()->Subject;
    ASSERT_TRUE(DeleteConfirmed(f));
    ASSERT_TRUE(inbox.ReaderKeys().TrashNotice());
    bool sendUndone = false;
    // The card is put up by hand, so no mail is really being sent, and it must come after the
    // deletion to be the newest one. The callback below records whether the send was undone.
    inbox.NoticesFeature().NoticeModel().PendingSendUndo = inbox.EnqueueNotice("Envoi dans 10 s", kNoticeSendUndo);
    inbox.NoticesFeature().sendDelayDone = [&](bool undo) { sendUndone = undo; };
    QTest::keyClick(f.Rows(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(sendUndone);
    // The first Ctrl+Z took only the newer card, so the trash card has to be there still for the
    // second one.
    ASSERT_TRUE(inbox.ReaderKeys().TrashNotice());
    QTest::keyClick(f.Rows(), Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(WaitUntil([&] { return f.Row(subject) && f.Idle(); }));
    EXPECT_FALSE(inbox.ReaderKeys().TrashNotice());
}

TEST(Selection, ControlAMarksThePageAndShiftExtendsFromTheAnchor) {
    const std::string user = "marks@example.test";
    for (int i = 1; i <= 5; ++i) Deliver(user, "mark-" + std::to_string(i));
    Fixture f({user});
    ASSERT_TRUE(f.Start());
    Inbox& inbox = *f.inbox;
    const std::size_t shown = inbox.List().ShownRows().size();
    // Later checks compare with the number shown and not with 5; at least five rows are needed
    // because rows[4] is clicked below.
    ASSERT_GE(shown, 5u);

    // Ctrl+A in the search box selects its text, not the messages.
    QTest::keyClick(inbox.Layout().Part<QLineEdit>("Query"), Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(inbox.Selection().Marked().empty());
    QTest::keyClick(f.Rows(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(inbox.Selection().Marked().size(), shown);
    // While anything is marked the bulk bar takes the place of the tabs, the reader is disabled
    // and the page button offers to unmark. Clearing the marks has to bring all of this back.
    EXPECT_FALSE(f.w.Part("BulkBar")->isHidden());
    EXPECT_TRUE(f.w.Part("MailTabs")->isHidden());
    EXPECT_FALSE(f.w.Part("Reader")->isEnabled());
    EXPECT_EQ(inbox.Layout().Part<QAbstractButton>("MarkPage")->text(), "Désélectionner");
    // Escape in the search box stays there; elsewhere it clears the marks.
    QTest::keyClick(inbox.Layout().Part<QLineEdit>("Query"), Qt::Key_Escape);
    EXPECT_EQ(inbox.Selection().Marked().size(), shown);
    QTest::keyClick(f.Rows(), Qt::Key_Escape);
    EXPECT_TRUE(inbox.Selection().Marked().empty());
    EXPECT_TRUE(f.w.Part("BulkBar")->isHidden());
    EXPECT_TRUE(f.w.Part("Reader")->isEnabled());

    // Control starts marking; Shift marks the range from the last toggled row; a plain click on a marked
    // row unmarks it on release.
    const std::vector<Header> rows = inbox.List().ShownRows();
    QWidget* viewport = f.Rows()->viewport();
    // Marks row 1 and makes it the anchor. Shift on row 4 then marks rows 1 to 4, which makes the
    // four expected below.
    Click(viewport, f.RowPoint(rows[1].Subject), Qt::ControlModifier);
    ASSERT_EQ(inbox.Selection().Marked().size(), 1u);
    EXPECT_EQ(inbox.Selection().Anchor(), 1);
    EXPECT_EQ(inbox.Selection().Marked()[0], rows[1]);
    Click(viewport, f.RowPoint(rows[4].Subject), Qt::ShiftModifier);
    EXPECT_EQ(inbox.Selection().Marked().size(), 4u);
    // Row 2 already lies within the marked rows 1 to 4, and so does the way to it from either end,
    // so the count stays at 4.
    Click(viewport, f.RowPoint(rows[2].Subject), Qt::ShiftModifier);
    EXPECT_EQ(inbox.Selection().Marked().size(), 4u) << "a range never unmarks";
    Click(viewport, f.RowPoint(rows[3].Subject));
    EXPECT_EQ(inbox.Selection().Marked().size(), 3u);
    EXPECT_EQ(std::count(inbox.Selection().Marked().begin(), inbox.Selection().Marked().end(), rows[3]), 0);
    // Marked rows over shown rows: with five messages listed the label reads "3 / 5".
    EXPECT_EQ(inbox.Layout().Part<QLabel>("MarkedCount")->text(), QString("3 / %1").arg(shown));

    // Where the message takes the list's place a click opens it; a marking click does not.
    inbox.Selection().ClearMarked();
    // At this width the message replaces the list instead of standing beside it, which the
    // assertion on SeparateReader confirms. The short waits after resizing let the layout settle
    // before anything is clicked.
    inbox.resize(760, 900);
    QTest::qWait(50);
    ASSERT_TRUE(inbox.SeparateReader());
    Click(viewport, f.RowPoint(rows[2].Subject));
    ASSERT_TRUE(WaitUntil([&] { return inbox.Router().Reading(); }));
    inbox.List().ReturnToList();
    Click(viewport, f.RowPoint(rows[2].Subject), Qt::ControlModifier);
    EXPECT_EQ(inbox.Selection().Marked().size(), 1u);
    // Opening a message can take a moment, as the wait after the plain click shows, so the test
    // pauses before it concludes that the marking click opened nothing.
    QTest::qWait(50);
    EXPECT_FALSE(inbox.Router().Reading());
    inbox.resize(1360, 900);
    QTest::qWait(50);
    // Rows 0 and 3 join row 2, which is still marked from the Control click, so the bulk action
    // works on three messages.
    for (const Header& row : {rows[0], rows[3]}) inbox.Selection().ToggleMessage(row, false);

    // The bulk bar reads them all: the marks go and the server has them seen.
    std::vector<std::string> marked;
    // The subjects are noted before the click, because the marks are gone as soon as it returns.
    for (const Header& row : inbox.Selection().Marked()) marked.push_back(row.Subject);
    EXPECT_EQ(inbox.Layout().Part<QAbstractButton>("BulkRead")->text(), "Marquer lu");
    inbox.Layout().Part<QAbstractButton>("BulkRead")->click();
    EXPECT_TRUE(inbox.Selection().Marked().empty());
    ASSERT_TRUE(WaitUntil([&] { return f.Idle(); }));
    for (const std::string& subject : marked) {
        std::string out;
        // The SEEN key limits the search to messages that carry the flag, so any output means that
        // the change has reached the server.
        Server().Doveadm({"search", "-u", user, "mailbox", "INBOX", "subject", subject, "SEEN"}, &out);
        EXPECT_FALSE(out.empty()) << subject;
    }
}

TEST(Selection, DragsMoveMessagesAndFoldersOnTheServer) {
    const std::string user = "drag@example.test";
    // The folders exist before the window starts, so they are in its tree from the first listing.
    for (const char* folder : {"Projets", "Alpha", "Beta"}) Server().Doveadm({"mailbox", "create", "-u", user, folder});
    for (const char* s : {"drag-one", "drag-two", "drag-three"}) Deliver(user, s);
    Fixture f({user});
    ASSERT_TRUE(f.Start());
    Inbox& inbox = *f.inbox;
    // Finds the folder by its path and then its entry in the tree by the folder's View. It is
    // looked up anew at each call, as moves may rebuild the tree, and a folder without an entry
    // gives an invalid reference.
    const auto row = [&](const std::string& path) -> FolderRowRef {
        for (const MailFolder& folder : inbox.FolderTree().FolderList())
            if (folder.Path == path) {
                const auto found = inbox.FolderTree().FolderRows().find(folder.View);
                return found == inbox.FolderTree().FolderRows().end() ? FolderRowRef{} : found->second;
            }
        return {};
    };
    // Stops here if an entry is missing, since the drags below use its view without asking.
    ASSERT_TRUE(row("Projets").Valid() && row("Alpha").Valid() && row("Beta").Valid());
    QWidget* viewport = f.Rows()->viewport();

    // A 5-unit movement is still a click.
    Mouse(viewport, QEvent::MouseButtonPress, f.RowPoint("drag-one"), Qt::LeftButton);
    // Staying a click at (5, 5) shows that the axes are measured separately against 6: the
    // straight line would be about 7.1 and the sum of both 10.
    Mouse(viewport, QEvent::MouseMove, f.RowPoint("drag-one") + QPoint(5, 5), Qt::LeftButton);
    EXPECT_FALSE(inbox.Selection().MessageDragging());
    Mouse(viewport, QEvent::MouseButtonRelease, f.RowPoint("drag-one") + QPoint(5, 5), Qt::NoButton);
    EXPECT_TRUE(f.Row("drag-one"));

    // One message onto a folder.
    DragTo(viewport, f.RowPoint("drag-one"), row("Projets"));
    EXPECT_EQ(row("Projets").View->DropRow(), -1) << "the drop mark goes with the drag";
    EXPECT_FALSE(inbox.Selection().MessageDragging());
    // The row leaves the list at the drop itself; the server follows, which is why the next line
    // waits.
    EXPECT_FALSE(f.Row("drag-one"));
    ASSERT_TRUE(WaitUntil([&] { return OnServer(user, "Projets", "drag-one") && f.Idle(); }));

    // Two marked messages onto the starred view: refused, nothing moves.
    Click(viewport, f.RowPoint("drag-two"), Qt::ControlModifier);
    Click(viewport, f.RowPoint("drag-three"), Qt::ControlModifier);
    ASSERT_EQ(inbox.Selection().Marked().size(), 2u);
    // The pressed row is one of the marked ones, so the drag carries both messages.
    DragTo(viewport, f.RowPoint("drag-two"), inbox.Layout().Part("Nav1"));
    EXPECT_TRUE(f.Row("drag-two") && f.Row("drag-three"));
    // Onto the trash: both move, the pressed row first.
    Mouse(viewport, QEvent::MouseButtonPress, f.RowPoint("drag-three"), Qt::LeftButton);
    // Only the vertical distance passes 6 here. The drag is then held open, so that the
    // destinations below are asked for the rows actually being dragged.
    Mouse(viewport, QEvent::MouseMove, f.RowPoint("drag-three") + QPoint(0, 8), Qt::LeftButton);
    ASSERT_TRUE(inbox.Selection().MessageDragging());
    ASSERT_EQ(inbox.Selection().DraggedRows().size(), 2u);
    // It was marked second, yet it leads because the drag started on it.
    EXPECT_EQ(inbox.Selection().DraggedRows()[0].Subject, "drag-three");
    // Refused: the folder they are in, the starred view, a trash being emptied.
    const auto nav = [&](const char* name) { return inbox.Layout().Part<QAbstractButton>(name); };
    EXPECT_FALSE(inbox.Selection().MessageDestination(nav("Nav0")));
    EXPECT_FALSE(inbox.Selection().MessageDestination(nav("Nav1")));
    // A destination of 0 or above is a slot to move to; an empty result is a refusal.
    EXPECT_EQ(inbox.Selection().MessageDestination(nav("Nav5")), SlotNumber(FolderSlot::Trash));
    inbox.Changes().runningEmptying.insert({0, FolderSlot::Trash});
    EXPECT_FALSE(inbox.Selection().MessageDestination(nav("Nav5")));
    // The made-up emptying has to go again, or the real drop onto the trash below would be refused
    // as well.
    inbox.Changes().runningEmptying.clear();
    QWidget* trash = inbox.Layout().Part("Nav5");
    const QPoint to = viewport->mapFromGlobal(trash->mapToGlobal(trash->rect().center()));
    Mouse(viewport, QEvent::MouseMove, to, Qt::LeftButton);
    Mouse(viewport, QEvent::MouseButtonRelease, to, Qt::NoButton);
    EXPECT_TRUE(inbox.Selection().Marked().empty());
    ASSERT_TRUE(inbox.ReaderKeys().TrashNotice()) << "moves to the trash wait in the undo window";
    // Closing the card is not an undo: the messages still go to the trash, as the wait that
    // follows checks.
    inbox.DismissNotice(inbox.ReaderKeys().TrashNotice());
    ASSERT_TRUE(WaitUntil([&] { return OnServer(user, "Trash", "drag-two") && OnServer(user, "Trash", "drag-three") && f.Idle(); }));

    // A folder onto another becomes its child; onto its own parent it is refused.
    MailFolder alpha;
    for (const MailFolder& folder : inbox.FolderTree().FolderList())
        if (folder.Path == "Alpha") alpha = folder;
    // The target is Alpha's own entry, under which it cannot be placed; Beta's entry is accepted.
    EXPECT_FALSE(inbox.Selection().FolderDropTarget(alpha, row("Alpha")));
    ASSERT_TRUE(inbox.Selection().FolderDropTarget(alpha, row("Beta")));
    // A 5-unit movement of a folder press starts its drag; Escape ends it.
    const FolderRowRef alphaRow = row("Alpha");
    QWidget* source = alphaRow.View;
    const QPoint start = alphaRow.Rect().center();
    Mouse(source, QEvent::MouseButtonPress, start, Qt::LeftButton);
    // Five units are enough for a folder, whose threshold is 5, while the same distance on a
    // message above was still a click.
    Mouse(source, QEvent::MouseMove, start + QPoint(0, 5), Qt::LeftButton);
    EXPECT_TRUE(inbox.Selection().FolderDragging());
    EXPECT_EQ(alphaRow.View->FadedRow(), alphaRow.Index) << "the dragged folder is drawn faded";
    // The key goes to the message list although the drag began in the folder tree: the event
    // filter covers the whole application, so the focus does not matter.
    QTest::keyClick(f.Rows(), Qt::Key_Escape);
    EXPECT_FALSE(inbox.Selection().FolderDragging());
    EXPECT_EQ(alphaRow.View->FadedRow(), -1);
    const FolderSlot shownBefore = inbox.List().MailView();
    // Escape ended the drag with the button still down. The release that follows must be
    // swallowed, or the tree would take it for a click on Alpha and show that folder.
    Mouse(source, QEvent::MouseButtonRelease, start + QPoint(0, 5), Qt::NoButton);
    EXPECT_EQ(inbox.List().MailView(), shownBefore) << "the release of a cancelled drag opens nothing";
    DragTo(source, start, row("Beta"));
    EXPECT_FALSE(inbox.Selection().FolderDragging());
    ASSERT_TRUE(WaitUntil([&] {
        const auto names = ServerFolders(user);
        // Waiting for the folder operation to end as well keeps the test from finishing while the
        // window is still at work on the move.
        return std::find(names.begin(), names.end(), "Beta/Alpha") != names.end() && !inbox.Changes().folderOperation;
    }));
    const auto names = ServerFolders(user);
    // Together with the new path this shows a move and not a copy: nothing named Alpha is left at
    // the top level.
    EXPECT_EQ(std::count(names.begin(), names.end(), "Alpha"), 0);
}

TEST(Selection, DropOntoAnotherAccountOffersATransfer) {
    const std::string user = "drag@example.test", other = "other@example.test";
    Deliver(user, "drag-away");
    Fixture f({user, other});
    ASSERT_TRUE(f.Start());
    Inbox& inbox = *f.inbox;
    ASSERT_TRUE(f.Row("drag-away"));
    QWidget* own = inbox.findChild<QWidget*>("MailboxScope1");
    QWidget* target = inbox.findChild<QWidget*>("MailboxScope2");
    ASSERT_TRUE(own && target);
    QWidget* viewport = f.Rows()->viewport();
    DragTo(viewport, f.RowPoint("drag-away"), own);
    // Any dialog at all would fail this check, so the refusal is tried before the accepted drop
    // opens one.
    EXPECT_FALSE(inbox.findChild<QDialog*>()) << "its own account is refused";
    DragTo(viewport, f.RowPoint("drag-away"), target);
    ASSERT_TRUE(WaitUntil([&] {
        for (QDialog* dialog : inbox.findChildren<QDialog*>())
            if (dialog->isVisible()) return true;
        return false;
    }));
    for (QDialog* dialog : inbox.findChildren<QDialog*>()) dialog->reject();
    // Turning the offer down leaves the message where it was: the drop alone transfers nothing.
    EXPECT_TRUE(OnServer(user, "INBOX", "drag-away"));
}

// The labels of a menu, "—" for a separator; a submenu's label is followed by its items in brackets.
std::vector<std::string> Labels(const std::vector<MessageMenuEntry>& entries, std::vector<std::string>* children = nullptr) {
    std::vector<std::string> labels;
    for (const MessageMenuEntry& entry : entries) {
        labels.push_back(entry.Separator() ? "—" : entry.Label.toStdString());
        // The submenus' items go into one flat list of their own, and only if the caller asks for
        // it; the returned labels hold just the top level.
        if (children)
            for (const MessageMenuEntry& child : entry.Children) children->push_back(child.Label.toStdString());
    }
    return labels;
}

TEST(RowMenu, EachKindOfRowGetsItsItems) {
    const std::string user = "menu@example.test";
    const std::vector<std::tuple<const char*, FolderSlot, const char*>> rows = {
        {"INBOX", FolderSlot::Inbox, "menu-inbox"}, {"Sent", FolderSlot::Sent, "menu-sent"},
        {"Trash", FolderSlot::Trash, "menu-trash"}, {"Junk", FolderSlot::Junk, "menu-junk"},
        {"Drafts", FolderSlot::Drafts, "menu-draft"}};
    for (const auto& [folder, slot, subject] : rows) Deliver(user, subject, folder);
    // A second junk message, because the first is moved away through its menu before the reader's
    // button is tried.
    Deliver(user, "menu-junk-button", "Junk");
    Fixture f({user});
    ASSERT_TRUE(f.Start());
    Inbox& inbox = *f.inbox;
    const std::vector<std::string> common = {"Marquer comme lu", "Ajouter aux favoris"};
    // Joins head, the two common items and tail. The head is taken by value, so `answer` can be
    // reused: its 3 labels, the 2 common ones and the inbox's 4 make a menu of 9, separator
    // included.
    const auto with = [&](std::vector<std::string> head, std::vector<std::string> tail) {
        head.insert(head.end(), common.begin(), common.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const std::vector<std::string> answer = {"Répondre", "Transférer", "—"};
    const std::map<FolderSlot, std::vector<std::string>> expected = {
        {FolderSlot::Inbox, with(answer, {"Déplacer vers", "Archiver", "Copier dans les archives locales", "Mettre à la corbeille"})},
        {FolderSlot::Sent, with(answer, {"Déplacer vers", "Archiver", "Copier dans les archives locales", "Mettre à la corbeille"})},
        {FolderSlot::Trash, with(answer, {"Déplacer vers", "Archiver", "Copier dans les archives locales", "Restaurer"})},
        {FolderSlot::Junk, with(answer, {"Ce n’est pas un pourriel", "Déplacer vers", "Archiver", "Copier dans les archives locales", "Mettre à la corbeille"})},
        {FolderSlot::Drafts, with({"Modifier le brouillon", "—"}, {"Déplacer vers", "Archiver", "Mettre à la corbeille"})},
    };
    for (const auto& [folder, slot, subject] : rows) {
        ASSERT_TRUE(f.List(slot)) << folder;
        const std::optional<Header> row = f.Row(subject);
        ASSERT_TRUE(row) << subject;
        // Asking for the options is not a plain query: it also opens the row in the reader, which
        // is checked below.
        const auto items = inbox.MessageMenu().RowOptions(*row);
        ASSERT_TRUE(items) << subject;
        std::vector<std::string> targets;
        EXPECT_EQ(Labels(*items, &targets), expected.at(slot)) << subject;
        EXPECT_EQ(inbox.List().ReaderMessage(), row) << "the menu opens its row";
        EXPECT_EQ(std::count(targets.begin(), targets.end(), inbox.FolderTree().FolderName(slot).toStdString()), 0) << subject;
        // The account has five folders here, and leaving out the one the message is in makes 4.
        EXPECT_EQ(targets.size(), 4u) << subject << ": the account's other folders";
    }

    // The junk row's "not junk" takes it back to the inbox on the server.
    ASSERT_TRUE(f.List(FolderSlot::Junk));
    const auto junk = inbox.MessageMenu().RowOptions(*f.Row("menu-junk"));
    const auto notJunk = std::find_if(junk->begin(), junk->end(),
                                      [](const MessageMenuEntry& e) { return e.Label == "Ce n’est pas un pourriel"; });
    ASSERT_NE(notJunk, junk->end());
    // The entry's Action is what the menu's item would run, so no menu has to be shown.
    notJunk->Action();
    EXPECT_FALSE(f.Row("menu-junk"));
    ASSERT_TRUE(WaitUntil([&] { return OnServer(user, "INBOX", "menu-junk") && f.Idle(); }));
    // So does the reader's NotJunk button for the open message.
    ASSERT_TRUE(f.List(FolderSlot::Junk));
    ASSERT_TRUE(f.Row("menu-junk-button"));
    // Making the row current opens it in the reader, which is the message the button works on.
    f.Rows()->setCurrentIndex(f.Rows()->model()->index(f.Index("menu-junk-button"), 0));
    ASSERT_EQ(inbox.List().ReaderMessage()->Subject, "menu-junk-button");
    // click() also works on a hidden button, so its visibility has to be checked separately.
    ASSERT_FALSE(f.w.Part("NotJunk")->isHidden());
    inbox.Layout().Part<QAbstractButton>("NotJunk")->click();
    ASSERT_TRUE(WaitUntil([&] { return OnServer(user, "INBOX", "menu-junk-button") && f.Idle(); }));

    // With marks an unmarked row has no menu, a marked one the marked-messages menu.
    ASSERT_TRUE(f.List(FolderSlot::Inbox));
    const std::vector<Header> listed = inbox.List().ShownRows();
    ASSERT_GE(listed.size(), 2u);
    inbox.Selection().ToggleMessage(listed[0], false);
    EXPECT_FALSE(inbox.MessageMenu().RowOptions(listed[1]));
    const auto marked = inbox.MessageMenu().RowOptions(listed[0]);
    ASSERT_TRUE(marked);
    EXPECT_EQ(Labels(*marked),
              (std::vector<std::string>{listed[0].Unread ? "Marquer comme lus" : "Marquer comme non lus",
                                        "Ajouter aux favoris", "Archiver", "Copier dans les archives locales",
                                        "Mettre à la corbeille"}));

    // The reader's folder chooser lists the system folders first, in slot order.
    inbox.Selection().ClearMarked();
    const std::optional<Header> open = inbox.List().ReaderMessage();
    ASSERT_TRUE(open);
    std::vector<std::string> chooser = Labels(inbox.MessageMenu().MoveMailOptions());
    // The inbox is missing because the open message is in it, which leaves four of the five
    // folders.
    EXPECT_EQ(chooser, (std::vector<std::string>{inbox.FolderTree().FolderName(FolderSlot::Sent).toStdString(),
                                                 inbox.FolderTree().FolderName(FolderSlot::Drafts).toStdString(),
                                                 inbox.FolderTree().FolderName(FolderSlot::Trash).toStdString(),
                                                 inbox.FolderTree().FolderName(FolderSlot::Junk).toStdString()}));
    auto* moveMail = inbox.Layout().Part<QAbstractButton>("MoveMail");
    ASSERT_TRUE(moveMail->isEnabled());
    moveMail->click();
    // The menu is found right after the click, so it must open without blocking; a menu that ran
    // its own loop would hold the test at the click.
    auto* chooserMenu = moveMail->findChild<QMenu*>("MoveMailMenu");
    ASSERT_TRUE(chooserMenu);
    EXPECT_EQ(chooserMenu->actions().size(), 4);
    // Closed by hand, so that no popup is still open when the window goes.
    chooserMenu->close();
}

}  // namespace
}  // namespace tarnwick
