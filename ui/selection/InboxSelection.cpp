// Marks, the bulk bar, and the message and folder drags of the mail view.
#include "selection/InboxSelection.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QToolTip>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTextEdit>
#include <algorithm>

#include "layout/MessageRowDelegate.h"
#include "layout/Skeleton.h"
#include "layout/WidgetStyler.h"
#include "selection/KeySource.h"
#include "selection/MessageMenuEntry.h"
#include "shell/ListView.h"
#include "shell/PageRouter.h"
#include "sidebar/InboxSideBar.h"
#include "setup/InboxChanges.h"
#include "shell/WindowServices.h"
#include "sidebar/InboxFolderActions.h"
#include "store/AccountCache.h"

namespace tarnwick {

// The window's pointer and key handling of the selection, seen before the widgets' own.
class SelectionEvents : public QObject {
public:
    // The parent is the window, but the selection's destructor deletes the filter earlier: it
    // holds a reference to the selection and hears every event of the application until it is
    // removed.
    SelectionEvents(QWidget& window, InboxSelection& selection) : QObject(&window), window_(window), selection_(selection) {
        qApp->installEventFilter(this);
    }

protected:
    // Returning true swallows the event before its widget sees it, false lets it through. Each
    // handler of the selection uses that same meaning for its result.
    bool eventFilter(QObject* target, QEvent* event) override {
        const QEvent::Type type = event->type();
        // The window losing the pointer (deactivated, hidden) ends every drag: no release will come.
        if ((type == QEvent::WindowDeactivate || type == QEvent::Hide) && target == &window_) {
            selection_.EndMessageDrag();
            selection_.FinishFolderDrag();
            return false;
        }
        // An application filter is called for every event of every object, so this cheap test of
        // the type comes before the casts and the walk up the parents.
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease &&
            type != QEvent::KeyPress)
            return false;
        auto* widget = qobject_cast<QWidget*>(target);
        // Qt hands a mouse event to the native window object as well as to the widget. The cast
        // drops the first, so a press is handled once. isAncestorOf is false across window
        // borders, which leaves dialogs and popup menus alone.
        if (!widget || (widget != &window_ && !window_.isAncestorOf(widget))) return false;
        if (type == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // The keypad flag is removed because SelectionKey compares the modifiers with Ctrl for
            // equality, and an extra flag would make that fail.
            return selection_.SelectionKey(key->key(), key->modifiers() & ~Qt::KeypadModifier, keySource_.Of(event, widget));
        }
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Synthesised from touch: neither marks nor drags follow it.
        if (mouse->source() != Qt::MouseEventNotSynthesized) return false;
        // FolderPress records a possible folder drag but returns false on every path, so ListPress
        // runs for each press and can reset its flags.
        if (type == QEvent::MouseButtonPress)
            return selection_.FolderPress(mouse, widget) || selection_.ListPress(mouse, widget);
        // Once a folder drag is under way FolderMoved returns true and the message side does not
        // see the move.
        if (type == QEvent::MouseMove) return selection_.FolderMoved(mouse) || selection_.PointerMoved(mouse);
        return selection_.FolderReleased(mouse) || selection_.PointerReleased(mouse);
    }

private:
    QWidget& window_;
    InboxSelection& selection_;
    KeySource keySource_;
};

namespace {

// Pixels. A drag begins when the pointer has moved this far on either axis. kEdge is the height of
// the bands at the top and bottom of the side bar that scroll it, by kScrollStep on each 35 ms
// tick, about 340 pixels a second.
constexpr int kMessageDragDistance = 6, kFolderDragDistance = 5, kEdge = 22, kScrollStep = 12;

bool ListPage(int page) { return page == pages::kList || page == pages::kMessage; }

// The ancestor counts as within itself. A null widget is within nothing.
bool Within(const QWidget* ancestor, const QWidget* widget) {
    return widget && (widget == ancestor || (ancestor && ancestor->isAncestorOf(widget)));
}

// A text box, a combo box, a menu or a selectable text block at or above the widget.
bool InsideTextInput(QWidget* widget) {
    // The walk goes upwards because the source is often an inner part, such as the line edit of a
    // combo box or the viewport of a text box.
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
            qobject_cast<QComboBox*>(w) || qobject_cast<QMenu*>(w))
            return true;
        if (auto* label = qobject_cast<QLabel*>(w); label && (label->textInteractionFlags() & Qt::TextSelectableByMouse))
            return true;
    }
    return false;
}

