#pragma once
// The saving cycle of the composer's drafts on this device: every edit restarts a pause of 1800 ms, at
// whose end (or when the page is left) the draft is queued: it joins the pending drafts and its local
// copy is written to the profile store. The writes of one draft form a chain through its LocalSave, so
// they reach the store in the order they were asked for, with the values of that moment; a failed
// write gives false and never blocks the next one. At start-up the local copies come back as pending
// drafts whose content is loaded only when one is opened.
//
// A draft of an account with unlocked credentials and a Drafts folder is then uploaded there in rounds
// (Persist): each round's upload is first written down in the local copy (BeginUpload), so that an
// upload whose answer never came is settled by looking the copy up by Message-ID and digest
// (ResolveUpload) instead of being repeated; only an upload proved never to have reached the server
// (no copy of its Message-ID, the copy it replaces still there) is made again (AbandonUpload). The
// marker goes only with the key the server gave (ConfirmUpload) or with that proof. A server copy is removed only under the UIDVALIDITY it was saved in, expunging its
// own UID alone.
//
// UI thread only; the store writes, compositions, uploads and server reads run on the thread pool. The
// one step a worker waits for on the UI thread is the upload marker, and that step only waits for the
// store writes of the draft, which never wait on an upload.
#include <QTimer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "composer/LetterDraft.h"
#include "store/MailFolder.h"

namespace tarnwick {

class AccountCache;
class InboxComposer;
class WindowServices;
struct ComposerFeatures;
class LocalDrafts;
class MailTransport;
struct Header;

class DraftSaving {
public:
    static constexpr int kTypingPauseMs = 1800;

    DraftSaving(WindowServices& window, InboxComposer& composer, const ComposerFeatures& features);

    // An edit of the shown draft: the status goes blank and the typing pause starts again.
    void Changed(LetterDraft& draft);
    // Registers the draft as pending and writes its local copy, unless nothing was typed yet.
    void QueueSave(const std::shared_ptr<LetterDraft>& draft, int number);
    // The local copy, written only when the draft changed since the last good one; false without a store.
    std::shared_ptr<DraftTask> Checkpoint(LetterDraft& draft);
    // Deletes the local copy (true without a store); the next checkpoint writes a fresh one.
    std::shared_ptr<DraftTask> ForgetCheckpoint(LetterDraft& draft);
    // Every local copy not yet pending comes back as a header-only pending draft.
    void RestoreDraftHeaders();
    // Opens a pending draft in the composer, loading a header-only one from its local copy first. When
    // the user moved on meanwhile the draft stays header-only; a copy that cannot be read is reported.
    void Reopen(int number);

    using Failed = std::function<void(std::exception_ptr)>;
    // One saving run of a queued draft, kept in its Saving: the local path, or upload rounds while edits
    // keep coming, ending with the draft released from the pending drafts once the server has its text.
    void Persist(const std::shared_ptr<LetterDraft>& draft, int number);
    // Settles an upload whose answer never came: the server key of the copy, confirmed in the local copy,
    // or none when the upload proved absent (its marker abandoned, the draft touched again).
    void ResolveUpload(const std::shared_ptr<LetterDraft>& draft, std::shared_ptr<const MailTransport> transport,
                       const MailFolder& folder, std::function<void(std::optional<std::string>)> done,
                       Failed failed);
    // The marker of an upload about to start, written after the draft's local copy; false refuses it.
    std::shared_ptr<DraftTask> BeginUpload(LetterDraft& draft, const DraftUpload& upload);
    // The upload never reached the server: the local copy drops the marker, and the draft is to go up again.
    std::shared_ptr<DraftTask> AbandonUpload(LetterDraft& draft);
    // The server stored the upload under key: the local copy takes the key and drops the marker.
    std::shared_ptr<DraftTask> ConfirmUpload(LetterDraft& draft, const std::string& key);
    // Deletes the draft's server copy (after the running save, settling a pending upload first).
    void RemoveSavedDraft(const std::shared_ptr<LetterDraft>& draft, std::function<void()> done, Failed failed);
    // The draft's end without sending; keepServerCopy keeps the copy in the Drafts folder.
    void Discard(bool keepServerCopy);
    // Reopens a draft of a Drafts folder in the composer (a pending copy of it wins).
    void Resume(const Header& row);
    // Files or photos changed: the local copy is written at once instead of after the pause.
    void ProtectAttachments(const std::shared_ptr<LetterDraft>& draft);
    // A send or discard of a draft is running in the window.
    bool SendOrDiscard() const { return sendOrDiscard_; }
    void SetSendOrDiscard(bool running) { sendOrDiscard_ = running; }
    // The draft open in the composer, taken by a change that deletes or moves its server copy out of the
    // Drafts folder: pair is the change's index of that copy.
    struct Taken {
        std::shared_ptr<LetterDraft> draft;
        int number = 0;
        std::size_t pair = 0;
    };
    enum class Take { None, Refused, Taken };
    // Finds the composer's draft among the pairs and takes it (the composer closes); Refused (with its
    // notice) while the draft is being sent or discarded.
    Take TakeForChange(const std::vector<std::pair<Header, Header>>& pairs, Taken& taken);
    // Before the change reaches the server: after the draft's running save, the pair names the copy the
    // draft has now; a failure when its upload is still unconfirmed.
    void PrepareTaken(const Taken& taken, std::vector<std::pair<Header, Header>>& pairs, bool undone, Failed next);
    // After it: a confirmed change drops the local copy; otherwise the draft goes back to the saving.
    void FinishTaken(const Taken& taken, bool undone, std::exception_ptr failure, Failed next);
    // The Drafts folders of an account, as the store knows them.
    std::vector<MailFolder> DraftsFolders(int account) const;

    // A write of the draft's local copy, queued behind the earlier ones; false when it failed.
    std::shared_ptr<DraftTask> WriteRecovery(LetterDraft& draft, std::function<void(const LocalDrafts&)> write);
    void StopPause(const std::shared_ptr<LetterDraft>& draft);
    std::shared_ptr<const MailTransport> TransportFor(int account) const;

private:
    struct Run;
    struct Round;
    void SetStatus(LetterDraft& draft, const char* french);
    void SettleLocally(const std::shared_ptr<LetterDraft>& draft);
    void NextRound(const std::shared_ptr<Run>& run);
    void AfterUpload(const std::shared_ptr<Run>& run, const std::shared_ptr<Round>& round);
    void Confirmed(const std::shared_ptr<Run>& run, const std::shared_ptr<Round>& round, const std::string& key);
    void RoundFailed(const std::shared_ptr<Run>& run, std::exception_ptr failure);
    void EndRun(const std::shared_ptr<Run>& run);
    std::function<void(const DraftUpload&, std::stop_token)> MarkerStep(const std::shared_ptr<LetterDraft>& draft);
    void Warn(const char* french);

    WindowServices& window_;
    QWidget& surface_;
    InboxComposer& composer_;
    const ComposerFeatures& features_;
    QTimer pause_;
    std::weak_ptr<LetterDraft> pausedDraft_;
    int pausedNumber_ = 0;
    bool sendOrDiscard_ = false;
    // Stops the uploads and server steps still running when the window goes.
    std::stop_source closing_;

public:
    ~DraftSaving();
};

}  // namespace tarnwick
