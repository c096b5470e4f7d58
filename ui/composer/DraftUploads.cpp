// The server side of the saving cycle: upload rounds to the Drafts folder with their markers, the
// settling of an upload whose answer never came, removing a server copy, discarding a draft and
// reopening one from the Drafts folder.
#include <QComboBox>
#include <QLabel>
#include <QThreadPool>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/Errors.h"
#include "base/StopAfter.h"
#include "composer/DraftSaving.h"
#include "composer/FailureKind.h"
#include "diagnostics/DiagnosticLog.h"
#include "mail/DeliveryErrors.h"
#include "mail/LocalDrafts.h"
#include "mail/MailTransport.h"
#include "mail/ReopenedDraft.h"
#include "shell/Background.h"
#include "composer/InboxComposer.h"
#include "diagnostics/DiagnosticLog.h"
#include "shell/ListView.h"
#include "shell/InboxNotices.h"
#include "shell/PageRouter.h"
#include "sidebar/InboxFolderTree.h"
#include "sidebar/InboxSideBar.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "store/Header.h"
#include "store/MessageKey.h"

namespace tarnwick {

using namespace std::chrono_literals;

namespace {

// Each limit starts when the worker builds its StopAfter, so time spent queued for a thread does
// not count.
constexpr auto kUploadLimit = 45s, kSettleLimit = 15s, kRemoveLimit = 30s, kResumeLimit = 40s;

std::string Utf8(const QString& text) { return text.toStdString(); }

// Points into the string's own buffer without a copy, so the view must not outlive the string or a
// change to it.
std::u16string_view View(const QString& text) {
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

}  // namespace

// One saving run of a draft with its transport and folder.
struct DraftSaving::Run {
    // Holds the draft for the whole run, even when it leaves the pending table meanwhile.
    std::shared_ptr<LetterDraft> draft;
    int number = 0;
    MailFolder folder;
    std::shared_ptr<const MailTransport> transport;
    // Handed out as the draft's Saving. EndRun finishes it with true after a failed run too, so
    // whoever waits on it must look at the draft's RemoteKey and Upload to learn what happened.
    std::shared_ptr<DraftTask> done = std::make_shared<DraftTask>();
    bool retried = false;  // an upload proved absent was made again
};

// What one upload round took and what the server gave.
struct DraftSaving::Round {
    // The server key at the start of the round, which names the copy this upload replaces. It is
    // kept here because ConfirmUpload changes RemoteKey before Confirmed needs the old value.
    std::optional<std::string> previous;
    std::string body;
    bool attached = false;
    // Filled by the worker from the composed message, before the upload starts, so it is available
    // for an uncertain upload as well.
    DraftSummary summary;
    std::string key;
    // The marker was written but SaveDraft then threw. In that case key stays empty and the key
    // has to come from ResolveUpload.
    bool uncertain = false;
};

// The workers hold tokens of this source, and a token keeps the stop state alive by itself, so
// they can still see the request after this object is gone.
DraftSaving::~DraftSaving() { closing_.request_stop(); }

// Empty without a bound store. The callers differ on several folders: Persist takes the first,
// while RemoveSavedDraft refuses unless there is exactly one.
std::vector<MailFolder> DraftSaving::DraftsFolders(int account) const {
    std::vector<MailFolder> found;
    if (!window_.StoreBound() || !window_.Store()) return found;
    for (MailFolder& folder : window_.Store()->Folders())
        if (folder.Account == account && folder.View == FolderSlot::Drafts) found.push_back(std::move(folder));
    return found;
}

// The account number is both the index into the accounts and the key of the unlocked secret. A
// number out of range, a locked account or a window that cannot open transports gives null, which
// Persist takes as the local path and the other callers as a refusal.
std::shared_ptr<const MailTransport> DraftSaving::TransportFor(int account) const {
    const auto& accounts = window_.Accounts();
    const auto secret = window_.Unlocked().find(account);
    if (account < 0 || static_cast<std::size_t>(account) >= accounts.size() || secret == window_.Unlocked().end() ||
        !window_.CanOpenTransport())
        return nullptr;
    return std::shared_ptr<const MailTransport>(window_.OpenTransport(accounts[account], secret->second));
}

void DraftSaving::Warn(const char* french) { window_.Notify(window_.T(french).toStdString(), true); }

void DraftSaving::StopPause(const std::shared_ptr<LetterDraft>& draft) {
    // The pause of another draft is left running, so its edit is still saved.
    if (pausedDraft_.lock() == draft) {
        pause_.stop();
        pausedDraft_.reset();
    }
}

// Expects the caller to have made the checkpoint and to have seen Uploading false, as QueueSave
// does. Two runs of one draft would upload the same text twice.
void DraftSaving::Persist(const std::shared_ptr<LetterDraft>& draft, int number) {
    const auto folders = DraftsFolders(draft->Account);
    const bool real = window_.StoreBound() && window_.Store();
    std::shared_ptr<const MailTransport> transport;
    // A restored, uncertain or conflicting draft stays on this device: no transport is opened for
    // it, and the local path below reports the write.
    if (real && !draft->Restored && !draft->Uncertain && !draft->Conflict && !folders.empty())
        transport = TransportFor(draft->Account);
    if (!transport) {
        SettleLocally(draft);
        // Whoever waits on Saving then waits for the store write, just as they would for an upload
        // run.
        draft->Saving = draft->LocalSave;
        return;
    }
    auto run = std::make_shared<Run>(Run{draft, number, folders.front(), std::move(transport)});
    draft->Saving = run->done;
    draft->Uploading = true;
    // The transport and the folder belong to the account chosen now, so the sender must not change
    // until EndRun enables the picker again.
    if (draft->SenderPicker) draft->SenderPicker->setEnabled(false);
    // A marker left by an earlier run has to be settled first. Uploading over it could leave two
    // copies in the Drafts folder.
    if (!draft->Upload) return NextRound(run);
    SetStatus(*draft, "Enregistrement…");
    // A marker whose upload proves absent leaves the draft touched: this run uploads it again.
    ResolveUpload(draft, run->transport, run->folder, [this, run](std::optional<std::string>) { NextRound(run); },
                  [this, run](std::exception_ptr failure) { RoundFailed(run, failure); });
}

void DraftSaving::NextRound(const std::shared_ptr<Run>& run) {
    LetterDraft& d = *run->draft;
    // The loop of the run starts and ends here. Confirmed comes back after each stored round, and
    // the run ends once nothing was typed meanwhile or a send, discard or change has made the
    // draft busy.
    if (!d.Touched || d.Busy) return EndRun(run);
    Checkpoint(d);
    // Cleared as the snapshot is taken and not after the upload. Text typed during the upload sets
    // it again, which is how Confirmed knows that another round is due.
    d.Touched = false;
    SetStatus(d, "Enregistrement…");
    auto round = std::make_shared<Round>();
    round->previous = d.RemoteKey;
    round->body = Utf8(d.Body);
    round->attached = !d.Files.empty();
    struct Snapshot {
        std::string to, cc, bcc, subject, parent;
        std::vector<Upload> files;
        std::optional<SignatureBlock> signature;
        Bytes styles;
        std::vector<InlinePhoto> photos;
    };
    // The worker reads these copies and never the live draft, which the user can go on editing.
    auto snapshot = std::make_shared<Snapshot>(Snapshot{Utf8(d.To), Utf8(d.Cc), Utf8(d.Bcc), Utf8(d.Subject),
                                                        d.Parent.value_or(""), d.Files, d.Signature, d.Styles.Styles(),
                                                        d.ActivePhotos()});
    auto marker = MarkerStep(run->draft);
    RunInBackground<bool>(
        &surface_,
        [run, round, snapshot, marker, closing = closing_.get_token()] {
            const auto message = run->transport->Compose(snapshot->to, snapshot->cc, snapshot->bcc, snapshot->subject,
                                                         round->body, snapshot->files, snapshot->parent, true,
                                                         snapshot->signature, snapshot->styles, snapshot->photos);
            round->summary = DraftSummary::Of(message.get());
            // Begun after the message is composed. The same token goes to the upload and to the
            // marker's wait, so the 45 seconds cover both together.
            StopAfter limit(closing, kUploadLimit);
            bool marked = false;
            try {
                round->key = run->transport->SaveDraft(message.get(), run->folder, limit.Token(), round->previous,
                                                       [&](const DraftUpload& upload) {
                                                           marker(upload, limit.Token());
                                                           // Reached only when the marker call returned. A
                                                           // refused marker throws past this line, and the
                                                           // round then fails without a lookup, as nothing was
                                                           // announced.
                                                           marked = true;
                                                       });
            } catch (...) {
                // Once the marker is written the upload may have reached the server: it is settled by
                // looking it up, never by uploading again.
                if (!marked) throw;
                // Reported as a finished round, so control goes to AfterUpload and its lookup
                // instead of RoundFailed.
                round->uncertain = true;
            }
            return true;
        },
        [this, run, round](bool) { AfterUpload(run, round); },
        [this, run](std::exception_ptr failure) { RoundFailed(run, failure); });
}

// Runs on a worker inside SaveDraft: BeginUpload on the UI thread, waited for here. The UI step waits
// only for the draft's store writes, which run on other pool threads; this thread is handed back to the
// pool while it waits, so those writes always find a thread.
std::function<void(const DraftUpload&, std::stop_token)> DraftSaving::MarkerStep(const std::shared_ptr<LetterDraft>& draft) {
    QPointer<QWidget> window = &surface_;
    return [this, window, draft](const DraftUpload& upload, std::stop_token stop) {
        // Shared between the two threads because the worker may stop waiting before the UI thread
        // answers. The late answer then still has a place to go.
        struct Answer {
            std::mutex lock;
            std::condition_variable_any changed;
            std::optional<bool> ok;
        };
        auto answer = std::make_shared<Answer>();
        auto give = [answer](bool ok) {
            {
                std::lock_guard hold(answer->lock);
                answer->ok = ok;
            }
            answer->changed.notify_all();
        };
        // Queued on the application object and not on the window: a call queued on a destroyed
        // widget is dropped, and the worker would then wait until its limit. This way a closed
        // window still answers with false.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, window, draft, upload, give] {
                if (!window) return give(false);
                auto task = BeginUpload(*draft, upload);
                task->Then([task, give] { give(task->Result()); });
            },
            Qt::QueuedConnection);
        // Must be matched by the reserveThread below, once for each call, or the pool would count
        // its running threads wrongly from then on.
        QThreadPool::globalInstance()->releaseThread();
        bool ok = false;
        {
            std::unique_lock hold(answer->lock);
            // The stop token also ends the wait, on closing or at the upload limit. No answer has
            // come in that case, and the missing value is read as false.
            answer->changed.wait(hold, stop, [&] { return answer->ok.has_value(); });
            ok = answer->ok.value_or(false);
        }
        QThreadPool::globalInstance()->reserveThread();
        // Thrown through SaveDraft to stop the upload. If the wait merely ran out, BeginUpload may
        // still complete and set Upload later; the next Persist then settles that marker before it
        // uploads anything.
        if (!ok) throw IOException();
    };
}

