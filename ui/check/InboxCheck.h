#pragma once
// The window's mail check and its 60 s main timer. `Inbox::Receive` is the one way the window checks
// accounts for new mail (start-up, timer, refresh button, account status page, listeners): one account
// after another, each refreshed and filed on the thread pool under the window's mail lock, with its own
// 120 s limit (also while it waits for the lock), a one-line status, diagnostic lines, and at the end
// the unread counts, the visible list and one notice. At most one check runs per window; a request
// while one runs returns at once. A failed account never stops the others: its status line shows the
// explained text, and automatic checks announce a text once until it changes or a check succeeds.
//
// The clocks are members, so tests move time instead of waiting: `monotonicNow` for the rate intervals,
// `wallClock` for the quiet hours and the status line's time. UI thread only.
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

class QTimer;
class QWidget;

namespace tarnwick {

class AsyncSemaphore;
class InboxListeners;
class InboxNotices;
class WindowServices;
struct FolderSyncResult;
struct MailCacheProgress;
struct MailPreferences;

// The features the mail check works with: the listeners (a listened account's cache, a pending mark),
// the progress card (notices) and the window's 60 s main timer; and the account order's cache meters,
// which the window makes after the check.
struct CheckFeatures {
    InboxListeners& listeners;
    InboxNotices& notices;
    QTimer& mainTimer;
    std::function<void(int account, const MailCacheProgress& progress)> cacheMeter;
};

class InboxCheck {
public:
    // Connects the main timer; made once by the window, before the features that start checks.
    InboxCheck(WindowServices& window, CheckFeatures features);
    InboxCheck(const InboxCheck&) = delete;
    InboxCheck& operator=(const InboxCheck&) = delete;
    ~InboxCheck();

    // account: an index, or -1 for all. done (optional) runs when the check ends or returns at once.
    void Receive(int account, bool automatic, bool startup, bool inboxOnly, std::function<void()> done = {});
    // The rate table's minutes; while listening (and the table says automatic) the full-sync minutes.
    static int PollMinutes(int rate, bool listening, int fullSyncMinutes);
    // One tick of the main timer (every 60 s while a store is bound).
    void MainTick();
    // The check's hold on the mail lock, shared with its worker, which hands the lock to waiting moves
    // between folders.
    struct LockHold;
    // Asked by the check's worker between folders: when moves wait for the mail lock, the lock goes to
    // them and comes back, and the answer is that the check yielded (the store may have changed). A
    // check stopped meanwhile leaves the lock to come back to nobody: it is released as it arrives.
    // Worker thread; `window` is looked at on the UI thread only.
    static bool YieldToMoves(std::stop_token stop, const std::shared_ptr<LockHold>& hold, QPointer<QWidget> window,
                             AsyncSemaphore& lock, const std::shared_ptr<std::atomic<int>>& moves);
    // Stops the account being checked (the window goes).
    void CancelCheck();

    bool Receiving() const { return receiving_; }
    // A store is bound and at least one account is IMAP.
    bool HasImap() const;
    // Account labels in account order; the sample mailbox names without a store.
    std::vector<std::string> Names() const;
    // The mail change queue has work.
    bool changing() const { return changeQueueBusy && changeQueueBusy(); }
    // The account's status line, translated when asked for (the account status page draws it).
    QString StatusLine(int account) const;
    std::vector<MailPreferences>& AccountPreferences() { return preferences_; }
    // Extends the per-account settings to one per account, from the stored preferences (store binding).
    void LoadMailSettings();
    // Builds every account's settings again from the stored preferences (after a profile sync changed
    // them); what the check keeps in memory only (the last check, the last error, switches never
    // saved) stays.
    void ReloadMailSettings();
    // The new-mail notice (information card; no system notification, no sound).
    void ShowArrival(const std::string& text, bool sound);
    int TickCount() const { return ticks_; }
    // Checks that ran to their end (a request that returned at once is none).
    int ChecksEnded() const { return checksEnded_; }

    // Window state other features set.
    bool connecting = false, delivering = false, calendarPurge = false;
    // Moves waiting for the mail lock (the change pipeline counts them; any thread).
    std::shared_ptr<std::atomic<int>> movesWaiting = std::make_shared<std::atomic<int>>(0);
    std::function<bool()> changeQueueBusy, markedMessages;
    // Features made after this one, set by the window: the organizer services of an account (kind 0
    // address books, 1 calendars), the organizer's share of the second tick, the unread counts, and
    // reloading the visible list page.
    std::function<void(int account, int kind, bool startup)> syncService;
    std::function<void()> organizerTick, reloadList;
    std::function<void(std::function<void()>)> refreshCounts;
    // The clocks.
    std::function<std::int64_t()> monotonicNow;
    std::function<QDateTime()> wallClock;
    // The per-account limit of a check (120 s; tests shorten it).
    int checkLimitMs = 120'000;

private:
    struct Run;
    struct Status {
        enum class Kind { None, Checking, Done, Reconnect, Failed } State = Kind::None;
        QDateTime Ended;
        int Added = 0;
        std::string Failure;
    };
    void NextAccount(const std::shared_ptr<Run>& run, int index);
    void NextAccountSteps(const std::shared_ptr<Run>& run, int index);
    // Runs a step of the check; a failure outside an account's own steps ends the check.
    void Guarded(const std::shared_ptr<Run>& run, const std::function<void()>& step);
    void CheckAccount(const std::shared_ptr<Run>& run, int index);
    void AccountDone(const std::shared_ptr<Run>& run, int index, const FolderSyncResult& result);
    void AccountFailed(const std::shared_ptr<Run>& run, int index, std::exception_ptr failure);
    void FinishCheck(const std::shared_ptr<Run>& run);
    void EndCheck(const std::shared_ptr<Run>& run);
    void RedrawStatusPage();
    Status& StatusOf(int account);

    WindowServices& window_;
    CheckFeatures features_;
    std::vector<MailPreferences> preferences_;
    std::vector<Status> status_;
    std::shared_ptr<std::stop_source> current_;
    bool receiving_ = false, oddTick_ = false;
    int ticks_ = 0, checksEnded_ = 0;
};

}  // namespace tarnwick
