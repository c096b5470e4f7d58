// Live sync without a window: the recovery monitor's rules on a clock the test moves, the change feed's
// loop against the fake sync service (hosted, TLS) with its waits recorded instead of slept, and the
// poll tick over a real profile store and folder (inotify), with the sync run itself replaced.
#include <gtest/gtest.h>

#include <QObject>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "base/Files.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudLive.h"
#include "cloud/CloudRecovery.h"
#include "cloud/DeviceStore.h"
#include "cloud/FolderWatch.h"
#include "cloud/InboxCloud.h"
#include "cloud/tests/HostedFake.h"
#include "files/WaitClock.h"
#include "shell/tests/TestApp.h"
#include "store/AccountCache.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using cloud_test::HostedFake;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Time = CloudRecovery::Time;

Time At(milliseconds t) { return Time(std::chrono::duration_cast<BootClock::duration>(t + std::chrono::hours(1))); }

// ---- The recovery monitor

TEST(CloudRecoveryRules, PollTable) {
    // Each row: the previous poll's time, now, busy, the signal before, whether the last recovery was
    // 1 s ago, whether an operation waits for a retry; then the answer and the signal after.
    const struct {
        int lastPollMs, nowMs;
        bool busy, signal, recentRecovery, retrying;
        bool due, signalAfter;
    } rows[] = {
        {0, 250, false, false, false, false, false, false},  // a plain tick
        {0, 250, false, true, false, false, true, false},    // a network change
        {0, 3000, false, false, false, false, true, false},  // the tick stalled 3 s: a sleep
        {0, 2999, false, false, false, false, false, false},
        {0, 3000, true, false, false, false, false, true},   // busy: the signal waits
        {0, 250, true, true, false, false, false, true},
        {0, 250, false, true, true, false, false, false},    // merged with the recovery 1 s ago
        {0, 3000, false, false, true, false, true, false},   // a sleep is never merged
        {0, 250, false, true, true, true, true, false},      // nor is a waiting retry
    };
    for (const auto& r : rows) {
        CloudRecovery monitor(At(milliseconds(r.lastPollMs)), nullptr);
        monitor.NetworkSignal = r.signal ? 1 : 0;
        if (r.recentRecovery) monitor.LastRecovery = At(milliseconds(r.nowMs - 1000));
        if (r.retrying) {
            monitor.RetryAt = At(milliseconds(r.nowMs + 30'000));
            monitor.RetryDelay = 30;
        }
        const bool due = monitor.Poll(At(milliseconds(r.nowMs)), r.busy);
        EXPECT_EQ(due, r.due) << r.nowMs << r.busy << r.signal << r.recentRecovery << r.retrying;
        EXPECT_EQ(monitor.NetworkSignal.load(), r.signalAfter ? 1 : 0) << r.nowMs;
        EXPECT_EQ(monitor.LastPoll, At(milliseconds(r.nowMs)));
        if (due) {
            EXPECT_EQ(monitor.RetryAt, Time{});
            EXPECT_EQ(monitor.RetryDelay, 1);
            EXPECT_EQ(monitor.LastRecovery, At(milliseconds(r.nowMs)));
        }
    }
}

TEST(CloudRecoveryRules, InterruptionsWaitLongerEachTimeAndOnlyAvailabilityCounts) {
    CloudRecovery monitor(At(milliseconds(0)), nullptr);
    std::vector<int> waits;
    for (int i = 0; i < 8; ++i) {
        monitor.Interrupted(At(milliseconds(0)));
        waits.push_back(static_cast<int>(std::chrono::duration_cast<seconds>(monitor.RetryAt - At(milliseconds(0))).count()));
    }
    EXPECT_EQ(waits, (std::vector<int>{1, 15, 30, 60, 120, 240, 300, 300}));

    monitor.AvailabilityChanged(false);
    EXPECT_EQ(monitor.NetworkSignal.load(), 0);
    monitor.AvailabilityChanged(true);
    EXPECT_EQ(monitor.NetworkSignal.load(), 1);
    monitor.NetworkSignal = 0;
    monitor.AddressChanged();
    EXPECT_EQ(monitor.NetworkSignal.load(), 1);
}

// Notifications the test sends by hand; Subscribe fails when asked to.
struct Log {
    std::vector<std::string> lines;
};

class HandNotices final : public NetworkNotices {
public:
    HandNotices(std::shared_ptr<Log> log, bool fail) : log_(std::move(log)), fail_(fail) {}
    void Subscribe(std::function<void(bool)> availability, std::function<void()> address) override {
        log_->lines.push_back("subscribe");
        if (fail_) throw NotSupportedException();
        availability_ = std::move(availability);
        address_ = std::move(address);
    }
    void Unsubscribe() override {
        if (availability_ || address_ || fail_) log_->lines.push_back("unsubscribe");
        availability_ = nullptr;
        address_ = nullptr;
    }
    std::function<void(bool)> availability_;
    std::function<void()> address_;

private:
    std::shared_ptr<Log> log_;
    bool fail_;
};

TEST(CloudRecoveryRules, AFailedSubscriptionIsUndoneAndDisposeUnsubscribesOnce) {
    auto log = std::make_shared<Log>();
    {
        CloudRecovery monitor(At(milliseconds(0)), std::make_unique<HandNotices>(log, true));
        monitor.Start();
        EXPECT_EQ(log->lines, (std::vector<std::string>{"subscribe", "unsubscribe"}));
        // The tick gap still works without notifications.
        EXPECT_TRUE(monitor.Poll(At(milliseconds(3000)), false));
    }
    EXPECT_EQ(log->lines.size(), 2u);
}

// ---- The folder watch

TEST(CloudFolderWatch, ReportsTheDatabaseFilesAndFailsWhenTheFolderGoes) {
    App();
    TempDirectory dir{"Tarnwick-watch-"};
    const fs::path folder = dir.path() / "profile";
    fs::create_directories(folder);
    int changed = 0, failed = 0;
    auto watch = FolderWatch::Inotify(folder, "accounts.sqlite3",
                                      {[&] { ++changed; }, [&] { ++failed; }});
    const auto write = [&](const std::string& name) {
        std::ofstream(folder / name) << "x";
        QCoreApplication::processEvents();
        WaitUntil([] { return false; }, 50);
    };
    write("other.txt");
    write("accounts");
    EXPECT_EQ(changed, 0);
    write("accounts.sqlite3-wal");
    EXPECT_GE(changed, 1);
    const int before = changed;
    fs::remove(folder / "accounts.sqlite3-wal");
    EXPECT_TRUE(WaitUntil([&] { return changed > before; }, 2000)) << "a deletion is a change";
    EXPECT_EQ(failed, 0);

    fs::remove_all(folder);
    EXPECT_TRUE(WaitUntil([&] { return failed == 1; }, 2000));

    EXPECT_THROW(FolderWatch::Inotify(dir.path() / "missing", "accounts.sqlite3", {}), IOException);
}

TEST(CloudFolderWatch, AnOverflowOfTheKernelsQueueIsAFailure) {
    App();
    TempDirectory dir{"Tarnwick-watch-"};
    int failed = 0;
    auto watch = FolderWatch::Inotify(dir.path(), "accounts.sqlite3", {[] {}, [&] { ++failed; }});
    // More events than the kernel queues for one instance, none read meanwhile.
    std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
    int queued = 16384;
    limit >> queued;
    for (int i = 0; i <= queued / 2; ++i) std::ofstream(dir.path() / ("accounts.sqlite3-" + std::to_string(i)));
    EXPECT_TRUE(WaitUntil([&] { return failed == 1; }, 5000));
}

// ---- Live tracking over the controller

// A wait clock that only records: the test fires the last wait itself.
class RecordedWaits final : public WaitClock {
public:
    struct Entry {
        milliseconds delay;
        std::function<void()> due;
        bool live = true;
    };
    class Timer final : public WaitTimer {
    public:
        explicit Timer(std::shared_ptr<Entry> e) : entry_(std::move(e)) {}
        ~Timer() override { entry_->live = false; }
        void Restart() override {}

    private:
        std::shared_ptr<Entry> entry_;
    };
    std::unique_ptr<WaitTimer> Start(milliseconds delay, QObject*, std::function<void()> due) override {
        entries.push_back(std::make_shared<Entry>(Entry{delay, std::move(due)}));
        return std::make_unique<Timer>(entries.back());
    }
    // The waits asked for, in seconds.
    std::vector<long> Seconds() const {
        std::vector<long> out;
        for (const auto& e : entries) out.push_back(std::chrono::duration_cast<seconds>(e->delay).count());
        return out;
    }
    // Ends the last wait (as if its time had passed).
    void Fire() {
        auto last = entries.back();
        if (last->live) last->due();
    }
    std::vector<std::shared_ptr<Entry>> entries;
};

// A folder watch the test drives; its creation and end are logged.
class HandWatch final : public FolderWatch {
public:
    HandWatch(std::shared_ptr<Log> log, Handlers handlers) : log_(std::move(log)), handlers(std::move(handlers)) {
        log_->lines.push_back("watch");
    }
    ~HandWatch() override { log_->lines.push_back("unwatch"); }
    std::shared_ptr<Log> log_;
    Handlers handlers;
};

// A device of the hosted fake, registered once for the whole program.
const DeviceIdentity& Device(int which = 0) {
    static const DeviceIdentity first =
        CloudDevice(CloudServer::Hosted, std::nullopt, CloudDevice::kDefaultLocalPort).Register("Famille", "Mac");
    static const DeviceIdentity second =
        CloudDevice(CloudServer::Hosted, std::nullopt, CloudDevice::kDefaultLocalPort)
            .Join(CloudDevice(CloudServer::Hosted, first, CloudDevice::kDefaultLocalPort).Invite(std::nullopt), "PC");
    return which == 0 ? first : second;
}

struct Live {
    TempDirectory dir{"Tarnwick-live-"};
    std::shared_ptr<AccountCache> store;
    std::shared_ptr<Log> log = std::make_shared<Log>();
    std::shared_ptr<RecordedWaits> waits = std::make_shared<RecordedWaits>();
    HandWatch* watch = nullptr;
    HandNotices* notices = nullptr;
    bool realWatch = false, watchFails = false;
    int syncs = 0, draws = 0, page = 11;
    bool editing = false;
    milliseconds clock{0};
    QObject context;
    std::unique_ptr<InboxCloud> cloud;

    explicit Live(bool realWatch = false) : realWatch(realWatch) {
        App();
        HostedFake::Get().fake.Reset();
        Device(1);
        store = std::make_shared<AccountCache>(dir.path());
        CloudWindow w;
        w.context = &context;
        w.profileDirectory = dir.path();
        w.language = [] { return 0; };
        w.store = [this] { return store; };
        w.bound = [] { return true; };
        w.page = [this] { return page; };
        w.draw = [this] { ++draws; };
        // The sync run as the real one ends it: the stamp read at its end is the one synced.
        w.syncCloud = [this](CloudDone done) {
            ++syncs;
            cloud->SyncedStamp = store->SyncStamp();
            done(nullptr);
        };
        cloud = std::make_unique<InboxCloud>(std::move(w));
        cloud->now = [] { return InboxCloud::Clock::time_point(std::chrono::sys_days(std::chrono::year(2027) / 1 / 1)); };
        CloudLive& live = cloud->Live();
        live.uptime = [this] { return At(clock); };
        live.waits = waits;
        if (!realWatch)
            live.watchFolder = [this](const fs::path&, FolderWatch::Handlers handlers) -> std::unique_ptr<FolderWatch> {
                if (watchFails) throw IOException();
                auto made = std::make_unique<HandWatch>(log, std::move(handlers));
                watch = made.get();
                return made;
            };
        live.networkNotices = [this] {
            auto made = std::make_unique<HandNotices>(log, false);
            notices = made.get();
            return made;
        };
        live.hooks.OrganizerEditing = [this] { return editing; };
        cloud->LoadServer(CloudServer::Hosted, false);
        Pair(0);
    }
    void Pair(int which, std::int64_t revision = 4) {
        DeviceState state;
        state.Identity = Device(which);
        state.Automatic = true;
        state.Revision = revision;
        cloud->SaveDevice(state);
    }
    CloudLive& L() { return cloud->Live(); }
    // One tick `step` after the previous one, then the answers it started.
    void Tick(milliseconds step = milliseconds(250)) {
        clock += step;
        L().Poll();
        Settle();
    }
    // Ticks every 250 ms for `span` (a longer step would be a sleep of the machine).
    void Run(milliseconds span) {
        for (milliseconds t{0}; t < span; t += milliseconds(250)) Tick();
    }
    void Settle() {
        WaitUntil([this] { return !L().LocalCheckRunning; }, 10'000);
    }
    // Waits until the feed loop asked for its n-th wait.
    bool Waits(std::size_t n) {
        return WaitUntil([&] { return waits->entries.size() >= n; }, 20'000);
    }
};

TEST(CloudLiveFeed, ARevisionOtherThanTheDevicesRequestsASyncAndResetsTheWait) {
    const HostedFake& hosted = HostedFake::Get();
    Live live;
    // More drops than needed: libcurl retries a request once on a reused connection that died.
    hosted.fake.Script({{"method", "GET"}, {"path", "/v2/changes"}, {"drop", true}, {"times", 10}});
    live.Tick();
    ASSERT_TRUE(live.L().TrackCancel);
    ASSERT_TRUE(live.Waits(1));
    live.waits->Fire();
    ASSERT_TRUE(live.Waits(2));
    EXPECT_EQ(live.waits->Seconds(), (std::vector<long>{1, 2}));
    hosted.fake.Reset();

    // The device's own revision: nothing to do, but the wait starts again from 1 s.
    live.cloud->SyncDue = false;
    hosted.fake.Feed({{"revision", 4}});
    hosted.fake.Feed({{"end", true}});
    live.waits->Fire();
    ASSERT_TRUE(live.Waits(3));
    QCoreApplication::processEvents();
    EXPECT_FALSE(live.cloud->SyncDue);
    EXPECT_EQ(live.waits->Seconds().back(), 1);

    hosted.fake.Reset();
    hosted.fake.Feed({{"revision", 5}});
    hosted.fake.Feed({{"end", true}});
    live.waits->Fire();
    ASSERT_TRUE(live.Waits(4));
    QCoreApplication::processEvents();
    EXPECT_TRUE(live.cloud->SyncDue);
    EXPECT_EQ(live.waits->Seconds().back(), 1);
}

TEST(CloudLiveFeed, NetworkFailuresRetryWithinFiveSecondsSevenTimesThenDouble) {
    const HostedFake& hosted = HostedFake::Get();
    Live live;
    hosted.fake.Script({{"method", "GET"}, {"path", "/v2/changes"}, {"drop", true}, {"times", 30}});
    live.Tick();
    for (std::size_t n = 1; n <= 13; ++n) {
        ASSERT_TRUE(live.Waits(n)) << n;
        if (n < 13) live.waits->Fire();
    }
    EXPECT_EQ(live.waits->Seconds(), (std::vector<long>{1, 2, 4, 5, 5, 5, 5, 10, 20, 40, 80, 120, 120}));
    EXPECT_TRUE(live.cloud->SyncDue);
}

TEST(CloudLiveFeed, AThrottledFeedWaitsItsRetryAfterAndHoldsRestartsBack) {
    const HostedFake& hosted = HostedFake::Get();
    Live live;
    hosted.fake.Script(
        {{"method", "GET"}, {"path", "/v2/changes"}, {"status", 429}, {"headers", {{"Retry-After", "90"}}}});
    live.Tick();
    ASSERT_TRUE(live.Waits(1));
    EXPECT_EQ(live.waits->Seconds(), std::vector<long>{90});
    EXPECT_EQ(live.L().Recovery->FeedBlockedUntil, At(live.clock + seconds(90)));

    // A network change before then requests a sync but leaves the feed where it is.
    live.cloud->SyncDue = false;
    live.editing = true;  // keeps the sync from being dispatched, to see it requested
    const auto feed = live.L().FeedCancel;
    live.notices->address_();
    live.Tick(seconds(1));
    EXPECT_TRUE(live.cloud->SyncDue);
    EXPECT_EQ(live.L().FeedCancel, feed);

    // The next stream ends at once: its wait is 120 s.
    hosted.fake.Feed({{"end", true}});
    live.waits->Fire();
    ASSERT_TRUE(live.Waits(2));
    EXPECT_EQ(live.waits->Seconds(), (std::vector<long>{90, 120}));
}

// ---- The tick: dispatch, the stamp check and recovery

TEST(CloudLiveTick, AStoreWriteIsCheckedOnce300msLaterAndSyncedOnlyWhenTheStampMoved) {
    Live live;
    live.Tick();
    ASSERT_TRUE(live.watch);
    EXPECT_EQ(live.syncs, 1) << "a start of tracking syncs at once";

    // Watch events (posted) arm one check 300 ms after the first of them.
    live.watch->handlers.changed();
    live.watch->handlers.changed();
    QCoreApplication::processEvents();
    ASSERT_TRUE(live.L().LocalCheckArmed);
    EXPECT_EQ(live.L().LocalCheckAt, At(live.clock + milliseconds(300)));
    live.Tick(milliseconds(100));
    live.watch->handlers.changed();
    QCoreApplication::processEvents();
    EXPECT_EQ(live.L().LocalCheckAt, At(live.clock - milliseconds(100) + milliseconds(300)));
    live.Tick(milliseconds(100));
    EXPECT_TRUE(live.L().LocalCheckArmed) << "not due yet";
    live.Tick(milliseconds(100));
    EXPECT_FALSE(live.L().LocalCheckArmed);
    live.Tick();
    EXPECT_EQ(live.syncs, 1) << "the stamp did not move";

    const std::int64_t before = live.store->SyncStamp();
    live.store->SetPreference(AccountCache::ReplicatedPreferences[0], 7);
    ASSERT_NE(live.store->SyncStamp(), before);
    live.watch->handlers.changed();
    QCoreApplication::processEvents();
    live.Tick(milliseconds(300));
    live.Tick();
    EXPECT_EQ(live.syncs, 2);
}

TEST(CloudLiveTick, WithoutFileActivityTheStampIsCheckedEvery60sOrEvery5sAfterAWatchFailure) {
    Live live;
    live.Tick();
    live.store->SetPreference(AccountCache::ReplicatedPreferences[0], 9);  // no event: the periodic check sees it
    live.Run(seconds(59));
    EXPECT_EQ(live.syncs, 1);
    live.Run(seconds(1));
    live.Tick();
    EXPECT_EQ(live.syncs, 2);

    live.watch->handlers.failed();
    QCoreApplication::processEvents();
    EXPECT_FALSE(live.L().ProfileWatcher);
    EXPECT_EQ(live.log->lines.back(), "unwatch");
    live.store->SetPreference(AccountCache::ReplicatedPreferences[0], 10);
    live.Tick();  // the fallback checks at once, then every 5 s
    live.Tick();
    EXPECT_EQ(live.syncs, 3);
    live.store->SetPreference(AccountCache::ReplicatedPreferences[0], 11);
    live.Run(milliseconds(4500));
    EXPECT_EQ(live.syncs, 3);
    live.Run(milliseconds(500));
    live.Tick();
    EXPECT_EQ(live.syncs, 4);
}

TEST(CloudLiveTick, AWatchThatCannotBeMadeFallsBackToPolling) {
    Live live;
    live.watchFails = true;
    live.Tick();
    EXPECT_TRUE(live.L().TrackCancel);
    EXPECT_FALSE(live.L().ProfileWatcher);
    EXPECT_EQ(live.L().NextLocalCheck, At(live.clock + seconds(5)));
}

TEST(CloudLiveTick, ASleepRestartsTheFeedAndSyncsOnceNoOperationRuns) {
    Live live;
    live.Tick();
    ASSERT_EQ(live.syncs, 1);
    const auto feed = live.L().FeedCancel;
    live.cloud->CloudBusy = true;
    live.Tick(seconds(3));
    EXPECT_EQ(live.L().FeedCancel, feed) << "the recovery waits for the running operation";
    live.cloud->CloudBusy = false;
    live.Tick();
    EXPECT_NE(live.L().FeedCancel, feed);
    EXPECT_TRUE(feed->stop_requested());
    EXPECT_EQ(live.syncs, 2);
}

TEST(CloudLiveTick, TwoNetworkNotificationsWithin2sAreOneRecovery) {
    Live live;
    live.Tick();
    const auto first = live.L().FeedCancel;
    live.notices->address_();
    live.Tick();
    const auto second = live.L().FeedCancel;
    EXPECT_NE(second, first);
    live.notices->availability_(true);
    live.Tick(seconds(1));
    EXPECT_EQ(live.L().FeedCancel, second);
    live.notices->address_();
    live.Tick(seconds(1));
    EXPECT_NE(live.L().FeedCancel, second);
    EXPECT_EQ(live.syncs, 3);
}

TEST(CloudLiveTick, AnotherDeviceStopsTheOldWatchFeedAndMonitorBeforeTheNewOnesStart) {
    Live live;
    live.Tick();
    const auto feed = live.L().FeedCancel;
    const auto tracking = live.L().TrackCancel;
    live.log->lines.clear();
    live.Pair(1);
    live.Tick();
    EXPECT_EQ(live.L().TrackedDevice, Device(1).Id);
    EXPECT_TRUE(feed->stop_requested() && tracking->stop_requested());
    EXPECT_EQ(live.log->lines, (std::vector<std::string>{"unsubscribe", "unwatch", "watch", "subscribe"}));
    EXPECT_EQ(live.cloud->SyncedStamp, live.store->SyncStamp()) << "the new device's first sync ran";

    // Automatic off: tracking stops whole.
    DeviceState off = *live.cloud->CurrentDevice;
    off.Automatic = false;
    live.cloud->SaveDevice(off);
    live.Tick();
    EXPECT_FALSE(live.L().TrackCancel || live.L().FeedCancel || live.L().Recovery || live.L().ProfileWatcher);
    EXPECT_EQ(live.cloud->SyncedStamp, -1);
}

TEST(CloudLiveTick, NothingIsDispatchedWhileAnEditorIsOpen) {
    Live live;
    live.editing = true;
    live.Run(seconds(70));
    EXPECT_EQ(live.syncs, 0);
    EXPECT_TRUE(live.cloud->SyncDue);
    live.editing = false;
    live.Tick();
    EXPECT_EQ(live.syncs, 1);
}

TEST(CloudLiveTick, ALostConnectionOfTheAutomaticSyncWaitsForTheMonitorNotTheBackOff) {
    Live live;
    live.cloud->Window().syncCloud = [&](CloudDone done) {
        ++live.syncs;
        done(std::make_exception_ptr(HttpRequestException("", 0, "ConnectionError", nullptr)));
    };
    live.Tick();
    ASSERT_EQ(live.syncs, 1);
    EXPECT_EQ(live.L().Recovery->RetryAt, At(live.clock + seconds(1)));
    EXPECT_EQ(live.cloud->PausedUntil, InboxCloud::Clock::time_point::min());
    live.Tick(milliseconds(750));
    EXPECT_EQ(live.syncs, 1);
    live.Tick(milliseconds(250));
    EXPECT_EQ(live.syncs, 2);
    EXPECT_EQ(live.L().Recovery->RetryAt, At(live.clock + seconds(15)));
    // A network change clears the wait.
    live.notices->address_();
    live.Tick();
    EXPECT_EQ(live.syncs, 3);
}

TEST(CloudLiveTick, WorkOfAnEndedTrackingIsIgnored) {
    Live live;
    live.Tick();
    const FolderWatch::Handlers old = live.watch->handlers;
    live.store->SetPreference(AccountCache::ReplicatedPreferences[0], 5);
    old.changed();
    QCoreApplication::processEvents();
    live.clock += milliseconds(300);
    live.L().Poll();  // the stamp check starts; its answer comes after the stop
    ASSERT_TRUE(live.L().LocalCheckRunning);
    DeviceState off = *live.cloud->CurrentDevice;
    off.Automatic = false;
    live.cloud->SaveDevice(off);
    live.L().Poll();
    old.changed();  // a late event of the watch that is gone
    live.Settle();
    QCoreApplication::processEvents();
    EXPECT_FALSE(live.cloud->SyncDue) << "the stamp differs from the unknown one, but belongs to no tracking";
    EXPECT_FALSE(live.L().LocalCheckArmed);
}

TEST(CloudLiveTick, AnExpiredPairingCodeIsDroppedAndTheCloudPageRedrawn) {
    Live live;
    live.page = InboxCloud::kCloudPage;
    live.cloud->OneTimeCode = "A1B2";
    live.cloud->CodeExpiry = live.cloud->now() + seconds(1);
    live.Tick();
    EXPECT_TRUE(live.cloud->OneTimeCode);
    const int draws = live.draws;
    live.cloud->CodeExpiry = live.cloud->now();
    live.Tick();
    EXPECT_FALSE(live.cloud->OneTimeCode);
    EXPECT_EQ(live.draws, draws + 1);
}

// The real watch on the real profile folder: a preference saved reaches one sync.
TEST(CloudLiveTick, APreferenceSavedOnDiskIsSyncedThroughTheFolderWatch) {
    Live live(/*realWatch=*/true);
    live.Tick();
    ASSERT_TRUE(live.L().ProfileWatcher);
    ASSERT_EQ(live.syncs, 1);

    AccountCache other(live.dir.path());  // another store object, as another process would have
    other.SetPreference(AccountCache::ReplicatedPreferences[0], 3);
    ASSERT_TRUE(WaitUntil([&] { return live.L().LocalCheckArmed; }, 5000));
    live.Tick(milliseconds(300));
    live.Tick();
    EXPECT_EQ(live.syncs, 2);
    // Reading the stamp (and the sync's own read) writes nothing the watch reports.
    live.Run(seconds(2));
    EXPECT_FALSE(live.L().LocalCheckArmed);
    EXPECT_EQ(live.syncs, 2);
}

}  // namespace
}  // namespace tarnwick