// Brings the two outcomes of a round together: an uncertain one is looked up on the server, a
// clear one has its key written to the local copy. Both lead to Confirmed or to RoundFailed.
void DraftSaving::AfterUpload(const std::shared_ptr<Run>& run, const std::shared_ptr<Round>& round) {
    if (round->uncertain)
        return ResolveUpload(run->draft, run->transport, run->folder,
                             [this, run, round](std::optional<std::string> key) {
                                 // ResolveUpload has already confirmed this key in the local copy,
                                 // so no second ConfirmUpload is needed.
                                 if (key) return Confirmed(run, round, *key);
                                 // The upload never reached the server: once more, then the local copy.
                                 if (run->retried) return RoundFailed(run, std::make_exception_ptr(IOException()));
                                 // One repeat per run, so a server that keeps losing uploads
                                 // cannot hold the run in a loop. AbandonUpload has set Touched
                                 // again, without which NextRound would end the run here.
                                 run->retried = true;
                                 NextRound(run);
                             },
                             [this, run](std::exception_ptr failure) { RoundFailed(run, failure); });
    LetterDraft& d = *run->draft;
    if (!d.Upload) return Confirmed(run, round, round->key);
    auto task = ConfirmUpload(d, round->key);
    task->Then([this, run, round, task] {
        // The server has the copy, but the local copy still carries the marker. Treating this as a
        // failed round keeps the marker, and a later run finds the copy by lookup instead of
        // adding another.
        if (!task->Result()) return RoundFailed(run, std::make_exception_ptr(IOException()));
        Confirmed(run, round, round->key);
    });
}

