#pragma once
// A thin RAII layer over the SQLCipher build of SQLite: connections, prepared statements with named
// parameters ("$name"), transactions, and SQLite failures as exceptions that keep the engine's code.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/Bytes.h"
#include "base/Errors.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tarnwick {

// A failure reported by the SQLite engine; Code() is the primary result code (SQLITE_CORRUPT 11,
// SQLITE_NOTADB 26, SQLITE_CONSTRAINT 19, ...), ExtendedCode() the extended one.
class SqliteException : public Exception {
public:
    SqliteException(int extendedCode, std::string detail,
                    std::source_location where = std::source_location::current())
        : Exception({}, where), extended_(extendedCode), detail_(std::move(detail)) {}
    std::string_view name() const noexcept override { return "SqliteException"; }
    int Code() const noexcept { return extended_ & 0xff; }
    int ExtendedCode() const noexcept { return extended_; }
    // The engine's own text, for the diagnostic log only (never shown: it may quote SQL).
    const std::string& Detail() const noexcept { return detail_; }
    const char* what() const noexcept override { return detail_.c_str(); }

private:
    int extended_;
    std::string detail_;
};

class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, std::string_view sql);
    SqliteStatement(SqliteStatement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement();

    // Parameters by name ("$key") or by 1-based index. A name the statement lacks is a programming error.
    SqliteStatement& Bind(std::string_view name, std::int64_t value);
    SqliteStatement& Bind(std::string_view name, int value) { return Bind(name, static_cast<std::int64_t>(value)); }
    // An enumeration (a folder slot, a list tab) goes in as the number it stands for.
    template <class E>
        requires std::is_enum_v<E>
    SqliteStatement& Bind(std::string_view name, E value) {
        return Bind(name, static_cast<std::int64_t>(static_cast<std::underlying_type_t<E>>(value)));
    }
    SqliteStatement& Bind(std::string_view name, bool value) { return Bind(name, value ? 1 : 0); }
    SqliteStatement& Bind(std::string_view name, double value);
    SqliteStatement& Bind(std::string_view name, std::string_view text);
    SqliteStatement& Bind(std::string_view name, const char* text) { return Bind(name, std::string_view(text)); }
    SqliteStatement& Bind(std::string_view name, const std::string& text) { return Bind(name, std::string_view(text)); }
    SqliteStatement& Bind(std::string_view name, const std::optional<std::string>& text);
    SqliteStatement& BindBlob(std::string_view name, std::span<const std::uint8_t> blob);
    SqliteStatement& BindNull(std::string_view name);

    // One step: true when a row is ready, false when the statement is done.
    bool Step();
    // Steps to the end; returns the number of rows the statement changed.
    int Run();
    void Reset();

    int ColumnCount() const;
    // SQLITE_INTEGER 1, SQLITE_FLOAT 2, SQLITE_TEXT 3, SQLITE_BLOB 4, SQLITE_NULL 5.
    int Type(int column) const;
    bool IsNull(int column) const { return Type(column) == 5; }
    std::int64_t Int64(int column) const;
    // Throws OverflowException when the stored integer does not fit.
    std::int32_t Int32(int column) const;
    double Real(int column) const;
    std::string Text(int column) const;
    // The text in the statement's own buffer: valid until the next Step or Reset.
    std::string_view TextView(int column) const;
    std::optional<std::string> OptionalText(int column) const;
    Bytes Blob(int column) const;
    std::span<const std::uint8_t> BlobView(int column) const;
    std::string ColumnName(int column) const;

    sqlite3_stmt* handle() const noexcept { return stmt_; }

private:
    int Index(std::string_view name) const;
    void Check(int rc) const;
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Sets the library's process-wide options before its first use; every store open calls it first. The
// allocator keeps no statistics (nothing reads them), so an allocation or a free takes no global lock.
void ConfigureSqliteLibrary();

class SqliteConnection {
public:
    using Release = std::function<void(sqlite3*)>;
    SqliteConnection() = default;
    // Takes ownership; release (when set) receives the handle instead of sqlite3_close.
    SqliteConnection(sqlite3* db, Release release) : db_(db), release_(std::move(release)) {}
    SqliteConnection(SqliteConnection&& other) noexcept;
    SqliteConnection& operator=(SqliteConnection&& other) noexcept;
    SqliteConnection(const SqliteConnection&) = delete;
    ~SqliteConnection() { Close(); }

    // Opens a file directly (no key, no pool): for plain databases and tools.
    static SqliteConnection OpenFile(const std::string& path, int flags);

    // Runs a batch of statements separated by ";" (no parameters).
    void Execute(std::string_view sql);
    SqliteStatement Prepare(std::string_view sql) { return SqliteStatement(db_, sql); }
    // First column of the first row, or nullopt when there is no row or it is NULL.
    std::optional<std::int64_t> ScalarInt(std::string_view sql);
    std::optional<std::string> ScalarText(std::string_view sql);
    std::int64_t LastInsertRowId() const;
    bool InTransaction() const;
    void Close() noexcept;
    bool IsOpen() const noexcept { return db_ != nullptr; }
    sqlite3* handle() const noexcept { return db_; }

private:
    sqlite3* db_ = nullptr;
    Release release_;
};

// BEGIN on construction, ROLLBACK on destruction unless Commit() ran.
class SqliteTransaction {
public:
    enum class Mode { Deferred, Immediate, Exclusive };
    explicit SqliteTransaction(SqliteConnection& connection, Mode mode = Mode::Deferred);
    SqliteTransaction(const SqliteTransaction&) = delete;
    ~SqliteTransaction();
    void Commit();
    void Rollback();
    SqliteConnection& connection() const noexcept { return connection_; }

private:
    SqliteConnection& connection_;
    bool open_ = true;
};

// Throws SqliteException for a failed result code of db.
[[noreturn]] void ThrowSqlite(sqlite3* db, int rc, std::source_location where = std::source_location::current());

// A larger page cache for the statements of one walk, the pooled connection's usual size back after.
// SQLite bounds both its sorter and its page cache by the connection's cache size; at the default of
// 2 MB a walk that looks rows up in list order (random places in the table) or sorts a large folder
// reads and decrypts the same pages again and again.
class WideCache {
public:
    static constexpr std::int64_t kKibibytes = 65536;

    explicit WideCache(SqliteConnection& connection);
    WideCache(const WideCache&) = delete;
    WideCache& operator=(const WideCache&) = delete;
    ~WideCache();

private:
    SqliteConnection& connection_;
    std::int64_t previous_;
};

// SQL identifier in double quotes, inner double quotes doubled.
std::string QuoteIdentifier(std::string_view name);

}  // namespace tarnwick
