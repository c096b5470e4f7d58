// The restore of a backup into a separate profile and the recovery of the migration copy (declared with
// the profile selection in store/PortableBackup.h). A restored profile is only ever made under a fresh
// id and becomes usable by its marker, written last, so nothing here writes into a profile in use.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "backup/ScratchFile.h"
#include "backup/StreamCopy.h"
#include "base/Errors.h"
#include "base/Files.h"
#include "base/Random.h"
#include "store/AccountCache.h"
#include "store/CatalogMigration.h"
#include "store/ConnectionPool.h"
#include "store/LocalVault.h"
#include "store/PortableBackup.h"
#include "store/SqlCipherCatalog.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

fs::path Sibling(const fs::path& path, std::string_view suffix) { return fs::path(path.string() + std::string(suffix)); }

// Closes the pooled handles that opening a restored profile left, so that its database stands alone
// (no log beside it) once the restore returns, whether it succeeded or not.
class ClosesProfile {
public:
    explicit ClosesProfile(const fs::path& directory)
        : database_(fs::absolute(directory / LocalVault::kDatabaseFile).lexically_normal()) {}
    ClosesProfile(const ClosesProfile&) = delete;
    ~ClosesProfile() { ConnectionPool::Clear(database_); }

private:
    fs::path database_;
};

}  // namespace

std::string PortableBackup::Restore(std::istream& backup, std::string_view userKey, const fs::path& root) {
    const KeyText key = Password(userKey);
    const std::string id = NewGuidHex();
    CreatePrivateDirectories(root);
    ScratchFile import(root / ("import-" + id + ".twkak"));
    CopyIntoNewFile(backup, import.path());
    RestoreFile(import.path(), key, root, id);
    return id;
}

void PortableBackup::RestoreFile(const fs::path& file, const KeyText& key, const fs::path& root, const std::string& id) {
    // The id names a folder of the root: only a GUID's 32 digits are taken, never a path.
    const bool digits = id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
                            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                        });
    if (!digits) throw ArgumentException();
    Verify(file, key);
    CreatePrivateDirectories(root);
    const fs::path directory = root / ("restore-" + id);
    // Made here and only here: an existing folder (a profile, or an earlier failed restore) is refused.
    if (::mkdir(directory.c_str(), 0700) != 0) throw IOException();
    ClosesProfile closes(directory);
    {
        // The new profile: its own key, the current schema and the default calendar, which the copy
        // clears before it brings the backup's calendars back.
        AccountCache created(directory);
        SqliteConnection connection = created.Open(false);
        Transfer(connection, file, key, true);
    }
    {
        // Opened as the window opens it: the schema steps run again and the account list must be whole.
        AccountCache restored(directory);
        SqliteConnection connection = restored.Open(false);
        SqlCipherCatalog::Integrity(connection);
    }
    WriteAtomic(directory / "restored", "");
}

std::string PortableBackup::RecoverMigration(const fs::path& directory, const fs::path& root) {
    const fs::path database = directory / LocalVault::kDatabaseFile;
    // Never waits: a migration that holds the lock is running, and the copy is its own until it ends.
    std::optional<FileLock> lock = FileLock::TryLock(Sibling(database, CatalogMigration::kLockSuffix));
    if (!lock) throw IOException();
    const fs::path copy = Sibling(database, CatalogMigration::kCopySuffix);
    const KeyText copyKey = LocalVault::Password(Sibling(copy, ".key"), false);

    const std::string id = NewGuidHex();
    CreatePrivateDirectories(root);
    const fs::path scratch = root / ("recover-" + id + ".sqlite3");
    ScratchFile bundle(root / ("import-" + id + ".twkak"));
    const KeyText scratchKey = Password(NewKey());
    std::string bundleKey = NewKey();
    try {
        CatalogMigration::Restore(copy, copyKey, scratch, scratchKey);
        const AccountCache source = AccountCache::ForBackup(scratch, scratchKey);
        ExportFile(source, bundle.path(), bundleKey);
    } catch (...) {
        CatalogMigration::DiscardScratch(scratch);
        Wipe(bundleKey);
        throw;
    }
    CatalogMigration::DiscardScratch(scratch);
    const KeyText engineKey = Password(bundleKey);
    Wipe(bundleKey);
    RestoreFile(bundle.path(), engineKey, root, id);
    return id;
}

}  // namespace tarnwick
