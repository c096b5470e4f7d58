/*
 * Runs mail checks over the accounts one after another: the steps run on the UI thread and the
 * server work in the background. Receive starts a run, each account is skipped or checked, and its
 * success or failure leads on to the next until the closing notice. A single shared Run object
 * travels through these callbacks, and receiving_ admits one run at a time, so a run has to reach
 * EndCheck before another can start. The mail lock is held during the server work, but a full
 * check lends it to waiting message moves. Preferences and statuses are kept in vectors indexed
 * like the accounts.
 */
#include "check/InboxCheck.h"
#include "check/MailPreferences.h"

#include <QDeadlineTimer>
#include <QTimer>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "base/Errors.h"
#include "diagnostics/DiagnosticLog.h"
#include "diagnostics/ErrorTexts.h"
#include "layout/Skeleton.h"
#include "mail/AccountCacheSync.h"
#include "mail/MailTransport.h"
#include "shell/Background.h"
#include "check/InboxListeners.h"
#include "shell/AsyncSemaphore.h"
#include "shell/InboxNotices.h"
#include "shell/PageRouter.h"
#include "shell/WindowOptions.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "store/SampleMail.h"
#include "texts/Texts.h"

namespace tarnwick {

using namespace pages;

namespace {

// Carries the date and time over as they read on the clock, without a zone conversion: 09:30
// becomes the local day plus 34,200,000 ms.
LocalTime LocalOf(const QDateTime& when) {
    const QDate d = when.date();
    const std::chrono::local_days day{std::chrono::year(d.year()) / d.month() / d.day()};
    return LocalTime(day) + std::chrono::milliseconds(when.time().msecsSinceStartOfDay());
}

// The order of the tests matters: start-up wins over inbox-only, which wins over automatic. An
// automatic inbox-only check is therefore logged as "sync.inbox".
std::string Label(bool automatic, bool startup, bool inboxOnly) {
    return std::string("sync.") + (startup ? "startup" : inboxOnly ? "inbox" : automatic ? "auto" : "manual");
}

void SetRefreshEnabled(WindowServices& w, bool enabled) {
    if (QWidget* refresh = w.Layout().Part("RefreshMail")) refresh->setEnabled(enabled);
}

}  // namespace

// One check: its kind and what it gathers for the closing notice.
struct InboxCheck::Run {
    // A negative value means all accounts.
    int Account = -1;
    bool Automatic = false, Startup = false, InboxOnly = false;
    std::string Label, NoticeText, ArrivalText;
    // Adds up new unread messages over all accounts of the run, so that one arrival notice covers
    // them.
    int Total = 0;
    bool Sound = false, CheckedAny = false;
    std::unique_ptr<InboxNotices::MailActivityScope> Progress;
    std::function<void()> Done;
    // The account being checked: its cancellation, its limit and whether it ended (the limit may end it
    // while it still waits for the mail lock).
    std::shared_ptr<std::stop_source> Stop;
    // Made anew for each account and captured by its callbacks, so a late timer or result looks at
    // its own account's flag and not at the next one's.
    std::shared_ptr<bool> Ended;
    // Both are monotonic milliseconds. Locked stays 0 until the account gets the mail lock, and
    // the limit timer relies on that.
    std::int64_t Started = 0, Locked = 0;
    // The diagnostic lines name the check's entry.
    std::source_location Site;
};

// Tells whether this check owns the mail lock right now. The closing callbacks release the lock
// only when Held is true, which prevents a second release after a hand-over.
struct InboxCheck::LockHold {
    bool Held = false;  // UI thread only
};

namespace {

// One hand-over of the mail lock to the moves: the worker waits for the lock to come back, or gives up.
struct Handover {
    // Protects the two flags below, which settle the race between the lock coming back and the
    // worker giving up: whichever is set first decides who releases the lock.
    std::mutex Guard;
    bool Back = false, Abandoned = false;
    std::promise<void> Done;
};

}  // namespace

InboxCheck::InboxCheck(WindowServices& window, CheckFeatures features)
    : monotonicNow([] { return static_cast<std::int64_t>(QDeadlineTimer::current().deadline()); }),
      wallClock([] { return QDateTime::currentDateTime(); }),
      window_(window),
      features_(std::move(features)) {
    QObject::connect(&features_.mainTimer, &QTimer::timeout, &window_.Surface(), [this] { MainTick(); });
}

InboxCheck::~InboxCheck() = default;

// Zero minutes means no polling, and a listening account does not change that. Otherwise listening
// replaces the chosen rate: with a rate of 5 minutes and a full sync of 30, the result is 30 while
// listening and 5 when not.
int InboxCheck::PollMinutes(int rate, bool listening, int fullSyncMinutes) {
    const int minutes = MailPreferences::RateMinutes(rate);
    return listening && minutes != 0 ? fullSyncMinutes : minutes;
}

bool InboxCheck::HasImap() const {
    if (!window_.StoreBound()) return false;
    for (const Profile& account : window_.Accounts())
        if (!account.Pop) return true;
    return false;
}

std::vector<std::string> InboxCheck::Names() const {
    std::vector<std::string> names;
    if (!window_.StoreBound()) {
        for (int i = 0; i < SampleMail::kMailboxes; ++i) names.push_back(SampleMail::MailboxName(i));
        return names;
    }
    for (const Profile& account : window_.Accounts()) names.push_back(account.Label.empty() ? account.Address : account.Label);
    return names;
}

// Only appends what is missing, so entries already loaded keep their last check and last error. It
// must run before preferences_ is indexed by account.
void InboxCheck::LoadMailSettings() {
    const WindowServices& w = window_;
    const auto count = w.Accounts().size();
    for (auto i = preferences_.size(); i < count; ++i)
        preferences_.push_back(MailPreferences::Load(static_cast<int>(i), w.StoredPreferences()));
    if (status_.size() < count) status_.resize(count);
}

// Reads the stored settings again without losing what was learned while running. Accounts added
// since the last load are appended at the end.
void InboxCheck::ReloadMailSettings() {
    const WindowServices& w = window_;
    for (std::size_t i = 0; i < preferences_.size() && i < w.Accounts().size(); ++i) {
        MailPreferences& kept = preferences_[i];
        MailPreferences loaded = MailPreferences::Load(static_cast<int>(i), w.StoredPreferences());
        // The last error and last check come from the running checks, so they are carried over
        // before the old entry is overwritten.
        loaded.LastError = std::move(kept.LastError);
        loaded.LastCheck = kept.LastCheck;
        // try_emplace leaves a freshly loaded switch alone and fills in only the names that the
        // store did not give.
        for (auto& [name, on] : kept.Switches) loaded.Switches.try_emplace(name, on);
        kept = std::move(loaded);
    }
    LoadMailSettings();
}

// Grows the list on demand, so the account must not be negative. A returned reference is valid
// only until a later call grows the list again.
InboxCheck::Status& InboxCheck::StatusOf(int account) {
    if (account >= static_cast<int>(status_.size())) status_.resize(static_cast<std::size_t>(account) + 1);
    return status_[static_cast<std::size_t>(account)];
}

// Unlike StatusOf, this never grows the list: an account without an entry gives an empty line. A
// finished check reads like "09:05 · 3 nouveau(x)".
QString InboxCheck::StatusLine(int account) const {
    if (account < 0 || account >= static_cast<int>(status_.size())) return {};
    const Status& s = status_[static_cast<std::size_t>(account)];
    const int language = window_.Language();
    switch (s.State) {
        case Status::Kind::None: return {};
        case Status::Kind::Checking: return QString::fromStdString(T(language, "Relève en cours…"));
        case Status::Kind::Done:
            return QString::fromStdString(FormatText(language, "{0:HH:mm} · {1} nouveau(x)", LocalOf(s.Ended), s.Added));
        case Status::Kind::Reconnect: return QString::fromStdString(T(language, "Reconnexion nécessaire"));
        case Status::Kind::Failed: return QString::fromStdString(s.Failure);
    }
    return {};
}

void InboxCheck::RedrawStatusPage() {
    if (window_.Page() == kStatus) window_.Draw();
}

void InboxCheck::ShowArrival(const std::string& text, bool) { window_.Notify(text); }

// A refused call still runs done at once, so a caller waiting for it is not left hanging. A
// negative account checks them all; otherwise only that one is checked.
void InboxCheck::Receive(int account, bool automatic, bool startup, bool inboxOnly, std::function<void()> done) {
    WindowServices& w = window_;
    const int page = w.Page();
    if (!w.StoreBound() || receiving_ || connecting || page == kConnection || page == kCustomise) {
        if (done) done();
        return;
    }
    // Set before any account is looked at, so that a second call made during the run is turned
    // away.
    receiving_ = true;
    SetRefreshEnabled(w, false);
    // The account steps index preferences_ directly, so every account needs its entry first.
    LoadMailSettings();
    auto run = std::make_shared<Run>();
    run->Account = account;
    run->Automatic = automatic;
    run->Startup = startup;
    run->InboxOnly = inboxOnly;
    run->Label = Label(automatic, startup, inboxOnly);
    run->Done = std::move(done);
    run->Site = std::source_location::current();
    NextAccount(run, account < 0 ? 0 : account);
}

void InboxCheck::NextAccount(const std::shared_ptr<Run>& run, int index) {
    Guarded(run, [&] { NextAccountSteps(run, index); });
}

// The limit timer and the result callbacks enter through here as well, since an exception lost
// there would leave receiving_ set and block later checks.
void InboxCheck::Guarded(const std::shared_ptr<Run>& run, const std::function<void()>& step) {
    try {
        step();
    } catch (...) {
        // A failure outside an account's own steps ends the check; it never leaves it running.
        WindowServices& w = window_;
        w.Log().Diagnostic("sync.refresh", std::current_exception(), std::nullopt, run->Site);
        w.Tell(Explain(w.Language(), std::current_exception()));
        EndCheck(run);
    }
}

void InboxCheck::NextAccountSteps(const std::shared_ptr<Run>& run, int index) {
    WindowServices& w = window_;
    const auto& accounts = w.Accounts();
    // One past the last account to visit. For account 2 of 5 this is 3, so index 2 is checked and
    // the next step finishes the run.
    const int last = run->Account < 0 ? static_cast<int>(accounts.size()) : std::min(run->Account + 1, static_cast<int>(accounts.size()));
    // A store rebound meanwhile may hold fewer accounts: the run ends with what there is.
    if (!w.StoreBound() || index >= last) return FinishCheck(run);
    const Profile& profile = accounts[static_cast<std::size_t>(index)];
    MailPreferences& settings = preferences_[static_cast<std::size_t>(index)];
    const bool unlocked = w.Unlocked().count(index) != 0;
    const InboxListeners::Listener* listener = features_.listeners.ListenerOf(index);
    // After a failure the account no longer counts as listening, so it goes back to its ordinary
    // polling rate until a full check succeeds.
    const bool listening = listener && listener->Listening && !settings.LastError;
    const int interval = PollMinutes(settings.Rate, listening, settings.FullSyncMinutes);
    const auto skip = [this, run, index] { NextAccount(run, index + 1); };

    if (run->Automatic) {
        if (profile.Pop || !unlocked || interval == 0) return skip();
        // One second of tolerance keeps a slightly early tick from missing its turn: at 5 minutes
        // the account is due after 299,000 ms. A last check of 0 means none yet, so it is due at
        // once, and an inbox-only check ignores the elapsed time.
        const std::int64_t since = monotonicNow() - settings.LastCheck;
        if (!run->InboxOnly && settings.LastCheck != 0 && since < std::int64_t{interval} * 60'000 - 1'000) return skip();
    }
    // With polling switched off, the start-up check passes over IMAP accounts but still checks POP
    // ones.
    if (run->Startup && !profile.Pop && interval == 0) return skip();
    // Automatic runs have already skipped locked accounts, so only a start-up or requested check
    // reports that a reconnection is needed.
    if (!unlocked) {
        StatusOf(index).State = Status::Kind::Reconnect;
        run->NoticeText = T(w.Language(), "Reconnexion nécessaire");
        return skip();
    }
    CheckAccount(run, index);
}

void InboxCheck::CheckAccount(const std::shared_ptr<Run>& run, int index) {
    WindowServices& w = window_;
    const Profile profile = w.Accounts()[static_cast<std::size_t>(index)];
    MailPreferences& settings = preferences_[static_cast<std::size_t>(index)];
    if (!run->Automatic) {
        const std::string caption = T(w.Language(), "Actualisation des messages…") + " - " + profile.Address;
        // Created for the first account and kept for the whole run. Later accounts only change its
        // caption, and EndCheck closes it.
        if (!run->Progress) run->Progress = std::make_unique<InboxNotices::MailActivityScope>(features_.notices, caption);
        run->Progress->Update(caption, false, 0);
    }
    run->CheckedAny = true;
    // Recorded at the start, so a failing account also waits its full interval before the next
    // automatic attempt. An inbox-only check leaves the time alone, because the full check is
    // still due.
    if (!run->InboxOnly) settings.LastCheck = monotonicNow();
    if (!run->Automatic && syncService)
        for (const int kind : {0, 1}) syncService(index, kind, run->Startup);
    StatusOf(index).State = Status::Kind::Checking;
    RedrawStatusPage();

    run->Stop = std::make_shared<std::stop_source>();
    current_ = run->Stop;
    run->Ended = std::make_shared<bool>(false);
    run->Started = monotonicNow();
    w.Log().Diagnostic(run->Label + " start", nullptr, std::nullopt, run->Site);
    // The limit also covers the wait for the mail lock: an account that never gets it ends at its limit
    // and gives the lock straight back when it comes.
    const auto ended = run->Ended;
    const auto stop = run->Stop;
    // Before the lock arrives no worker exists to notice the stop, so the account is failed here.
    // Once the worker runs, the stop request reaches it through its token and the failure callback
    // ends the account.
    QTimer::singleShot(checkLimitMs, &w.Surface(), [this, run, index, ended, stop] {
        if (*ended) return;
        stop->request_stop();
        if (run->Locked == 0)
            Guarded(run, [&] { AccountFailed(run, index, std::make_exception_ptr(OperationCanceledException())); });
    });

    std::shared_ptr<MailTransport> transport;
    // A transport that cannot be opened fails this account only, and the run moves on to the next.
    // A null transport is turned into an exception to take the same path.
    try {
        transport = w.OpenTransport(profile, w.Unlocked().at(index));
        if (!transport) throw InvalidOperationException();
    } catch (...) {
        return AccountFailed(run, index, std::current_exception());
    }
    auto hold = std::make_shared<LockHold>();
    w.MailLock().Acquire([this, run, index, ended, stop, transport, hold] {
        WindowServices& window = window_;
        if (*ended) return window.MailLock().Release();
        hold->Held = true;
        // At least 1, because 0 means that the lock has not been obtained.
        run->Locked = std::max<std::int64_t>(1, monotonicNow());
        const bool inboxOnly = run->InboxOnly;
        // The exchange makes a repeated call harmless, and it releases nothing when a hand-over
        // was given up and the lock is no longer ours.
        const auto release = [this, hold] {
            if (std::exchange(hold->Held, false)) window_.MailLock().Release();
        };
        // The worker does not capture this. It shares ownership of the transport, the hold and the
        // counter of waiting moves, and watches the surface through a guarded pointer.
        RunInBackground<FolderSyncResult>(
            &window.Surface(),
            [store = window.Store(), transport, index, inboxOnly, token = stop->get_token(), hold,
             guard = QPointer<QWidget>(&window.Surface()), lock = &window.MailLock(), moves = movesWaiting] {
                AccountCacheSync sync(*store);
                FolderSyncResult result =
                    inboxOnly ? transport->RefreshAffected(sync, index, {"INBOX"}, token)
                              : transport->Refresh(sync, index, token, [token, hold, guard, lock, moves] {
                                    return YieldToMoves(token, hold, guard, *lock, moves);
                                });
                transport->FileNewArrivals(sync, index, result.Arrivals, token);
                return result;
            },
            [this, run, index, ended, release](FolderSyncResult result) {
                // The lock goes back before the ended flag is examined, so that a late result
                // frees it too, and before the next account queues for it.
                release();
                if (*ended) return;
                Guarded(run, [&] { AccountDone(run, index, result); });
            },
            [this, run, index, ended, release](std::exception_ptr failure) {
                release();
                if (*ended) return;
                Guarded(run, [&] { AccountFailed(run, index, failure); });
            });
    });
}

// Called on the worker while the check holds the lock. It returns false at once when no move
// waits, and true after the lock has gone round. It must not run on the UI thread, which has to
// process the queued hand-over while this function blocks.
bool InboxCheck::YieldToMoves(std::stop_token stop, const std::shared_ptr<LockHold>& hold, QPointer<QWidget> window,
                              AsyncSemaphore& lock, const std::shared_ptr<std::atomic<int>>& moves) {
    if (moves->load() <= 0) return false;
    // The lock passes to the first waiting move (the semaphore is FIFO); taking it back queues this
    // check behind the moves that wait now.
    auto handover = std::make_shared<Handover>();
    std::future<void> back = handover->Done.get_future();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [window, &lock, hold, handover] {
            if (!window) return;
            // Cleared before the release, so that from here on the closing callbacks do not
            // release a lock that belongs to a move.
            hold->Held = false;
            lock.Release();
            lock.Acquire([&lock, hold, handover] {
                const std::lock_guard locked(handover->Guard);
                // The worker has given up, so the lock is passed straight on. Held stays false,
                // and the failure callback then has nothing to release.
                if (handover->Abandoned) return lock.Release();
                hold->Held = true;
                handover->Back = true;
                handover->Done.set_value();
            });
        },
        Qt::QueuedConnection);
    // Waits in slices of 50 ms so that a cancellation is noticed soon, even while a move keeps the
    // lock for long.
    while (back.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (stop.stop_requested()) {
            const std::lock_guard locked(handover->Guard);
            // Back already: the check holds the lock again and its end releases it.
            if (!handover->Back) handover->Abandoned = true;
            // Leaves the refresh by the failure path, where the account is closed and the lock is
            // released if it is held.
            throw OperationCanceledException();
        }
    return true;
}

// Asks only the current account to stop. When the cancellation comes back as a failure, the run
// carries on with the next account. Without a current account nothing happens.
void InboxCheck::CancelCheck() {
    if (current_) current_->request_stop();
}

void InboxCheck::AccountDone(const std::shared_ptr<Run>& run, int index, const FolderSyncResult& result) {
    WindowServices& w = window_;
    *run->Ended = true;
    MailPreferences& settings = preferences_[static_cast<std::size_t>(index)];
    // An inbox-only check proves nothing about the other folders, so it clears neither the last
    // error nor the listener's pending mark.
    if (!run->InboxOnly) {
        settings.LastError.reset();
        if (InboxListeners::Listener* listener = features_.listeners.ListenerOf(index)) {
            std::int64_t mark = listener->Pending.load();
            // Only a mark set by the time this check started is covered by it: with a start at
            // 5000, a mark of 4800 is cleared and one of 5200 stays. The compare-exchange also
            // keeps a newer mark that arrives between the load and the clearing.
            if (mark != 0 && mark <= run->Started) listener->Pending.compare_exchange_strong(mark, 0);
        }
    }
    const std::int64_t now = monotonicNow();
    const std::int64_t waited = run->Locked - run->Started;
    w.Log().Diagnostic(run->Label + " ok wait_ms=" + std::to_string(std::max<std::int64_t>(0, waited)) +
                       " total_ms=" + std::to_string(now - run->Started),
                       nullptr, std::nullopt, run->Site);
    // Messages the server described unreadably were left out; the next check asks for them again. The
    // folder's name is a detail, written only while the diagnostics allow it.
    for (const auto& [folder, count] : result.Unreadable)
        w.Log().Diagnostic(run->Label + " unreadable messages=" + std::to_string(count), nullptr,
                           std::string_view(folder), run->Site);
    features_.listeners.CacheMessages(index);
    const QDateTime endedAt = wallClock();
    if (run->Automatic && result.NewUnread > 0 && settings.Switch("alerts", true)) {
        const QTime time = endedAt.time();
        // The time is compared in minutes of the day, so 22:30 is 1350. Quiet hours suppress the
        // notice and the sound but not the account's status.
        const bool quiet = settings.Switch("quiet", false) &&
                           QuietMinute(time.hour() * 60 + time.minute(), settings.From, settings.Until);
        if (!quiet) {
            run->Total += result.NewUnread;
            // Rewritten for each account with arrivals: the number is the total so far, while the
            // sender and the settings are those of the latest such account.
            run->ArrivalText = ArrivalText(w.Language(), settings, run->Total, result.NewSender);
            run->Sound = run->Sound || settings.Switch("sound", false);
        }
    }
    Status& status = StatusOf(index);
    status.State = Status::Kind::Done;
    status.Ended = endedAt;
    status.Added = result.Added;
    // Back to 0 for the next account, whose limit timer uses it to tell waiting from working.
    run->Locked = 0;
    NextAccount(run, index + 1);
}

void InboxCheck::AccountFailed(const std::shared_ptr<Run>& run, int index, std::exception_ptr failure) {
    WindowServices& w = window_;
    *run->Ended = true;
    run->Locked = 0;
    const Profile& profile = w.Accounts()[static_cast<std::size_t>(index)];
    MailPreferences& settings = preferences_[static_cast<std::size_t>(index)];
    w.Log().Diagnostic(run->Label + " failed total_ms=" + std::to_string(monotonicNow() - run->Started), failure,
                       std::nullopt, run->Site);
    const std::string text = Explain(w.Language(), failure);
    Status& status = StatusOf(index);
    status.State = Status::Kind::Failed;
    status.Failure = text;
    // An automatic check reports a failure only when its text differs from the last one, so a
    // server that stays down is announced once. The comparison has to come before LastError is
    // overwritten below.
    if (run->Automatic && settings.LastError != text) w.Tell(profile.Address + " · " + text);
    // A check the user asked for ends on the failure, never on "Relève terminée.": the account status
    // page is not the only place that knows. The start-up check stays quiet, as it does on success.
    else if (!run->Automatic && !run->Startup) run->NoticeText = profile.Address + " · " + text;
    settings.LastError = text;
    if (features_.listeners.ListenerOf(index)) {
        auto& progress = features_.listeners.CacheProgress();
        const auto found = progress.find(index);
        // A message cache that was only partly filled is shown as paused. The flag is set on a
        // copy, so the listeners' own progress entry does not change.
        if (found != progress.end() && found->second.Stored < found->second.Total) {
            MailCacheProgress paused = found->second;
            paused.Paused = true;
            if (features_.cacheMeter) features_.cacheMeter(index, paused);
        }
    }
    NextAccount(run, index + 1);
}

// An automatic run that found no account due ends here without touching the counts, the list or
// the notices.
void InboxCheck::FinishCheck(const std::shared_ptr<Run>& run) {
    if (run->Automatic && !run->CheckedAny) return EndCheck(run);
    const auto counted = [this, run] {
        WindowServices& window = window_;
        const bool marked = markedMessages && markedMessages();
        // The list is left as it is while messages are marked or a change or delivery is under
        // way.
        if (PageRouter::ListPage(window.Page()) && !marked && !changing() && !delivering && reloadList) reloadList();
        RedrawStatusPage();
        // Automatic runs speak only of arrivals, and a start-up run without problems adds no
        // closing line. A requested check always ends with a line: either the general one or the
        // last problem noted.
        if (run->Automatic || (run->Startup && run->NoticeText.empty())) {
            if (run->Total > 0) ShowArrival(run->ArrivalText, run->Sound);
        } else if (run->NoticeText.empty()) {
            window.Notify(T(window.Language(), "Relève terminée."));
        } else {
            window.Tell(run->NoticeText);
        }
        EndCheck(run);
    };
    // The notice and the end of the run wait for the new counts when a hook provides them.
    if (refreshCounts) refreshCounts(counted);
    else counted();
}

// receiving_ is cleared before Done runs, so the callback may start another check straight away.
void InboxCheck::EndCheck(const std::shared_ptr<Run>& run) {
    WindowServices& w = window_;
    run->Progress.reset();
    receiving_ = false;
    ++checksEnded_;
    SetRefreshEnabled(w, true);
    RedrawStatusPage();
    if (run->Done) run->Done();
}

// Listeners are brought up to date on every tick, whatever stops the rest. The automatic check is
// offered each time, and the accounts decide for themselves whether they are due.
void InboxCheck::MainTick() {
    WindowServices& w = window_;
    ++ticks_;
    features_.listeners.UpdateListeners();
    const bool probe = w.Options().Has("--probe");
    oddTick_ = !oddTick_;
    // The flag flips on each tick, so the organizer gets at most every second one.
    if (!oddTick_ && !calendarPurge && w.StoreBound() && !probe && organizerTick) organizerTick();
    if (changing() || delivering || receiving_ || !HasImap() || w.Unlocked().empty() || probe) return;
    Receive(-1, true, false, false);
}

}  // namespace tarnwick