QAbstractButton* ButtonAbove(QWidget* widget, const QWidget* stop) {
    // The nearest button decides. If it is disabled the result is null, and the search does not go
    // on to a button further up; stop itself is not examined.
    for (QWidget* w = widget; w && w != stop; w = w->parentWidget())
        if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->isEnabled() ? button : nullptr;
    return nullptr;
}

// The account number of a side-bar scope row ("MailboxScope2" is account number 2); 0 for anything else.
int ScopeNumber(const QAbstractButton* button) {
    const QString name = button ? button->objectName() : QString();
    if (!name.startsWith(QLatin1String("MailboxScope"))) return 0;
    bool ok = false;
    // The prefix is 12 characters long. "MailboxScope" alone or with a word behind it fails to
    // parse, and a number below 1 is refused, so 0 can stand for "no account".
    const int number = name.mid(12).toInt(&ok);
    return ok && number >= 1 ? number : 0;
}

QStandardItemModel* RowModel(QListView* rows) { return rows ? qobject_cast<QStandardItemModel*>(rows->model()) : nullptr; }

}  // namespace

InboxSelection::InboxSelection(WindowServices& window, SelectionFeatures features)
    : window_(window), features_(std::move(features)) {
    QWidget& w = window_.Surface();
    Skeleton& ui = window_.Layout();
    // The timer runs only during a real drag: PointerMoved starts it past the drag distance, and
    // EndMessageDrag takes its activity as the sign that an override cursor has to be restored.
    messageTimer_.setInterval(35);
    QObject::connect(&messageTimer_, &QTimer::timeout, &w, [this] { ScrollTick(false); });
    // A layout without the named button simply gets no connection.
    const auto on = [&](const char* name, std::function<void()> handler) {
        if (auto* button = ui.Part<QAbstractButton>(name))
            QObject::connect(button, &QAbstractButton::clicked, &w, std::move(handler));
    };
    // Comparing the two sizes is enough, since marks hold no duplicates and DisplayMarked drops
    // those that are not shown. With 25 of 25 rows marked the click clears; with 24 of 25 it marks
    // the last one.
    on("MarkPage", [this] {
        if (!marked_.empty() && marked_.size() == features_.list.ShownRows().size()) ClearMarked();
        else SelectMailPage();
    });
    on("StartPicking", [this] { SelectMailPage(); });
    on("EndPicking", [this] { ClearMarked(); });
    on("BulkRead", [this] {
        // Decided once for the whole batch, before any row changes. Three marked rows with one
        // unread all become read; only when none is unread do they all become unread.
        const bool anyUnread = std::any_of(marked_.begin(), marked_.end(), [](const Header& r) { return r.Unread; });
        UpdateMarked([anyUnread](Header row) {
            row.Unread = !anyUnread;
            return row;
        });
    });
    on("BulkMore", [this] {
        auto* more = window_.Layout().Part<QAbstractButton>("BulkMore");
        if (!more || marked_.empty() || !features_.markedOptions) return;
        // Built at each click, so the entries fit the marks of that moment. popup returns at once,
        // hence the menu deletes itself on closing.
        QMenu* menu = BuildMenu(window_, features_.markedOptions(), more);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(more->mapToGlobal(QPoint(0, more->height())));
    });
    // A listed row replaced by a changed copy is no longer the marked one.
    if (auto* model = RowModel(ui.Part<QListView>("Rows"))) {
        QObject::connect(model, &QAbstractItemModel::rowsInserted, &w, [this] { DisplayMarked(); });
        QObject::connect(model, &QAbstractItemModel::modelReset, &w, [this] { DisplayMarked(); });
    }
    SetupFolderDrag();
    events_ = new SelectionEvents(w, *this);
}

// Removes the filter before the members it works on are gone.
InboxSelection::~InboxSelection() { delete events_.data(); }

// The folder drag has its own timer because ScrollTick must know which drag it serves: true
// follows folderAt_, false follows pointerAt_.
void InboxSelection::SetupFolderDrag() {
    folderTimer_.setInterval(35);
    QObject::connect(&folderTimer_, &QTimer::timeout, &window_.Surface(), [this] { ScrollTick(true); });
}

// ---- marks

void InboxSelection::SelectMailPage() {
    // Marks stay as they are while a folder operation runs; ListPress and SelectionKey hold to the
    // same rule.
    if (features_.changes.folderOperation) return;
    // Adds to the existing marks and keeps their order; the search prevents a second mark on the
    // same row.
    for (const Header& row : features_.list.ShownRows())
        if (std::find(marked_.begin(), marked_.end(), row) == marked_.end()) marked_.push_back(row);
    DisplayMarked();
}

