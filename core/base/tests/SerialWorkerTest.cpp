#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/SerialWorker.h"

namespace tarnwick {
namespace {

TEST(SerialWorker, RunsJobsInOrderOnOneThreadAndDrainWaitsForThem) {
    SerialWorker worker;
    std::vector<int> seen;
    std::vector<std::thread::id> threads;
    for (int i = 0; i < 50; ++i)
        worker.Post([&, i] {
            seen.push_back(i);
            threads.push_back(std::this_thread::get_id());
        });
    worker.Drain();
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
    for (const auto& id : threads) EXPECT_EQ(id, threads.front());
    EXPECT_NE(threads.front(), std::this_thread::get_id());
}

TEST(SerialWorker, FirstFailureIsHandedOverOnceAndLaterJobsRunOrAreSkipped) {
    for (const bool skip : {false, true}) {
        SerialWorker worker(SerialWorker::Options{.SkipAfterFailure = skip});
        std::atomic<int> ran = 0;
        worker.Post([] { throw std::runtime_error("first"); });
        worker.Post([] { throw std::logic_error("second"); });
        worker.Post([&] { ++ran; });
        try {
            worker.Drain();
            ADD_FAILURE() << "no failure handed over";
        } catch (const std::runtime_error& failure) {
            EXPECT_EQ(std::string(failure.what()), "first");
        }
        EXPECT_EQ(ran, skip ? 0 : 1) << "skip=" << skip;
        EXPECT_NO_THROW(worker.Check());
        // Once the owner has the failure, the worker takes jobs again.
        worker.Post([&] { ++ran; });
        EXPECT_NO_THROW(worker.Close());
        EXPECT_EQ(ran, skip ? 1 : 2);
    }
}

TEST(SerialWorker, StoppedJobsThatHaveNotStartedAreDropped) {
    std::stop_source whole, one;
    SerialWorker worker(SerialWorker::Options{.Stop = whole.get_token()});
    std::latch started(1), release(1);
    std::vector<std::string> ran;
    worker.Post([&] {
        ran.push_back("running");
        started.count_down();
        release.wait();
    });
    worker.Post([&] { ran.push_back("own token"); }, one.get_token());
    worker.Post([&] { ran.push_back("kept"); });
    started.wait();
    one.request_stop();
    release.count_down();
    worker.Drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"running", "kept"}));

    std::latch again(1), hold(1);
    worker.Post([&] {
        again.count_down();
        hold.wait();
    });
    worker.Post([&] { ran.push_back("after stop"); });
    again.wait();
    whole.request_stop();
    hold.count_down();
    worker.Drain();
    worker.Post([&] { ran.push_back("posted after stop"); });
    worker.Close();
    EXPECT_EQ(ran.size(), 2u);
}

TEST(SerialWorker, DestructorDropsWaitingJobsAndCloseRunsThem) {
    std::atomic<int> ran = 0;
    {
        SerialWorker worker;
        worker.Pause(true);
        for (int i = 0; i < 5; ++i) worker.Post([&] { ++ran; });
    }
    EXPECT_EQ(ran, 0);
    {
        SerialWorker worker;
        for (int i = 0; i < 5; ++i) worker.Post([&] { ++ran; });
        worker.Close();
        worker.Post([&] { ++ran; });
        EXPECT_EQ(ran, 5);
    }
    EXPECT_EQ(ran, 5);
}

TEST(SerialWorker, PostWaitsForRoomWhenTheQueueIsFull) {
    SerialWorker worker(SerialWorker::Options{.MaxWaiting = 1});
    worker.Pause(true);
    worker.Post([] {});
    std::atomic<bool> posted = false;
    std::thread poster([&] {
        worker.Post([] {});
        posted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(posted);
    worker.Pause(false);
    poster.join();
    EXPECT_TRUE(posted);
    worker.Close();
}

TEST(RunAside, ReturnsTheResultOrTheFailure) {
    auto answer = RunAside([] { return std::this_thread::get_id(); });
    EXPECT_NE(answer.Get(), std::this_thread::get_id());
    auto failing = RunAside([]() -> int { throw std::runtime_error("lost"); });
    EXPECT_THROW(failing.Get(), std::runtime_error);
    std::stop_source stopped;
    stopped.request_stop();
    auto dropped = RunAside([] { return 1; }, stopped.get_token());
    EXPECT_THROW(dropped.Get(), std::future_error);
}

}  // namespace
}  // namespace tarnwick
