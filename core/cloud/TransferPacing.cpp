#include "cloud/TransferPacing.h"

#include <chrono>
#include <thread>

namespace tarnwick {

PacingClock PacingClock::Steady() {
    return {[] {
                return std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                    .count();
            },
            [](std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
}

void TransferPacing::Pace(CloudServer server) {
    if (server != CloudServer::Hosted) return;
    std::lock_guard lock(gate_);
    const std::int64_t delay = nextStart_ - clock_.Now();
    if (delay > 0) clock_.Sleep(delay);
    nextStart_ = clock_.Now() + kSpacingMs;
}

TransferPacing& TransferPacing::Shared() {
    static TransferPacing shared(PacingClock::Steady());
    return shared;
}

}  // namespace tarnwick
