// The reader's keys, the question before a keyboard deletion, the undo window of deletions and the
// marked-messages menu.
#include "selection/InboxReaderKeys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "diagnostics/DiagnosticLog.h"
#include "layout/MessageRowDelegate.h"
#include "layout/Skeleton.h"
#include "layout/Theme.h"
#include "layout/WidgetStyler.h"
#include "selection/KeySource.h"
#include "reader/InboxReader.h"
#include "shell/ListView.h"
#include "selection/InboxSelection.h"
#include "setup/InboxChanges.h"
#include "setup/InboxSetup.h"
#include "shell/InboxNotices.h"
#include "shell/PageRouter.h"
#include "shell/PagesView.h"
#include "shell/WindowServices.h"
#include "texts/Texts.h"

namespace tarnwick {

// Key presses and releases meant for a widget of the window, before the widget sees them.
class ReaderKeyEvents : public QObject {
public:
    // Installed on the application, so it sees key events before any widget does. The window is
    // its parent, which ends the filter with the window at the latest.
    ReaderKeyEvents(QWidget& window, InboxReaderKeys& keys) : QObject(&window), window_(window), keys_(keys) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        // Runs for every event of the application, so other types leave first. Returning false
        // lets the event go on to its target; true, from the key handlers below, swallows it.
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
        auto* widget = qobject_cast<QWidget*>(target);
        // isAncestorOf holds only within one window, so keys typed in a separate dialog pass
        // through untouched.
        if (!widget || (widget != &window_ && !window_.isAncestorOf(widget))) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        QWidget* source = source_.Of(event, widget);
        // Keypad keys carry a modifier of their own. Without removing it, Enter on the keypad
        // would fail the handlers' test for no modifiers.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        return event->type() == QEvent::KeyPress ? keys_.KeyDown(key->key(), modifiers, key->isAutoRepeat(), source)
                                                 : keys_.KeyUp(key->key(), modifiers, key->isAutoRepeat(), source);
    }

private:
    QWidget& window_;
    InboxReaderKeys& keys_;
    KeySource source_;
};

namespace {

bool ListPage(int page) { return page == pages::kList || page == pages::kMessage; }

// A control that takes typed keys (a text box, a combo box, a menu) at or above the widget.
bool InsideInput(QWidget* widget) {
    // Climbs the parents because the focus can lie on an inner part of a control, such as the line
    // edit of a combo box. Read-only text views do not count, so the reader's keys still work
    // while the focus is in displayed text. A null widget gives false.
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QMenu*>(w)) return true;
        if (auto* text = qobject_cast<QTextEdit*>(w); text && !text->isReadOnly()) return true;
        if (auto* text = qobject_cast<QPlainTextEdit*>(w); text && !text->isReadOnly()) return true;
    }
    return false;
}

// Uses isVisible, which also requires the parents to be visible: a button on a page that is not
// showing does not count.
bool Shown(const QWidget* widget) { return widget && widget->isVisible(); }

}  // namespace

InboxReaderKeys::InboxReaderKeys(WindowServices& window, ReaderKeysFeatures features)
    : window_(window), features_(features) {
    events_ = new ReaderKeyEvents(window_.Surface(), *this);
}

// The filter belongs to the window as a QObject but holds a reference to this object, so it must
// not outlive it: the next key press would reach a destroyed handler.
InboxReaderKeys::~InboxReaderKeys() { delete events_.data(); }

