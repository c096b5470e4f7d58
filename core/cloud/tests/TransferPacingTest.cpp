#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cloud/TransferPacing.h"

namespace tarnwick {
namespace {

// A clock that only moves when someone sleeps on it; it starts where a monotonic clock might be.
struct FakeClock {
    std::atomic<std::int64_t> now{1'000'000};
    std::atomic<int> failNextSleeps{0};
    PacingClock Clock() {
        return {[this] { return now.load(); },
                [this](std::int64_t ms) {
                    if (failNextSleeps > 0) {
                        --failNextSleeps;
                        throw std::runtime_error("interrupted");
                    }
                    now += ms;
                }};
    }
};

TEST(TransferPacing, HostedTransfersStartAQuarterSecondApart) {
    FakeClock clock;
    TransferPacing pacing(clock.Clock());
    const std::int64_t start = clock.now;
    // One caller: each release is a quarter second after the previous one.
    std::vector<std::int64_t> released;
    for (int i = 0; i < 3; ++i) {
        pacing.Pace(CloudServer::Hosted);
        released.push_back(clock.now - start);
    }
    EXPECT_EQ(released, (std::vector<std::int64_t>{0, 250, 500}));

    // Racing callers are spaced the same way: three more releases take exactly three more quarters.
    // (When each thread saw its release cannot be read reliably: another may sleep meanwhile.)
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i) callers.emplace_back([&] { pacing.Pace(CloudServer::Hosted); });
    for (auto& t : callers) t.join();
    EXPECT_EQ(clock.now - start, 1250);

    // After a pause longer than the spacing, the next one goes at once.
    clock.now += 1000;
    const std::int64_t before = clock.now;
    pacing.Pace(CloudServer::Hosted);
    EXPECT_EQ(clock.now, before);
}

TEST(TransferPacing, LocalTransfersAreNeverHeld) {
    FakeClock clock;
    TransferPacing pacing(clock.Clock());
    pacing.Pace(CloudServer::Hosted);
    const std::int64_t before = clock.now;
    for (int i = 0; i < 3; ++i) pacing.Pace(CloudServer::Local);
    EXPECT_EQ(clock.now, before);
}

TEST(TransferPacing, AFailedWaitReleasesTheGate) {
    FakeClock clock;
    TransferPacing pacing(clock.Clock());
    pacing.Pace(CloudServer::Hosted);
    clock.failNextSleeps = 1;
    EXPECT_THROW(pacing.Pace(CloudServer::Hosted), std::runtime_error);
    // Still spaced from the last release, and not blocked.
    const std::int64_t before = clock.now;
    pacing.Pace(CloudServer::Hosted);
    EXPECT_EQ(clock.now - before, 250);
}

}  // namespace
}  // namespace tarnwick
