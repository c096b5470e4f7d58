#pragma once
// The mail change pipeline of the main window: every change the user makes to stored mail (read,
// unread, star, move, archive, trash, out of junk) is a list of pairs (row as shown, row as it should
// become) handed to `ApplyMailChanges`. Moved rows leave the list at once; moves alone are queued and
// gathered for 100 ms into one server batch per route (account, source, destination); other changes
// are committed at once. Every commit runs under the window's mail lock, which the mail check shares
// and hands to waiting moves between two folders. The store is written during the commit (POP3, local
// and sample rows directly, IMAP flags after the server's answer, IMAP moves by the transport or by
// re-synchronising the folders concerned); then the counts and the list are reloaded, and a failure
// brings the row back with a notice.
//
// A change is kept in the store (PendingChanges) before it goes to the server, and ends there with the
// write that records the server's answer, or once it failed or was undone. What a process that died
// left is replayed once at the next start, before the first mail check, through this same pipeline.
//
// The key sets and the queue are touched on the UI thread only; the server work runs on the pool.
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/Errors.h"
#include <QString>

#include "store/Header.h"
#include "store/MailFolder.h"

namespace tarnwick {

class InboxCheck;
class InboxComposer;
class InboxFolderTree;
class InboxList;
class InboxNotices;
class InboxSideBar;
class WindowServices;
struct TransferRun;

// A stored row that no longer matched when it was written: the message changed meanwhile.
TARNWICK_EXCEPTION(ChangedMeanwhileException, Exception);

// What the pipeline works with: the counts it refreshes (side bar), the moves waiting for the mail lock
// (mail check), the progress cards (notices), and the features made after it, reached when a change
// runs: the rows it updates (list), the server drafts it takes over (composer) and the drafts count
// (folder tree).
struct ChangesFeatures {
    InboxSideBar& sideBar;
    InboxCheck& check;
    InboxNotices& notices;
    std::function<InboxList&()> list;
    std::function<InboxComposer&()> composer;
    std::function<InboxFolderTree&()> folderTree;
};

class InboxChanges {
public:
    using Pair = std::pair<Header, Header>;
    using MailKeyType = std::pair<std::string, int>;
    using Done = std::function<void(std::exception_ptr failure)>;
    InboxChanges(WindowServices& window, ChangesFeatures features);

    // Applies the pairs; done (optional) runs once the change is committed, refused, undone or failed.
    // quiet: the automatic read mark (no collision notice, no progress notice, one row replaced).
    void ApplyMailChanges(std::vector<Pair> changes, bool quiet = false, std::function<void()> done = {});
    // Once per window: the changes a previous process kept and no server confirmed go through the
    // pipeline again (those of accounts still locked wait for a later start); done runs once they ended.
    void ReplayKeptChanges(std::function<void()> done);
    // The replay at the start has ended (or had nothing to do).
    bool ChangesReplayed() const { return replayed_ == Replay::Ended; }
    // The message key and the account: the same message across reloads.
    static MailKeyType MailKey(const Header& row);
    // IMAP mail; POP3, local and sample rows change in the store only.
    static bool ServerMail(const Header& row);
    // A change or an automatic read mark of the row's message is in flight.
    bool MailBusy(const Header& row) const;

    // Queues moves for the flush; done runs when every route they use has been committed or failed.
    void EnqueueMoves(std::vector<Pair> pairs, Done done);
    // Commits under the mail lock the caller holds; done runs with the first account's failure or none.
    void CommitChanges(std::vector<Pair> pairs, Done done);

    // Offers to copy or move the rows to a folder of the target account (a modal dialog), then copies
    // them with proof, trashes the originals when moving, and re-synchronises the destination folder;
    // done runs once the dialog was cancelled or the transfer ended. Failures are notices.
    void OfferTransfer(std::vector<Header> rows, int target, bool preferCopy, std::function<void()> done = {});
    // The folders a transfer to the account offers, in the dialog's order.
    std::vector<MailFolder> TransferFolders(int target) const;
    // A folder's name as the transfer dialog lists it: the system folders by their slot.
    QString FolderLabel(const MailFolder& folder) const;
    // The copy phase and the re-synchronisation of a transfer have these limits.
    int copyLimitMs = 600'000, transferResyncLimitMs = 120'000;
    // Told each caption a transfer's progress notice takes, in order (tests follow the phases with it).
    std::function<void(const std::string&)> transferCaption;

    // Offers the undo of a trash batch (the window's undo window of deletions); answers true when the
    // user took it.
    std::function<void(int count, std::function<void(bool undone)>)> offerTrashUndo;
    // Other work that keeps a message's changes out: emptying jobs per (account, folder) and a folder
    // operation.
    std::set<std::pair<int, FolderSlot>> runningEmptying;
    bool folderOperation = false;

    // A change, an automatic read mark, an emptying job or a folder operation holds the queue.
    bool QueueBusy() const {
        return !changing_.empty() || !reading_.empty() || !runningEmptying.empty() || folderOperation;
    }
    const std::set<MailKeyType>& ChangingKeys() const { return changing_; }
    const std::set<MailKeyType>& ReadingKeys() const { return reading_; }
    const std::set<MailKeyType>& MovingKeys() const { return moving_; }
    std::size_t PendingMoveCount() const { return pending_.size(); }
    // The wait before a flush takes the queue while nothing holds the mail lock (tests shorten it).
    int gatherMs = 100;
    // Each account's server batches and its re-synchronisation have these limits.
    int commitLimitMs = 120'000, resyncLimitMs = 60'000;
    // Called on the commit's worker thread once a server batch has answered, before the store is written
    // for it: where a process killed leaves the server ahead of the store (tests take the profile's image
    // there).
    std::function<void()> afterServerBatch;

private:
    using Route = std::tuple<int, FolderSlot, FolderSlot>;
    struct Completion {
        bool Ended = false;
        std::exception_ptr Failure;
        std::vector<Done> Waiters;
    };
    // kept: the ids of the store's kept changes of a replay (their pairs are kept already, and their
    // trash was decided before).
    void Apply(std::vector<Pair> changes, bool quiet, std::function<void()> done,
               std::optional<std::vector<std::int64_t>> kept);
    void FlushMoves();
    void Finish(const std::shared_ptr<struct ChangeCall>& call);
    void StartTransfer(std::vector<Header> rows, int target, const Profile& targetProfile,
                       const MailFolder& destination, bool move, std::function<void()> done);
    void CopyPhase(const std::shared_ptr<TransferRun>& run);
    void MovePhase(const std::shared_ptr<TransferRun>& run);
    void ResyncPhase(const std::shared_ptr<TransferRun>& run);
    void EndTransfer(const std::shared_ptr<TransferRun>& run, std::exception_ptr failure);

    WindowServices& w_;
    ChangesFeatures features_;
    std::set<MailKeyType> changing_, reading_, moving_;
    std::vector<Pair> pending_;
    std::map<Route, std::shared_ptr<Completion>> completions_;
    bool flushing_ = false;
    enum class Replay { NotYet, Running, Ended } replayed_ = Replay::NotYet;
};

}  // namespace tarnwick
