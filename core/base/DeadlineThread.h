#pragma once
// One thread for every time limit of the engine: a queue of deadlines ordered by time, each of which
// requests stop on its source when its time comes. A step with a time limit registers here instead of
// starting a thread of its own, so a run of a thousand timed steps costs one thread, started with the
// first deadline and joined at exit.
//
// Contract: a deadline is cancelled when its registration is destroyed. Once the destructor has
// returned the source is not stopped by it, unless the destructor runs on the deadline thread itself
// (from a stop callback of that very deadline), where it cannot wait for itself. Stop callbacks of the
// source run on the deadline thread: they must be short and never wait for the step they stop.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace tarnwick {

class DeadlineThread {
public:
    using Clock = std::chrono::steady_clock;

    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), key_(other.key_) {}
        Registration& operator=(Registration&& other) noexcept {
            if (this != &other) {
                Cancel();
                owner_ = std::exchange(other.owner_, nullptr);
                key_ = other.key_;
            }
            return *this;
        }
        ~Registration() { Cancel(); }

        // Forgets the deadline; see the class's contract.
        void Cancel() {
            if (owner_ != nullptr) std::exchange(owner_, nullptr)->Cancel(key_);
        }

    private:
        friend class DeadlineThread;
        Registration(DeadlineThread* owner, std::pair<Clock::time_point, std::uint64_t> key)
            : owner_(owner), key_(key) {}

        DeadlineThread* owner_ = nullptr;
        std::pair<Clock::time_point, std::uint64_t> key_;
    };

    DeadlineThread() = default;
    DeadlineThread(const DeadlineThread&) = delete;
    DeadlineThread& operator=(const DeadlineThread&) = delete;
    // Drops the deadlines not yet due and joins; registrations must not outlive it.
    ~DeadlineThread();

    // The program's one deadline thread.
    static DeadlineThread& Shared();

    [[nodiscard]] Registration At(Clock::time_point when, std::stop_source source);
    [[nodiscard]] Registration After(Clock::duration limit, std::stop_source source) {
        return At(Clock::now() + limit, std::move(source));
    }

private:
    using Key = std::pair<Clock::time_point, std::uint64_t>;
    void Cancel(const Key& key);
    void Run();

    std::mutex lock_;
    std::condition_variable changed_;
    std::map<Key, std::stop_source> due_;
    std::uint64_t next_ = 1, firing_ = 0;
    bool closing_ = false;
    std::thread thread_;
};

}  // namespace tarnwick
