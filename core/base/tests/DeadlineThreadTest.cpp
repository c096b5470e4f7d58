#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/DeadlineThread.h"
#include "base/StopAfter.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// Waits for a token to stop, at most `limit`; true when it did.
bool StopsWithin(const std::stop_token& token, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!token.stop_requested() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    return token.stop_requested();
}

TEST(DeadlineThread, StopsSourcesInTimeOrderOnOneThreadAndNeverAfterCancel) {
    DeadlineThread deadlines;
    std::mutex lock;
    std::vector<int> order;
    std::set<std::thread::id> threads;
    std::vector<std::stop_source> sources(4);
    std::vector<std::unique_ptr<std::stop_callback<std::function<void()>>>> seen;
    for (int i = 0; i < 4; ++i)
        seen.push_back(std::make_unique<std::stop_callback<std::function<void()>>>(
            sources[i].get_token(), std::function<void()>([&, i] {
                const std::lock_guard guard(lock);
                order.push_back(i);
                threads.insert(std::this_thread::get_id());
            })));
    const auto now = DeadlineThread::Clock::now();
    auto late = deadlines.At(now + 60ms, sources[0]);
    auto early = deadlines.At(now + 20ms, sources[1]);
    auto cancelled = deadlines.At(now + 30ms, sources[2]);
    auto moved = deadlines.At(now + 40ms, sources[3]);
    cancelled.Cancel();
    DeadlineThread::Registration kept = std::move(moved);
    ASSERT_TRUE(StopsWithin(sources[0].get_token(), 5s));
    std::this_thread::sleep_for(20ms);
    const std::lock_guard guard(lock);
    EXPECT_EQ(order, (std::vector<int>{1, 3, 0}));
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
    EXPECT_FALSE(sources[2].stop_requested());
}

TEST(DeadlineThread, DestroyedRegistrationLeavesItsSourceAlone) {
    DeadlineThread deadlines;
    std::stop_source source;
    { auto soon = deadlines.After(10ms, source); }
    // The deadline the thread is waiting for, cancelled while it waits: it wakes to the next one.
    {
        auto awaited = deadlines.After(1h, source);
        std::this_thread::sleep_for(20ms);
    }
    std::stop_source witness;
    auto later = deadlines.After(30ms, witness);
    ASSERT_TRUE(StopsWithin(witness.get_token(), 5s));
    EXPECT_FALSE(source.stop_requested());
}

TEST(StopAfter, StopsWhenTheTimeRunsOutOrTheCallerStops) {
    DeadlineThread deadlines;
    {
        StopAfter step({}, 20ms, deadlines);
        EXPECT_FALSE(step.Token().stop_requested());
        EXPECT_TRUE(StopsWithin(step.Token(), 5s));
    }
    {
        std::stop_source outer;
        StopAfter step(outer.get_token(), 1h, deadlines);
        EXPECT_FALSE(step.Token().stop_requested());
        outer.request_stop();
        EXPECT_TRUE(step.Token().stop_requested());
    }
    {
        std::stop_source outer;
        outer.request_stop();
        StopAfter step(outer.get_token(), 1h, deadlines);
        EXPECT_TRUE(step.Token().stop_requested());
    }
    // Many short-lived steps, as a long operation makes them: none of them stops early.
    for (int i = 0; i < 1000; ++i) {
        StopAfter step({}, 1h);
        ASSERT_FALSE(step.Token().stop_requested());
    }
}

}  // namespace
}  // namespace tarnwick