// Works on the rows shown now, so a row that has left the page is ignored. Without extend, or
// without a usable anchor, it flips the mark of this one row.
void InboxSelection::ToggleMessage(const Header& row, bool extend) {
    const std::vector<Header> rows = features_.list.ShownRows();
    const auto found = std::find(rows.begin(), rows.end(), row);
    if (found == rows.end()) return;
    const int index = static_cast<int>(found - rows.begin());
    // Extending adds the rows between the anchor and this one, both included, and unmarks none.
    // With the anchor at 2 and a press on 5, rows 2 to 5 are marked. The anchor is a position, not
    // a message, so it is checked against the current length of the list.
    if (extend && anchor_ >= 0 && anchor_ < static_cast<int>(rows.size())) {
        for (int i = std::min(anchor_, index); i <= std::max(anchor_, index); ++i)
            if (std::find(marked_.begin(), marked_.end(), rows[static_cast<std::size_t>(i)]) == marked_.end())
                marked_.push_back(rows[static_cast<std::size_t>(i)]);
    } else if (const auto mark = std::find(marked_.begin(), marked_.end(), row); mark != marked_.end()) {
        marked_.erase(mark);
    } else {
        marked_.push_back(row);
    }
    // The anchor follows each toggle, also one that removed a mark or extended a range: after 2 to
    // 5, extending to 1 covers 1 to 5.
    anchor_ = index;
    DisplayMarked();
}

void InboxSelection::ClearMarked() {
    if (marked_.empty()) return;
    marked_.clear();
    DisplayMarked();
}

// Brings marks and widgets back in line. Code that changes marked_ calls this afterwards, and the
// constructor also ties it to inserted rows and model resets.
void InboxSelection::DisplayMarked() {
    WindowServices& w = window_;
    Skeleton& ui = w.Layout();
    auto* rows = ui.Part<QListView>("Rows");
    const std::vector<Header> shown = features_.list.ShownRows();
    // Marks of rows that left the page, or were replaced by a changed copy, go.
    std::erase_if(marked_, [&](const Header& row) { return std::find(shown.begin(), shown.end(), row) == shown.end(); });
    // Taken after the cleanup above: if the last marked row has left the page, the view leaves
    // marking mode here and the anchor is forgotten.
    const bool marking = !marked_.empty();
    if (!marking) anchor_ = -1;
    if (rows && WidgetStyler::HasClass(rows, "picking") != marking) WidgetStyler::SetClass(rows, "picking", marking);
    if (QStandardItemModel* model = RowModel(rows)) {
        // Without the blocker each changed row would send its own signal. The view therefore hears
        // nothing of the new roles, and the viewport is repainted explicitly after the loop.
        const QSignalBlocker quiet(model);
        for (int i = 0; i < model->rowCount(); ++i) {
            const bool picked = std::find(marked_.begin(), marked_.end(), shown[static_cast<std::size_t>(i)]) != marked_.end();
            if (model->item(i)->data(MessageRowDelegate::PickedRole).toBool() != picked)
                model->item(i)->setData(picked, MessageRowDelegate::PickedRole);
        }
    }
    if (rows) rows->viewport()->update();
    // The bulk bar and the tabs take turns, and the reader is disabled as long as something is
    // marked.
    if (QWidget* bar = ui.Part("BulkBar")) bar->setVisible(marking);
    if (QWidget* tabs = ui.Part("MailTabs")) tabs->setVisible(!marking);
    if (QWidget* reader = ui.Part("Reader")) reader->setEnabled(!marking);
    if (auto* count = ui.Part<QLabel>("MarkedCount"))
        count->setText(QStringLiteral("%1 / %2").arg(marked_.size()).arg(shown.size()));
    // The test for marking matters on an empty page, where 0 == 0 would otherwise count as
    // everything marked.
    const bool all = marking && marked_.size() == shown.size();
    if (auto* page = ui.Part<QAbstractButton>("MarkPage")) page->setText(all ? w.T("Désélectionner") : w.T("Tout sélectionner"));
    // Same rule as the BulkRead click, so the label announces what the click will do.
    const bool anyUnread = std::any_of(marked_.begin(), marked_.end(), [](const Header& r) { return r.Unread; });
    if (auto* read = ui.Part<QAbstractButton>("BulkRead")) read->setText(anyUnread ? w.T("Marquer lu") : w.T("Non lu"));
}

