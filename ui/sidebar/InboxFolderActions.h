#pragma once
// The folder operations the folder menu starts: a dialog (a name, a target, or a confirmation), one
// server operation for the folder's account under the window's mail lock, then the refresh that shows its
// outcome; the refresh of one folder; and the emptying of trash and junk folders. An emptying deletes (or
// moves to the trash) exactly the messages the store held when the user confirmed, one account after
// the other behind one progress card, and says it succeeded only once the server no longer lists them
// and the message list no longer shows them.
//
// Dialogs are window-modal and answered asynchronously: nothing here waits on the UI thread. Server work
// runs on the thread pool. UI thread only.
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/InboxNotices.h"
#include "store/MailFolder.h"

#include <QDialog>

namespace tarnwick {

class InboxChanges;
class InboxCheck;
class InboxFolderTree;
class InboxList;
class InboxSideBar;
class WindowServices;

// The features the folder operations work with: the folders and their names (folder tree), the counts
// refreshed after an operation (side bar), the list in view (list), the change queue and the running
// emptyings (changes), the refresh of an account and the marks (mail check), and the progress cards
// (notices).
struct FolderActionsFeatures {
    InboxFolderTree& folders;
    InboxSideBar& sideBar;
    InboxList& list;
    InboxChanges& changes;
    InboxCheck& check;
    InboxNotices& notices;
};

class InboxFolderActions {
public:
    using Done = std::function<void()>;
    // Made once by the window, after the folder tree.
    InboxFolderActions(WindowServices& window, FolderActionsFeatures features);
    InboxFolderActions(const InboxFolderActions&) = delete;
    InboxFolderActions& operator=(const InboxFolderActions&) = delete;
    ~InboxFolderActions();

    // Operation codes of the folder menu.
    enum Code {
        CreateBelow = 0, MarkRead = 1, Rename = 2, Delete = 3, Restore = 4, EmptyJunk = 5, CreateTop = 6, Move = 7,
        DeleteLabel = 8, MarkUnread = 9, EmptyTrash = 10
    };

    // Opens the operation's dialog (an emptying's once its messages are counted); returns at once.
    void FolderPrompt(const MailFolder& folder, int code, Done done = {});
    // The server operation and the refresh after it; done runs when everything has ended.
    void RunFolderAction(const MailFolder& folder, int code, const QString& name, std::optional<MailFolder> target,
                         Done done = {});
    void RefreshOneFolder(const MailFolder& folder, Done done = {});
    // The folders that may receive the folder: its account's top level first (an empty Path).
    std::vector<MailFolder> MoveTargets(const MailFolder& folder) const;
    // Empties the trash folders of every account given, after one dialog.
    void EmptyUnifiedTrash(std::vector<MailFolder> trash, Done done = {});
    // "3 conversations · 5 messages", "1 message", "1 234 messages".
    QString TrashSummary(const MailFolder& folder) const;

    // The dialog open now, if any (tests answer it).
    QDialog* FolderDialog() const { return dialog_; }
    // (account, slot) pairs whose emptying prompt is open.
    std::set<std::pair<int, FolderSlot>> emptyingPrompts;
    // Limits of the server work, in milliseconds.
    int folderLimitMs = 60'000, folderRefreshLimitMs = 120'000, emptyLimitMs = 180'000, verifyLimitMs = 60'000;
    // Runs on the worker just before an emptying's server operation (tests deliver mail there, after the
    // confirmation).
    std::function<void(const MailFolder&)> beforeEmptying;

private:
    struct Job {
        MailFolder Folder;
        std::vector<std::string> Keys;
    };
    void PromptAndRun(MailFolder folder, int code, Done done);
    void ShowDialog(const MailFolder& folder, int code, std::vector<std::string> keys, Done done);
    // A dialog of the window: title, the account line, the body, and Cancel beside the confirm button.
    // answer runs with true on confirmation, false on cancel or close.
    QDialog* Dialog(const QString& title, const QString& account, QWidget* body, const QString& confirm,
                    std::string_view icon, bool danger, std::function<void(bool)> answer);
    void EmptyInBackground(std::vector<Job> jobs, bool unified, Done done);
    // done: whether the server confirmed the emptying and, when it plainly did not do it (a missing
    // feature, a refused command), the sentence that says why; empty for an unknown outcome.
    void EmptyOne(const Job& job, const std::shared_ptr<InboxNotices::MailActivityScope>& card,
                  const QString& prefix, std::function<void(bool confirmed, const std::string& why)> done);
    std::shared_ptr<void> StoreIdentity() const;

    WindowServices& window_;
    FolderActionsFeatures features_;
    QPointer<QDialog> dialog_;
};

}  // namespace tarnwick