// Decides whether a key pressed at source is meant for the open message. KeyDown and KeyUp both
// ask it, so a state that changes between press and release is noticed. It also guarantees them an
// open message, which KeyDown dereferences without a further test.
bool InboxReaderKeys::ReaderKeyTarget(QWidget* source) const {
    const WindowServices& w = window_;
    const Skeleton& ui = w.Layout();
    QWidget* reader = ui.Part("Reader");
    QWidget* rows = ui.Part("Rows");
    const std::optional<Header>& open = features_.list.ReaderMessage();
    if (!ListPage(w.Page()) || !reader || !reader->isVisible() || !reader->isEnabled() || !open) return false;
    // States in which a key could hit the wrong message or one being changed: an open drawer, a
    // pending change of this message, the deletion question, marked messages or a drag.
    if (features_.pages.Router().DrawerOpen() || features_.changes.MailBusy(*open) || trashDialogOpen_ || !features_.selection.Marked().empty() || features_.selection.MessageDragging())
        return false;
    if ((features_.setup.senderDetailsOpen && features_.setup.senderDetailsOpen()) || QApplication::activePopupWidget()) return false;
    // The sender's controls keep their keys for themselves.
    if (!source || source == ui.Part("SenderContact")) return false;
    if (auto* button = qobject_cast<QAbstractButton*>(source); button && WidgetStyler::HasClass(button, "mailPerson"))
        return false;
    if (InsideInput(source)) return false;
    const QWidget* window = &window_.Surface();
    // Accepts the window itself, the reader and the row list, with whatever lies inside the latter
    // two. Focus anywhere else, such as in the side bar, leaves the key to that widget.
    return source == window || source == reader || reader->isAncestorOf(source) || source == rows ||
           (rows && rows->isAncestorOf(source));
}

void InboxReaderKeys::Reply() {
    const std::optional<Header>& open = features_.list.ReaderMessage();
    if (features_.setup.edit && open) features_.setup.edit(open, "Répondre");
}

// Returns true when the key was used up. Ctrl+Z is handled before the reader check because an undo
// needs no open message; everything after it does.
bool InboxReaderKeys::KeyDown(int key, Qt::KeyboardModifiers modifiers, bool repeat, QWidget* source) {
    WindowServices& w = window_;
    const bool control = modifiers == Qt::ControlModifier;
    if (key == Qt::Key_Z && control) {
        // The undo offer that came last: a delayed send or the deletions' window.
        NoticeRef card;
        // The loop has no break, so the last matching notice wins: with a delayed send listed
        // before the deletions' notice, Ctrl+Z undoes the deletion.
        for (const NoticeRef& notice : features_.notices.Notices())
            if (notice && (notice == features_.notices.NoticeModel().PendingSendUndo || notice == trashNotice_)) card = notice;
        if (card && ListPage(w.Page()) && !features_.pages.Router().DrawerOpen() && !InsideInput(source)) {
            features_.notices.UndoNotice(card);
            return true;
        }
    }
    // A Ctrl+Z that found no offer also goes on to here and is turned down by the modifier test
    // further on.
    if (!ReaderKeyTarget(source)) return false;
    const Skeleton& ui = w.Layout();
    const bool reply = Shown(ui.Part("Reply"));
    if (key == Qt::Key_R && control) {
        if (!reply) return false;
        Reply();
        return true;
    }
    if (modifiers != Qt::NoModifier) return false;
    if (key == Qt::Key_Delete) {
        if (features_.list.ReaderMessage()->Folder == FolderSlot::Trash) return false;
        // The press only remembers which message it was meant for; the deletion happens on
        // release. Auto-repeat presses come through here too and keep the first key.
        if (!armed_) armed_ = InboxChanges::MailKey(*features_.list.ReaderMessage());
        return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // On a focused button, Enter is left to that button. Repeats are refused so that holding
        // the key does not open several replies.
        if (!reply || qobject_cast<QAbstractButton*>(source) || repeat) return false;
        Reply();
        return true;
    }
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
        QWidget* rows = ui.Part("Rows");
        // With the focus in the list, the list moves its own selection. Otherwise the reader takes
        // the focus and the step goes through its button, so the same rules apply as for a click.
        // At either end the button is disabled and the key is swallowed without effect.
        if (rows && rows->hasFocus()) return false;
        if (QWidget* reader = ui.Part("Reader")) reader->setFocus(Qt::OtherFocusReason);
        if (auto* step = ui.Part<QAbstractButton>(key == Qt::Key_Up ? "Up" : "Down"); step && step->isEnabled())
            step->click();
        return true;
    }
    return false;
}