// Pairs each marked row with its changed copy and hands the batch to the change pipeline. done
// runs at once when nothing is marked; otherwise it is passed on with the batch.
void InboxSelection::UpdateMarked(const std::function<Header(Header)>& change, std::function<void()> done) {
    std::vector<InboxChanges::Pair> pairs;
    for (const Header& row : marked_) pairs.emplace_back(row, change(row));
    // Comes after the pairs are built, since it empties marked_.
    ClearMarked();
    if (pairs.empty()) {
        if (done) done();
        return;
    }
    features_.changes.ApplyMailChanges(std::move(pairs), false, std::move(done));
}

// ---- keys

bool InboxSelection::SelectionKey(int key, Qt::KeyboardModifiers modifiers, QWidget* source) {
    WindowServices& w = window_;
    // In a text field Escape and Ctrl+A keep their usual meaning.
    if (!ListPage(w.Page()) || features_.changes.folderOperation || InsideTextInput(source)) return false;
    // Escape undoes one thing per press: a message drag first, then a folder drag, then the marks.
    // following_ is set from the press on, so Escape also cancels a press that has not moved yet.
    if (key == Qt::Key_Escape && following_) {
        EndMessageDrag();
        return true;
    }
    if (key == Qt::Key_Escape && draggedFolder_ && FolderDragging()) {
        FinishFolderDrag();
        return true;
    }
    // An exact match, so Ctrl+Shift+A passes through.
    if (key == Qt::Key_A && modifiers == Qt::ControlModifier) {
        SelectMailPage();
        return true;
    }
    if (key == Qt::Key_Escape && !marked_.empty()) {
        ClearMarked();
        return true;
    }
    return false;
}

// ---- message presses and drags

bool InboxSelection::ListPress(QMouseEvent* event, QWidget* source) {
    WindowServices& w = window_;
    // Both flags describe the latest press, so they are reset before any early return, also for a
    // press outside the list.
    pressConsumed_ = false;
    releaseTaken_ = false;
    auto* rows = w.Layout().Part<QListView>("Rows");
    if (!rows || !ListPage(w.Page()) || !Within(rows->viewport(), source)) return false;
    // While messages are marked a right press opens the marked-messages menu, it selects no other row.
    if (event->button() == Qt::RightButton && !marked_.empty()) return true;
    if (event->button() != Qt::LeftButton) return false;
    const QPoint at = rows->viewport()->mapFromGlobal(event->globalPosition().toPoint());
    const QModelIndex index = rows->indexAt(at);
    if (!index.isValid()) return false;
    const QVariant value = index.data(MessageRowDelegate::HeaderRole);
    if (!value.canConvert<Header>()) return false;
    const Header row = value.value<Header>();
    const bool picked = index.data(MessageRowDelegate::PickedRole).toBool();
    // The row is laid out again, as it looks now, to learn where its avatar and count lie.
    // visualRect and the point are both in viewport coordinates.
    const MessageRowLook look = MessageRowDelegate::Look(rows, row, rows->selectionModel()->isSelected(index), false,
                                                         picked, w.dark() ? ThemeVariant::Dark : ThemeVariant::Light);
    const MessageRowGeometry parts =
        MessageRowDelegate::Arrange(row, look, rows->visualRect(index), rows->font(), w.Language());
    // The conversation count opens or closes the conversation itself.
    if (row.CanExpand() && parts.count.contains(at)) {
        // The list still gets this press; the flag records that it was spent on something other
        // than the row itself.
        pressConsumed_ = true;
        return false;
    }
    const bool isMarked = std::find(marked_.begin(), marked_.end(), row) != marked_.end();
    const bool control = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // A press marks when marks already exist, when it hits the avatar, or with Ctrl held. Shift
    // alone does not start marking.
    const bool marking = !marked_.empty() || (look.avatar && parts.avatar.contains(at)) || control;
    // On a marked row the press may begin a drag of all the marks or be a click that unmarks, so
    // the decision waits for PointerReleased. A plain press without marks may also become a drag,
    // but goes on to the list so that a click still works there. What remains is an unmarked row
    // in marking mode, toggled below at once.
    if (!features_.changes.folderOperation && (isMarked || !marking)) {
        StartMessageDrag(event->globalPosition().toPoint(), row, marking, shift);
        if (!marking) return false;
        pressConsumed_ = releaseTaken_ = true;
        return true;
    }
    if (!marking) return false;
    // Swallowed even while a folder operation runs: the press then marks nothing, but does not
    // open the row either.
    pressConsumed_ = releaseTaken_ = true;
    if (!features_.changes.folderOperation) {
        // The list does not see the swallowed press and so would not take the focus by itself.
        rows->setFocus(Qt::MouseFocusReason);
        ToggleMessage(row, shift);
    }
    return true;
}

