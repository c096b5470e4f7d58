#include "store/BackgroundCheckpoints.h"

#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <vector>

#include "base/SerialWorker.h"
#include "store/ConnectionPool.h"

namespace tarnwick {
namespace {

bool SameDatabase(const ConnectionDescription& a, const ConnectionDescription& b) {
    return a.DataSource == b.DataSource && a.Key == b.Key;
}

void Fold(const ConnectionDescription& description) {
    try {
        SqliteConnection connection = ConnectionPool::Open(description);
        // A handle that has not read yet does not know the file has a log: one read opens it.
        connection.ScalarInt("PRAGMA schema_version");
        // Busy or partial results are fine: the next request goes on from there.
        sqlite3_wal_checkpoint_v2(connection.handle(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } catch (const std::exception&) {
        // The database was removed or replaced meanwhile: nothing to fold.
    }
}

class Worker {
public:
    // The worker drops what waits when the program ends: the last connection to close folds it in.
    void Request(const ConnectionDescription& description) {
        auto copy = std::make_shared<ConnectionDescription>(description);
        copy->Create = false;  // the file may be gone by now: it must not come back empty
        copy->ReadOnly = false;
        copy->Pooling = true;
        {
            const std::lock_guard guard(lock_);
            for (const auto& queued : waiting_)
                if (SameDatabase(*queued, *copy)) return;
            waiting_.push_back(copy);
        }
        worker_.Post([this, copy] {
            {
                const std::lock_guard guard(lock_);
                std::erase(waiting_, copy);
            }
            Fold(*copy);
        });
    }

    void Drain() { worker_.Drain(); }

private:
    std::mutex lock_;
    std::vector<std::shared_ptr<const ConnectionDescription>> waiting_;
    SerialWorker worker_;  // last: joined before what its jobs use goes
};

Worker& TheWorker() {
    static Worker worker;
    return worker;
}

}  // namespace

void BackgroundCheckpoints::Request(const ConnectionDescription& description) { TheWorker().Request(description); }

void BackgroundCheckpoints::Drain() { TheWorker().Drain(); }

}  // namespace tarnwick
