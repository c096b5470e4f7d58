#include "store/SqlCipherCatalog.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "base/Errors.h"
#include "store/ConnectionPool.h"

namespace tarnwick {
namespace {

std::filesystem::path Sibling(const std::filesystem::path& path, std::string_view suffix) {
    return std::filesystem::path(path.string() + std::string(suffix));
}

}  // namespace

void SqlCipherCatalog::RequireClean(const std::filesystem::path& path) {
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(Sibling(path, suffix), ec)))
            throw IOException("Journal SQLite présent. Fermez les autres instances.");
    }
}

SqliteConnection SqlCipherCatalog::Connect(const std::filesystem::path& path, const KeyText* key, bool readOnly) {
    RequireClean(path);
    int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    SqliteConnection connection = SqliteConnection::OpenFile(path.string(), flags);
    if (key != nullptr) ApplyKey(connection.handle(), *key);
    if (!connection.ScalarText("PRAGMA cipher_version")) throw PlatformNotSupportedException("SQLCipher requis.");
    ConfigureConnection(connection.handle(), false);
    if (key == nullptr) {
        connection.Execute("PRAGMA locking_mode=EXCLUSIVE");
        connection.Execute("BEGIN EXCLUSIVE");
        connection.Execute("COMMIT");
    }
    return connection;
}

std::optional<std::string> SqlCipherCatalog::Scalar(SqliteConnection& connection, std::string_view sql) {
    return connection.ScalarText(sql);
}

void SqlCipherCatalog::Integrity(SqliteConnection& connection) {
    SqliteStatement check = connection.Prepare("PRAGMA integrity_check");
    bool ok = check.Step() && check.Type(0) == SQLITE_TEXT && check.Text(0) == "ok" && !check.Step();
    if (!ok) throw InvalidDataException("Catalogue SQLite invalide.");
}

void SqlCipherCatalog::Export(SqliteConnection& connection, const std::filesystem::path& target, const KeyText& key) {
    if (key.empty()) throw ArgumentException();
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw IOException();
    ::close(fd);
    {
        SqliteStatement attach = connection.Prepare("ATTACH DATABASE $file AS encrypted KEY $key");
        attach.Bind("$file", target.string()).Bind("$key", key.view());
        attach.Run();
    }
    try {
        connection.ScalarText("SELECT sqlcipher_export('encrypted')");
        for (const char* name : {"user_version", "application_id"}) {
            std::int64_t value = connection.ScalarInt(std::string("PRAGMA main.") + name).value_or(0);
            connection.Execute(std::string("PRAGMA encrypted.") + name + "=" + std::to_string(value));
        }
    } catch (...) {
        try {
            connection.Execute("DETACH DATABASE encrypted");
        } catch (...) {
        }
        throw;
    }
    connection.Execute("DETACH DATABASE encrypted");
}

void SqlCipherCatalog::CompareRows(SqliteConnection& a, SqliteConnection& b, std::string_view query) {
    SqliteStatement left = a.Prepare(query);
    SqliteStatement right = b.Prepare(query);
    while (true) {
        bool l = left.Step(), r = right.Step();
        if (!l && !r) return;
        if (l != r || left.ColumnCount() != right.ColumnCount()) throw InvalidDataException();
        for (int i = 0; i < left.ColumnCount(); ++i) {
            int type = left.Type(i);
            bool same = type == right.Type(i);
            if (same) {
                switch (type) {
                    case SQLITE_INTEGER: same = left.Int64(i) == right.Int64(i); break;
                    case SQLITE_FLOAT: same = left.Real(i) == right.Real(i); break;
                    case SQLITE_NULL: break;
                    default: {
                        // Text and blobs byte for byte (column_blob gives the raw bytes of text too).
                        auto x = left.BlobView(i);
                        auto y = right.BlobView(i);
                        same = x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size()) == 0);
                    }
                }
            }
            if (!same) throw InvalidDataException("Données de migration différentes.");
        }
    }
}

void SqlCipherCatalog::Verify(SqliteConnection& source, SqliteConnection& target) {
    Integrity(target);
    for (const char* pragma : {"PRAGMA user_version", "PRAGMA application_id"})
        if (source.ScalarInt(pragma) != target.ScalarInt(pragma)) throw InvalidDataException();
    CompareRows(source, target, "SELECT type,name,tbl_name,sql FROM sqlite_schema ORDER BY type,name");
    std::vector<std::string> tables;
    {
        SqliteStatement names = source.Prepare("SELECT name FROM sqlite_schema WHERE type='table'");
        while (names.Step()) tables.push_back(names.Text(0));
    }
    for (const auto& table : tables)
        CompareRows(source, target, "SELECT * FROM " + QuoteIdentifier(table) + " NOT INDEXED");
}

}  // namespace tarnwick