// Remembers a press that may become a drag. The pressed row comes first in dragged_, followed by
// the other marks: with A, B and C marked and a press on B, that is B, A, C. Without marking it is
// the pressed row alone.
void InboxSelection::StartMessageDrag(const QPoint& global, const Header& row, bool marking, bool shift) {
    EndMessageDrag();
    following_ = true;
    pressAt_ = pointerAt_ = global;
    marking_ = marking;
    shift_ = shift;
    pressed_ = row;
    dragged_ = {row};
    if (marking)
        for (const Header& other : marked_)
            if (!(other == row)) dragged_.push_back(other);
}

// May be called with no drag running. The cursor is restored only if the timer ran, because only
// then did PointerMoved push one; an extra restore would remove a cursor set elsewhere.
void InboxSelection::EndMessageDrag() {
    following_ = false;
    pressed_.reset();
    dragged_.clear();
    Highlight(messageTarget_, {});
    if (messageTimer_.isActive()) {
        messageTimer_.stop();
        QApplication::restoreOverrideCursor();
    }
}

bool InboxSelection::PointerMoved(QMouseEvent* event) {
    if (!following_) return false;
    // The button is up although no release was seen here, so the press is over.
    if (!(event->buttons() & Qt::LeftButton)) {
        EndMessageDrag();
        return false;
    }
    pointerAt_ = event->globalPosition().toPoint();
    if (!MessageDragging()) {
        const QPoint moved = pointerAt_ - pressAt_;
        // Both axes must stay below the distance for the press to remain a click: a move of (5, 5)
        // is still one, (6, 0) starts the drag.
        if (std::abs(moved.x()) < kMessageDragDistance && std::abs(moved.y()) < kMessageDragDistance) return false;
        pressConsumed_ = true;
        messageTimer_.start();
        // Pushed once per drag. Later updates replace this cursor with changeOverrideCursor, so a
        // single restore is enough.
        QApplication::setOverrideCursor(Qt::ForbiddenCursor);
    }
    UpdateMessageDrag();
    return true;
}

bool InboxSelection::PointerReleased(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return false;
    // The release of a swallowed press is swallowed too, once; its widget would otherwise get a
    // release without a press.
    const bool taken = std::exchange(releaseTaken_, false);
    if (!following_) return taken;
    if (!MessageDragging()) {
        // Copied because EndMessageDrag resets pressed_. A marking press that did not move is
        // settled here: it toggles the row, or extends the range with Shift.
        const std::optional<Header> row = pressed_;
        const bool marking = marking_, shift = shift_;
        EndMessageDrag();
        if (!marking || !row) return false;
        ToggleMessage(*row, shift);
        return true;
    }
    pointerAt_ = event->globalPosition().toPoint();
    // Worked out again at the release point, while dragged_ is still filled; MessageDestination
    // refuses an empty drag.
    const std::optional<int> destination = UpdateMessageDrag();
    const std::vector<Header> dragged = dragged_;
    // The drag ends before the drop, so no timer, highlight or override cursor is left while Drop
    // runs. Drop reads dragged_, which is why the copy is put back for the call.
    EndMessageDrag();
    if (destination) {
        dragged_ = dragged;
        Drop(*destination, event->modifiers() & Qt::ControlModifier);
        dragged_.clear();
    }
    // A list that saw the press hears the release too, so it leaves its pressed state; outside its rows
    // it opens nothing.
    return taken;
}

// Finds the dragged messages again among the listed rows by their key. This gives the current
// copies in list order, whatever order they were marked in, and takes a key listed twice just
// once.
void InboxSelection::Drop(int destination, bool copy) {
    std::vector<Header> rows;
    for (const Header& listed : features_.list.ShownRows())
        if (std::any_of(dragged_.begin(), dragged_.end(),
                        [&](const Header& d) { return InboxChanges::MailKey(d) == InboxChanges::MailKey(listed); }) &&
            std::none_of(rows.begin(), rows.end(),
                         [&](const Header& r) { return InboxChanges::MailKey(r) == InboxChanges::MailKey(listed); }))
            rows.push_back(listed);
    // A mail check may have replaced the page meanwhile: a drop of rows no longer listed does nothing.
    if (rows.size() != dragged_.size()) return;
    // Negative destinations are accounts, shifted by one so that account 0 differs from folder
    // slot 0: -2 means the account at index 1.
    if (destination < 0) return features_.changes.OfferTransfer(std::move(rows), -destination - 1, copy);
    std::vector<InboxChanges::Pair> pairs;
    for (const Header& row : rows) {
        Header moved = row;
        moved.Folder = static_cast<FolderSlot>(destination);
        pairs.emplace_back(row, moved);
    }
    // rows and pairs hold copies, so the marks can go before the change is applied.
    ClearMarked();
    features_.changes.ApplyMailChanges(std::move(pairs));
}

