#pragma once
// The message list's multi-selection and its drags: marking rows (a click on the avatar or with Control
// starts marking, Shift extends from the last toggled row, Ctrl+A marks the page), the bulk bar over the
// marks, dragging one message or the marked ones onto a folder of the side bar (a move through the change
// pipeline) or onto another account's entry (a transfer, `OfferTransfer`), and dragging a user folder onto
// another folder or its account's entry (a move of the folder on the server, `RunFolderAction`).
//
// Drops change nothing themselves: they hand their work to the pipeline, the transfer or the folder
// operation, which report their own failures. Pointer handling is an application event filter installed
// when the window is made, so it sees presses, moves and releases before the list and the side bar do; a
// press becomes a message drag after 6 units, a folder press after 5. UI thread only.
#include <QCursor>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>
#include <vector>

#include "selection/MessageMenuEntry.h"
#include "sidebar/InboxFolderTree.h"
#include "store/Header.h"
#include "store/MailFolder.h"

class QAbstractButton;
class QMouseEvent;
class QWidget;

namespace tarnwick {

class InboxChanges;
class InboxFolderActions;
class ListView;
class InboxSideBar;
class WindowServices;

// The features the selection works with: the listed rows (list), the mail scope (side bar), the folder
// entries under a drop (folder tree), the changes and transfers a drop hands its work to, and the folder
// moves (folder actions); and the marked rows' menu, which the reader keys made after it give.
struct SelectionFeatures {
    ListView& list;
    InboxSideBar& sideBar;
    InboxFolderTree& folders;
    InboxChanges& changes;
    InboxFolderActions& folderActions;
    std::function<std::vector<MessageMenuEntry>()> markedOptions;
};

class InboxSelection {
public:
    // Installs the list's press handling, the keys, the bulk bar and both drags; made once by the window,
    // after the window's own keys, so its filter sees a key first.
    InboxSelection(WindowServices& window, SelectionFeatures features);
    InboxSelection(const InboxSelection&) = delete;
    InboxSelection& operator=(const InboxSelection&) = delete;
    ~InboxSelection();

    // Marks every message of the page.
    void SelectMailPage();
    // Toggles one mark, or with extend marks every row from the anchor to this one (nothing unmarked).
    void ToggleMessage(const Header& row, bool extend);
    // Removes every mark.
    void ClearMarked();
    // Redraws what depends on the marks: the rows, the bulk bar, the tabs, the reader.
    void DisplayMarked();
    // Applies one change to every marked message (the marks go first); done runs when the pipeline ends.
    void UpdateMarked(const std::function<Header(Header)>& change, std::function<void()> done = {});
    const std::vector<Header>& Marked() const { return marked_; }
    int Anchor() const { return anchor_; }

    // What lies under a drop point of the side bar: an entry of the folder tree, else a button (the
    // navigation buttons, the scope rows); neither when both are empty.
    struct SideTarget {
        QPointer<QAbstractButton> Button;
        std::optional<FolderRowRef> Row;
        SideTarget(QAbstractButton* button = nullptr) : Button(button) {}
        SideTarget(const FolderRowRef& row) : Row(row) {}
        bool Empty() const { return !Button && !Row; }
        bool operator==(const SideTarget& other) const {
            return Button.data() == other.Button.data() && Row.has_value() == other.Row.has_value() &&
                   (!Row || (Row->View == other.Row->View && Row->Index == other.Row->Index));
        }
    };
    // What a drop would do: none, a slot number (0 and above: a move to that slot of each message's
    // account), or minus an account number (a transfer to account number - 1).
    std::optional<int> MessageDestination(const SideTarget& target) const;
    // The folder a dragged folder would move under (an empty path: its account's top level), or none.
    std::optional<MailFolder> FolderDropTarget(const MailFolder& dragged, const SideTarget& target) const;
    // A message drag or a folder drag has started (its pointer moved far enough).
    bool MessageDragging() const { return messageTimer_.isActive(); }
    bool FolderDragging() const { return folderTimer_.isActive(); }
    const std::vector<Header>& DraggedRows() const { return dragged_; }
    // The press was taken by marking, the conversation button or a drag: it opens nothing.
    bool PressConsumed() const { return pressConsumed_; }

private:
    friend class SelectionEvents;
    void SetupFolderDrag();

    // The list's press, seen before the rows; true: handled.
    bool ListPress(QMouseEvent* event, QWidget* source);
    bool PointerMoved(QMouseEvent* event);
    bool PointerReleased(QMouseEvent* event);
    bool SelectionKey(int key, Qt::KeyboardModifiers modifiers, QWidget* source);
    void StartMessageDrag(const QPoint& global, const Header& row, bool marking, bool shift);
    void EndMessageDrag();
    std::optional<int> UpdateMessageDrag();
    void Drop(int destination, bool copy);
    void ScrollTick(bool folder);
    SideTarget TargetAt(const QPoint& global) const;
    void Highlight(SideTarget& current, const SideTarget& next);

    bool FolderPress(QMouseEvent* event, QWidget* source);
    bool FolderMoved(QMouseEvent* event);
    bool FolderReleased(QMouseEvent* event);
    void UpdateFolderTarget();
    void FinishFolderDrag();

    WindowServices& window_;
    SelectionFeatures features_;
    // The event filter; it goes with this feature, before the window's widgets do.
    QPointer<QObject> events_;
    std::vector<Header> marked_;
    int anchor_ = -1;
    bool pressConsumed_ = false;
    // The list never saw the press: it must not see its release either (it would take it for a click on
    // the row it last saw pressed).
    bool releaseTaken_ = false;

    // The message press being followed.
    bool following_ = false, marking_ = false, shift_ = false;
    std::optional<Header> pressed_;
    std::vector<Header> dragged_;
    QPoint pressAt_, pointerAt_;  // global positions
    SideTarget messageTarget_;
    QTimer messageTimer_;

    // The folder press being followed.
    std::optional<MailFolder> draggedFolder_;
    std::optional<FolderRowRef> folderSource_;
    SideTarget folderTarget_;
    QPoint folderPressAt_, folderAt_;
    QTimer folderTimer_;
};

}  // namespace tarnwick