// The server holds the round's text under key: the cached Drafts list follows, then the local copy goes
// when nothing was typed meanwhile.
void DraftSaving::Confirmed(const std::shared_ptr<Run>& run, const std::shared_ptr<Round>& round,
                            const std::string& key) {
    // The message list may still show the row of the replaced copy. TakeForChange compares with
    // this key so that deleting or moving that row still finds the open draft.
    if (round->previous && *round->previous != key) run->draft->ReplacedKey = round->previous;
    // Built from what the round uploaded and not from the live draft, so the cached row matches
    // the server's copy even when the user has typed on.
    CachedMail row;
    row.Info.Key = key;
    row.Info.Date = round->summary.Date;
    const auto& accounts = window_.Accounts();
    const auto at = static_cast<std::size_t>(run->draft->Account);
    if (at < accounts.size()) row.Info.From = accounts[at].Address;
    row.Info.ReplyTo = round->summary.To;
    row.Info.MessageId = round->summary.MessageId;
    row.Info.Attached = round->attached;
    row.Info.Body = round->body;
    row.Name = round->summary.To;
    row.Subject = round->summary.Subject;
    std::shared_ptr<AccountCache> store = window_.Store();
    RunInBackground<bool>(
        &surface_,
        [store, folder = run->folder, previous = round->previous, row] {
            LocalDrafts(*store).UpdateCachedList(folder, previous, row);
            return true;
        },
        [this, run](bool) {
            features_.sideBar.RefreshCounts([this, run] {
                // Runs last, after the cached list, the counts and, if the Drafts list is shown,
                // its reload. The run stays open until then, so those waiting on Saving find the
                // list up to date.
                auto finish = [this, run] {
                    LetterDraft& d = *run->draft;
                    // Newer text exists, so the local copy must stay: it is the only stored place
                    // of that text until the next round has ended.
                    if (d.Touched || d.Busy) return NextRound(run);
                    auto forget = ForgetCheckpoint(d);
                    forget->Then([this, run, forget] {
                        LetterDraft& draft = *run->draft;
                        if (!forget->Result()) {
                            // The server has the text, but the copy on this device could not be
                            // deleted. The draft stays pending and the run goes on to its end.
                            Warn("Suppression du brouillon non confirmée.");
                        } else if (!draft.Touched && !draft.Busy) {
                            SetStatus(draft, "Brouillon enregistré");
                            auto& pending = composer_.pendingDrafts;
                            // The entry goes only if the number still leads to this very draft.
                            // Text typed while the deletion ran skips this branch, leaving the
                            // draft pending for the next round.
                            if (auto found = pending.find(run->number);
                                found != pending.end() && found->second == run->draft) {
                                pending.erase(found);
                                features_.folders.DraftCount();
                            }
                        }
                        // With nothing typed this call just ends the run. Otherwise it starts a
                        // round whose checkpoint writes a new local copy, because ForgetCheckpoint
                        // left Dirty set.
                        NextRound(run);
                    });
                };
                if (PageRouter::ListPage(window_.Page()) && features_.list.MailView() == FolderSlot::Drafts)
                    features_.list.LoadPage(true, true, finish);
                else
                    finish();
            });
        },
        [this, run](std::exception_ptr failure) { RoundFailed(run, failure); });
}

