#pragma once
// Background work on profile databases, one job at a time on a worker thread of its own: a request for a
// database that already waits is dropped, since its job will see the newer state too. The job opens the
// database through the pool and never creates it (the file may be gone by the time it runs). The worker
// drops what waits when the program ends.
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/SerialWorker.h"
#include "store/ConnectionPool.h"

namespace tarnwick {

class ProfileWorker {
public:
    using Job = std::function<void(const ConnectionDescription&)>;

    explicit ProfileWorker(Job job) : job_(std::move(job)) {}

    void Request(const ConnectionDescription& description) {
        auto copy = std::make_shared<ConnectionDescription>(description);
        copy->Create = false;  // the file may be gone by now: it must not come back empty
        copy->ReadOnly = false;
        copy->Pooling = true;
        {
            const std::lock_guard guard(lock_);
            for (const auto& queued : waiting_)
                if (queued->DataSource == copy->DataSource && queued->Key == copy->Key) return;
            waiting_.push_back(copy);
        }
        worker_.Post([this, copy] {
            {
                const std::lock_guard guard(lock_);
                std::erase(waiting_, copy);
            }
            job_(*copy);
        });
    }

    void Drain() { worker_.Drain(); }

private:
    Job job_;
    std::mutex lock_;
    std::vector<std::shared_ptr<const ConnectionDescription>> waiting_;
    SerialWorker worker_;  // last: joined before what its jobs use goes
};

}  // namespace tarnwick