// Completes the deletion that KeyDown armed. Auto-repeat sends releases as well while the key is
// held down, so these are ignored and only the real release counts.
bool InboxReaderKeys::KeyUp(int key, Qt::KeyboardModifiers modifiers, bool repeat, QWidget* source) {
    if (key != Qt::Key_Delete || !armed_ || repeat) return false;
    WindowServices& w = window_;
    // Disarms before any of the checks, so a release that is turned down cannot leave an old key
    // for a later one.
    const MailKeyType armed = *std::exchange(armed_, std::nullopt);
    if (modifiers != Qt::NoModifier || !ReaderKeyTarget(source)) return false;
    const std::optional<Header> row = features_.list.ReaderMessage();
    // If Delete went down on message A and B is open on release, the keys differ and neither is
    // deleted.
    if (!row || row->Folder == FolderSlot::Trash || InboxChanges::MailKey(*row) != armed) return false;
    // May run long after the release, once the question is answered, so the page, the reader, the
    // folder, the message and the marks are all tested again. The move starts from the message as
    // it is open now, not from the captured row, and so keeps flags that changed meanwhile.
    const auto trash = [this, row = *row, armed](bool yes) {
        WindowServices& window = window_;
        if (!yes) return;
        QWidget* reader = window.Layout().Part("Reader");
        const std::optional<Header>& open = features_.list.ReaderMessage();
        if (!ListPage(window.Page()) || !reader || !reader->isVisible() || !open || open->Folder != row.Folder ||
            InboxChanges::MailKey(*open) != armed || !features_.selection.Marked().empty())
            return;
        Header moved = *open;
        moved.Folder = FolderSlot::Trash;
        features_.setup.Change(moved);
    };
    const auto& preferences = w.StoredPreferences();
    const auto found = preferences.find("mail.confirmKeyboardTrash");
    // A missing preference means ask; only a stored 0 deletes without the question.
    const bool confirm = found == preferences.end() || found->second != 0;
    if (confirm) AskToTrash(*row, trash);
    else trash(true);
    return true;
}

// Shows the question and returns at once; the answer arrives through the callback, one time at
// most. Until then trashDialogOpen_ makes ReaderKeyTarget refuse keys.
void InboxReaderKeys::AskToTrash(const Header& row, std::function<void(bool)> answer) {
    WindowServices& w = window_;
    QWidget* top = w.Surface().window();
    if (!top) return answer(false);
    trashDialogOpen_ = true;
    QDialog* dialog = w.WindowDialog(top, w.T("Confirmer la suppression"), 455);
    dialog->setObjectName("ReaderTrashDialog");
    // Shared because reply is copied into several connections, which must all see the same flag.
    auto answered = std::make_shared<bool>(false);
    auto reply = [this, dialog, answered, answer = std::move(answer)](bool yes) {
        // Closing the dialog emits finished, which calls reply(false) again from inside close().
        // The flag is set before that, so a yes is not preceded by a no.
        if (*answered) return;
        *answered = true;
        trashDialogOpen_ = false;
        dialog->close();
        answer(yes);
    };
    QAbstractButton* cancel = w.DialogButton(w.T("Annuler"), [reply] { reply(false); });
    cancel->setObjectName("CancelReaderTrash");
    QAbstractButton* confirm = w.DialogButton(w.T("Mettre à la corbeille"), [reply] { reply(true); }, "trash", true);
    confirm->setObjectName("ConfirmReaderTrash");
    WidgetStyler::SetClass(confirm, "trash", true);
    WidgetStyler::SetClass(confirm, "primary", true);
    QLabel* subject = w.Txt(MessageRowDelegate::Field(row, w.Language(), "Subject"), false, "Ink", 14);
    QLabel* address = w.Txt(QString(), false, "Muted", 13);
    const auto& accounts = w.Accounts();
    // An account number outside the list leaves the address line empty.
    if (row.Account >= 0 && row.Account < static_cast<int>(accounts.size()))
        address->setText(QString::fromStdString(accounts[static_cast<std::size_t>(row.Account)].Address));
    // Texts from the message: never read as markup.
    for (QLabel* label : {subject, address}) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
    }
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->addWidget(w.Stack({w.Heading(w.T("Mettre ce message à la corbeille ?"), 19), subject, address,
                               w.Columns("5*,8*", {cancel, confirm}, 10)},
                              14));
    // The wrapped labels make the height depend on the width, so it is worked out for the dialog's
    // 455 pixels and then fixed.
    dialog->setFixedHeight(layout->hasHeightForWidth() ? layout->heightForWidth(455) : layout->sizeHint().height());
    // Escape and the window's close button end up here and count as no.
    QObject::connect(dialog, &QDialog::finished, dialog, [reply] { reply(false); });
    // Covers a dialog destroyed without an answer, which would otherwise leave the reader's keys
    // blocked. The callback is not called then.
    QObject::connect(dialog, &QObject::destroyed, &w.Surface(), [this, answered] {
        if (!*answered) trashDialogOpen_ = false;
    });
    trashDialog_ = dialog;
    w.DressPage(dialog);
    dialog->open();
    if (top->isVisible()) {
        const QPoint centre = top->mapToGlobal(top->rect().center());
        // Centres the dialog on the window: at a width of 455 its left edge lies 227 pixels left
        // of the centre.
        dialog->move(centre - QPoint(dialog->width() / 2, dialog->height() / 2));
    }
    // Gives the focus to the harmless button, so a stray press of the space bar cancels.
    cancel->setFocus(Qt::OtherFocusReason);
}

