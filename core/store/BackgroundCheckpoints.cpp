#include "store/BackgroundCheckpoints.h"

#include <sqlite3.h>

#include "store/ConnectionPool.h"
#include "store/ProfileWorker.h"

namespace tarnwick {
namespace {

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

// What waits when the program ends is dropped: the last connection to close folds it in.
ProfileWorker& TheWorker() {
    static ProfileWorker worker(Fold);
    return worker;
}

}  // namespace

void BackgroundCheckpoints::Request(const ConnectionDescription& description) { TheWorker().Request(description); }

void BackgroundCheckpoints::Drain() { TheWorker().Drain(); }

}  // namespace tarnwick
