/*
 * Edits are turned into copies in the profile store, one chain of writes per draft. A change
 * restarts the typing pause; at its end QueueSave puts the draft in the pending table, has
 * Checkpoint store a snapshot and, unless an upload is already running, passes it on to Persist.
 * Checkpoint and ForgetCheckpoint both write through WriteRecovery, which links each write behind
 * the draft's previous LocalSave. Dirty is cleared when a snapshot is taken, so an edit during the
 * write marks the draft again. At start-up RestoreDraftHeaders lists the stored drafts without
 * their content, which Reopen reads when one is opened.
 */
#include "composer/DraftSaving.h"

#include <QLabel>
#include <set>

#include "base/Errors.h"
#include "diagnostics/DiagnosticLog.h"
#include "mail/LocalDrafts.h"
#include "shell/Background.h"
#include "composer/InboxComposer.h"
#include "diagnostics/DiagnosticLog.h"
#include "shell/ListView.h"
#include "shell/InboxNotices.h"
#include "shell/PageNumbers.h"
#include "sidebar/InboxFolderTree.h"
#include "sidebar/InboxSideBar.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"

namespace tarnwick {
namespace {

// Text of spaces and line breaks alone counts as blank. Attachments are not looked at here, so
// QueueSave tests them itself.
bool Blank(const LetterDraft& d) {
    return (d.To + d.Cc + d.Bcc + d.Subject + d.Body).trimmed().isEmpty();
}

std::optional<std::string> Utf8(const QString& text) { return text.toStdString(); }

// An ordinary save passes no upload marker; that is written by BeginUpload, ConfirmUpload and
// AbandonUpload.
DraftHeader HeaderOf(const LetterDraft& d) {
    return DraftHeader{d.Id, d.Account, d.Subject.toStdString(), d.RemoteKey, d.Uncertain, std::nullopt, d.Restored};
}

// Built on the UI thread when the write is asked for, so typing while the write waits in the chain
// does not change what it stores.
DraftContent ContentOf(const LetterDraft& d) {
    DraftContent c;
    c.To = Utf8(d.To);
    c.Cc = Utf8(d.Cc);
    c.Bcc = Utf8(d.Bcc);
    c.Body = Utf8(d.Body);
    c.Copies = d.Copies;
    c.IsReply = d.IsReply;
    c.Parent = d.Parent;
    c.Signature = d.Signature;
    c.Styles = d.Styles.Styles();
    c.Files = d.Files;
    c.Photos = d.ActivePhotos();
    return c;
}

}  // namespace

DraftSaving::DraftSaving(WindowServices& window, InboxComposer& composer, const ComposerFeatures& features)
    : window_(window), surface_(window.Surface()), composer_(composer), features_(features) {
    pause_.setSingleShot(true);
    pause_.setInterval(kTypingPauseMs);
    QObject::connect(&pause_, &QTimer::timeout, &surface_, [this] {
        // The number is the one noted at the edit, because the composer may show another draft by
        // now. A draft released meanwhile is simply not saved.
        if (auto draft = pausedDraft_.lock()) QueueSave(draft, pausedNumber_);
        pausedDraft_.reset();
    });
}

void DraftSaving::Changed(LetterDraft& draft) {
    if (composer_.CurrentDraft().get() != &draft || window_.Page() != pages::kCompose) return;
    if (draft.StatusLabel) draft.StatusLabel->clear();
    pausedDraft_ = composer_.CurrentDraft();
    pausedNumber_ = composer_.CurrentDraftNumber();
    // Starting a running timer restarts it: edits at 0 ms and 1000 ms give one save at 2800 ms.
    pause_.start();
}

void DraftSaving::QueueSave(const std::shared_ptr<LetterDraft>& draft, int number) {
    StopPause(draft);
    if (!draft->Touched || draft->Busy) return;
    auto& pending = composer_.pendingDrafts;
    // A blank draft is skipped only while it is new. One already pending, or with a server copy,
    // must be saved even when its text was cleared, or the old text would come back.
    if (!pending.contains(number) && !draft->RemoteKey && draft->Files.empty() && Blank(*draft)) return;
    pending[number] = draft;
    // The side bar counts the drafts kept on this device.
    features_.folders.DraftCount();
    Checkpoint(*draft);
    // A running upload sees Touched and makes another round.
    if (!draft->Uploading) Persist(draft, number);
}

// The local path of a save: the status follows the latest write once it has ended.
void DraftSaving::SettleLocally(const std::shared_ptr<LetterDraft>& draft) {
    auto task = draft->LocalSave;
    std::weak_ptr<LetterDraft> weak = draft;
    task->Then([this, weak, task] {
        auto d = weak.lock();
        // A newer write has replaced LocalSave and reports for itself, so this one stays silent.
        if (!d || d->LocalSave != task || d->Busy) return;
        if (window_.StoreBound() && d->Dirty) return;
        SetStatus(*d, task->Result() ? "Brouillon enregistré sur cet appareil" : "Brouillon en mémoire");
    });
}

void DraftSaving::SetStatus(LetterDraft& draft, const char* french) {
    draft.Status = french;
    if (draft.StatusLabel) draft.StatusLabel->setText(window_.T(french));
}

std::shared_ptr<DraftTask> DraftSaving::WriteRecovery(LetterDraft& draft,
                                                      std::function<void(const LocalDrafts&)> write) {
    auto previous = draft.LocalSave;
    auto next = std::make_shared<DraftTask>();
    // Replaced before the previous write has ended, so a third write asked for now queues behind
    // this one and not beside it.
    draft.LocalSave = next;
    std::shared_ptr<AccountCache> store = window_.Store();
    QPointer<QWidget> window = &surface_;
    previous->Then([window, store, next, write = std::move(write)] {
        // Finishing with false even without a window keeps the steps waiting on this write from
        // hanging.
        if (!window) return next->Finish(false);
        RunInBackground<bool>(
            window, [store, write] {
                write(LocalDrafts(*store));
                return true;
            },
            [next](bool) { next->Finish(true); }, [next](std::exception_ptr) { next->Finish(false); });
    });
    return next;
}

std::shared_ptr<DraftTask> DraftSaving::Checkpoint(LetterDraft& draft) {
    if (!window_.StoreBound() || !window_.Store()) return DraftTask::Done(false);
    // An unchanged draft reuses its last write while that is running or succeeded. A finished
    // write with result false is made again although Dirty is clear.
    if (!draft.Dirty && (!draft.LocalSave->Finished() || draft.LocalSave->Result())) return draft.LocalSave;
    draft.Dirty = false;
    DraftHeader header = HeaderOf(draft);
    DraftContent content = ContentOf(draft);
    return WriteRecovery(draft, [header = std::move(header), content = std::move(content)](const LocalDrafts& d) {
        d.Save(header, content);
    });
}

std::shared_ptr<DraftTask> DraftSaving::ForgetCheckpoint(LetterDraft& draft) {
    // A checkpoint asked for while the deletion is still queued must write again behind it, and a
    // clear Dirty would make it skip.
    draft.Dirty = true;
    if (!window_.StoreBound() || !window_.Store()) return DraftTask::Done(true);
    return WriteRecovery(draft, [id = draft.Id](const LocalDrafts& d) { d.Delete(id); });
}

void DraftSaving::RestoreDraftHeaders() {
    if (!window_.StoreBound() || !window_.Store()) return;
    std::set<std::string> ids;
    for (const auto& [number, draft] : composer_.pendingDrafts) ids.insert(draft->Id);
    QPointer<QWidget> window = &surface_;
    const auto headers = LocalDrafts(*window_.Store()).Headers([window, log = &window_.Log()](std::exception_ptr failure) {
        if (window) log->Diagnostic("RestoreDraftHeaders", failure);
    });
    for (const DraftHeader& header : headers) {
        // The set starts with the pending ids, so a second call, or an id listed twice, adds
        // nothing.
        if (!ids.insert(header.Id).second) continue;
        auto draft = std::make_shared<LetterDraft>();
        draft->Id = header.Id;
        draft->Account = header.Account;
        draft->Subject = QString::fromStdString(header.Subject);
        draft->Uncertain = header.Uncertain;
        draft->Upload = header.Upload;
        draft->Restored = header.Restored;
        draft->RemoteKey = draft->OpenedKey = header.RemoteKey;
        draft->Status = "Brouillon enregistré sur cet appareil";
        draft->HeaderOnly = true;
        // Clean, with a finished good write: together these make Checkpoint skip the draft.
        // Otherwise its still empty body would overwrite the stored content.
        draft->Dirty = false;
        draft->LocalSave = DraftTask::Done(true);
        composer_.pendingDrafts[composer_.NextDraftNumber()] = draft;
    }
    features_.folders.DraftCount();
}

void DraftSaving::Reopen(int number) {
    auto& pending = composer_.pendingDrafts;
    auto found = pending.find(number);
    if (found == pending.end() || found->second->Busy) return;
    std::shared_ptr<LetterDraft> draft = found->second;
    if (!draft->HeaderOnly) return composer_.ShowDraft(number, draft);
    std::shared_ptr<AccountCache> store = window_.Store();
    if (!store) return;
    const int page = window_.Page(), current = composer_.CurrentDraftNumber();
    // Blocks a second Reopen and any QueueSave of this draft until its content has arrived.
    draft->Busy = true;
    auto fail = [this, draft](std::exception_ptr failure) {
        draft->Busy = false;
        window_.Log().Diagnostic("Reopen", failure);
        window_.Notify(
            window_.T("Impossible de rouvrir ce brouillon. Vérifiez la connexion et les pièces jointes.").toStdString(),
            true);
    };
    RunInBackground<DraftContent>(
        &surface_, [store, id = draft->Id, account = draft->Account] { return LocalDrafts(*store).Read(id, account); },
        [this, draft, number, page, current, store, fail](DraftContent content) {
            auto still = composer_.pendingDrafts.find(number);
            if (window_.Page() != page || composer_.CurrentDraftNumber() != current || window_.Store() != store ||
                still == composer_.pendingDrafts.end() || still->second != draft) {
                draft->Busy = false;
                return;
            }
            const QString body = QString::fromStdString(*content.Body);
            // Done before the text fields are assigned, so a style snapshot that does not fit the
            // body leaves the draft header-only and it can be opened again.
            if (!draft->Styles.RestoreSnapshot(
                    std::u16string_view(reinterpret_cast<const char16_t*>(body.utf16()), body.size()), *content.Styles))
                return fail(std::make_exception_ptr(InvalidDataException()));
            draft->To = QString::fromStdString(*content.To);
            draft->Cc = QString::fromStdString(*content.Cc);
            draft->Bcc = QString::fromStdString(*content.Bcc);
            draft->Body = body;
            draft->Copies = content.Copies;
            draft->IsReply = content.IsReply;
            draft->Parent = content.Parent;
            draft->Signature = content.Signature;
            draft->Files = *content.Files;
            for (const InlinePhoto& photo : *content.Photos) draft->Photos[photo.Marker] = photo;
            draft->HeaderOnly = false;
            draft->Busy = false;
            composer_.ShowDraft(number, draft);
        },
        fail);
}

}  // namespace tarnwick
