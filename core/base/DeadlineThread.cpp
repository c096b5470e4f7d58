#include "base/DeadlineThread.h"

namespace tarnwick {

DeadlineThread::~DeadlineThread() {
    {
        const std::lock_guard guard(lock_);
        closing_ = true;
        due_.clear();
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

DeadlineThread& DeadlineThread::Shared() {
    static DeadlineThread deadlines;
    return deadlines;
}

DeadlineThread::Registration DeadlineThread::At(Clock::time_point when, std::stop_source source) {
    const std::lock_guard guard(lock_);
    const Key key{when, next_++};
    due_.emplace(key, std::move(source));
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    changed_.notify_all();
    return Registration(this, key);
}

void DeadlineThread::Cancel(const Key& key) {
    std::unique_lock guard(lock_);
    if (due_.erase(key) > 0) return;
    // Already taken by the thread: wait until its stop request is over, unless this is that thread.
    if (std::this_thread::get_id() == thread_.get_id()) return;
    changed_.wait(guard, [&] { return firing_ != key.second; });
}

void DeadlineThread::Run() {
    std::unique_lock guard(lock_);
    while (!closing_) {
        if (due_.empty()) {
            changed_.wait(guard);
            continue;
        }
        const auto first = due_.begin();
        // A copy: the wait reads its time again on waking, when a cancel may have erased the entry.
        const Clock::time_point when = first->first.first;
        if (when > Clock::now()) {
            changed_.wait_until(guard, when);
            continue;
        }
        firing_ = first->first.second;
        std::stop_source source = std::move(first->second);
        due_.erase(first);
        guard.unlock();
        source.request_stop();
        guard.lock();
        firing_ = 0;
        changed_.notify_all();
    }
}

}  // namespace tarnwick
