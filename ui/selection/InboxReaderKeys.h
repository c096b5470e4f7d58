#pragma once
// The reading keys of the mail view (Delete, Enter, Up, Down, Ctrl+R, Ctrl+Z), the question before a
// keyboard deletion, the shared undo window of deletions, and the menu of the marked messages.
//
// The keys are an application event filter installed when the window is made, so they see a key before
// the focused control; `ReaderKeyTarget` decides when a key belongs to the reader and when it stays with
// the control that has the focus (a text box, a combo box, a menu). Delete arms on key down and acts on key
// up, only for the message that was open when it went down: holding Delete trashes one message, and a key
// repeat cannot skip the question.
//
// Every batch that only moves messages to the trash waits for one decision: a deletion within the undo
// window joins it ("2 messages supprimés") and restarts its countdown; the undo (the card's own or Ctrl+Z)
// gives every waiting batch back, the countdown's end commits them all. UI thread only.
#include <QPointer>
#include <functional>
#include <optional>
#include <vector>

#include "selection/MessageMenuEntry.h"
#include "shell/NoticeQueue.h"
#include "store/Header.h"

class QDialog;
class QWidget;

namespace tarnwick {

class InboxChanges;
class ListView;
class InboxNotices;
class InboxReader;
class InboxSelection;
class InboxSetup;
class PagesView;
class WindowServices;

// The features the reader keys work with: the open message (list, reader), the router's drawer, the
// mail busy with a change and the pipeline's undo offers (changes), the change of the open message, the
// reply and the sender details (setup), the marks and drags (selection) and the undo cards (notices).
struct ReaderKeysFeatures {
    ListView& list;
    InboxReader& reader;
    PagesView& pages;
    InboxChanges& changes;
    InboxSetup& setup;
    InboxSelection& selection;
    InboxNotices& notices;
};

class InboxReaderKeys {
public:
    using MailKeyType = std::pair<std::string, int>;
    // Installs the key filter; made once by the window, after the selection, so its filter sees a key
    // first.
    InboxReaderKeys(WindowServices& window, ReaderKeysFeatures features);
    InboxReaderKeys(const InboxReaderKeys&) = delete;
    InboxReaderKeys& operator=(const InboxReaderKeys&) = delete;
    ~InboxReaderKeys();

    // Whether a key from source belongs to the reader.
    bool ReaderKeyTarget(QWidget* source) const;
    // The question before a keyboard deletion; answer runs once: true = trash.
    void AskToTrash(const Header& row, std::function<void(bool)> answer);
    // Adds count messages to the current undo window; decided runs once the window ends (true = undo).
    void OfferTrashUndo(int count, std::function<void(bool undone)> decided);
    // Ends the current undo window (ignored without one).
    void FinishTrashDelay(bool undo);
    // The entries of the marked-messages menu.
    std::vector<MessageMenuEntry> SelectionOptions();
    // The local archive's copy item for marked rows in list order (set by the window; none leaves it out).
    std::function<MessageMenuEntry(std::vector<Header>)> localArchiveOption;

    bool TrashDialogOpen() const { return trashDialogOpen_; }
    QDialog* TrashDialog() const { return trashDialog_; }
    int TrashCount() const { return trashCount_; }
    const NoticeRef& TrashNotice() const { return trashNotice_; }
    // The undo window of deletions, in milliseconds.
    static constexpr double kTrashDelayMs = 6000;

private:
    friend class ReaderKeyEvents;
    bool KeyDown(int key, Qt::KeyboardModifiers modifiers, bool repeat, QWidget* source);
    bool KeyUp(int key, Qt::KeyboardModifiers modifiers, bool repeat, QWidget* source);
    void Reply();

    WindowServices& window_;
    ReaderKeysFeatures features_;
    // The key filter; it goes with this feature, before the window's widgets do.
    QPointer<QObject> events_;
    std::optional<MailKeyType> armed_;
    bool trashDialogOpen_ = false;
    QPointer<QDialog> trashDialog_;
    std::vector<std::function<void(bool)>> decisions_;
    int trashCount_ = 0;
    NoticeRef trashNotice_;
};

}  // namespace tarnwick
