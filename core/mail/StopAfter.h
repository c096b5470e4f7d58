#pragma once
// A stop token for one step of a longer operation: it stops when the caller's token stops or when the
// step's time runs out, whichever comes first (a linked cancellation source with a time limit).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tarnwick {

class StopAfter {
public:
    StopAfter(std::stop_token outer, std::chrono::milliseconds limit)
        : link_(outer, std::function<void()>([this] { source_.request_stop(); })),
          timer_([this, limit](std::stop_token ended) {
              std::mutex mutex;
              std::unique_lock lock(mutex);
              std::condition_variable_any wake;
              wake.wait_for(lock, ended, limit, [] { return false; });
              if (!ended.stop_requested()) source_.request_stop();
          }) {}
    StopAfter(const StopAfter&) = delete;
    StopAfter& operator=(const StopAfter&) = delete;
    // The timer thread is stopped and joined first (it is the last member), so nothing outlives this.
    ~StopAfter() = default;

    std::stop_token Token() const { return source_.get_token(); }

private:
    std::stop_source source_;
    std::stop_callback<std::function<void()>> link_;
    std::jthread timer_;
};

}  // namespace tarnwick