void DraftSaving::RoundFailed(const std::shared_ptr<Run>& run, std::exception_ptr failure) {
    LetterDraft& d = *run->draft;
    window_.Log().Diagnostic("Persist", failure);
    // NextRound had cleared it for an upload that did not succeed. Without it QueueSave would skip
    // the draft and its text would not go up until the next edit.
    d.Touched = true;
    // Persist opens no transport for a conflicting draft, so later saves stay on this device
    // instead of meeting the same conflict again.
    if (IsFailure<DraftConflictException>(failure)) d.Conflict = true;
    // A send, discard or change has taken the draft over and decides about its local copy, so
    // nothing is written or announced here.
    if (d.Busy) return EndRun(run);
    auto saved = Checkpoint(d);
    // The messages depend on whether the text is at least on this device, so they wait for the
    // write. The warnings about a pending upload or a conflict promise a local copy and are
    // therefore given only when the write succeeded.
    saved->Then([this, run, saved, failure] {
        LetterDraft& draft = *run->draft;
        const bool ok = saved->Result();
        const bool format = IsFailure<FormatException>(failure);
        SetStatus(draft, format ? "Adresse à compléter"
                         : ok   ? "Brouillon enregistré sur cet appareil"
                                : "Non synchronisé · en mémoire");
        // An incomplete address is normal while the user is still typing it. With the draft on
        // screen its status line says enough, and a notice would come at every pause.
        const bool shown = window_.Page() == pages::kCompose && composer_.CurrentDraft() == run->draft;
        if (draft.Upload && ok)
            Warn("Enregistrement IMAP non confirmé. Copie locale conservée pour éviter un doublon.");
        else if (draft.Conflict && ok)
            Warn("Brouillon modifié ou supprimé sur le serveur. Vos modifications restent sur cet appareil.");
        else if (!(shown && format))
            Warn(ok ? "Brouillon enregistré sur cet appareil uniquement. Vérifiez le compte et les destinataires."
                    : "Brouillon en mémoire uniquement. Vérifiez le compte et les destinataires.");
        EndRun(run);
    });
}

