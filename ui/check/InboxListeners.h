#pragma once
// The window's inbox listeners (one push connection per IMAP account reporting new inbox mail), the
// drain of their signals into inbox-only checks, and the offline cache filler that follows each check.
// All of it sits behind one switch that is off from construction and that nothing turns on: no listener
// is ever started, so new mail is found only by the start-up, timer and manual checks, and the
// operations below return at once. The table and its records stay so that the mail check's conditions
// (a listener that is listening, a pending mark older than the check) read the same way either way.
// UI thread only, except the pending marks, which listener threads change atomically.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>

#include "accounts/AccountSecret.h"
#include "accounts/Profile.h"
#include "store/FilePart.h"

namespace tarnwick {

class PagesView;
class WindowServices;

// The features the listeners work with: the router (a deferred mail check, the page shown); and what
// the features made after them do for them: the mail check (an inbox-only check of an account, and
// whether a check, a connection, a change or a delivery keeps it waiting) and the account order's cache
// meters.
struct ListenersFeatures {
    PagesView& pages;
    std::function<void(int account, std::function<void()> done)> checkInbox;
    std::function<bool()> checkWaits;
    std::function<void(int account, const MailCacheProgress& progress)> cacheMeter;
};

class InboxListeners {
public:
    struct Listener {
        Profile Account;
        AccountSecret Secret;
        std::stop_source Stop;
        // Monotonic milliseconds of the newest unhandled signal, 0 = none.
        std::atomic<std::int64_t> Pending{0};
        bool Listening = false, Filling = false, FillAgain = false;
    };

    // Made once by the window, before the account order.
    InboxListeners(WindowServices& window, ListenersFeatures features);
    InboxListeners(const InboxListeners&) = delete;
    InboxListeners& operator=(const InboxListeners&) = delete;
    ~InboxListeners();

    // Starts, drops and refreshes the listeners; nothing while the switch is off or after StopListeners.
    void UpdateListeners();
    // The window leaves the screen: no listener starts again in this window.
    void StopListeners();
    // Turns the listeners' pending marks into inbox-only checks, one account after another.
    void DrainInbox();
    // Fills the offline cache of the account after a successful check (only for a listened account).
    void CacheMessages(int account);

    bool ListenerSwitch() const { return false; }
    bool ListenersStopped() const { return stopped_; }
    Listener* ListenerOf(int account) const;
    std::map<int, MailCacheProgress>& CacheProgress() { return cacheProgress_; }

private:
    void Fill(int account, Listener& listener);

    WindowServices& window_;
    ListenersFeatures features_;
    std::map<int, std::shared_ptr<Listener>> listeners_;
    std::map<int, MailCacheProgress> cacheProgress_;
    bool stopped_ = false, draining_ = false;
};

}  // namespace tarnwick
