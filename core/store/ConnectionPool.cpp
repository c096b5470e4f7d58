#include "store/ConnectionPool.h"

#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "base/Crypto.h"
#include "base/Encoding.h"
#include "store/MailTextIndex.h"

namespace tarnwick {
namespace {

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> IdOf(const std::filesystem::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

struct Idle {
    sqlite3* db;
    FileId file;
};

struct Pool {
    std::mutex lock;
    std::uint64_t generation = 0;
    std::size_t total = 0;  // idle handles of every database
    std::map<std::string, std::vector<Idle>> idle;  // by PoolKey
    std::map<std::string, std::filesystem::path> sources;
    std::map<std::filesystem::path, std::size_t> busy;  // handles handed out, by database file
};

Pool& ThePool() {
    static Pool* pool = new Pool();  // never destroyed: handles may come back during exit
    return *pool;
}

// Identifies handles that may stand in for each other: same file, same key, same mode. Only a digest
// of the key is kept here, so the pool holds no extra copy of it.
std::string PoolKey(const ConnectionDescription& d) {
    auto digest = Sha256(std::span(reinterpret_cast<const std::uint8_t*>(d.Key.view().data()), d.Key.view().size()));
    return d.DataSource.string() + '\n' + HexLower(digest) + (d.ReadOnly ? "r" : "w") + (d.Create ? "c" : "");
}

void Discard(sqlite3* db) { sqlite3_close_v2(db); }

void GiveBack(const std::string& key, std::uint64_t generation, FileId file, sqlite3* db) {
    // Statements still prepared on the handle are the text index's own (FTS5 keeps its statements for
    // the table's life once a row of it was written or deleted): they are reset, not a reason to close
    // the handle. A handle closed for them cost every later operation a fresh open (key check, schema
    // read, about 1.5 ms) and the log files of the profile a removal and a new start.
    for (sqlite3_stmt* statement = sqlite3_next_stmt(db, nullptr); statement != nullptr;
         statement = sqlite3_next_stmt(db, statement))
        if (sqlite3_stmt_busy(statement)) sqlite3_reset(statement);
    // A connection handed back mid-transaction (an operation that failed) must not carry it on.
    if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    bool reusable = sqlite3_get_autocommit(db) != 0;
    Pool& pool = ThePool();
    {
        std::lock_guard guard(pool.lock);
        if (auto source = pool.sources.find(key); source != pool.sources.end()) {
            auto busy = pool.busy.find(source->second);
            if (busy != pool.busy.end() && busy->second > 0) --busy->second;
        }
        auto& list = pool.idle[key];
        if (reusable && generation == pool.generation && list.size() < ConnectionPool::kIdlePerDatabase &&
            pool.total < ConnectionPool::kIdleTotal) {
            list.push_back({db, file});
            ++pool.total;
            return;
        }
    }
    Discard(db);
}

std::atomic<std::uint64_t> opened{0};

sqlite3* OpenHandle(const ConnectionDescription& d) {
    ConfigureSqliteLibrary();
    opened.fetch_add(1, std::memory_order_relaxed);
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    flags |= d.ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | (d.Create ? SQLITE_OPEN_CREATE : 0);
    bool existed = std::filesystem::exists(d.DataSource);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(d.DataSource.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        SqliteException error(db != nullptr ? sqlite3_extended_errcode(db) : rc,
                              db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        throw error;
    }
    // The profile database is the user's alone, encrypted or not.
    if (!existed) ::chmod(d.DataSource.c_str(), 0600);
    try {
        ApplyKey(db, d.Key);
        ConfigureConnection(db);
    } catch (...) {
        sqlite3_close_v2(db);
        throw;
    }
    return db;
}

}  // namespace

void ApplyKey(sqlite3* db, const KeyText& key) {
    if (key.empty()) return;
    int rc = sqlite3_key(db, key.view().data(), static_cast<int>(key.view().size()));
    if (rc != SQLITE_OK) ThrowSqlite(db, rc);
}

void ConfigureConnection(sqlite3* db, bool foreignKeys) {
    sqlite3_busy_timeout(db, ConnectionPool::kBusyTimeoutMs);
    const char* script = foreignKeys
        ? "PRAGMA foreign_keys=ON;PRAGMA recursive_triggers=OFF;PRAGMA temp_store=MEMORY;PRAGMA trusted_schema=OFF"
        : "PRAGMA foreign_keys=OFF;PRAGMA recursive_triggers=OFF;PRAGMA temp_store=MEMORY;PRAGMA trusted_schema=OFF";
    int rc = sqlite3_exec(db, script, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) ThrowSqlite(db, rc);
    MailTextIndex::RegisterFunctions(db);
}

SqliteConnection ConnectionPool::Open(const ConnectionDescription& d) {
    if (!d.Pooling) return SqliteConnection(OpenHandle(d), nullptr);

    std::string key = PoolKey(d);
    Pool& pool = ThePool();
    std::optional<FileId> current = IdOf(d.DataSource);
    std::vector<sqlite3*> stale;
    sqlite3* db = nullptr;
    std::uint64_t generation;
    {
        std::lock_guard guard(pool.lock);
        generation = pool.generation;
        pool.sources.emplace(key, d.DataSource);
        auto& list = pool.idle[key];
        if (current && !list.empty() && list.back().file == *current) {
            // The common case: the newest idle handle is on the file as it is now.
            db = list.back().db;
            list.pop_back();
            --pool.total;
        } else {
            // A file replaced underneath (a restore, a migration) or removed makes every idle handle
            // on it stale, whatever options it was opened with. They are all closed before a new
            // handle opens: the last one to close folds the old file's write-ahead log back into the
            // old file and removes it, so that the new file never reads the old one's log.
            for (auto& [other, handles] : pool.idle) {
                auto source = pool.sources.find(other);
                if (source == pool.sources.end() || source->second != d.DataSource) continue;
                for (auto it = handles.begin(); it != handles.end();) {
                    if (current && it->file == *current) {
                        ++it;
                        continue;
                    }
                    stale.push_back(it->db);
                    it = handles.erase(it);
                    --pool.total;
                }
            }
            if (!list.empty()) {
                db = list.back().db;
                list.pop_back();
                --pool.total;
            }
        }
    }
    for (sqlite3* old : stale) Discard(old);
    if (!stale.empty()) {
        // The old file's log cannot be folded into a file that is gone. When no handle is left on
        // the path, what lies beside it belongs to the old file only and would be replayed into the
        // new one: it goes.
        std::lock_guard guard(pool.lock);
        bool live = pool.busy[d.DataSource] > 0 || db != nullptr;
        for (const auto& [other, list] : pool.idle) {
            auto source = pool.sources.find(other);
            if (source != pool.sources.end() && source->second == d.DataSource && !list.empty()) live = true;
        }
        if (!live) {
            std::error_code ec;
            for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(d.DataSource.string() + suffix, ec);
        }
    }
    if (db != nullptr) {
        try {
            ConfigureConnection(db);
        } catch (...) {
            Discard(db);
            throw;
        }
    } else {
        db = OpenHandle(d);
        current = IdOf(d.DataSource);
    }
    FileId file = current.value_or(FileId{});
    {
        std::lock_guard guard(pool.lock);
        ++pool.busy[d.DataSource];
    }
    return SqliteConnection(db, [key, generation, file](sqlite3* handle) { GiveBack(key, generation, file, handle); });
}

void ConnectionPool::ClearAll() {
    std::vector<sqlite3*> closing;
    {
        Pool& pool = ThePool();
        std::lock_guard guard(pool.lock);
        ++pool.generation;
        for (auto& [key, list] : pool.idle)
            for (auto& entry : list) closing.push_back(entry.db);
        pool.idle.clear();
        pool.total = 0;
    }
    for (sqlite3* db : closing) Discard(db);
}

void ConnectionPool::Clear(const std::filesystem::path& dataSource) {
    std::vector<sqlite3*> closing;
    {
        Pool& pool = ThePool();
        std::lock_guard guard(pool.lock);
        for (auto& [key, list] : pool.idle) {
            auto source = pool.sources.find(key);
            if (source == pool.sources.end() || source->second != dataSource) continue;
            for (auto& entry : list) closing.push_back(entry.db);
            pool.total -= list.size();
            list.clear();
        }
    }
    for (sqlite3* db : closing) Discard(db);
}

std::uint64_t ConnectionPool::OpenedCount() { return opened.load(std::memory_order_relaxed); }

std::size_t ConnectionPool::IdleCount() {
    Pool& pool = ThePool();
    std::lock_guard guard(pool.lock);
    return pool.total;
}

}  // namespace tarnwick
