/*
 * Takes a letter from the press of Send to its filed copy: an early SMTP login while it is still
 * being written, the checks and review panel, a delay that can be undone, the submission, then the
 * copies and the removal of the draft. The stages pass one shared Attempt along through callbacks,
 * with network and store work in the background. Deliver raises the draft's Busy flag and the
 * saving object's send-or-discard flag; an undo or a failure clears both, a success lowers the
 * second once the draft is forgotten. The local checkpoint and the pending mark must both succeed
 * before anything goes to the server.
 */
#include "composer/SendDelivery.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "accounts/GoogleMail.h"
#include "base/Errors.h"
#include "base/StopAfter.h"
#include "composer/DraftSaving.h"
#include "composer/FailureKind.h"
#include "diagnostics/DiagnosticLog.h"
#include "diagnostics/ErrorTexts.h"
#include "mail/AccountCacheSync.h"
#include "mail/DeliveryErrors.h"
#include "mail/LocalDrafts.h"
#include "mail/MailErrors.h"
#include "mail/MailTransport.h"
#include "mail/SentRecord.h"
#include "mail/ServerDrafts.h"
#include "shell/Background.h"
#include "composer/InboxComposer.h"
#include "diagnostics/DiagnosticLog.h"
#include "shell/AsyncSemaphore.h"
#include "shell/ListView.h"
#include "shell/InboxNotices.h"
#include "shell/PageRouter.h"
#include "sidebar/InboxFolderTree.h"
#include "sidebar/InboxSideBar.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "texts/Texts.h"

