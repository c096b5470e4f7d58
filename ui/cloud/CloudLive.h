#pragma once
// Live sync of a paired device: the poll tick (250 ms, UI thread) starts and stops tracking as the
// device state wants it, restarts the change feed after a network change or a sleep, and dispatches one
// automatic sync run when the feed announced another vault revision or the profile database changed on
// disk.
//
// Tracking one device owns four things, made together and stopped together (StopPush): its stop source
// (whose identity tells late work of an older tracking apart), the folder watch on the profile folder
// ("accounts.sqlite3" and its side files; polling the change stamp every 5 s instead of 60 s once the
// watch cannot be had or fails), the change feed's loop and the recovery monitor.
//
// The feed loop lives on the UI thread; each connection is read on the loop's own worker, which posts
// every revision and the connection's end back to the UI thread and drops them once the loop's stop
// source is stopped. A feed failure never reaches the user: it requests a sync and lengthens the wait
// (1, 2, 4 ... 120 s; a network failure waits at most 5 s for its first seven; a throttling answer at
// least its retry-after, and it also holds back restarts until then). A revision received resets the
// wait to 1 s.
//
// The clock (the boot clock, see CloudRecovery.h), the feed's waits, the folder watch and the network
// notifications are members tests replace; so is the worker's client, through the controller's
// clientFactory. UI thread only, but for what the worker and the watch post.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/SerialWorker.h"
#include "cloud/CloudRecovery.h"
#include "cloud/DeviceIdentity.h"
#include "cloud/FolderWatch.h"

namespace tarnwick {

class InboxCloud;
class WaitClock;
class WaitTimer;
struct CloudWindow;

class CloudLive {
public:
    using Time = BootClock::time_point;

    CloudLive(InboxCloud& cloud, CloudWindow& window);
    CloudLive(const CloudLive&) = delete;
    CloudLive& operator=(const CloudLive&) = delete;
    ~CloudLive();

    // The tick: tracking, recovery, dispatch, then the expiry of the devices panel's pairing code.
    void Poll();
    // Starts, restarts or stops tracking as the device state wants.
    void TrackCloud();
    void StopPush();
    // (Re)starts the change feed's loop; the previous one is stopped.
    void StartFeed(const DeviceIdentity& identity, std::shared_ptr<CloudRecovery> recovery);
    void ListenCloud(const DeviceIdentity& identity, std::shared_ptr<CloudRecovery> recovery,
                     std::shared_ptr<std::stop_source> cancel);
    // After a network change or a wake-up: a sync, and the feed again unless it was throttled.
    void CheckRecovery();
    // Starts the due sync or the local stamp check, when nothing holds them back.
    void DispatchChanges();
    // What the runner tells the monitor (none without tracking).
    void Interrupted();
    void Succeeded();

    static constexpr const char* kDatabasePrefix = "accounts.sqlite3";
    static constexpr std::chrono::milliseconds kDebounce{300};
    static constexpr std::chrono::seconds kWatchedCheck{60}, kPolledCheck{5}, kStampRetry{3};

    // The live-sync state (the controller keeps SyncDue and SyncedStamp).
    std::optional<std::string> TrackedDevice;
    std::shared_ptr<std::stop_source> TrackCancel, FeedCancel;
    std::unique_ptr<FolderWatch> ProfileWatcher;
    std::shared_ptr<CloudRecovery> Recovery;
    bool LocalCheckArmed = false, LocalCheckRunning = false;
    Time LocalCheckAt{}, NextLocalCheck{};

    // Replaced by tests.
    std::function<Time()> uptime = [] { return BootClock::now(); };
    std::shared_ptr<WaitClock> waits;
    std::function<std::unique_ptr<FolderWatch>(const std::filesystem::path&, FolderWatch::Handlers)> watchFolder;
    std::function<std::unique_ptr<NetworkNotices>()> networkNotices = [] { return NetworkNotices::System(); };
    // The feed's silence limit (the client's own when none).
    std::optional<std::chrono::milliseconds> feedIdleLimit;

    // What the gate and the files announcement read of pages made after it; each answers "nothing
    // open" (false, page 0) until its page sets it.
    struct Hooks {
        // The start-up cloud-setup demonstration is on screen; a wizard task runs; the wizard's page.
        std::function<bool()> SetupDemo, WizardBusy;
        std::function<int()> WizardPage;
        // An event or contact editor is open or saving, or a transfer between books or calendars is
        // being prepared.
        std::function<bool()> OrganizerEditing;
        // The files listing: the highest object sequence merged, and its refresh when it is shown and
        // no file action runs.
        std::function<std::int64_t()> FilesCursor;
        std::function<void()> RefreshFiles;
    } hooks;

private:
    struct Feed;
    void Connect(const std::shared_ptr<Feed>& feed);
    void Revision(Feed& feed, std::int64_t revision);
    void Objects(std::int64_t sequence);
    void Ended(const std::shared_ptr<Feed>& feed, std::exception_ptr failure);
    bool Wanted() const;
    void Fallback();
    // Runs `work` on the UI thread later, unless `token` is stopped by then or the window is gone.
    void Post(std::stop_token token, std::function<void()> work) const;

    InboxCloud& cloud_;
    CloudWindow& window_;
    std::shared_ptr<Feed> feed_;
    // Last: joined before anything its jobs use goes.
    SerialWorker reader_;
};

}  // namespace tarnwick
