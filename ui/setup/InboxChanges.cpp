/*
 * Carries each requested change, a pair of old and wanted row, from the request to the refreshed
 * list. Apply refuses or resolves the pairs, marks their keys busy and works through a chain of
 * callbacks: trash undo, composer draft, keeping the change in the store, then sending it. Calls
 * made up of moves alone pass through a queue that FlushMoves empties route by route, and other
 * calls go straight to CommitChanges; both need the mail lock. CommitChanges does the server and
 * store work on a background thread and reports an exception_ptr, null for success. Finish then
 * frees the keys, refreshes what is shown and calls the caller's done.
 */
#include "setup/InboxChanges.h"

#include "composer/DraftSaving.h"

#include <QComboBox>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <optional>

#include "accounts/GoogleMail.h"
#include "base/StopAfter.h"
#include "composer/DraftSaving.h"
#include "diagnostics/DiagnosticLog.h"
#include "diagnostics/DiagnosticWindow.h"
#include "diagnostics/ErrorTexts.h"
#include "layout/Skeleton.h"
#include "mail/AccountCacheSync.h"
#include "mail/MailTransport.h"
#include "shell/Background.h"
#include "composer/InboxComposer.h"
#include "list/InboxList.h"
#include "shell/PageRouter.h"
#include "sidebar/InboxFolderTree.h"
#include "sidebar/InboxSideBar.h"
#include "check/InboxCheck.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "store/MessageKey.h"
#include "texts/Texts.h"

