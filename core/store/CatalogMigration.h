#pragma once
// Turns a profile database written by an earlier version as a plain SQLite file into a SQLCipher
// database under the profile's key, in place, without ever leaving the profile without a readable,
// verified database: an encrypted copy of the source is made first and kept, the new database is
// built from it in a scratch file and verified row by row, and the source is replaced only when
// nothing touched it meanwhile.
#include <cstdint>
#include <filesystem>
#include <functional>

#include "store/ConnectionDescription.h"
#include "store/Sqlite.h"

namespace tarnwick {

class CatalogMigration {
public:
    static constexpr const char* kCopySuffix = ".migration-v1";
    static constexpr const char* kLockSuffix = ".migration-v1.lock";
    static constexpr const char* kScratchSuffix = ".migrating-v1";

    // Free bytes available on the volume of a directory.
    using FreeSpace = std::function<std::uint64_t(const std::filesystem::path&)>;

    static void Run(const std::filesystem::path& database, const KeyText& key, FreeSpace freeSpace = {});
    // Builds target (which must not exist) from an encrypted copy, verifies it against source (or, with
    // none, the copy) and brings its schema up to date.
    static void Restore(const std::filesystem::path& copy, const KeyText& copyKey, const std::filesystem::path& target,
                        const KeyText& targetKey, SqliteConnection* source = nullptr, FreeSpace freeSpace = {});
    // IOException "Espace insuffisant pour la migration du catalogue." unless n copies of a database of
    // length bytes fit on the volume of directory, with a quarter and 4 MiB of margin each.
    static void RequireSpace(const std::filesystem::path& directory, std::uint64_t length, std::uint64_t copies,
                             const FreeSpace& freeSpace);
    // True when the kept copy exists and still holds exactly the source's data.
    static bool Reusable(SqliteConnection& source, const std::filesystem::path& copy, const KeyText& copyKey);
    // Deletes the scratch database and its journal files.
    static void DiscardScratch(const std::filesystem::path& scratch);
    // A plain read-only descriptor of the source that does not follow symbolic links; IOException
    // "Lecture du catalogue impossible (errno)." when it cannot be opened.
    static int OpenForVerification(const std::filesystem::path& database);
};

}  // namespace tarnwick
