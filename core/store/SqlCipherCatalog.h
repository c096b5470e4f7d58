#pragma once
// The SQLCipher operations that the migration of a plaintext profile and the backups share: guarded
// connections, the integrity check, export into a keyed database, and row-by-row comparison.
#include <filesystem>
#include <optional>
#include <string_view>

#include "store/ConnectionDescription.h"
#include "store/Sqlite.h"

namespace tarnwick {

class SqlCipherCatalog {
public:
    // IOException "Journal SQLite présent. Fermez les autres instances." when a "-journal", "-wal" or
    // "-shm" file lies beside the database: another program has it open or left it unfinished.
    static void RequireClean(const std::filesystem::path& path);
    // An unpooled connection that never creates the file. Without a key (a plain source) it takes
    // SQLite's exclusive lock and keeps it until it closes. Foreign keys are off: these connections copy
    // and compare databases as they are. PlatformNotSupportedException "SQLCipher requis." when the
    // engine is not SQLCipher.
    static SqliteConnection Connect(const std::filesystem::path& path, const KeyText* key, bool readOnly);
    static std::optional<std::string> Scalar(SqliteConnection& connection, std::string_view sql);
    // InvalidDataException "Catalogue SQLite invalide." unless integrity_check says "ok".
    static void Integrity(SqliteConnection& connection);
    // A keyed copy of the connection's main database at target (which must not exist yet), with its
    // user_version and application_id.
    static void Export(SqliteConnection& connection, const std::filesystem::path& target, const KeyText& key);
    // Fails unless target holds exactly the schema and rows of source.
    static void Verify(SqliteConnection& source, SqliteConnection& target);
    // InvalidDataException: without message for a different shape (row or column counts), with
    // "Données de migration différentes." for a different value.
    static void CompareRows(SqliteConnection& a, SqliteConnection& b, std::string_view query);
};

}  // namespace tarnwick