namespace tarnwick {

// One call of ApplyMailChanges, from its start to its refresh.
struct ChangeCall {
    // The resolved pairs: those that change nothing are gone and folded replies of an archive are
    // added, so the count can differ from the caller's.
    std::vector<InboxChanges::Pair> Pairs;
    bool Quiet = false, Undone = false;
    // Points at the pipeline's reading_ or changing_, chosen once in Apply, so that Finish erases
    // the keys from the set they went into.
    std::set<InboxChanges::MailKeyType>* Busy = nullptr;
    // Keys of the pairs whose folder changes; empty for a call that only sets flags.
    std::set<InboxChanges::MailKeyType> Moved;
    // Null means success. Later failures do not replace one already stored here.
    std::exception_ptr Failure;
    NoticeRef Progress;
    std::function<void()> Done;
    // The composer's draft whose server copy this change deletes or moves.
    std::optional<DraftSaving::Taken> Draft;
    bool DraftFinished = false;
    // The store's kept changes of the call, ended when it ends; a replay's were kept by the process before.
    std::vector<std::int64_t> Kept;
    bool Replayed = false;
};

namespace {

using Pair = InboxChanges::Pair;

// The part of a message key before its first colon: the folder's UIDVALIDITY.
std::string ValidityOf(const Header& row) {
    // Needs a row with a stored record. A key starting "17:" gives "17"; a key without a colon
    // would come back whole.
    const std::string& key = row.Real->Key;
    return key.substr(0, key.find(':'));
}

// Pairs with equal keys share one ChangeRemoteBatch call, which gets only the first pair's wanted
// row. That is why the old and new flags are part of the key, next to the folder and its validity.
struct RouteKey {
    std::string Path;
    FolderSlot Folder;
    std::string Validity;
    bool Unread, Favorite;
    FolderSlot Destination;
    bool ReadFlag, Star;
    bool Move() const { return Folder != Destination; }
    bool operator==(const RouteKey&) const = default;
};

// For a move all four flags are set to false, so a read and an unread message going from the inbox
// to the trash share a batch. Within a folder they count: marking one message read and starring
// another makes two batches.
RouteKey RouteOf(const Pair& pair) {
    const auto& [old, changed] = pair;
    const bool keeps = old.Folder == changed.Folder;
    // The values fill RouteKey by position, so its members and this list must keep the same order.
    return {MessageKey::PathOf(old.Real->Key), old.Folder, ValidityOf(old), keeps && old.Unread,
            keeps && old.Favorite, changed.Folder, keeps && changed.Unread, keeps && changed.Favorite};
}

// Groups in order of first appearance, members in their own order.
template <class Key, class Of>
std::vector<std::pair<Key, std::vector<Pair>>> GroupBy(const std::vector<Pair>& pairs, Of of) {
    std::vector<std::pair<Key, std::vector<Pair>>> groups;
    for (const Pair& pair : pairs) {
        const Key key = of(pair);
        // A linear search asks only for ==, so keys need no ordering. Accounts 1, 2, 1 give two
        // groups: the first and third pair, then the second.
        auto found = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
        if (found == groups.end()) groups.push_back({key, {pair}});
        else found->second.push_back(pair);
    }
    return groups;
}

// The row as the server (or, for rows no server holds, the store alone) now has it; its kept change ends
// in the same write.
void Write(AccountCache& store, const Header& row) {
    // Sample rows have no stored record; their change lives in the list only.
    if (!row.Real) return;
    // A false answer becomes an exception, which stops the remaining writes of the commit and lets
    // Finish pick its own text for this case.
    if (!store.ConfirmChange(row)) throw ChangedMeanwhileException();
}

// One account's share of a commit, filled on the UI thread and then moved to the worker. Transport
// stays null when none of the pairs is server mail; the worker then only writes to the store.
struct AccountWork {
    int Account = 0;
    Profile Mailbox;
    std::shared_ptr<MailTransport> Transport;
    std::vector<Pair> Pairs;
};

}  // namespace

// A row without a stored record falls back to its id: id 7 in account 2 gives {"7", 2}. The
// pipeline builds keys from a pair's old row, so that inserting and erasing agree.
InboxChanges::MailKeyType InboxChanges::MailKey(const Header& row) {
    return {row.Real ? row.Real->Key : std::to_string(row.Id), row.Account};
}

// A row without its account record counts as local here, which is why Apply fills in Mailbox
// before it asks. The key must begin with a digit and hold a colon: "17:42" gets as far as the
// last test, "42" and "abc:42" do not.
bool InboxChanges::ServerMail(const Header& row) {
    if (!row.Real || !row.Mailbox || row.Mailbox->Pop) return false;
    const std::string& key = row.Real->Key;
    return !key.empty() && key[0] >= '0' && key[0] <= '9' && key.find(':') != std::string::npos &&
           MessageKey::Server(key);
}

// Moves are covered too, because their keys are in changing_ as well as in moving_.
bool InboxChanges::MailBusy(const Header& row) const {
    const MailKeyType key = MailKey(row);
    return changing_.contains(key) || reading_.contains(key);
}

InboxChanges::InboxChanges(WindowServices& window, ChangesFeatures features)
    : w_(window), features_(std::move(features)) {}

void InboxChanges::ReplayKeptChanges(std::function<void()> done) {
    WindowServices& w = w_;
    // Without a store the state stays NotYet, so a later call can still replay. A second call gets
    // its done at once, even while the first replay is running.
    if (replayed_ != Replay::NotYet || !w.Store()) {
        if (done) done();
        return;
    }
    replayed_ = Replay::Running;
    // The empty, the finished and the failed replay all come through here, so ChangesReplayed
    // turns true even when the kept changes could not be read.
    const auto ended = [this, done] {
        replayed_ = Replay::Ended;
        if (done) done();
    };
    RunInBackground<std::vector<PendingChanges::Kept>>(
        &w.Surface(), [store = w.Store()] { return store->WaitingChanges(); },
        [this, ended](std::vector<PendingChanges::Kept> waiting) {
            WindowServices& window = w_;
            std::vector<Pair> pairs;
            std::vector<std::int64_t> ids;
            for (PendingChanges::Kept& kept : waiting) {
                // Server mail of an account still locked keeps its change for a start that unlocks it.
                if (ServerMail(kept.Change.first) && !window.Unlocked().contains(kept.Change.first.Account)) continue;
                // The ids only name what to forget at the end. They need not match the pairs by
                // position later, since Apply may drop or add pairs.
                ids.push_back(kept.Id);
                pairs.push_back(std::move(kept.Change));
            }
            if (pairs.empty()) return ended();
            // All kept changes go as one call. If Apply refuses it early, the ids are not
            // forgotten and the changes stay in the store.
            Apply(std::move(pairs), false, ended, std::move(ids));
        },
        [this, ended](std::exception_ptr failure) {
            w_.Log().Diagnostic("mail.change", failure);
            ended();
        });
}

void InboxChanges::ApplyMailChanges(std::vector<Pair> changes, bool quiet, std::function<void()> done) {
    // nullopt marks a new change that still has to be kept; a vector, even an empty one, marks a
    // replay.
    Apply(std::move(changes), quiet, std::move(done), std::nullopt);
}

void InboxChanges::Apply(std::vector<Pair> changes, bool quiet, std::function<void()> done,
                         std::optional<std::vector<std::int64_t>> kept) {
    WindowServices& w = w_;
    // Holds done by reference, so it may be used only until done is moved into the call further
    // down.
    const auto finish = [&done] {
        if (done) done();
    };
    // Resolve: drop pairs that change nothing; an archive from the inbox takes the folded messages along.
    // Rows of the unified list and of searches leave the account's record out; the server needs it.
    std::vector<Pair> pairs;
    for (Pair& pair : changes) {
        if (pair.first == pair.second) continue;
        // An account number outside the list leaves Mailbox empty, and ServerMail then treats the
        // row as local.
        for (Header* row : {&pair.first, &pair.second})
            if (!row->Mailbox && row->Real && row->Account >= 0 &&
                row->Account < static_cast<int>(w.Accounts().size()))
                row->Mailbox = w.Accounts()[static_cast<std::size_t>(row->Account)];
        // Copied rather than moved, because the archive step below still reads the pair.
        pairs.push_back(pair);
        // Each folded reply becomes a pair of its own with only the folder changed: archiving a
        // row with two replies gives three pairs, each with its own busy key.
        if (pair.first.Folder == FolderSlot::Inbox && pair.second.Folder == FolderSlot::Archive)
            for (Header reply : pair.first.GmailArchiveReplies()) {
                if (!reply.Mailbox) reply.Mailbox = pair.first.Mailbox;
                Header archived = reply;
                archived.Folder = FolderSlot::Archive;
                pairs.emplace_back(std::move(reply), std::move(archived));
            }
    }
    if (pairs.empty()) return finish();

    // The automatic read mark is recognised by comparing whole rows: the wanted row must equal the
    // old one with only Unread cleared. A quiet change that also sets a star is therefore tracked
    // in changing_, not in reading_.
    Header expectedRead = pairs.front().first;
    expectedRead.Unread = false;
    const bool reading = quiet && pairs.size() == 1 && ServerMail(pairs.front().first) &&
                         pairs.front().first.Unread && pairs.front().second == expectedRead;

    // One colliding pair refuses the whole call, before any key is inserted, so there is nothing
    // to take back. A read mark in flight blocks flag changes but not a move of server mail: a
    // message just opened can be trashed at once, while starring it has to wait.
    bool collides = folderOperation;
    for (const auto& [old, changed] : pairs) {
        const MailKeyType key = MailKey(old);
        collides = collides || changing_.contains(key) ||
                   (reading_.contains(key) && (old.Folder == changed.Folder || !ServerMail(old))) ||
                   runningEmptying.contains({old.Account, old.Folder});
    }
    if (collides) {
        if (!quiet) w.Tell(w.T("Modification déjà en cours pour ce message.").toStdString());
        return finish();
    }
    // One locked account refuses the whole call, including its local rows. Unlike the collision
    // notice, this one appears for quiet calls too.
    for (const auto& [old, changed] : pairs)
        if (ServerMail(old) && !w.Unlocked().contains(old.Account)) {
            w.Tell(w.T("Reconnectez ce compte pour modifier le message.").toStdString());
            return finish();
        }

    // The last point of refusal. Once a draft is taken, each way out must lead through Finish,
    // which hands it back to the composer.
    DraftSaving::Taken taken;
    const DraftSaving::Take take = features_.composer().Saving().TakeForChange(pairs, taken);
    if (take == DraftSaving::Take::Refused) return finish();

    auto call = std::make_shared<ChangeCall>();
    if (take == DraftSaving::Take::Taken) call->Draft = taken;
    call->Pairs = std::move(pairs);
    call->Quiet = quiet;
    call->Busy = reading ? &reading_ : &changing_;
    call->Done = std::move(done);
    call->Replayed = kept.has_value();
    if (kept) call->Kept = std::move(*kept);
    for (const auto& [old, changed] : call->Pairs) {
        if (old.Folder != changed.Folder) call->Moved.insert(MailKey(old));
        call->Busy->insert(MailKey(old));
    }
    moving_.insert(call->Moved.begin(), call->Moved.end());
    // Only a call whose pairs all enter the trash from elsewhere is offered for undo; one trashed
    // and one archived message together go at once.
    const bool deletion = std::all_of(call->Pairs.begin(), call->Pairs.end(), [](const Pair& p) {
        return p.first.Folder != FolderSlot::Trash && p.second.Folder == FolderSlot::Trash;
    });
    // A single flag change among the pairs sends the whole call, its moves included, past the
    // queue.
    const bool allMoves = std::all_of(call->Pairs.begin(), call->Pairs.end(),
                                      [](const Pair& p) { return p.first.Folder != p.second.Folder; });

    // What the user must see at once: the moved rows leave the list before anything waits.
    if (!call->Moved.empty())
        features_.list().LeaveRows([call](const Header& row) { return call->Moved.contains(MailKey(row)); });

    // The steps are defined in reverse: commit runs first, then send, then go, and committed
    // receives the result.
    const auto send = [this, call, allMoves] {
        WindowServices& window = w_;
        if (!call->Quiet)
            call->Progress = window.EnqueueNotice(
                window.T(call->Moved.empty() ? "Modification en cours…" : "Déplacement en cours…").toStdString(),
                kNoticeProgress);
        const auto committed = [this, call](std::exception_ptr failure) {
            call->Failure = failure;
            Finish(call);
        };
        // FlushMoves takes the lock for queued moves. The direct branch takes it here, as
        // CommitChanges expects, and releases it before committed so that the refresh does not run
        // under it.
        const auto go = [this, call, allMoves, committed] {
            if (allMoves) return EnqueueMoves(call->Pairs, committed);
            w_.MailLock().Acquire([this, call, committed] {
                CommitChanges(call->Pairs, [this, committed](std::exception_ptr failure) {
                    w_.MailLock().Release();
                    committed(failure);
                });
            });
        };
        // Kept before anything waits for the server: a process that dies from here on leaves the change
        // to the next start instead of losing it.
        if (call->Replayed || !window.Store()) return go();
        // If keeping the change fails, go is not called: nothing reaches the server and the call
        // ends as failed.
        RunInBackground<std::vector<std::int64_t>>(
            &window.Surface(),
            [store = window.Store(), pairs = call->Pairs] { return store->KeepChanges(pairs); },
            [call, go](std::vector<std::int64_t> ids) {
                call->Kept = std::move(ids);
                go();
            },
            [this, call](std::exception_ptr failure) {
                call->Failure = failure;
                Finish(call);
            });
    };
    // The composer's draft, if taken, ends its running save first; the change then names the copy it left.
    const auto commit = [this, call, send] {
        // An undone deletion has not touched the server or been kept in the store yet, so only the
        // clean-up remains.
        if (call->Undone) return Finish(call);
        if (!call->Draft) return send();
        features_.composer().Saving().PrepareTaken(*call->Draft, call->Pairs, false, [this, call, send](std::exception_ptr failure) {
            if (!failure) return send();
            call->Failure = failure;
            Finish(call);
        });
    };
    if (!deletion) return commit();
    const int count = static_cast<int>(call->Pairs.size());
    // Until this is called the rows stay out of the list and their keys stay busy.
    const auto decided = [call, commit](bool undone) {
        call->Undone = undone;
        commit();
    };
    // The window's undo window of deletions decides (without one, the deletion goes at once); a replayed
    // deletion was decided before the process ended.
    if (offerTrashUndo && !call->Replayed) return offerTrashUndo(count, decided);
    commit();
}

void InboxChanges::Finish(const std::shared_ptr<ChangeCall>& call) {
    WindowServices& w = w_;
    // With a draft Finish runs twice: the exchange empties Draft, so the second pass goes on
    // below. The keys stay busy in between, and a failure of the draft does not hide an earlier
    // one.
    if (auto draft = std::exchange(call->Draft, std::nullopt))
        return features_.composer().Saving().FinishTaken(*draft, call->Undone, call->Failure, [this, call](std::exception_ptr failure) {
            if (failure && !call->Failure) call->Failure = failure;
            // The draft left the drafts kept on this device, or came back to them.
            features_.folderTree().DraftCount();
            Finish(call);
        });
    // What the server confirmed has ended already; what failed or was undone ends here, so that no later
    // start makes it again.
    if (!call->Kept.empty() && w.Store())
        RunInBackground<bool>(
            &w.Surface(),
            [store = w.Store(), ids = std::exchange(call->Kept, {})] {
                // The refresh below does not wait for this write.
                store->ForgetChanges(ids);
                return true;
            },
            [](bool) {}, [this](std::exception_ptr failure) { w_.Log().Diagnostic("mail.change", failure); });
    for (const MailKeyType& key : call->Moved) call->Busy->erase(key);
    for (const auto& [old, changed] : call->Pairs) call->Busy->erase(MailKey(old));
    // Must come before the test of moving_ below, or the call would count its own keys as moves
    // still pending.
    for (const MailKeyType& key : call->Moved) moving_.erase(key);

    const auto report = [this, call] {
        WindowServices& window = w_;
        // Failures are told for quiet calls too; an undo without a failure says nothing.
        if (call->Failure) {
            window.Log().Diagnostic("mail.change", call->Failure);
            std::string why;
            try {
                std::rethrow_exception(call->Failure);
            } catch (const ChangedMeanwhileException&) {
                why = window.T("Message modifié entre-temps.").toStdString();
            } catch (...) {
                why = Explain(window.Language(), call->Failure);
            }
            window.Tell(window.T("Modification non confirmée.").toStdString() + " " + why);
        }
        if (call->Progress) window.DismissNotice(call->Progress);
        if (call->Done) call->Done();
    };
    // While other moves are pending the refresh is left to the last of them.
    if (!(call->Moved.empty() || moving_.empty() || call->Failure || call->Undone)) return report();
    // Flag changes, failures and undone deletions refresh even while other moves are pending, as a
    // row that left the list may have to return. Of two overlapping successful moves, the first
    // only reports and the second refreshes.
    features_.sideBar.RefreshCounts([this, call, report] {
        WindowServices& window = w_;
        if (PageRouter::ListPage(window.Page())) {
            // A quiet success avoids the reload: it updates the title and replaces the row of the
            // first pair in place.
            if (!call->Quiet || call->Failure) {
                features_.list().LoadPage(false, true, report);
                return;
            }
            if (features_.list().listHooks.UpdateFolderTitle) {
                auto* chooser = window.Layout().Part<QComboBox>("Account");
                // Entry 0 and a missing chooser both give -1; entry 1 gives 0.
                features_.list().listHooks.UpdateFolderTitle(chooser ? chooser->currentIndex() - 1 : -1);
            }
            features_.list().ApplyReadFlag(call->Pairs.front().first, call->Pairs.front().second);
        }
        report();
    });
}

// Expects at least one pair, since done is driven by the routes waited for. Two moves from inbox
// to trash and one from inbox to archive in the same account wait for two routes, not three moves.
void InboxChanges::EnqueueMoves(std::vector<Pair> pairs, Done done) {
    std::vector<std::shared_ptr<Completion>> waits;
    for (const Pair& pair : pairs) {
        const Route route{pair.first.Account, pair.first.Folder, pair.second.Folder};
        // Calls that use the same route before the flush share this completion, and so also the
        // failure of their common batch.
        std::shared_ptr<Completion>& completion = completions_[route];
        if (!completion) completion = std::make_shared<Completion>();
        if (std::find(waits.begin(), waits.end(), completion) == waits.end()) waits.push_back(completion);
        pending_.push_back(pair);
    }
    struct Join {
        std::size_t Left;
        std::exception_ptr Failure;
        Done Then;
    };
    auto join = std::make_shared<Join>(Join{waits.size(), nullptr, std::move(done)});
    for (const auto& completion : waits)
        completion->Waiters.push_back([join](std::exception_ptr failure) {
            // The first failure is kept, yet done still waits for the remaining routes.
            if (failure && !join->Failure) join->Failure = failure;
            if (--join->Left == 0 && join->Then) join->Then(join->Failure);
        });
    // A flush that is scheduled but has not taken the queue yet picks these moves up as well.
    if (!flushing_) FlushMoves();
}

void InboxChanges::FlushMoves() {
    WindowServices& w = w_;
    flushing_ = true;
    // While nothing holds the lock, moves of server mail are gathered for a moment; behind a holder every
    // move queued until it lets go joins this flush anyway.
    const bool gather =
        w.MailLock().Available() > 0 && !pending_.empty() && ServerMail(pending_.front().first);
    // Only the first queued move decides the delay: local mail there means no wait.
    QTimer::singleShot(gather ? gatherMs : 0, &w.Surface(), [this] {
        WindowServices& window = w_;
        const bool waits = window.MailLock().Available() == 0;
        // The callback uses the same captured answer, so the counter goes up and down in step even
        // if the lock's state has changed meanwhile.
        if (waits) ++*features_.check.movesWaiting;
        window.MailLock().Acquire([this, waits] {
            if (waits) --*features_.check.movesWaiting;
            auto groups = std::make_shared<std::vector<std::pair<Route, std::vector<Pair>>>>(
                GroupBy<Route>(pending_, [](const Pair& p) {
                    return Route{p.first.Account, p.first.Folder, p.second.Folder};
                }));
            // Queue, completions and flag are reset together before the first commit. A move
            // queued during the commits therefore starts a new flush, which waits for the lock,
            // instead of joining a batch already under way.
            auto snapshot = std::make_shared<std::map<Route, std::shared_ptr<Completion>>>(std::move(completions_));
            completions_.clear();
            pending_.clear();
            flushing_ = false;
            // Commits one route after the other by calling itself with the next index. The lock is
            // held across all of them, and a failed route does not stop those behind it.
            auto next = std::make_shared<std::function<void(std::size_t)>>();
            *next = [this, groups, snapshot, next](std::size_t index) {
                WindowServices& window = w_;
                if (index == groups->size()) {
                    window.MailLock().Release();
                    return;
                }
                const auto& [route, group] = (*groups)[index];
                // Found for each group, because EnqueueMoves files the pair and its completion
                // under the same route.
                const std::shared_ptr<Completion> completion = (*snapshot)[route];
                const std::string prefix = "move count=" + std::to_string(group.size());
                if (window.Diagnostics().Until()) {
                    std::string ids;
                    // Caps the line's length: a move of 80 messages logs count=80 and the first 50
                    // ids.
                    for (std::size_t i = 0; i < group.size() && i < 50; ++i)
                        ids += (i ? "," : "") + std::to_string(group[i].first.Id);
                    window.Log().Diagnostic(prefix + " start account=" + std::to_string(std::get<0>(route)) +
                                            " from=" + std::to_string(static_cast<int>(std::get<1>(route))) +
                                            " to=" + std::to_string(static_cast<int>(std::get<2>(route))) +
                                            " local_ids=" + ids);
                }
                CommitChanges(group, [this, prefix, completion, next, index](std::exception_ptr failure) {
                    w_.Log().Diagnostic(prefix + (failure ? " failed" : " ok"), failure);
                    completion->Ended = true;
                    completion->Failure = failure;
                    // The waiters go on after the flush's own step, not inside it.
                    for (Done& waiter : completion->Waiters)
                        QTimer::singleShot(0, &w_.Surface(), [waiter, failure] { waiter(failure); });
                    (*next)(index + 1);
                });
            };
            (*next)(0);
        });
    });
}

void InboxChanges::CommitChanges(std::vector<Pair> pairs, Done done) {
    WindowServices& w = w_;
    std::vector<AccountWork> work;
    for (const auto& group : GroupBy<int>(pairs, [](const Pair& p) { return p.first.Account; })) {
        AccountWork account{group.first, {}, nullptr, group.second};
        const bool server = std::any_of(group.second.begin(), group.second.end(),
                                        [](const Pair& p) { return ServerMail(p.first); });
        if (server) {
            // Transports for all accounts are opened before any batch is sent, so a failure here
            // leaves every account unchanged.
            try {
                account.Mailbox = w.Accounts().at(static_cast<std::size_t>(group.first));
                account.Transport = w.OpenTransport(account.Mailbox, w.Unlocked().at(group.first));
                if (!account.Transport) throw InvalidOperationException();
            } catch (...) {
                return done(std::current_exception());
            }
        }
        work.push_back(std::move(account));
    }
    if (!w.Store()) return done(nullptr);
    const bool advanced = w.Diagnostics().Until().has_value();
    DiagnosticLog* log = &w.Log();
    // The worker gets copies of the folders, limits and hook, read here on the UI thread, so it
    // need not touch this object's members.
    RunInBackground<bool>(
        &w.Surface(),
        [store = w.Store(), folders = w.Store()->Folders(), work = std::move(work), advanced, log, answered = afterServerBatch,
         commitMs = std::chrono::milliseconds(commitLimitMs), resyncMs = std::chrono::milliseconds(resyncLimitMs)] {
            AccountCacheSync sync(*store);
            // Accounts run in turn, and the first failure ends the loop: if account 1 fails,
            // account 2 is not tried.
            for (const AccountWork& account : work) {
                std::set<std::string> refresh;
                std::exception_ptr failure;
                try {
                    // One limit spans all batches of the account, not each batch separately.
                    StopAfter limit({}, commitMs);
                    std::vector<Pair> server;
                    for (const Pair& pair : account.Pairs)
                        if (ServerMail(pair.first)) server.push_back(pair);
                    for (const auto& [key, group] : GroupBy<RouteKey>(server, RouteOf)) {
                        // Stays empty when the account has no folder for the wanted slot; the
                        // transport is then called without a destination.
                        std::optional<MailFolder> destination;
                        for (const MailFolder& folder : folders)
                            if (folder.Account == account.Account && folder.View == key.Destination) {
                                destination = folder;
                                break;
                            }
                        if (advanced && key.Move()) {
                            const char* mode = key.Destination == FolderSlot::Archive && GoogleMail::Matches(account.Mailbox)
                                                   ? "gmail.archive"
                                                   : destination ? "imap.move" : "missing";
                            log->Diagnostic("route account=" + std::to_string(account.Account) +
                                            " from=" + std::to_string(static_cast<int>(key.Folder)) +
                                            " to=" + std::to_string(static_cast<int>(key.Destination)) + " mode=" + mode);
                        }
                        // The transport gets the old rows, which name the messages where they are
                        // now, plus one wanted row for the whole group.
                        std::vector<Header> rows;
                        for (const Pair& pair : group) rows.push_back(pair.first);
                        bool complete = false;
                        try {
                            complete = account.Transport->ChangeRemoteBatch(rows, group.front().second, destination,
                                                                            limit.Token(), &sync);
                        } catch (...) {
                            // Held back until the folders to refresh are noted, since a batch that
                            // threw may have moved part of its messages.
                            failure = std::current_exception();
                        }
                        if (answered) answered();
                        if (!complete && key.Move() &&
                            (destination || (key.Folder == FolderSlot::Inbox && key.Destination == FolderSlot::Archive))) {
                            // An inbox-to-archive move without an archive folder refreshes only
                            // the source; with one, both paths are refreshed. Other moves without
                            // a destination refresh nothing.
                            refresh.insert(key.Path);
                            if (destination) refresh.insert(destination->Path);
                        }
                        if (failure) std::rethrow_exception(failure);
                        // Flags reach the store only after the batch returned without throwing.
                        // Moves are not written here.
                        if (!key.Move())
                            for (const Pair& pair : group) Write(*store, pair.second);
                    }
                    // Local rows come after the server batches, so a server failure also leaves
                    // this account's local rows unwritten.
                    for (const Pair& pair : account.Pairs)
                        if (!ServerMail(pair.first)) Write(*store, pair.second);
                } catch (...) {
                    failure = std::current_exception();
                }
                // Runs after a failed commit too, with a limit of its own, because the commit may
                // have used up the first one.
                if (!refresh.empty()) {
                    try {
                        StopAfter limit({}, resyncMs);
                        account.Transport->RefreshAffected(sync, account.Account, refresh, limit.Token());
                    } catch (...) {
                        // The commit's failure takes precedence over one from the refresh.
                        if (!failure) failure = std::current_exception();
                    }
                }
                if (failure) std::rethrow_exception(failure);
            }
            return true;
        },
        [done](bool) { done(nullptr); }, [done](std::exception_ptr failure) { done(failure); });
}

}  // namespace tarnwick
