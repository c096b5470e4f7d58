#pragma once
// A counting semaphore for jobs started on the UI thread: waiting never blocks the thread, the
// continuation runs (on the UI thread) once a slot is free. UI thread only.
#include <deque>
#include <functional>
#include <limits>

namespace tarnwick {

class AsyncSemaphore {
public:
    explicit AsyncSemaphore(int initial, int maximum = std::numeric_limits<int>::max())
        : count_(initial), maximum_(maximum) {}

    bool TryAcquire() {
        if (count_ == 0) return false;
        --count_;
        return true;
    }
    // Runs `held` now when a slot is free, else when one is released.
    void Acquire(std::function<void()> held) {
        if (TryAcquire()) held();
        else waiting_.push_back(std::move(held));
    }
    void Release() {
        if (!waiting_.empty()) {
            auto next = std::move(waiting_.front());
            waiting_.pop_front();
            next();  // the slot passes straight to the next waiter
            return;
        }
        if (count_ < maximum_) ++count_;
    }
    int Available() const { return count_; }
    int Waiting() const { return static_cast<int>(waiting_.size()); }

private:
    int count_;
    int maximum_;
    std::deque<std::function<void()>> waiting_;
};

}  // namespace tarnwick