// Gives the folder row or the enabled button under a screen position, or an empty target outside
// the visible side bar.
InboxSelection::SideTarget InboxSelection::TargetAt(const QPoint& global) const {
    auto* menu = window_.Layout().Part<QScrollArea>("MailMenu");
    if (!menu || !menu->isVisible()) return {};
    const QPoint at = menu->mapFromGlobal(global);
    if (!menu->rect().contains(at)) return {};
    // The tree's entries are painted rows, not buttons.
    if (const std::optional<FolderRowRef> row = features_.folders.FolderAt(global)) return *row;
    return ButtonAbove(menu->childAt(at), menu);
}

// Moves the drop highlight from one target to the next. The class is taken off the old button
// before current is overwritten, as the old target is not known afterwards. An empty next target
// just removes the highlight.
void InboxSelection::Highlight(SideTarget& current, const SideTarget& next) {
    if (current == next) return;
    if (current.Button) WidgetStyler::SetClass(current.Button, "folderDrop", false);
    current = next;
    if (current.Button) WidgetStyler::SetClass(current.Button, "folderDrop", true);
    features_.folders.MarkFolderDrop(current.Row);
}

std::optional<int> InboxSelection::UpdateMessageDrag() {
    const SideTarget target = TargetAt(pointerAt_);
    const std::optional<int> destination = MessageDestination(target);
    // A target that refuses the messages is treated like no target, so it is not highlighted.
    Highlight(messageTarget_, destination ? target : SideTarget{});
    if (MessageDragging()) QApplication::changeOverrideCursor(destination ? Qt::DragMoveCursor : Qt::ForbiddenCursor);
    return destination;
}

// Scrolls the side bar while a dragged item rests near its edge. It needs a timer because a
// pointer at rest sends no moves.
void InboxSelection::ScrollTick(bool folder) {
    auto* menu = window_.Layout().Part<QScrollArea>("MailMenu");
    if (!menu) return;
    const QPoint at = menu->mapFromGlobal(folder ? folderAt_ : pointerAt_);
    if (!menu->rect().contains(at)) return;
    int step = 0;
    // In a side bar 400 pixels high, y from 0 to 21 scrolls up and y from 378 on scrolls down.
    if (at.y() < kEdge) step = -kScrollStep;
    else if (at.y() >= menu->height() - kEdge) step = kScrollStep;
    if (step == 0) return;
    QScrollBar* bar = menu->verticalScrollBar();
    bar->setValue(bar->value() + step);
    // Another entry now lies under the resting pointer, so target and cursor are worked out again.
    if (folder) UpdateFolderTarget();
    else UpdateMessageDrag();
}

