#pragma once
// One thread that runs posted jobs one after another, in the order they were posted: the one worker of
// the engine (checkpoints, the diagnostic log's writer, the merge of a folder run), so that the lock, the
// condition, the closing flag and the join are written once.
//
// Contract:
// - The thread starts with the first job, so a worker that is never used costs nothing.
// - A job that throws does not end the worker. The first failure is kept and handed to the owner, once,
//   by the next `Check`, `Drain` or `Close`; with `SkipAfterFailure` the jobs that would start while a
//   failure is kept are skipped (a chain of steps where the next one makes no sense after a failure).
// - A job whose stop token (the worker's own, given at construction, or the one given with the job) is
//   stopped before it starts is dropped without a failure; a job that has started runs to its end and
//   checks tokens itself if it must stop early.
// - `Drain` waits until every job posted before it has run, been skipped or dropped.
// - The destructor drops the jobs not yet started, waits for the running one and joins; it never throws.
//   An owner that wants everything written calls `Close` first.
// - A job must not call Drain or Close on its own worker, nor Post to it when the queue may be full:
//   it would wait for itself.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

namespace tarnwick {

class SerialWorker {
public:
    struct Options {
        // Stops the whole worker: jobs not yet started are dropped, later posts are dropped.
        std::stop_token Stop{};
        bool SkipAfterFailure = false;
        // Post waits while this many jobs wait (0: no limit); it does not wait for a job that is running.
        std::size_t MaxWaiting = 0;
    };

    SerialWorker() : SerialWorker(Options{}) {}
    explicit SerialWorker(Options options);
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;
    ~SerialWorker();

    // Queues a job; returns once it is queued (see MaxWaiting). After Close, or once the worker's token
    // is stopped, the job is dropped.
    void Post(std::function<void()> job, std::stop_token stop = {});
    // Rethrows the kept failure, if any, and forgets it.
    void Check();
    // Waits until every job posted so far is done, then as Check.
    void Drain();
    // Drains, ends the thread, then as Check. Later posts are dropped.
    void Close();
    // While paused no job starts (the running one ends); Drain waits for the pause to end.
    void Pause(bool paused);

private:
    struct Job {
        std::function<void()> run;
        std::stop_token stop;
    };
    void Run();
    void RethrowKept(std::unique_lock<std::mutex>& guard);

    Options options_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Job> waiting_;
    std::uint64_t posted_ = 0, done_ = 0;  // jobs queued and jobs run, skipped or dropped
    bool paused_ = false, closing_ = false;
    std::exception_ptr failure_;
    std::optional<std::stop_callback<std::function<void()>>> onStop_;
    std::thread thread_;
};

// The result of one job run on a thread of its own, collected later (`std::async` with the worker's
// contract: the destructor waits for a job that has started, and drops one that has not).
template <class T>
class Aside {
public:
    Aside(std::future<T> result, std::unique_ptr<SerialWorker> worker)
        : result_(std::move(result)), worker_(std::move(worker)) {}

    // Waits for the job and returns its result, or rethrows its failure. Call it once.
    T Get() { return result_.get(); }

private:
    std::future<T> result_;
    // Last, so that its thread is joined before the future goes.
    std::unique_ptr<SerialWorker> worker_;
};

// Starts `work` at once on a thread of its own. A job stopped before it starts makes Get throw
// std::future_error (broken promise).
template <class F>
Aside<std::invoke_result_t<F&>> RunAside(F work, std::stop_token stop = {}) {
    using T = std::invoke_result_t<F&>;
    auto promise = std::make_shared<std::promise<T>>();
    auto shared = std::make_shared<F>(std::move(work));  // std::function wants a copyable job
    auto worker = std::make_unique<SerialWorker>();
    std::future<T> result = promise->get_future();
    worker->Post(
        [promise, shared] {
            try {
                if constexpr (std::is_void_v<T>) {
                    (*shared)();
                    promise->set_value();
                } else {
                    promise->set_value((*shared)());
                }
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        },
        std::move(stop));
    return Aside<T>(std::move(result), std::move(worker));
}

}  // namespace tarnwick
