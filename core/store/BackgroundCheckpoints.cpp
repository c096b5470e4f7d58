#include "store/BackgroundCheckpoints.h"

#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "store/ConnectionPool.h"

namespace tarnwick {
namespace {

class Worker {
public:
    ~Worker() {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
            waiting_.clear();  // what is left is folded in by the last connection to close
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    void Request(const ConnectionDescription& description) {
        {
            std::lock_guard guard(lock_);
            if (stopping_) return;
            for (const ConnectionDescription& queued : waiting_)
                if (queued.DataSource == description.DataSource && queued.Key == description.Key) return;
            ConnectionDescription copy = description;
            copy.Create = false;  // the file may be gone by now: it must not come back empty
            copy.ReadOnly = false;
            copy.Pooling = true;
            waiting_.push_back(std::move(copy));
            if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        }
        wake_.notify_all();
    }

    void Drain() {
        std::unique_lock guard(lock_);
        idle_.wait(guard, [&] { return waiting_.empty() && !running_; });
    }

private:
    void Run() {
        std::unique_lock guard(lock_);
        for (;;) {
            wake_.wait(guard, [&] { return stopping_ || !waiting_.empty(); });
            if (stopping_) break;
            ConnectionDescription next = std::move(waiting_.front());
            waiting_.pop_front();
            running_ = true;
            guard.unlock();
            try {
                SqliteConnection connection = ConnectionPool::Open(next);
                // A handle that has not read yet does not know the file has a log: one read opens it.
                connection.ScalarInt("PRAGMA schema_version");
                // Busy or partial results are fine: the next request goes on from there.
                sqlite3_wal_checkpoint_v2(connection.handle(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            } catch (const std::exception&) {
                // The database was removed or replaced meanwhile: nothing to fold.
            }
            guard.lock();
            running_ = false;
            if (waiting_.empty()) idle_.notify_all();
        }
        running_ = false;
        idle_.notify_all();
    }

    std::mutex lock_;
    std::condition_variable wake_, idle_;
    std::deque<ConnectionDescription> waiting_;
    bool running_ = false, stopping_ = false;
    std::thread thread_;
};

Worker& TheWorker() {
    static Worker worker;
    return worker;
}

}  // namespace

void BackgroundCheckpoints::Request(const ConnectionDescription& description) { TheWorker().Request(description); }

void BackgroundCheckpoints::Drain() { TheWorker().Drain(); }

}  // namespace tarnwick