void DraftSaving::EndRun(const std::shared_ptr<Run>& run) {
    LetterDraft& d = *run->draft;
    // Cleared before the run is finished, since a step waiting on Saving may queue the draft
    // again, and QueueSave starts no run while Uploading is set.
    d.Uploading = false;
    if (d.UploadNotice) d.UploadNotice->setVisible(d.Upload.has_value());
    if (d.SenderPicker) d.SenderPicker->setEnabled(d.CanChangeSender());
    run->done->Finish(true);
}

void DraftSaving::ResolveUpload(const std::shared_ptr<LetterDraft>& draft, std::shared_ptr<const MailTransport> transport,
                                const MailFolder& folder, std::function<void(std::optional<std::string>)> done,
                                Failed failed) {
    // Without a marker there is nothing to look up; callers test for one first.
    if (!draft->Upload) return failed(std::make_exception_ptr(InvalidOperationException()));
    RunInBackground<std::optional<std::string>>(
        &surface_,
        [transport, folder, upload = *draft->Upload, previous = draft->RemoteKey, closing = closing_.get_token()] {
            StopAfter limit(closing, kSettleLimit);
            return transport->RecoverDraftUpload(folder, upload, previous, limit.Token());
        },
        [this, draft, done, failed](std::optional<std::string> key) {
            // The server's answer is written to the local copy before the caller hears of it. If
            // that write fails the caller gets a failure and the marker stays, so the same
            // question can be asked again later.
            auto task = key ? ConfirmUpload(*draft, *key) : AbandonUpload(*draft);
            task->Then([task, key, done, failed] {
                if (task->Result()) done(key);
                else failed(std::make_exception_ptr(IOException()));
            });
        },
        failed);
}

std::shared_ptr<DraftTask> DraftSaving::BeginUpload(LetterDraft& draft, const DraftUpload& upload) {
    // Refuses the marker, and with it the upload, once a send or discard has started. The same
    // test is repeated after the checkpoint, because one may start during that write.
    if (draft.Busy) return DraftTask::Done(false);
    auto result = std::make_shared<DraftTask>();
    auto local = Checkpoint(draft);
    // The draft outlives its steps: the pending table or the running save holds it.
    LetterDraft* d = &draft;
    local->Then([this, d, local, upload, result] {
        if (!local->Result() || d->Busy) return result->Finish(false);
        // Queued after the checkpoint has succeeded, so the store already holds the draft that the
        // marker is attached to. Without a store the checkpoint gives false and this point is not
        // reached.
        auto marked = WriteRecovery(*d, [id = d->Id, account = d->Account, previous = d->RemoteKey,
                                         upload](const LocalDrafts& store) {
            store.BeginUpload(id, account, previous, upload);
        });
        marked->Then([d, marked, upload, result] {
            // Memory follows the store and never runs ahead of it: a marker that could not be
            // written is not set on the draft either.
            if (marked->Result()) d->Upload = upload;
            result->Finish(marked->Result());
        });
    });
    return result;
}

std::shared_ptr<DraftTask> DraftSaving::AbandonUpload(LetterDraft& draft) {
    if (!draft.Upload) return DraftTask::Done(false);
    auto written = WriteRecovery(draft, [id = draft.Id, upload = *draft.Upload](const LocalDrafts& store) {
        store.AbandonUpload(id, upload);
    });
    auto result = std::make_shared<DraftTask>();
    LetterDraft* d = &draft;
    written->Then([d, written, result] {
        // On failure both the marker and Touched stay as they were, so the upload still counts as
        // unsettled.
        if (written->Result()) {
            d->Upload.reset();
            d->Touched = true;  // its text is still to reach the server
        }
        result->Finish(written->Result());
    });
    return result;
}

std::shared_ptr<DraftTask> DraftSaving::ConfirmUpload(LetterDraft& draft, const std::string& key) {
    if (!draft.Upload) return DraftTask::Done(false);
    const DraftUpload upload = *draft.Upload;
    const auto old = draft.RemoteKey;
    // Set before the write ends, so a checkpoint taken meanwhile already stores the new key. With
    // K1 replaced by K2, such a checkpoint would otherwise queue behind this write and put K1
    // back.
    draft.RemoteKey = key;
    auto written = WriteRecovery(draft, [id = draft.Id, upload, key](const LocalDrafts& store) {
        store.ConfirmUpload(id, upload, key);
    });
    auto result = std::make_shared<DraftTask>();
    LetterDraft* d = &draft;
    written->Then([d, written, old, result] {
        if (!written->Result()) {
            d->RemoteKey = old;
            // A checkpoint taken during the failed write may have stored the new key. Dirty makes
            // the next one write the draft again with the old key.
            d->Dirty = true;
        } else {
            d->Upload.reset();
        }
        result->Finish(written->Result());
    });
    return result;
}