// Collects deletions under a single notice. One message and then two more, while the notice is
// still up, give a count of 3, the caption for 3 messages and a full delay again, which the first
// batch waits out as well. Each batch's callback is kept and later told whether to undo.
void InboxReaderKeys::OfferTrashUndo(int count, std::function<void(bool)> decided) {
    WindowServices& w = window_;
    decisions_.push_back(std::move(decided));
    trashCount_ += count;
    const std::string caption = trashCount_ == 1 ? w.T("Message supprimé").toStdString()
                                                 : FormatText(w.Language(), w.T("{0} messages supprimés").toStdString(), trashCount_);
    if (!trashNotice_) {
        trashNotice_ = w.EnqueueNotice(caption, kNoticeTrashUndo);
        features_.notices.NoticeModel().PendingTrashUndo = trashNotice_;
    }
    // The notices' undo and dismissal come back here.
    features_.notices.trashDelayDone = [this](bool undo) { FinishTrashDelay(undo); };
    trashNotice_->Caption = caption;
    trashNotice_->Total = trashNotice_->Remaining = kTrashDelayMs;
    trashNotice_->Progress = 1;
    // The current time of the monotonic clock in milliseconds, so the countdown starts from now
    // and not from the previous tick.
    trashNotice_->LastTick = static_cast<std::int64_t>(QDeadlineTimer::current().deadline());
    features_.notices.FillNotices();
    w.Log().Diagnostic("trash.pending count=" + std::to_string(trashCount_), nullptr, std::string_view(caption));
}

// Ends the delay for all collected batches together, with true for undo and false for going
// through with it. A second call finds neither batches nor a notice and does nothing.
void InboxReaderKeys::FinishTrashDelay(bool undo) {
    WindowServices& w = window_;
    if (decisions_.empty() && !trashNotice_) return;
    // The notice and the callback are detached before the dismissal, because a dismissal reports
    // back through trashDelayDone and would otherwise enter this function again with the batches
    // still waiting.
    if (NoticeRef card = std::exchange(trashNotice_, nullptr)) {
        if (features_.notices.NoticeModel().PendingTrashUndo == card) features_.notices.NoticeModel().PendingTrashUndo = nullptr;
        features_.notices.trashDelayDone = nullptr;
        w.DismissNotice(card);
    }
    // Must come before the count is reset, which makes the next deletion start a new notice from
    // zero.
    w.Log().Diagnostic(std::string("trash.") + (undo ? "undo" : "commit") + " count=" + std::to_string(trashCount_));
    trashCount_ = 0;
    // The batches go on after the notice's handler, not inside it.
    for (auto& decided : std::exchange(decisions_, {}))
        QTimer::singleShot(0, &w.Surface(), [decided = std::move(decided), undo] { decided(undo); });
    if (undo) w.Notify(w.T("Suppression annulée.").toStdString());
}

