#pragma once
// The recovery monitor of one live tracking: it notices that the network came back or that the machine
// slept, so that the change feed restarts and a sync is requested, and it holds the retry wait of an
// automatic cloud operation that failed on the network.
//
// Every time is read on the boot clock (CLOCK_BOOTTIME), which keeps counting while the machine is
// suspended: a poll tick that comes 3 s or more after the previous one means the machine slept. The
// monotonic clock stops during suspend, so its gap would look like an ordinary tick.
//
// The system's notifications (availability from QNetworkInformation where a backend loads, address
// changes from an rtnetlink socket) come through NetworkNotices; they only set NetworkSignal, with an
// atomic exchange, so they may arrive on any thread. Everything else is read and written on the UI
// thread. Without notifications (no backend, no netlink socket) the monitor works from the tick gap
// and the feed alone.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>

namespace tarnwick {

// A clock that advances during suspend.
struct BootClock {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

// The system's network notifications. Subscribe throws NotSupportedException (or any other failure)
// when the system cannot provide them; Unsubscribe stops every callback before it returns and may be
// called more than once.
class NetworkNotices {
public:
    virtual ~NetworkNotices() = default;
    virtual void Subscribe(std::function<void(bool available)> availability, std::function<void()> address) = 0;
    virtual void Unsubscribe() = 0;

    // QNetworkInformation (availability) and rtnetlink (addresses), on the thread that subscribes.
    static std::unique_ptr<NetworkNotices> System();
};

class CloudRecovery {
public:
    using Time = BootClock::time_point;

    // `notices` none: no system notifications.
    CloudRecovery(Time now, std::unique_ptr<NetworkNotices> notices);
    CloudRecovery(const CloudRecovery&) = delete;
    CloudRecovery& operator=(const CloudRecovery&) = delete;
    ~CloudRecovery() { Dispose(); }

    // Subscribes to the notifications; when they cannot be had, undoes the subscription and goes on.
    void Start();
    void Dispose();
    void AvailabilityChanged(bool available);
    void AddressChanged();
    // Whether a recovery is due now (the feed restarts, a sync is requested). `busy`: a cloud operation
    // runs; the signal then waits for a later poll.
    bool Poll(Time now, bool busy);
    // An automatic cloud operation failed on the network: it waits 1, 15, 30, 60 ... 300 s.
    void Interrupted(Time now);

    static constexpr std::chrono::seconds kSleepGap{3};
    static constexpr std::chrono::seconds kMergeWindow{2};

    std::atomic<std::int32_t> NetworkSignal{0};
    std::int32_t RetryDelay = 1;
    Time LastPoll, LastRecovery{}, RetryAt{};
    Time FeedBlockedUntil{};

private:
    std::unique_ptr<NetworkNotices> notices_;
};

}  // namespace tarnwick