void DraftSaving::RemoveSavedDraft(const std::shared_ptr<LetterDraft>& draft, std::function<void()> done,
                                   Failed failed) {
    StopPause(draft);
    // The running save may still change the key or leave a marker, so both are read only after it
    // has ended.
    draft->Saving->Then([this, draft, done, failed] {
        if (!draft->RemoteKey && !draft->Upload) return done();
        const auto folders = DraftsFolders(draft->Account);
        if (folders.size() != 1) return failed(std::make_exception_ptr(InvalidOperationException()));
        auto transport = TransportFor(draft->Account);
        if (!transport) return failed(std::make_exception_ptr(InvalidOperationException()));
        const MailFolder folder = folders.front();
        // Kept as a step of its own because it runs either at once or after a pending upload is
        // settled. It reads RemoteKey when it runs, and so sees the key that ResolveUpload has
        // just confirmed.
        auto remove = [this, draft, transport, folder, done, failed] {
            if (!draft->RemoteKey) return failed(std::make_exception_ptr(InvalidOperationException()));
            const std::string key = *draft->RemoteKey;
            // A key of another folder is never removed from this one.
            if (MessageKey::PathOf(key) != folder.Path) return failed(std::make_exception_ptr(InvalidOperationException()));
            RunInBackground<bool>(
                &surface_,
                [transport, folder, key, store = window_.Store(), closing = closing_.get_token()] {
                    StopAfter limit(closing, kRemoveLimit);
                    // Opens the folder under the key's UIDVALIDITY only and expunges that UID alone.
                    transport->RemoveDraft(key, limit.Token());
                    // Comes after the server's removal: if that throws, the row stays in the
                    // cached list, as the copy may still exist.
                    LocalDrafts(*store).UpdateCachedList(folder, key, std::nullopt);
                    return true;
                },
                [draft, done](bool) {
                    // The key is forgotten only once the copy is gone. After a failure it is still
                    // there for another attempt.
                    draft->RemoteKey.reset();
                    done();
                },
                failed);
        };
        if (draft->Upload)
            ResolveUpload(draft, transport, folder,
                          [draft, remove, done](std::optional<std::string>) {
                              // Never uploaded and no earlier copy: nothing on the server to remove.
                              if (!draft->RemoteKey) return done();
                              // RemoteKey now names either the upload that was found or, if it
                              // proved absent, the earlier copy it was to replace. Either one has
                              // to go.
                              remove();
                          },
                          failed);
        else remove();
    });
}

void DraftSaving::Discard(bool keepServerCopy) {
    const auto draft = composer_.CurrentDraft();
    if (sendOrDiscard_ || !draft || draft->Busy) return;
    const int number = composer_.CurrentDraftNumber();
    sendOrDiscard_ = true;
    // Makes a running upload end at its next check and refuses a marker not yet written, so the
    // save that the discard waits for comes to an end.
    draft->Busy = true;
    const NoticeRef progress = window_.EnqueueNotice(window_.T("Suppression du brouillon…").toStdString(), 2);
    StopPause(draft);
    window_.Go(features_.list.ReaderMessage() ? pages::kMessage : pages::kList);

    auto end = [this, draft, progress] {
        sendOrDiscard_ = false;
        draft->Busy = false;
        window_.DismissNotice(progress);
    };
    auto failed = [this, draft, number, end](std::exception_ptr failure) {
        window_.Log().Diagnostic("Discard", failure);
        // The draft may have left the table through the save that ended meanwhile, so it is put
        // back under its number.
        composer_.pendingDrafts[number] = draft;
        features_.folders.DraftCount();
        // The deletion may have removed the local copy, the server copy or both. Dirty makes the
        // checkpoint below write the text again, and Touched lets a later save upload it.
        draft->Dirty = draft->Touched = true;
        end();
        Checkpoint(*draft);
        window_.Tell(window_.T("Suppression non confirmée. Le brouillon reste disponible.").toStdString());
    };
    // Used as the last step on both paths. The local copy goes after the server's, so a removal
    // that fails on the server leaves the text on this device.
    auto forget = [this, draft, number, end, failed] {
        auto task = ForgetCheckpoint(*draft);
        task->Then([this, task, number, end, failed] {
            if (!task->Result()) return failed(std::make_exception_ptr(IOException()));
            composer_.pendingDrafts.erase(number);
            features_.folders.DraftCount();
            end();
            features_.sideBar.RefreshCounts([this] {
                if (PageRouter::ListPage(window_.Page()) && features_.list.MailView() == FolderSlot::Drafts)
                    features_.list.LoadPage(false, true);
            });
        });
    };
    // Even when the server copy is kept, the running save must end first, as it could still be
    // writing the local copy that is about to be deleted.
    if (keepServerCopy) draft->Saving->Then(forget);
    else RemoveSavedDraft(draft, forget, failed);
}