// Turns a target into the number Drop understands: a folder slot, or a negative account number. No
// value means that the drop is refused, and one unsuitable message refuses it for the whole drag.
std::optional<int> InboxSelection::MessageDestination(const SideTarget& target) const {
    const WindowServices& w = window_;
    if (target.Empty() || dragged_.empty()) return std::nullopt;
    QAbstractButton* button = target.Button;
    // "MailboxScope2" is the account at index 1 and yields -2. A message already in that account
    // makes the target invalid for the whole group.
    if (const int number = ScopeNumber(button)) {
        const int account = number - 1;
        const bool valid = std::all_of(dragged_.begin(), dragged_.end(), [&](const Header& row) {
            return row.Account != account && row.Real &&
                   (InboxChanges::ServerMail(row) || (row.Mailbox && row.Mailbox->Pop));
        });
        return valid ? std::optional<int>(-number) : std::nullopt;
    }
    std::optional<FolderSlot> slot;
    const Skeleton& ui = w.Layout();
    for (const auto& [name, nav] : {std::pair{"Nav0", FolderSlot::Inbox}, std::pair{"Nav2", FolderSlot::Sent},
                                    std::pair{"Nav3", FolderSlot::Drafts}, std::pair{"Nav4", FolderSlot::Archive},
                                    std::pair{"Nav5", FolderSlot::Trash}})
        if (button && ui.Part(name) == button) slot = nav;
    if (button && ui.Part("Nav1") == button) return std::nullopt;
    // A folder entry or a favourite.
    if (!slot && target.Row && target.Row->Valid()) slot = target.Row->Row().Slot;
    if (!slot) return std::nullopt;
    const int scope = features_.sideBar.MailScope();
    for (const Header& row : dragged_) {
        // A message that already lies in this folder refuses the drop.
        if (row.Folder == *slot) return std::nullopt;
        // A scope from 1 on names one account, counted from 1: with scope 2, messages of the
        // account at index 0 are refused.
        if (scope >= 1 && scope - 1 != row.Account) return std::nullopt;
        // The folder of this account is being emptied at the moment, so nothing may be moved into
        // it.
        if (features_.changes.runningEmptying.contains({row.Account, *slot})) return std::nullopt;
        if (w.Store() && row.Mailbox && !row.Mailbox->Pop) {
            const auto& folders = features_.folders.FolderList();
            // The slot must exist as a folder in the message's own account; a folder of the same
            // kind in another account does not count.
            const auto folder = std::find_if(folders.begin(), folders.end(), [&](const MailFolder& f) {
                return f.Account == row.Account && f.View == *slot;
            });
            if (folder == folders.end()) return std::nullopt;
            if (features_.folders.GoogleBox(*folder) && folder->GoogleSystem() && *slot >= FolderSlot::User) {
                const std::string icon = features_.folders.FolderDisplay(*folder).Icon;
                if (icon == "star" || icon == "important") return std::nullopt;
            }
        } else if (*slot >= FolderSlot::User) {
            // Without a store, or for a message with no mailbox or a POP one, only the slots below
            // User can be a destination.
            return std::nullopt;
        }
    }
    return SlotNumber(*slot);
}

// ---- folder drags

bool InboxSelection::FolderPress(QMouseEvent* event, QWidget* source) {
    WindowServices& w = window_;
    auto* menu = w.Layout().Part<QScrollArea>("MailMenu");
    if (!menu || !w.Store() || event->button() != Qt::LeftButton || !Within(menu, source)) return false;
    // Drops what an earlier press left behind before a new candidate is recorded.
    FinishFolderDrag();
    // A folder entry of the tree (not a favourite) under the press.
    if (!qobject_cast<FolderRowsView*>(source)) return false;
    const std::optional<FolderRowRef> row = features_.folders.FolderAt(event->globalPosition().toPoint());
    if (!row) return false;
    const auto& folders = features_.folders.FolderList();
    const auto folder = std::find_if(folders.begin(), folders.end(), [&](const MailFolder& f) {
        // Slots below User are skipped, so the standard folders cannot be dragged. The others
        // match when view and index are those of the pressed row.
        if (f.View < FolderSlot::User) return false;
        const auto found = features_.folders.FolderRows().find(f.View);
        return found != features_.folders.FolderRows().end() && found->second.View == row->View && found->second.Index == row->Index;
    });
    if (folder == folders.end()) return false;
    const auto& accounts = w.Accounts();
    // Folders of a POP account, of an account that is not unlocked, and Google system folders stay
    // where they are.
    if (folder->Account < 0 || folder->Account >= static_cast<int>(accounts.size()) ||
        accounts[static_cast<std::size_t>(folder->Account)].Pop || !w.Unlocked().contains(folder->Account) ||
        (features_.folders.GoogleBox(*folder) && folder->GoogleSystem()))
        return false;
    // So far this is only a candidate: the press goes on to the row, and FolderMoved decides
    // whether a drag begins.
    draggedFolder_ = *folder;
    folderSource_ = row;
    folderPressAt_ = folderAt_ = event->globalPosition().toPoint();
    return false;
}

bool InboxSelection::FolderMoved(QMouseEvent* event) {
    if (!draggedFolder_) return false;
    if (!(event->buttons() & Qt::LeftButton)) {
        FinishFolderDrag();
        return false;
    }
    folderAt_ = event->globalPosition().toPoint();
    if (!FolderDragging()) {
        const QPoint moved = folderAt_ - folderPressAt_;
        if (std::abs(moved.x()) < kFolderDragDistance && std::abs(moved.y()) < kFolderDragDistance) return false;
        QToolTip::hideText();
        // The dragged look, the timer and the cursor begin together here; FinishFolderDrag takes
        // them back together.
        if (folderSource_) features_.folders.MarkFolderDragged(folderSource_);
        folderTimer_.start();
        QApplication::setOverrideCursor(Qt::ForbiddenCursor);
    }
    UpdateFolderTarget();
    return true;
}

