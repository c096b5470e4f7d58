#include "store/Sqlite.h"

#include <sqlite3.h>

#include <limits>
#include <mutex>

namespace tarnwick {

[[noreturn]] void ThrowSqlite(sqlite3* db, int rc, std::source_location where) {
    int extended = db != nullptr ? sqlite3_extended_errcode(db) : rc;
    if ((extended & 0xff) != (rc & 0xff)) extended = rc;
    std::string detail = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw SqliteException(extended, std::move(detail), where);
}

std::string QuoteIdentifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail);
    if (rc != SQLITE_OK) ThrowSqlite(db, rc);
    if (stmt_ == nullptr) throw ArgumentException();  // only white space or comments
}

SqliteStatement::~SqliteStatement() {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

void SqliteStatement::Check(int rc) const {
    if (rc != SQLITE_OK) ThrowSqlite(db_, rc);
}

int SqliteStatement::Index(std::string_view name) const {
    std::string key(name);
    int index = sqlite3_bind_parameter_index(stmt_, key.c_str());
    if (index == 0) throw ArgumentException();
    return index;
}

SqliteStatement& SqliteStatement::Bind(std::string_view name, std::int64_t value) {
    Check(sqlite3_bind_int64(stmt_, Index(name), value));
    return *this;
}

SqliteStatement& SqliteStatement::Bind(std::string_view name, double value) {
    Check(sqlite3_bind_double(stmt_, Index(name), value));
    return *this;
}

SqliteStatement& SqliteStatement::Bind(std::string_view name, std::string_view text) {
    Check(sqlite3_bind_text64(stmt_, Index(name), text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

SqliteStatement& SqliteStatement::Bind(std::string_view name, const std::optional<std::string>& text) {
    return text ? Bind(name, std::string_view(*text)) : BindNull(name);
}

SqliteStatement& SqliteStatement::BindBlob(std::string_view name, std::span<const std::uint8_t> blob) {
    // A zero-length blob must stay a blob, not NULL: give SQLite a non-null pointer.
    static const std::uint8_t empty = 0;
    Check(sqlite3_bind_blob64(stmt_, Index(name), blob.empty() ? &empty : blob.data(), blob.size(),
                              SQLITE_TRANSIENT));
    return *this;
}

SqliteStatement& SqliteStatement::BindNull(std::string_view name) {
    Check(sqlite3_bind_null(stmt_, Index(name)));
    return *this;
}

bool SqliteStatement::Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    sqlite3_reset(stmt_);
    ThrowSqlite(db_, rc);
}

int SqliteStatement::Run() {
    while (Step()) {
    }
    return sqlite3_changes(db_);
}

void SqliteStatement::Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int SqliteStatement::ColumnCount() const { return sqlite3_column_count(stmt_); }
int SqliteStatement::Type(int column) const { return sqlite3_column_type(stmt_, column); }
std::int64_t SqliteStatement::Int64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::int32_t SqliteStatement::Int32(int column) const {
    std::int64_t value = Int64(column);
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        throw OverflowException();
    return static_cast<std::int32_t>(value);
}

double SqliteStatement::Real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string SqliteStatement::Text(int column) const { return std::string(TextView(column)); }

std::string_view SqliteStatement::TextView(int column) const {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    if (text == nullptr) return {};
    return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::optional<std::string> SqliteStatement::OptionalText(int column) const {
    if (IsNull(column)) return std::nullopt;
    return Text(column);
}

std::span<const std::uint8_t> SqliteStatement::BlobView(int column) const {
    const void* data = sqlite3_column_blob(stmt_, column);
    int size = sqlite3_column_bytes(stmt_, column);
    if (data == nullptr) return {};
    return {static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)};
}

Bytes SqliteStatement::Blob(int column) const {
    auto view = BlobView(column);
    return Bytes(view.begin(), view.end());
}

std::string SqliteStatement::ColumnName(int column) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return name != nullptr ? name : "";
}

SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept
    : db_(other.db_), release_(std::move(other.release_)) {
    other.db_ = nullptr;
}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
    if (this != &other) {
        Close();
        db_ = other.db_;
        release_ = std::move(other.release_);
        other.db_ = nullptr;
    }
    return *this;
}

void ConfigureSqliteLibrary() {
    static std::once_flag once;
    // Refused (SQLITE_MISUSE) once something else started the library first: it then keeps its defaults.
    std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

SqliteConnection SqliteConnection::OpenFile(const std::string& path, int flags) {
    ConfigureSqliteLibrary();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_EXRESCODE, nullptr);
    if (rc != SQLITE_OK) {
        SqliteException error(db != nullptr ? sqlite3_extended_errcode(db) : rc,
                              db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        throw error;
    }
    return SqliteConnection(db, nullptr);
}

void SqliteConnection::Execute(std::string_view sql) {
    std::string text(sql);
    char* error = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
    sqlite3_free(error);
    if (rc != SQLITE_OK) ThrowSqlite(db_, rc);
}

std::optional<std::int64_t> SqliteConnection::ScalarInt(std::string_view sql) {
    SqliteStatement statement = Prepare(sql);
    if (!statement.Step() || statement.IsNull(0)) return std::nullopt;
    return statement.Int64(0);
}

std::optional<std::string> SqliteConnection::ScalarText(std::string_view sql) {
    SqliteStatement statement = Prepare(sql);
    if (!statement.Step() || statement.IsNull(0)) return std::nullopt;
    return statement.Text(0);
}

std::int64_t SqliteConnection::LastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }
bool SqliteConnection::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

void SqliteConnection::Close() noexcept {
    if (db_ == nullptr) return;
    sqlite3* db = db_;
    db_ = nullptr;
    if (release_) {
        auto release = std::move(release_);
        release_ = nullptr;
        release(db);
    } else {
        sqlite3_close_v2(db);
    }
}

SqliteTransaction::SqliteTransaction(SqliteConnection& connection, Mode mode) : connection_(connection) {
    connection_.Execute(mode == Mode::Immediate   ? "BEGIN IMMEDIATE"
                        : mode == Mode::Exclusive ? "BEGIN EXCLUSIVE"
                                                  : "BEGIN");
}

SqliteTransaction::~SqliteTransaction() {
    if (open_ && connection_.IsOpen() && connection_.InTransaction()) {
        char* error = nullptr;
        sqlite3_exec(connection_.handle(), "ROLLBACK", nullptr, nullptr, &error);
        sqlite3_free(error);
    }
}

void SqliteTransaction::Commit() {
    connection_.Execute("COMMIT");
    open_ = false;
}

void SqliteTransaction::Rollback() {
    open_ = false;
    if (connection_.InTransaction()) connection_.Execute("ROLLBACK");
}

WideCache::WideCache(SqliteConnection& connection)
    : connection_(connection), previous_(connection.ScalarInt("PRAGMA cache_size").value_or(-2000)) {
    connection_.Execute("PRAGMA cache_size=" + std::to_string(-kKibibytes));
}

WideCache::~WideCache() {
    try {
        // Shrinking the cache also frees the pages beyond the old size.
        connection_.Execute("PRAGMA cache_size=" + std::to_string(previous_));
    } catch (...) {
        // A connection left with the larger cache only holds more memory while it idles.
    }
}

}  // namespace tarnwick