void DraftSaving::Resume(const Header& row) {
    const auto& accounts = window_.Accounts();
    // The row's account is an index, so the row's mailbox is compared with the account now at that
    // index. A row left from a different list of accounts is ignored.
    if (row.Folder != FolderSlot::Drafts || !row.Real || !window_.StoreBound() || !window_.Store() || row.Account < 0 ||
        static_cast<std::size_t>(row.Account) >= accounts.size() ||
        (row.Mailbox && !(*row.Mailbox == accounts[row.Account])))
        return;
    const std::string key = row.Real->Key;
    for (const auto& [number, draft] : composer_.pendingDrafts)
        if (draft->Account == row.Account && draft->RemoteKey == key) return Reopen(number);
    auto transport = TransportFor(row.Account);
    if (!transport) return window_.Tell(window_.T("Reconnectez le compte pour modifier le brouillon.").toStdString());
    const int page = window_.Page();
    const std::optional<SignatureBlock> signature =
        composer_.signatureFor ? composer_.signatureFor(row.Account, false) : std::nullopt;
    auto draft = std::make_shared<LetterDraft>();
    draft->Account = row.Account;
    draft->RemoteKey = draft->OpenedKey = key;
    // What the attachments may still take of 15,000,000 bytes after the size the new, empty draft
    // already counts.
    const std::int64_t budget = 15'000'000 - draft->UploadSize();
    const std::string unnamed = window_.T("Fichier").toStdString();
    // The answer is used only while the user still waits for it: the same page and the same open message.
    auto still = [this, page, selected = features_.list.ReaderMessage()] {
        return window_.Page() == page && features_.list.ReaderMessage() == selected;
    };
    RunInBackground<std::shared_ptr<ReopenedDraft>>(
        &surface_,
        [transport, key, budget, unnamed, closing = closing_.get_token()] {
            StopAfter limit(closing, kResumeLimit);
            const auto message = transport->ReadDraft(key, limit.Token());
            return std::make_shared<ReopenedDraft>(ReopenedDraft::Read(message.get(), budget, unnamed, limit.Token()));
        },
        [this, draft, signature, still](std::shared_ptr<ReopenedDraft> read) {
            // The user has moved on, so the result is dropped without a notice and the composer is
            // left alone.
            if (!still()) return;
            draft->Subject = QString::fromStdString(read->Subject);
            draft->To = QString::fromStdString(read->To);
            draft->Cc = QString::fromStdString(read->Cc);
            draft->Bcc = QString::fromStdString(read->Bcc);
            // Blanks do not count: a Cc of two spaces and an empty Bcc give false.
            draft->Copies = !draft->Cc.trimmed().isEmpty() || !draft->Bcc.trimmed().isEmpty();
            draft->Parent = read->InReplyTo;
            draft->IsReply = read->InReplyTo.has_value();
            draft->Body = QString::fromStdString(read->Body);
            // The signature is attached as a block only when the HTML names the signature class
            // and both its plain and its HTML form are found unchanged. If the user edited it, or
            // the account's signature has changed since, it remains ordinary text of the body.
            if (read->Html && read->Html->find("class=\"tarnwick-signature\"") != std::string::npos && signature &&
                signature->Html && read->Body.find(signature->Plain) != std::string::npos &&
                read->Html->find(*signature->Html) != std::string::npos)
                draft->Signature = signature;
            for (InlinePhoto& photo : read->Photos) draft->Photos[photo.Marker] = std::move(photo);
            draft->Files = std::move(read->Files);
            // True only when there is an HTML part whose styles could not be matched to the body.
            // A plain text draft has nothing to restore and gives false, so it brings no notice.
            const bool plainOnly = read->Html && !draft->Styles.Restore(View(draft->Body), read->Html);
            // The server already holds this text. QueueSave skips the draft until the first edit,
            // so merely opening and leaving it uploads nothing.
            draft->Touched = false;
            // Called while the composer still has its previous draft, before ShowDraft puts the
            // new one in its place.
            composer_.SaveDraft();
            composer_.ShowDraft(composer_.NextDraftNumber(), draft);
            if (plainOnly && !draft->Signature)
                window_.Notify(
                    window_.T("Édition en texte brut. Les modifications remplaceront la mise en forme HTML.").toStdString());
        },
        [this, still](std::exception_ptr failure) {
            window_.Log().Diagnostic("Resume", failure);
            if (still())
                window_.Tell(
                    window_.T("Impossible de rouvrir ce brouillon. Vérifiez la connexion et les pièces jointes.")
                        .toStdString());
        });
}