bool InboxSelection::FolderReleased(QMouseEvent* event) {
    if (!draggedFolder_ || event->button() != Qt::LeftButton) return false;
    if (!FolderDragging()) {
        // No drag began, so this was a click: the candidate is dropped and the release goes on to
        // the row.
        FinishFolderDrag();
        return false;
    }
    folderAt_ = event->globalPosition().toPoint();
    // Folder and target are taken before FinishFolderDrag clears the drag, and the move starts
    // after it, with highlight and cursor already restored.
    const MailFolder folder = *draggedFolder_;
    const std::optional<MailFolder> target = FolderDropTarget(folder, TargetAt(folderAt_));
    FinishFolderDrag();
    if (target) features_.folderActions.RunFolderAction(folder, InboxFolderActions::Move, QString(), target);
    return true;
}

void InboxSelection::UpdateFolderTarget() {
    if (!draggedFolder_) return;
    const SideTarget target = TargetAt(folderAt_);
    // The same check as on release, so the cursor promises what the drop will do.
    const bool valid = FolderDropTarget(*draggedFolder_, target).has_value();
    Highlight(folderTarget_, valid ? target : SideTarget{});
    QApplication::changeOverrideCursor(valid ? Qt::DragMoveCursor : Qt::ForbiddenCursor);
}

void InboxSelection::FinishFolderDrag() {
    // Read before the timer stops, since its activity tells a real drag from a mere press. Only a
    // real drag has a cursor and a dragged look to take back.
    const bool started = folderTimer_.isActive();
    folderTimer_.stop();
    draggedFolder_.reset();
    Highlight(folderTarget_, {});
    // After a drag the release is the drop's, not a click on the row.
    if (folderSource_ && started) {
        features_.folders.MarkFolderDragged(std::nullopt);
        if (folderSource_->View) folderSource_->View->CancelPress();
    }
    folderSource_.reset();
    if (started) QApplication::restoreOverrideCursor();
}

// Finds the folder that would become the new parent: the account's inbox, its top level, or the
// folder row under the pointer. No value means that the drop is refused.
std::optional<MailFolder> InboxSelection::FolderDropTarget(const MailFolder& dragged, const SideTarget& at) const {
    const WindowServices& w = window_;
    if (at.Empty()) return std::nullopt;
    QAbstractButton* button = at.Button;
    const auto& folders = features_.folders.FolderList();
    std::optional<MailFolder> target;
    // The Inbox button stands for this account's inbox only when there is a single account or the
    // scope is set to the dragged folder's account.
    if (button && button == w.Layout().Part("Nav0") && (features_.sideBar.SingleAccount() || features_.sideBar.MailScope() == dragged.Account + 1)) {
        for (const MailFolder& f : folders)
            if (f.Account == dragged.Account && f.View == FolderSlot::Inbox) {
                target = f;
                break;
            }
    } else if (button && ScopeNumber(button) == dragged.Account + 1) {
        // The account's own scope row means its top level, expressed as a copy of the dragged
        // folder with an empty path.
        target = dragged;
        target->Path.clear();
    } else if (at.Row && at.Row->Valid()) {
        for (const MailFolder& f : folders) {
            const auto found = features_.folders.FolderRows().find(f.View);
            if (found != features_.folders.FolderRows().end() && found->second.View == at.Row->View && found->second.Index == at.Row->Index) {
                target = f;
                break;
            }
        }
    }
    if (!target || !dragged.CanMoveTo(*target, features_.folders.GoogleAccount(dragged.Account))) return std::nullopt;
    // The path the folder would have after the move: "Bills" dropped on "Work" with the delimiter
    // "/" becomes "Work/Bills", and at the top level just "Bills".
    const std::string path =
        target->Path.empty() ? dragged.Leaf() : target->Path + QString(QChar(target->Delimiter)).toStdString() + dragged.Leaf();
    // A path already in use refuses the drop. This also covers a drop on the present parent, where
    // the new path equals the folder's own.
    for (const MailFolder& f : folders)
        if (f.Account == dragged.Account && f.Path == path) return std::nullopt;
    return target;
}

}  // namespace tarnwick
