#pragma once
// The process-wide gate that spaces out transfers to the hosted service: paced requests start at least
// 250 ms apart, in the order the gate admits their callers; the first one after start-up is not
// delayed. Requests to a local server pass at once. The gate is held only while waiting, never while
// the request runs, so it limits how often transfers start, not how many run.
#include <cstdint>
#include <functional>
#include <mutex>

#include "cloud/CloudServer.h"

namespace tarnwick {

// Milliseconds of a monotonic clock and a way to wait; tests put a fake in its place.
struct PacingClock {
    std::function<std::int64_t()> Now;
    std::function<void(std::int64_t milliseconds)> Sleep;
    static PacingClock Steady();
};

class TransferPacing {
public:
    static constexpr std::int64_t kSpacingMs = 250;

    explicit TransferPacing(PacingClock clock) : clock_(std::move(clock)) {}

    // Returns when the caller may send its request. The gate is released on every exit, also when the
    // wait throws, so a failure never blocks the callers queued behind it.
    void Pace(CloudServer server);

    // The gate every client of the process shares.
    static TransferPacing& Shared();

private:
    PacingClock clock_;
    std::mutex gate_;
    std::int64_t nextStart_ = 0;
};

}  // namespace tarnwick
