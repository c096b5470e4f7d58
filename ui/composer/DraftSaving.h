#pragma once
// The saving cycle of the composer's drafts on this device: every edit restarts a pause of 1800 ms, at
// whose end (or when the page is left) the draft is queued: it joins the pending drafts and its local
// copy is written to the profile store. The writes of one draft form a chain through its LocalSave, so
// they reach the store in the order they were asked for, with the values of that moment; a failed
// write gives false and never blocks the next one. At start-up the local copies come back as pending
// drafts whose content is loaded only when one is opened. UI thread only; the store writes run on the
// thread pool and never wait on the UI thread.
#include <QTimer>
#include <functional>
#include <memory>

#include "composer/LetterDraft.h"

namespace tarnwick {

class AccountCache;
class Inbox;
class LocalDrafts;

class DraftSaving {
public:
    static constexpr int kTypingPauseMs = 1800;

    explicit DraftSaving(Inbox& window);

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

private:
    std::shared_ptr<DraftTask> WriteRecovery(LetterDraft& draft, std::function<void(const LocalDrafts&)> write);
    void SetStatus(LetterDraft& draft, const char* french);
    void SettleLocally(const std::shared_ptr<LetterDraft>& draft);

    Inbox& window_;
    QTimer pause_;
    std::weak_ptr<LetterDraft> pausedDraft_;
    int pausedNumber_ = 0;
};

}  // namespace tarnwick