// Builds the entries from the marks as they are now. The label and the target state are fixed
// here, while UpdateMarked applies the change when the entry is clicked.
std::vector<MessageMenuEntry> InboxReaderKeys::SelectionOptions() {
    WindowServices& w = window_;
    const std::vector<Header>& marked = features_.selection.Marked();
    std::vector<MessageMenuEntry> items;
    const auto update = [this](std::function<Header(Header)> change) {
        return [this, change = std::move(change)] { features_.selection.UpdateMarked(change); };
    };
    // One unread message is enough to offer marking as read: with one unread and two read, all
    // three end up read. Only when none is unread does the entry mark them unread. The favourites
    // entry below follows the same pattern.
    const bool anyUnread = std::any_of(marked.begin(), marked.end(), [](const Header& r) { return r.Unread; });
    items.push_back({anyUnread ? w.T("Marquer comme lus") : w.T("Marquer comme non lus"), "mail", update([anyUnread](Header r) {
                         r.Unread = !anyUnread;
                         return r;
                     })});
    const bool someUnstarred = std::any_of(marked.begin(), marked.end(), [](const Header& r) { return !r.Favorite; });
    items.push_back({someUnstarred ? w.T("Ajouter aux favoris") : w.T("Retirer des favoris"), "star",
                     update([someUnstarred](Header r) {
                         r.Favorite = someUnstarred;
                         return r;
                     })});
    // all_of is true for an empty list, so the test for marks is needed to keep this entry out
    // when there are none.
    if (!marked.empty() &&
        std::all_of(marked.begin(), marked.end(), [](const Header& r) { return r.Folder == FolderSlot::Junk; }))
        items.push_back({w.T("Ce n’est pas un pourriel"), "shield", update([](Header r) {
                             r.Folder = FolderSlot::Inbox;
                             return r;
                         })});
    const FolderSlot view = features_.list.MailView();
    // The label follows the folder the list shows, while the change looks at each row's own
    // folder. One marked message that cannot be archived removes the entry for the whole
    // selection.
    if (view != FolderSlot::Drafts &&
        std::all_of(marked.begin(), marked.end(), [](const Header& r) { return InboxReader::CanArchive(r); })) {
        int count = 0;
        for (const Header& r : marked) count += r.ArchiveCount();
        items.push_back({view == FolderSlot::Archive ? w.T("Désarchiver") : features_.reader.ArchiveLabel(count), "archive",
                         update([](Header r) {
                             r.Folder = r.Folder == FolderSlot::Archive ? FolderSlot::Inbox : FolderSlot::Archive;
                             return r;
                         })});
    }
    if (localArchiveOption && !marked.empty() &&
        std::all_of(marked.begin(), marked.end(),
                    [](const Header& r) { return r.Real && r.Folder != FolderSlot::Drafts; })) {
        // In list order, whatever order the marks were made in.
        std::vector<Header> rows;
        // With A, B, C in the list and marks made as C, X, A, where X is not shown, this gives A,
        // C and the loop after it appends X. Marked rows outside the list are thus kept, in the
        // order of their marking.
        for (const Header& shown : features_.list.ShownRows())
            if (std::find(marked.begin(), marked.end(), shown) != marked.end()) rows.push_back(shown);
        for (const Header& r : marked)
            if (std::find(rows.begin(), rows.end(), r) == rows.end()) rows.push_back(r);
        items.push_back(localArchiveOption(std::move(rows)));
    }
    // As with the archive, the view chooses the label and each row's folder the direction;
    // restored rows go to the inbox.
    items.push_back({view == FolderSlot::Trash ? w.T("Restaurer") : w.T("Mettre à la corbeille"), "trash",
                     update([](Header r) {
                         r.Folder = r.Folder == FolderSlot::Trash ? FolderSlot::Inbox : FolderSlot::Trash;
                         return r;
                     })});
    return items;
}

}  // namespace tarnwick
