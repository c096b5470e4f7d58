#pragma once
// A stop token for one step of a longer operation: it stops when the caller's token stops or when the
// step's time runs out, whichever comes first (a linked cancellation source with a time limit). The time
// limit is a deadline of the shared deadline thread, not a thread of its own.
#include <chrono>
#include <functional>
#include <stop_token>

#include "base/DeadlineThread.h"

namespace tarnwick {

class StopAfter {
public:
    StopAfter(std::stop_token outer, std::chrono::milliseconds limit,
              DeadlineThread& deadlines = DeadlineThread::Shared())
        : link_(std::move(outer), std::function<void()>([this] { source_.request_stop(); })),
          deadline_(deadlines.After(limit, source_)) {}
    StopAfter(const StopAfter&) = delete;
    StopAfter& operator=(const StopAfter&) = delete;
    // The deadline is cancelled first (it is the last member), then the link to the caller's token.
    ~StopAfter() = default;

    std::stop_token Token() const { return source_.get_token(); }

private:
    std::stop_source source_;
    std::stop_callback<std::function<void()>> link_;
    DeadlineThread::Registration deadline_;
};

}  // namespace tarnwick
