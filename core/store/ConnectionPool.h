#pragma once
// Opening store connections. Each store operation takes its own connection and gives it back when it
// ends; with pooling the SQLite handle (already keyed and configured) is kept for the next operation,
// so an operation does not pay for the key derivation check and the schema read of a fresh open.
#include <cstdint>
#include <filesystem>

#include "store/ConnectionDescription.h"
#include "store/Sqlite.h"

namespace tarnwick {

class ConnectionPool {
public:
    // How long a statement waits for another connection's lock before it fails with SQLITE_BUSY.
    static constexpr int kBusyTimeoutMs = 15000;
    // Idle handles kept per description; more are closed when given back.
    static constexpr std::size_t kIdlePerDatabase = 8;
    // Idle handles kept in all: a process that opens many profiles (tests, restores) keeps few files open.
    static constexpr std::size_t kIdleTotal = 32;

    // An open connection for the description: key applied, then foreign_keys=ON, recursive_triggers=OFF,
    // temp_store=MEMORY (temporary tables never reach the disk unencrypted), trusted_schema=OFF and the
    // busy timeout. A pooled handle is only reused while the file is still the one it was opened on.
    static SqliteConnection Open(const ConnectionDescription& description);
    // Closes every idle handle; handles in use are closed when given back.
    static void ClearAll();
    // Closes the idle handles of one database file (after it was replaced or removed).
    static void Clear(const std::filesystem::path& dataSource);
    static std::size_t IdleCount();
    // Handles this process has opened, pooled or not (a fresh open, not one taken from the pool).
    static std::uint64_t OpenedCount();
};

// Applies the key (when there is one) to a freshly opened handle; the key is checked by the first read.
void ApplyKey(sqlite3* db, const KeyText& key);
// The options every store connection gets (see ConnectionPool::Open).
void ConfigureConnection(sqlite3* db, bool foreignKeys = true);

}  // namespace tarnwick