namespace tarnwick {

using namespace std::chrono_literals;
using namespace pages;

namespace {

// Limits for one submission, one upload to the sent folder and one folder refresh; kWarmKept
// counts from the end of the warm-up, not from its start.
constexpr auto kSubmitLimit = 120s, kSentCopyLimit = 40s, kRefreshLimit = 60s, kWarmKept = 90s;

using SharedMessage = std::shared_ptr<GMimeMessage>;

// A warm-up that failed for one of these reasons leaves the send to connect by itself.
bool Harmless(std::exception_ptr failure) {
    // An exception_ptr can only be sorted by throwing it again. It must not be null, which is why
    // Submit tests Failure first. Handlers are tried from the top, so a specific type has to stay
    // above any type it derives from.
    try {
        std::rethrow_exception(failure);
    } catch (const MailAuthenticationException&) {
        // False makes Submit report this failure and give up without attempting the send.
        return false;
    } catch (const SmtpCommandException&) {
        return false;
    } catch (const MailLibraryException&) {
        return true;  // the connection broke or a reply was malformed
    } catch (const IOException&) {
        return true;
    } catch (const OperationCanceledException&) {
        return true;
    } catch (...) {
        // A failure of unknown kind is shown to the user rather than passed over.
        return false;
    }
}

// The overlay over the composer: it follows its parent's size, and Escape inside it closes it (before
// the window's own Escape shortcut sees the key).
class PanelOverlay : public QFrame {
public:
    // The parent is dereferenced here and must not be null. Its rect is in its own coordinates, so
    // a page of 800 by 600 gives the overlay (0, 0, 800, 600).
    PanelOverlay(QWidget* parent, std::function<void()> escape) : QFrame(parent), escape_(std::move(escape)) {
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    // Watches the keys meant for the panel ahead of the window's own key handler (the filter installed
    // last runs first).
    void WatchKeys() { qApp->installEventFilter(this); }

protected:
    // Serves two filters at once: the one on the parent, for its size, and the one on the
    // application set by WatchKeys, for Escape.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget()) {
            // Returning false lets the parent handle its own resize as well.
            if (event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
            return false;
        }
        // Qt sends ShortcutOverride before it looks for a shortcut; accepting it turns the key
        // into an ordinary KeyPress for the focused widget. Without this, a window shortcut on
        // Escape would win.
        const bool key = event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress;
        if (!key || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
        // The application filter also sees objects that are not widgets, such as the native
        // window; the cast gives null for them and the event passes on.
        auto* target = qobject_cast<QWidget*>(watched);
        if (!target || (target != this && !isAncestorOf(target))) return false;
        event->accept();
        // Both events are swallowed, but the close hangs on KeyPress alone, so one press does not
        // run it twice.
        if (event->type() == QEvent::KeyPress) escape_();
        return true;
    }

private:
    std::function<void()> escape_;
};

}  // namespace

// The SMTP login ahead of a send: ended (with its failure, if any) or still running.
struct SendDelivery::WarmUp {
    bool Ended = false;
    std::exception_ptr Failure;
    std::vector<std::function<void()>> Waiters;
    // Ended is set before the waiters run and the list is emptied first, so a waiter that calls
    // Then again is served at once instead of being added to a list under iteration.
    void Finish(std::exception_ptr failure) {
        Ended = true;
        Failure = failure;
        for (auto& waiter : std::exchange(Waiters, {})) waiter();
    }
    // The waiter may run inside this call, so whatever it uses must be ready beforehand.
    void Then(std::function<void()> waiter) {
        if (Ended) waiter();
        else Waiters.push_back(std::move(waiter));
    }
};

// One press of Send that passed the checks.
struct SendDelivery::Attempt {
    // Shared, so the draft outlives the composer page, which Deliver leaves before the delay
    // starts.
    std::shared_ptr<LetterDraft> draft;
    // The draft's key in pendingDrafts and in the save queue.
    int number = 0;
    Profile profile;
    std::shared_ptr<const MailTransport> transport;
    SharedMessage message;
    // The local save started by Deliver; Submit waits for its result.
    std::shared_ptr<DraftTask> checkpoint;
    std::shared_ptr<std::stop_source> warmStop;
    // Set only when the attempt uses the warm transport; null means there is no login to wait for.
    std::shared_ptr<WarmUp> warmTask;
    // The activity notice lasts as long as this object: Submit creates it, Sent and Failed reset
    // it.
    std::shared_ptr<InboxNotices::MailActivityScope> progress;
    // True when the worker stored the local sent copy as the server accepted the message;
    // otherwise Sent stores it.
    bool localCopied = false;
    // Warnings gathered after the send. Each piece begins with a space, so they can be appended
    // straight to "Message envoyé.".
    std::string notes;
    // The server folder to read again at the end; it stays empty for POP3, without a sent folder,
    // or when the upload failed.
    std::optional<std::string> refreshPath;
};

SendDelivery::SendDelivery(WindowServices& window, InboxComposer& composer, const ComposerFeatures& features)
    : window_(window), surface_(window.Surface()), composer_(composer), features_(features) {}

SendDelivery::~SendDelivery() {
    if (warmStop_) warmStop_->request_stop();
}

// An override in reviewChecks wins. Otherwise a check is off only if its preference is stored as
// 0; a missing key counts as on.
SendReview SendDelivery::Review() const {
    if (reviewChecks) return *reviewChecks;
    const auto& stored = window_.StoredPreferences();
    const auto on = [&](const char* key) {
        const auto found = stored.find(key);
        return found == stored.end() || found->second != 0;
    };
    return SendReview{on("mail.review.Subject"), on("mail.review.Attachment"), on("mail.review.Bcc")};
}

// Seconds between Send and the submission, kept within 0 to 60: a stored 90 gives 60, a stored -5
// gives 0, and nothing stored gives 10. Zero makes OfferSendUndo go on without a notice.
int SendDelivery::DelaySeconds() const {
    if (sendDelaySeconds) return std::clamp(*sendDelaySeconds, 0, 60);
    const auto& stored = window_.StoredPreferences();
    const auto found = stored.find("mail.sendDelay");
    return found == stored.end() ? 10 : std::clamp(found->second, 0, 60);
}

// Logs in to SMTP ahead of time so that Deliver can take over a transport that is already
// connected. Does nothing off the compose page, for a busy draft or for an account that is not
// unlocked.
void SendDelivery::PrepareSender() {
    const auto draft = composer_.CurrentDraft();
    if (!window_.StoreBound() || !window_.Store() || window_.Page() != kCompose || !draft || draft->Busy) return;
    const auto& accounts = window_.Accounts();
    const auto secret = window_.Unlocked().find(draft->Account);
    // The cast also catches a negative index: -1 becomes a huge unsigned value and fails the
    // bound.
    if (secret == window_.Unlocked().end() || static_cast<std::size_t>(draft->Account) >= accounts.size()) return;
    // Repeated calls for the same profile keep the present login; another profile replaces it
    // below.
    if (warm_ && warm_->Profile() == accounts[draft->Account]) return;
    StopPreparation();
    auto transport = composer_.Saving().TransportFor(draft->Account);
    if (!transport) return;
    warm_ = transport;
    warmStop_ = std::make_shared<std::stop_source>();
    warmTask_ = std::make_shared<WarmUp>();
    // The callbacks hold copies because the members may belong to a newer preparation, or to none,
    // by the time they run.
    auto stop = warmStop_;
    auto task = warmTask_;
    RunInBackground<bool>(
        &surface_,
        [transport, stop] {
            // A failure here is not shown: it is stored in the task, and Submit decides whether it
            // matters.
            transport->PrepareSmtp(stop->get_token());
            return true;
        },
        [task](bool) { task->Finish(nullptr); }, [task](std::exception_ptr failure) { task->Finish(failure); });
    // The warm client is kept a while, then released whatever happened; a stop releases it at once.
    task->Then([this, transport, stop] {
        // Shared by the timer and the stop callback: whichever comes first releases the client,
        // the other finds the flag set.
        auto released = std::make_shared<bool>(false);
        auto release = [this, transport, stop, released] {
            if (std::exchange(*released, true)) return;
            RunInBackground<bool>(
                &surface_,
                [transport] {
                    transport->ReleaseSmtp();
                    return true;
                },
                [this, stop](bool) {
                    // Each preparation has its own stop source, so this comparison keeps a late
                    // release from clearing the members of a newer one.
                    if (warmStop_ == stop) {
                        warmStop_.reset();
                        warmTask_.reset();
                    }
                },
                {});
        };
        // Becomes null if the window is destroyed before the posted release runs.
        QPointer<QWidget> window = &surface_;
        // The stop may come from a worker (the end of a send): the release is posted to the UI thread.
        auto onStop = std::make_shared<std::stop_callback<std::function<void()>>>(
            stop->get_token(), std::function<void()>([window, release] {
                // A stop_callback runs on the thread that requests the stop, or at once in its
                // constructor if the stop came earlier. A preparation cancelled during the login
                // therefore still gets its release as soon as the login ends.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [window, release] { if (window) release(); }, Qt::QueuedConnection);
            }));
        // The timer's function holds onStop as well: that keeps the stop callback registered for
        // the whole period, and dropping it afterwards unregisters it.
        QTimer::singleShot(kWarmKept, &surface_, [release, onStop] { release(); });
    });
}

// Requests the stop before letting go of the source. A running task keeps its own references, so
// the resets do not pull anything from under it.
void SendDelivery::StopPreparation() {
    if (warmStop_) warmStop_->request_stop();
    warm_.reset();
    warmStop_.reset();
    warmTask_.reset();
}

// Runs the checks, composes the message, then commits the draft to sending and offers the undo
// delay. skip holds the findings the user has already accepted in the review panel. Every return
// before the flags are set leaves the draft editable as it was.
void SendDelivery::Deliver(std::uint32_t skip) {
    const auto draft = composer_.CurrentDraft();
    // Busy and PanelShown make a second press of Send do nothing while an attempt or a panel is
    // open.
    if (window_.Page() != kCompose || !draft || draft->Busy || PanelShown()) return;
    const auto warn = [this](const char* french) { window_.Notify(window_.T(french).toStdString(), true); };
    if (draft->PasteToken) return warn("Collage en cours…");
    if (draft->AddingFiles) return warn("Ajout des fichiers…");
    DraftSaving& saving = composer_.Saving();
    // Still set after an earlier message has left, until its draft has been forgotten; a new send
    // has to wait for that.
    if (saving.SendOrDiscard()) return warn("Envoi ou suppression en cours. Réessayez dans un instant.");
    const int number = composer_.CurrentDraftNumber();
    const auto& accounts = window_.Accounts();
    if (!window_.Unlocked().contains(draft->Account) || static_cast<std::size_t>(draft->Account) >= accounts.size())
        return warn("Reconnectez le compte dans Paramètres → État des comptes. Le brouillon reste disponible.");
    auto attempt = std::make_shared<Attempt>();
    attempt->draft = draft;
    attempt->number = number;
    // A copy, so the attempt keeps the profile it was composed with even if the accounts change
    // during the delay.
    attempt->profile = accounts[draft->Account];
    // A login prepared for one sender is not used after the draft has moved to another; a
    // transport for the new account is asked for instead.
    const bool warm = warm_ && warm_->Profile() == attempt->profile;
    attempt->transport = warm ? warm_ : saving.TransportFor(draft->Account);
    if (!attempt->transport) return;
    try {
        // Composing comes before any flag is set, so a bad address only brings up a message. The
        // shared pointer takes ownership of the released object and unrefs it at the end.
        attempt->message = SharedMessage(
            attempt->transport
                ->Compose(draft->To.toStdString(), draft->Cc.toStdString(), draft->Bcc.toStdString(),
                          draft->Subject.toStdString(), draft->Body.toStdString(), draft->Files,
                          draft->Parent.value_or(""), false, draft->Signature, draft->Styles.Styles(),
                          draft->ActivePhotos())
                .release(),
            GObjectUnref{});
    } catch (...) {
        window_.Log().Diagnostic("Deliver", std::current_exception());
        return window_.Tell(window_.T("Vérifiez les adresses et l’objet. Séparez les destinataires par une virgule.").toStdString());
    }
    // One bit for each finding. Photos count as attachments here, and Uncertain brings in the
    // warning left by an earlier send with an unknown outcome.
    const std::uint32_t findings =
        SendReview::Evaluate(Review(), attempt->message.get(), draft->Body.toStdString(), draft->Signature,
                             !draft->Files.empty() || !draft->ActivePhotos().empty(), draft->Uncertain);
    // Only findings not yet accepted stop the send. If the user accepted a missing subject and a
    // missing attachment has since come up, that bit survives the mask and the panel opens again
    // with both.
    if ((findings & ~skip) != 0) return OpenReview(findings);

    // From here on the attempt owns the draft: each way out has to lower this flag again, or later
    // sends stay refused.
    saving.SetSendOrDiscard(true);
    draft->Busy = true;
    saving.StopPause(draft);
    attempt->checkpoint = saving.Checkpoint(*draft);
    // Taken even when the warm transport is not used, so that the end of the attempt also stops a
    // login made for another account.
    attempt->warmStop = warmStop_;
    if (warm) attempt->warmTask = warmTask_;
    // The login now belongs to the attempt. With the members empty, a PrepareSender for the next
    // draft does not stop it.
    warm_.reset();
    warmStop_.reset();
    warmTask_.reset();
    window_.Go(features_.list.ReaderMessage() ? kMessage : kList);

    // Runs when the delay ends. Without undo the attempt goes to Submit; with it, the draft is
    // handed back to the composer and saved.
    OfferSendUndo([this, attempt](bool undo) {
        if (!undo) return Submit(attempt);
        if (attempt->warmStop) attempt->warmStop->request_stop();
        DraftSaving& saving = composer_.Saving();
        LetterDraft& d = *attempt->draft;
        saving.SetSendOrDiscard(false);
        d.Busy = false;
        // With the window hidden there is nothing to reopen or announce: the draft is put among
        // the pending ones and checkpointed.
        if (!surface_.isVisible()) {
            composer_.pendingDrafts[attempt->number] = attempt->draft;
            features_.folders.DraftCount();
            saving.Checkpoint(d);
            return;
        }
        d.Touched = true;
        saving.QueueSave(attempt->draft, attempt->number);
        // The draft reopens only over a list page; any other page the user has gone to is left in
        // place.
        if (PageRouter::ListPage(window_.Page())) composer_.ShowDraft(attempt->number, attempt->draft);
        // Read after QueueSave and compared later: if LocalSave is another task by then, this
        // result is out of date.
        auto save = d.LocalSave;
        save->Then([this, attempt, save] {
            const LetterDraft& draft = *attempt->draft;
            // No notice if the draft was edited, sent again or saved anew in the meantime, since
            // it would describe an older state.
            if (draft.LocalSave != save || draft.Busy || draft.Dirty || !surface_.isVisible()) return;
            if (save->Result()) window_.Notify(window_.T("Envoi annulé. Brouillon conservé.").toStdString());
            else
                window_.Notify(
                    window_.T("Envoi annulé. Brouillon en mémoire uniquement. Vérifiez le stockage local.").toStdString(),
                    true);
        });
    });
}

// Calls done(true) for undo or done(false) to send. With a delay of 0 this happens before the call
// returns.
void SendDelivery::OfferSendUndo(std::function<void(bool undo)> done) {
    if (pendingDecision_) {
        // One delay at a time: the second waiter hears the same decision.
        auto first = std::move(pendingDecision_);
        // The running delay is not restarted: a second send 4 s into a 10 s delay waits the
        // remaining 6 s, and one undo takes back both.
        pendingDecision_ = [first, done](bool undo) {
            first(undo);
            done(undo);
        };
        return;
    }
    const int seconds = DelaySeconds();
    if (seconds == 0) return done(false);
    pendingDecision_ = std::move(done);
    // In milliseconds: 10 s becomes 10000. The delay and its handler are set before the notice is
    // queued, so both are in place when it appears.
    features_.notices.sendDelayMs = seconds * 1000.0;
    features_.notices.sendDelayDone = [this](bool undo) { FinishSendDelay(undo); };
    features_.notices.NoticeModel().PendingSendUndo =
        window_.EnqueueNotice(FormatText(window_.Language(), "Envoi dans {0} s", seconds), kNoticeSendUndo);
}

// Clears the waiter, the handler and the card before going on. A second call finds no decision and
// stops, and a send started afterwards gets a delay of its own.
void SendDelivery::FinishSendDelay(bool undo) {
    auto decision = std::exchange(pendingDecision_, nullptr);
    features_.notices.sendDelayDone = nullptr;
    if (auto card = std::exchange(features_.notices.NoticeModel().PendingSendUndo, nullptr)) window_.DismissNotice(card);
    if (!decision) return;
    // The waiter goes on from the event loop, not inside the card's handler.
    QTimer::singleShot(0, &surface_, [decision, undo] { decision(undo); });
}

// Waits in turn for the warm-up, the checkpoint and the pending mark, then calls Send. A failure
// at any of these steps means nothing has been submitted.
void SendDelivery::Submit(const std::shared_ptr<Attempt>& attempt) {
    attempt->progress =
        std::make_shared<InboxNotices::MailActivityScope>(features_.notices, window_.T("Envoi en cours…").toStdString());
    auto afterWarmUp = [this, attempt] {
        // A refused login ends the attempt here; a broken connection does not, since the send can
        // connect again.
        if (attempt->warmTask && attempt->warmTask->Failure && !Harmless(attempt->warmTask->Failure))
            return Failed(attempt, attempt->warmTask->Failure, false);
        attempt->checkpoint->Then([this, attempt] {
            // The task yields only true or false, so an IOException stands for the failed save.
            // The last argument selects the message about a draft that could not be protected.
            if (!attempt->checkpoint->Result()) return Failed(attempt, std::make_exception_ptr(IOException()), true);
            // Written before the submission, so that the stored draft already tells of a possible
            // send if the program ends halfway.
            auto marked = composer_.Saving().WriteRecovery(
                *attempt->draft, [id = attempt->draft->Id](const LocalDrafts& store) { store.SetSubmissionPending(id); });
            marked->Then([this, attempt, marked] {
                if (!marked->Result()) return Failed(attempt, std::make_exception_ptr(IOException()), true);
                Send(attempt);
            });
        });
    };
    if (attempt->warmTask) attempt->warmTask->Then(afterWarmUp);
    else afterWarmUp();
}

// Submits on a worker, with the account and body copied beforehand. The result says whether the
// local sent copy was stored, not whether the send worked; a failed send arrives as an exception.
void SendDelivery::Send(const std::shared_ptr<Attempt>& attempt) {
    const std::string body = attempt->draft->Body.toStdString();
    const bool attached = !attempt->draft->Files.empty();
    RunInBackground<bool>(
        &surface_,
        [attempt, store = window_.Store(), body, attached, account = attempt->draft->Account,
         warmStop = attempt->warmStop] {
            StopAfter limit({}, kSubmitLimit);
            // accepted decides what an exception means. If the connection drops after the server's
            // yes, the error is swallowed and the attempt still ends in Sent; before it, the error
            // goes on to Failed.
            bool accepted = false, copied = false;
            try {
                attempt->transport->Send(attempt->message.get(), limit.Token(), {}, [&] {
                    // The server took the message: its local copy is written now, so that whatever
                    // happens next the sent message is kept.
                    accepted = true;
                    // A store failure must not look like a failed send, so it only leaves copied
                    // false and Sent writes the copy again.
                    try {
                        store->Put(account,
                                   SentRecord(attempt->message.get(), attempt->profile.Address, body, attached),
                                   FolderSlot::Sent);
                        copied = true;
                    } catch (...) {
                    }
                });
            } catch (...) {
                // A message the server took is sent, whatever failed after its answer.
                if (!accepted) throw;
            }
            // Ends the warm period early: the stop callback from PrepareSender posts the release
            // of the client.
            if (warmStop) warmStop->request_stop();
            return copied;
        },
        [this, attempt](bool copied) {
            attempt->localCopied = copied;
            Sent(attempt);
        },
        [this, attempt](std::exception_ptr failure) {
            if (attempt->warmStop) attempt->warmStop->request_stop();
            Failed(attempt, failure, false);
        });
}

// Files the sent message and clears its draft. The steps are defined last to first: upload to the
// server, then localCopy, then finish. They capture each other by copy because they run after this
// method has returned. No failure in them undoes the send; it only adds a warning.
void SendDelivery::Sent(const std::shared_ptr<Attempt>& attempt) {
    attempt->progress.reset();
    window_.Notify(window_.T("Message envoyé.").toStdString());
    const int account = attempt->draft->Account;
    std::optional<MailFolder> sent;
    // The first sent folder of this account is taken, as a copy; sent stays empty if there is
    // none.
    if (window_.Store())
        for (const MailFolder& folder : window_.Store()->Folders())
            if (folder.Account == account && folder.View == FolderSlot::Sent) {
                sent = folder;
                break;
            }
    const std::string unconfirmed = " " + window_.T("Copie IMAP non confirmée. Ne renvoyez pas le message.").toStdString();

    auto finish = [this, attempt] {
        DraftSaving& saving = composer_.Saving();
        // Called with false when the server draft could not be removed; the local checkpoint is
        // dropped in either case.
        auto forget = [this, attempt](bool serverRemoved) {
            auto local = composer_.Saving().ForgetCheckpoint(*attempt->draft);
            local->Then([this, attempt, local, serverRemoved] {
                if (!local->Result() || !serverRemoved)
                    attempt->notes += " " + window_.T("Suppression du brouillon non confirmée.").toStdString();
                composer_.pendingDrafts.erase(attempt->number);
                features_.folders.DraftCount();
                attempt->draft->Touched = false;
                // Lowered only once the draft is out of the pending list, so no other send or
                // discard overlaps the clean-up.
                composer_.Saving().SetSendOrDiscard(false);
                // A second notice, shown as a warning, only if something after the send went
                // wrong.
                if (!attempt->notes.empty()) window_.Notify(window_.T("Message envoyé.").toStdString() + attempt->notes, true);
                // The list is reloaded only when it shows sent mail or drafts, the two views this
                // send can have changed.
                auto counts = [this, attempt] {
                    features_.sideBar.RefreshCounts([this] {
                        if (PageRouter::ListPage(window_.Page()) &&
                            (features_.list.MailView() == FolderSlot::Sent || features_.list.MailView() == FolderSlot::Drafts))
                            features_.list.LoadPage(true, true);
                    });
                };
                if (!attempt->refreshPath) return counts();
                // The lock is released in both callbacks below. A path that skipped it would hold
                // up later mail work.
                window_.MailLock().Acquire([this, attempt, counts] {
                    RunInBackground<bool>(
                        &surface_,
                        [attempt, store = window_.Store(), account = attempt->draft->Account] {
                            StopAfter limit({}, kRefreshLimit);
                            AccountCacheSync sync(*store);
                            attempt->transport->RefreshAffected(sync, account, {*attempt->refreshPath},
                                                                limit.Token());
                            return true;
                        },
                        [this, counts](bool) {
                            window_.MailLock().Release();
                            counts();
                        },
                        [this, counts](std::exception_ptr failure) {
                            window_.MailLock().Release();
                            window_.Log().Diagnostic("Deliver", failure);
                            window_.Notify(
                                window_.T("Message envoyé. Actualisation des messages envoyés impossible.").toStdString(),
                                true);
                            counts();
                        });
                });
            });
        };
        // Success and failure both lead to forget, so the clean-up finishes even when the server
        // cannot be reached.
        saving.RemoveSavedDraft(
            attempt->draft, [forget] { forget(true); },
            [this, forget](std::exception_ptr failure) {
                window_.Log().Diagnostic("Deliver", failure);
                forget(false);
            });
    };
    // Skipped if the worker has already stored the copy; a second Put is made only when the first
    // did not succeed.
    auto localCopy = [this, attempt, finish] {
        if (attempt->localCopied) return finish();
        RunInBackground<bool>(
            &surface_,
            [attempt, store = window_.Store(), body = attempt->draft->Body.toStdString(),
             attached = !attempt->draft->Files.empty(), account = attempt->draft->Account] {
                store->Put(account,
                           SentRecord(attempt->message.get(), attempt->profile.Address, body, attached), FolderSlot::Sent);
                return true;
            },
            [finish](bool) { finish(); },
            [this, attempt, finish](std::exception_ptr failure) {
                window_.Log().Diagnostic("Deliver", failure);
                // The message has left, so the user is told not to send it again, and the clean-up
                // goes on.
                attempt->notes += " " + window_.T("Copie locale indisponible. Ne renvoyez pas le message.").toStdString();
                finish();
            });
    };
    // POP3 has no server folder to upload to: the local copy is the only one.
    if (attempt->profile.Pop) return localCopy();
    if (!sent) {
        attempt->notes += unconfirmed;
        return localCopy();
    }
    // Gmail files the message itself, and an upload would make a second copy; its folder only
    // needs reading again.
    if (GoogleMail::Matches(attempt->profile)) {
        attempt->refreshPath = sent->Path;
        return localCopy();
    }
    RunInBackground<bool>(
        &surface_,
        [attempt, folder = *sent] {
            StopAfter limit({}, kSentCopyLimit);
            attempt->transport->SaveSent(attempt->message.get(), folder, limit.Token());
            return true;
        },
        [attempt, path = sent->Path, localCopy](bool) {
            // Set only after the upload has succeeded, so a failed one does not lead to a refresh.
            attempt->refreshPath = path;
            localCopy();
        },
        [this, attempt, unconfirmed, localCopy](std::exception_ptr failure) {
            window_.Log().Diagnostic("Deliver", failure);
            attempt->notes += unconfirmed;
            localCopy();
        });
}

// Uploads sent messages that so far exist only in the local store, account by account, then lets
// the server copies take their place. Accounts without a sent folder or a transport are passed
// over.
void SendDelivery::FileSentCopies() {
    const std::shared_ptr<AccountCache> store = window_.Store();
    if (!window_.StoreBound() || !store) return;
    const auto& accounts = window_.Accounts();
    const auto folders = store->Folders();
    for (int account = 0; account < static_cast<int>(accounts.size()); ++account) {
        // Gmail files a sent message by itself; POP3 keeps its sent mail here alone.
        if (accounts[account].Pop || GoogleMail::Matches(accounts[account])) continue;
        const auto sent = std::find_if(folders.begin(), folders.end(), [&](const MailFolder& f) {
            return f.Account == account && f.View == FolderSlot::Sent;
        });
        auto transport = composer_.Saving().TransportFor(account);
        if (sent == folders.end() || !transport) continue;
        // Taken separately for each account, so other mail work can come in between. The captured
        // store pointer keeps the cache alive until the work is done.
        window_.MailLock().Acquire([this, store, transport, account, folder = *sent] {
            RunInBackground<bool>(
                &surface_,
                [store, transport, account, folder] {
                    const auto copies = store->LocalSentCopies(account);
                    // False means there was nothing to file, and the counts and the list are left
                    // alone.
                    if (copies.empty()) return false;
                    for (const Bytes& copy : copies) {
                        // A new limit for each copy: three copies may take up to 3 × 40 s, and a
                        // slow one does not use up the time of the next.
                        StopAfter limit({}, kSentCopyLimit);
                        transport->SaveSent(ParsedMessage(copy).get(), folder, limit.Token());
                    }
                    // The order matters: upload, read the folder, then drop. An exception in
                    // either of the first two skips the drop, and the local copies remain.
                    StopAfter limit({}, kRefreshLimit);
                    AccountCacheSync sync(*store);
                    transport->RefreshAffected(sync, account, {folder.Path}, limit.Token());
                    // A server copy read earlier (not new to this refresh) replaces its local copy here.
                    store->DropFiledSentCopies(account);
                    return true;
                },
                [this](bool filed) {
                    // Released before the early return, so an account with nothing to file also
                    // gives the lock back.
                    window_.MailLock().Release();
                    if (!filed) return;
                    features_.sideBar.RefreshCounts([this] {
                        if (PageRouter::ListPage(window_.Page()) && features_.list.MailView() == FolderSlot::Sent)
                            features_.list.LoadPage(true, true);
                    });
                },
                [this](std::exception_ptr failure) {
                    // The local copies stay, and the next start tries again.
                    window_.MailLock().Release();
                    window_.Log().Diagnostic("FileSentCopies", failure);
                });
        });
    }
}

// Returns the draft to the user after a failed attempt. protection is true when the draft could
// not be secured locally, in which case nothing was submitted.
void SendDelivery::Failed(const std::shared_ptr<Attempt>& attempt, std::exception_ptr failure, bool protection) {
    attempt->progress.reset();
    if (attempt->warmStop) attempt->warmStop->request_stop();
    window_.Log().Diagnostic("Deliver", failure);
    // Waits for the draft's current save first, so that the one queued below does not overlap it.
    attempt->draft->Saving->Then([this, attempt, failure, protection] {
        LetterDraft& d = *attempt->draft;
        DraftSaving& saving = composer_.Saving();
        // The server may have taken the message. The mark makes the next Deliver open the review
        // with its warning about a duplicate.
        if (IsFailure<DeliveryUnknownException>(failure)) d.Uncertain = true;
        saving.SetSendOrDiscard(false);
        d.Busy = false;
        // Marked as changed so that the draft is saved again.
        d.Dirty = d.Touched = true;
        saving.QueueSave(attempt->draft, attempt->number);
        if (protection)
            return window_.Tell(
                window_.T("Envoi interrompu. Impossible de protéger le brouillon. Vérifiez le stockage local.").toStdString());
        // Shared because the waiter below appends to it, which a string captured by copy in a
        // non-mutable lambda would not allow.
        auto text = std::make_shared<std::string>(window_.T("SMTP ·").toStdString() + " " +
                                                  Explain(window_.Language(), failure));
        auto save = d.LocalSave;
        save->Then([this, attempt, save, text] {
            const LetterDraft& draft = *attempt->draft;
            // The sentence about the draft is added only if this save is still the latest and
            // nothing has changed since; the send error is told either way.
            if (draft.LocalSave == save && !draft.Busy && !draft.Dirty)
                *text += " " + window_.T(save->Result() ? "Brouillon conservé."
                                                        : "Enregistrement du brouillon non confirmé. Vérifiez le stockage local.")
                                   .toStdString();
            window_.Tell(*text);
        });
    });
}

// The review panel and the local-discard question share one overlay over the composer.
void SendDelivery::PageDrawn(QWidget* page, QAbstractButton* send, QAbstractButton* trash) {
    // An open panel belongs to the page being replaced, so it goes before the new page and buttons
    // are recorded.
    if (panel_) ClosePanel();
    page_ = page;
    send_ = send;
    trash_ = trash;
}

// Builds the dimmed overlay with its card and shows it. The first button gets the focus, so
// callers put the choice that changes nothing first: a stray Space then closes the panel instead
// of confirming. page_ must be set.
void SendDelivery::OpenPanel(std::vector<QWidget*> texts, QWidget* focusBack, std::vector<QAbstractButton*> buttons) {
    auto* overlay = new PanelOverlay(page_, [this] { ClosePanel(); });
    overlay->setObjectName("ReviewPanel");
    // Qt reads the alpha first: 0x66 is 102 of 255, or 40 % black. The object name keeps the rule
    // off the other frames inside the overlay.
    overlay->setStyleSheet(QStringLiteral("QFrame#ReviewPanel { background: #66000000; }"));
    auto* outer = new QVBoxLayout(overlay);
    outer->setContentsMargins(12, 12, 12, 12);
    auto* card = new QFrame;
    card->setObjectName("ReviewCard");
    card->setStyleSheet(QStringLiteral("QFrame#ReviewCard { background: %1; border: 1px solid %2; border-radius: 13px; }")
                            .arg(window_.Paint("Paper").name(), window_.Paint("Line").name()));
    card->setMaximumWidth(420);
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(18, 18, 18, 18);
    inner->setSpacing(14);
    // Only the texts scroll; the buttons stay outside and remain visible in a low window.
    QScrollArea* scroll = window_.Scroll(window_.Stack(std::move(texts), 10));
    scroll->setFrameShape(QFrame::NoFrame);
    inner->addWidget(scroll);
    std::vector<QWidget*> column(buttons.begin(), buttons.end());
    inner->addWidget(window_.Stack(std::move(column), 7));
    outer->addStretch();
    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch();
    panel_ = overlay;
    focusBack_ = focusBack;
    window_.DressPage(overlay);
    overlay->WatchKeys();
    overlay->show();
    overlay->raise();
    if (!buttons.empty()) buttons.front()->setFocus();
}

// May run inside the overlay's own key filter or a click on one of its buttons, hence deleteLater
// instead of delete. panel_ is cleared first, so a second call does nothing.
void SendDelivery::ClosePanel() {
    QWidget* panel = panel_;
    if (!panel) return;
    panel_ = nullptr;
    panel->hide();
    panel->deleteLater();
    if (focusBack_) focusBack_->setFocus();
}

// Shows one note for each finding and lets the user go back or send anyway. The conditions are
// tested again because the panel needs a page and a draft to act on.
void SendDelivery::OpenReview(std::uint32_t findings) {
    const auto draft = composer_.CurrentDraft();
    if (PanelShown() || !page_ || !draft || window_.Page() != kCompose) return;
    std::vector<QWidget*> texts{window_.Txt(window_.T("Vérifier avant l’envoi"), true, "Ink", 19)};
    const auto& accounts = window_.Accounts();
    if (static_cast<std::size_t>(draft->Account) < accounts.size()) {
        QLabel* address = window_.Txt(QString::fromStdString(accounts[draft->Account].Address), true, "Muted", 13);
        address->setWordWrap(true);
        texts.push_back(address);
    }
    // The order here is the order on the panel, and a finding is explained only if it has a row.
    const std::pair<std::uint32_t, const char*> notes[] = {
        {SendReview::kUncertain, "Le premier envoi a peut-être abouti. Vérifiez les messages envoyés pour éviter un doublon."},
        {SendReview::kBccVisible, "Une adresse en Cci figure aussi en À ou en Cc. Elle sera visible par les autres destinataires."},
        {SendReview::kAttachmentMissing, "Vous mentionnez une pièce jointe, mais aucun fichier n’est joint."},
        {SendReview::kNoSubject, "Ce message n’a pas d’objet."},
    };
    for (const auto& [bit, note] : notes)
        if (findings & bit) {
            QLabel* label = window_.Txt(window_.T(note), false, "Ink", 14);
            label->setWordWrap(true);
            label->setObjectName("ReviewNote");
            texts.push_back(label);
        }
    // Weak, so an open panel does not keep a closed draft alive.
    std::weak_ptr<LetterDraft> weak = draft;
    QAbstractButton* edit = window_.Cmd(window_.T("Modifier"), [this] { ClosePanel(); }, "secondary");
    edit->setObjectName("EditBeforeSend");
    QAbstractButton* confirm = window_.Cmd(window_.T("Envoyer quand même"), [this, weak, findings] {
        // Put off to the event loop so that the click is over before the panel goes. By then the
        // panel, draft or page may have changed, so all three are checked again.
        QTimer::singleShot(0, &surface_, [this, weak, findings] {
            if (!panel_ || weak.lock() != composer_.CurrentDraft() || window_.Page() != kCompose) return;
            ClosePanel();
            // Deliver evaluates everything anew, with the findings shown here as accepted.
            Deliver(findings);
        });
    }, "primary");
    confirm->setObjectName("ConfirmSend");
    OpenPanel(std::move(texts), send_, {edit, confirm});
}

// Asks before the local copy is thrown away, using the same overlay as the review.
void SendDelivery::AskLocalDiscard() {
    const auto draft = composer_.CurrentDraft();
    if (PanelShown() || !page_ || !draft || window_.Page() != kCompose) return;
    // The current text is checkpointed before the question, so choosing to keep the draft does not
    // depend on a later save.
    composer_.Saving().StopPause(draft);
    composer_.Saving().Checkpoint(*draft);
    std::vector<QWidget*> texts{window_.Txt(window_.T("Supprimer la copie locale ?"), true, "Ink", 19)};
    const auto& accounts = window_.Accounts();
    if (static_cast<std::size_t>(draft->Account) < accounts.size())
        texts.push_back(window_.Txt(QString::fromStdString(accounts[draft->Account].Address), true, "Muted", 13));
    QLabel* text = window_.Txt(
        window_.T("Les modifications sur cet appareil seront perdues. Toute copie sur le serveur sera conservée."), false,
        "Ink", 14);
    text->setWordWrap(true);
    texts.push_back(text);
    std::weak_ptr<LetterDraft> weak = draft;
    QAbstractButton* keep = window_.Cmd(window_.T("Conserver le brouillon"), [this] { ClosePanel(); }, "secondary");
    keep->setObjectName("KeepLocalDraft");
    QAbstractButton* remove = window_.DialogButton(window_.T("Supprimer la copie locale"), [this, weak] {
        // Deferred and checked again as in the review: the discard must hit the draft the question
        // was about, not one opened since.
        QTimer::singleShot(0, &surface_, [this, weak] {
            if (!panel_ || weak.lock() != composer_.CurrentDraft() || window_.Page() != kCompose) return;
            ClosePanel();
            composer_.Saving().Discard(true);
        });
    }, "trash", true);
    remove->setObjectName("ConfirmLocalDiscard");
    remove->setStyleSheet(QStringLiteral("background: #BC303C; color: #FFFFFF; border: none; border-radius: 8px;"));
    // Keeping comes first and so has the focus; closing the panel returns the focus to the trash
    // button.
    OpenPanel(std::move(texts), trash_, {keep, remove});
}

}  // namespace tarnwick
