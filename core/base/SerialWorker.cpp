#include "base/SerialWorker.h"

namespace tarnwick {

SerialWorker::SerialWorker(Options options) : options_(std::move(options)) {
    if (options_.Stop.stop_possible())
        onStop_.emplace(options_.Stop, std::function<void()>([this] {
                            {
                                const std::lock_guard guard(lock_);
                                done_ += waiting_.size();
                                waiting_.clear();
                            }
                            changed_.notify_all();
                        }));
}

SerialWorker::~SerialWorker() {
    // First, and without the lock: its destructor waits for a callback that may be taking the lock.
    onStop_.reset();
    {
        const std::lock_guard guard(lock_);
        closing_ = true;
        paused_ = false;
        done_ += waiting_.size();
        waiting_.clear();
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SerialWorker::Post(std::function<void()> job, std::stop_token stop) {
    std::unique_lock guard(lock_);
    auto refused = [&] {
        return closing_ || options_.Stop.stop_requested() || (options_.SkipAfterFailure && failure_);
    };
    if (options_.MaxWaiting > 0)
        changed_.wait(guard, [&] { return refused() || waiting_.size() < options_.MaxWaiting; });
    if (refused()) return;
    waiting_.push_back(Job{std::move(job), std::move(stop)});
    ++posted_;
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    guard.unlock();
    changed_.notify_all();
}

void SerialWorker::Check() {
    std::unique_lock guard(lock_);
    RethrowKept(guard);
}

void SerialWorker::Drain() {
    std::unique_lock guard(lock_);
    const std::uint64_t target = posted_;
    changed_.wait(guard, [&] { return done_ >= target; });
    RethrowKept(guard);
}

void SerialWorker::Close() {
    Drain();
    {
        const std::lock_guard guard(lock_);
        closing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    Check();
}

void SerialWorker::Pause(bool paused) {
    {
        const std::lock_guard guard(lock_);
        paused_ = paused;
    }
    changed_.notify_all();
}

void SerialWorker::RethrowKept(std::unique_lock<std::mutex>& guard) {
    if (!failure_) return;
    std::exception_ptr failure = std::exchange(failure_, nullptr);
    guard.unlock();
    changed_.notify_all();  // posts waiting for room after a failure may go on
    std::rethrow_exception(failure);
}

void SerialWorker::Run() {
    std::unique_lock guard(lock_);
    for (;;) {
        changed_.wait(guard, [&] { return closing_ || (!waiting_.empty() && !paused_); });
        if (waiting_.empty()) return;  // closing
        Job job = std::move(waiting_.front());
        waiting_.pop_front();
        const bool skip = options_.Stop.stop_requested() || job.stop.stop_requested() ||
                          (options_.SkipAfterFailure && failure_);
        if (!skip) {
            guard.unlock();
            std::exception_ptr failure;
            try {
                job.run();
            } catch (...) {
                failure = std::current_exception();
            }
            job = {};  // what the job holds goes before the owner hears it is done
            guard.lock();
            if (failure && !failure_) failure_ = failure;
        }
        ++done_;
        changed_.notify_all();
    }
}

}  // namespace tarnwick