DraftSaving::Take DraftSaving::TakeForChange(const std::vector<std::pair<Header, Header>>& pairs, Taken& taken) {
    const auto draft = composer_.CurrentDraft();
    if (window_.Page() != pages::kCompose || !draft || !draft->RemoteKey) return Take::None;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto& [old, changed] = pairs[i];
        // Concerns only pairs that leave the Drafts folder. The row may be older than the draft's
        // latest save, so three keys are compared: opened as K1 and saved as K2 and then K3, the
        // draft has OpenedKey K1, ReplacedKey K2 and RemoteKey K3, and a row with any of them is
        // its copy.
        if (old.Folder != FolderSlot::Drafts || changed.Folder == FolderSlot::Drafts || old.Account != draft->Account ||
            !old.Real ||
            (old.Real->Key != *draft->RemoteKey && old.Real->Key != draft->ReplacedKey && old.Real->Key != draft->OpenedKey))
            continue;
        if (draft->Busy || sendOrDiscard_) {
            window_.Tell(window_.T("Envoi ou suppression en cours. Réessayez dans un instant.").toStdString());
            return Take::Refused;
        }
        taken = Taken{draft, composer_.CurrentDraftNumber(), i};
        StopPause(draft);
        // From here until FinishTaken no save or reopening of the draft starts, so its server copy
        // does not change again under the running change.
        draft->Busy = true;
        window_.Go(pages::kList);
        return Take::Taken;
    }
    return Take::None;
}

void DraftSaving::PrepareTaken(const Taken& taken, std::vector<std::pair<Header, Header>>& pairs, bool undone,
                               Failed next) {
    // Only the address is kept while the save is awaited, so the caller's vector must stay alive
    // and unmoved until next is called.
    auto* target = &pairs;
    taken.draft->Saving->Then([taken, target, undone, next] {
        const LetterDraft& d = *taken.draft;
        // Changing the server copy now could miss the one the unconfirmed upload made. An undone
        // change skips this test and leaves its keys as they are.
        if (!undone && d.Upload)
            return next(std::make_exception_ptr(
                IOException("Enregistrement IMAP non confirmé. Copie locale conservée pour éviter un doublon.")));
        // The save just awaited may have replaced the copy. Both headers of the pair get the
        // current key, or the change would look for a message that is no longer there.
        if (!undone && d.RemoteKey)
            for (Header* row : {&(*target)[taken.pair].first, &(*target)[taken.pair].second})
                if (row->Real) row->Real->Key = *d.RemoteKey;
        next(nullptr);
    });
}

void DraftSaving::FinishTaken(const Taken& taken, bool undone, std::exception_ptr failure, Failed next) {
    auto release = [this, taken, undone, failure, next](std::exception_ptr own) {
        LetterDraft& d = *taken.draft;
        // Comes before QueueSave, which ignores a busy draft. Touched is set for the same reason,
        // since an untouched draft is skipped too.
        d.Busy = false;
        if (undone || failure || own) {
            d.Touched = true;
            QueueSave(taken.draft, taken.number);
        }
        next(own);
    };
    // The server copy is still there, or back again, so the local copy is kept and the draft
    // returns to the normal saving cycle.
    if (undone || failure) return release(nullptr);
    auto forget = ForgetCheckpoint(*taken.draft);
    forget->Then([this, taken, forget, release] {
        if (forget->Result()) {
            composer_.pendingDrafts.erase(taken.number);
            return release(nullptr);
        }
        // The change itself succeeded, so it is still reported as such. The draft stays in the
        // pending table because its local copy may still exist.
        Warn("Suppression du brouillon non confirmée.");
        release(nullptr);
    });
}

void DraftSaving::ProtectAttachments(const std::shared_ptr<LetterDraft>& draft) {
    if (!window_.StoreBound() || !window_.Store() || draft != composer_.CurrentDraft() ||
        window_.Page() != pages::kCompose || draft->Busy || !draft->Touched)
        return;
    // The entry is added only if the number has none yet, and the side bar is counted again only
    // in that case.
    if (composer_.pendingDrafts.try_emplace(composer_.CurrentDraftNumber(), draft).second) features_.folders.DraftCount();
    // Writes to the store alone. The typing pause keeps running, and its end brings the upload.
    Checkpoint(*draft);
}

}  // namespace tarnwick
