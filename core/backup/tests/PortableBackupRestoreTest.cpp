// Restores into separate profiles and the recovery of the migration copy, on profiles made by the store
// (the key store peer wraps their keys), read back by the sqlcipher shell under each profile's own key.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "backup/tests/BackupFixtures.h"
#include "base/Errors.h"
#include "store/CatalogMigration.h"
#include "store/ConnectionPool.h"
#include "store/LocalVault.h"
#include "store/PortableBackup.h"
#include "store/tests/StoreFixtures.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::SeededProfile;
using testing::kShown;
using testing::Shell;

std::string KeyOf(const fs::path& database) {
    return std::string(LocalVault::Password(fs::path(database.string() + ".key"), false).view());
}

// Every table of the backup list as the shell reads it: a line with the table's name, then its rows
// (the columns a backup carries, sorted), without the "cloud.%" preferences. A table the database lacks
// shows as an empty one.
std::string Dump(const fs::path& database, const std::string& key) {
    std::string lists;
    for (std::string_view t : PortableBackup::kTables) {
        const std::string table(t);
        const std::string excluded = table == "accounts"            ? "'protected'"
                                     : table == "draft_recovery_v1" ? "'remote','imap_pending','restored'"
                                                                    : "''";
        lists += "SELECT '" + table + "',group_concat('quote(\"'||name||'\")','||''|''||') FROM pragma_table_info('" +
                 table + "') WHERE name NOT IN (" + excluded + ");\n";
    }
    std::istringstream columns(Shell(database, key, lists));
    std::string script, line;
    while (std::getline(columns, line)) {
        const std::string table = line.substr(0, line.find('|'));
        const std::string list = line.substr(table.size() + 1);
        script += "SELECT '== " + table + "';\n";
        if (list.empty()) continue;
        const std::string where = table == "preferences" ? " WHERE name NOT LIKE 'cloud.%'" : "";
        script += "SELECT r FROM (SELECT " + list + " AS r FROM " + table + where + ") ORDER BY r;\n";
    }
    return Shell(database, key, script);
}

std::size_t Count(const std::string& dump, const std::string& table) {
    const std::size_t start = dump.find("== " + table + "\n");
    const std::size_t end = dump.find("== ", start + 3);
    std::size_t lines = 0;
    for (std::size_t i = dump.find('\n', start) + 1; i < std::min(end, dump.size()); ++i) lines += dump[i] == '\n';
    return lines;
}

// The files of a folder whose name starts with a prefix.
std::vector<std::string> Named(const fs::path& folder, std::string_view prefix) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) names.push_back(name);
    }
    return names;
}

std::vector<std::string> Ids(const fs::path& root) {
    std::vector<std::string> ids;
    for (const auto& profile : PortableBackup::Profiles(root)) ids.push_back(profile.Id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

struct Backup {
    SeededProfile seeded;
    TempDirectory out;
    fs::path file = out.path() / "profil.twkak";
    Backup() { PortableBackup::ExportFile(*seeded.profile.cache, file, kShown); }
    std::string Source() const {
        return Dump(seeded.profile.dir.path() / "accounts.sqlite3", std::string(seeded.profile.cache->Description().Key.view()));
    }
};

TEST(PortableBackupRestore, ANewProfileHoldsTheBackupRowForRowWithoutCredentials) {
    Backup backup;
    TempDirectory data;
    const fs::path root = data.path() / "mail";
    std::ifstream stream(backup.file, std::ios::binary);
    const std::string id = PortableBackup::Restore(stream, "  " + kShown + " ", root);

    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
    const fs::path directory = PortableBackup::Restored(root, id);
    EXPECT_EQ(directory, root / ("restore-" + id));
    EXPECT_EQ(fs::file_size(directory / "restored"), 0u);
    EXPECT_TRUE(Named(root, "import-").empty()) << "the import copy is removed";
    EXPECT_FALSE(fs::exists(directory / "accounts.sqlite3-wal")) << "no handle is left open on the new profile";

    const fs::path database = directory / "accounts.sqlite3";
    const std::string key = KeyOf(database);
    const std::string restored = Dump(database, key);
    EXPECT_EQ(restored, backup.Source());
    for (const char* table : {"accounts", "messages", "local_calendars", "local_events", "contacts", "contact_trash",
                              "draft_recovery_v1", "local_mail_v1", "attachment_index_v1", "restore_exclusions_v1"})
        EXPECT_GT(Count(restored, table), 0u) << table << " was compared empty";
    EXPECT_EQ(Shell(database, key,
                    "SELECT count(*) FROM accounts WHERE protected IS NOT NULL AND protected<>'';"
                    "SELECT count(*),sum(restored=1),sum(imap_pending IS NULL AND remote IS NULL) FROM draft_recovery_v1;"
                    "SELECT count(*) FROM preferences WHERE name LIKE 'cloud.%';"),
              "0\n1|1|1\n0\n");

    // The store opens it with its whole account list.
    AccountCache store(directory);
    ASSERT_EQ(store.Accounts().size(), 1u);
    EXPECT_EQ(store.Accounts()[0].Address, "alice@example.test");
    EXPECT_FALSE(store.Unlock(0).has_value()) << "the user signs in again";
    ConnectionPool::ClearAll();
}

TEST(PortableBackupRestore, ANewProfileHasNoRowOfItsOwnInACopiedTableButTheClearedCalendar) {
    // Anything the schema writes into a table the copy fills would make the restore fail on a uniqueness
    // error of its own, or keep a row the backup never had: only the default calendar is there, and the
    // copy clears it first.
    TempDirectory data;
    AccountCache fresh(data.path());
    SqliteConnection connection = fresh.Open(false);
    for (std::string_view table : PortableBackup::kTables) {
        const std::string name(table);
        if (connection.ScalarInt("SELECT count(*) FROM sqlite_schema WHERE type='table' AND name='" + name + "'") == 0)
            continue;
        const auto rows = connection.ScalarInt("SELECT count(*) FROM \"" + name + "\"");
        EXPECT_EQ(rows, name == "local_calendars" ? 1 : 0) << name;
    }
    connection.Close();
    ConnectionPool::ClearAll();
}

TEST(PortableBackupRestore, EachRestoreIsANewProfileAndAFailedOneLeavesNoValidProfile) {
    Backup backup;
    TempDirectory data;
    const fs::path root = data.path();
    std::string first, second;
    {
        std::ifstream a(backup.file, std::ios::binary), b(backup.file, std::ios::binary);
        first = PortableBackup::Restore(a, kShown, root);
        second = PortableBackup::Restore(b, kShown, root);
    }
    EXPECT_NE(first, second);
    std::vector<std::string> both{first, second};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(Ids(root), both);
    // An id already taken is refused before anything is written into its folder.
    const std::string taken = KeyOf(root / ("restore-" + first) / "accounts.sqlite3");
    EXPECT_THROW(PortableBackup::RestoreFile(backup.file, PortableBackup::Password(kShown), root, first), IOException);
    EXPECT_EQ(KeyOf(root / ("restore-" + first) / "accounts.sqlite3"), taken);
    EXPECT_THROW(PortableBackup::RestoreFile(backup.file, PortableBackup::Password(kShown), root, "../" + first.substr(3)),
                 ArgumentException);

    const auto refused = [&](const std::string& key) {
        std::ifstream stream(backup.file, std::ios::binary);
        PortableBackup::Restore(stream, key, root);
    };
    // A malformed key fails before any file is made; a wrong one at the first read of the file.
    EXPECT_THROW(refused("0123"), InvalidDataException);
    try {
        refused(PortableBackup::NewKey());
        ADD_FAILURE() << "restored under another key";
    } catch (const SqliteException& e) {
        EXPECT_EQ(e.Code(), 26);
    }
    // A file that fails its check makes no folder at all.
    Shell(backup.file, std::string(PortableBackup::Password(kShown).view()), "CREATE INDEX extra ON contacts(card);");
    EXPECT_THROW(refused(kShown), InvalidDataException);
    EXPECT_EQ(Named(root, "restore-").size(), 2u);
    Shell(backup.file, std::string(PortableBackup::Password(kShown).view()), "DROP INDEX extra;DROP TABLE mail_rules;");
    // Without a mandatory table the copy fails: the folder stays without marker, never listed or opened.
    EXPECT_THROW(refused(kShown), SqliteException);
    const auto folders = Named(root, "restore-");
    ASSERT_EQ(folders.size(), 3u);
    for (const std::string& folder : folders) {
        const std::string id = folder.substr(8);
        if (id == first || id == second) continue;
        EXPECT_FALSE(fs::exists(root / folder / "restored"));
        EXPECT_THROW(PortableBackup::Restored(root, id), DirectoryNotFoundException);
        EXPECT_THROW(PortableBackup::Select(root, id), DirectoryNotFoundException);
    }
    EXPECT_EQ(Ids(root), both);
    EXPECT_TRUE(Named(root, "import-").empty());
    ConnectionPool::ClearAll();
}

// A profile as an earlier version left it, a plain SQLite file, which the store encrypts when it opens
// it, keeping the encrypted copy of the original beside it.
struct MigratedProfile {
    SeededProfile seeded;
    TempDirectory data;
    fs::path directory = data.path() / "mail";
    fs::path database = directory / "accounts.sqlite3";
    fs::path copy = fs::path(database.string() + CatalogMigration::kCopySuffix);

    MigratedProfile() {
        fs::create_directories(directory);
        const fs::path source = seeded.profile.dir.path() / "accounts.sqlite3";
        Shell(source, std::string(seeded.profile.cache->Description().Key.view()),
              "ATTACH DATABASE '" + database.string() + "' AS plain KEY '';SELECT sqlcipher_export('plain');"
              "PRAGMA plain.user_version=" + Shell(source, std::string(seeded.profile.cache->Description().Key.view()), "PRAGMA user_version;") +
              ";DETACH DATABASE plain;");
        AccountCache opened(directory);
        ConnectionPool::ClearAll();
    }
};

TEST(PortableBackupRestore, TheMigrationCopyComesBackAsOneMoreRestoredProfile) {
    MigratedProfile migrated;
    ASSERT_TRUE(fs::exists(migrated.copy));
    EXPECT_TRUE(PortableBackup::HasMigrationCopy(migrated.directory));
    EXPECT_FALSE(PortableBackup::HasMigrationCopy(migrated.seeded.profile.dir.path())) << "never migrated";
    const std::string copyDigest = testing::FileDigest(migrated.copy);

    const fs::path root = migrated.directory;
    const std::string id = PortableBackup::RecoverMigration(migrated.directory, root);
    EXPECT_EQ(Ids(root), std::vector<std::string>{id});
    const fs::path database = PortableBackup::Restored(root, id) / "accounts.sqlite3";
    EXPECT_EQ(Dump(database, KeyOf(database)), Dump(migrated.copy, KeyOf(migrated.copy)));
    EXPECT_EQ(Shell(database, KeyOf(database), "SELECT count(*) FROM messages;"), "1\n");
    EXPECT_EQ(testing::FileDigest(migrated.copy), copyDigest);
    EXPECT_TRUE(Named(root, "import-").empty());
    EXPECT_TRUE(Named(root, "recover-").empty());

    // While a migration holds its lock the recovery fails at once and makes nothing.
    {
        FileLock migration(fs::path(migrated.database.string() + CatalogMigration::kLockSuffix));
        EXPECT_THROW(PortableBackup::RecoverMigration(migrated.directory, root), IOException);
    }
    EXPECT_EQ(testing::FileDigest(migrated.copy), copyDigest);
    EXPECT_EQ(Named(root, "restore-").size(), 1u);
    EXPECT_TRUE(Named(root, "recover-").empty());
    EXPECT_TRUE(Named(root, "import-").empty());
    ConnectionPool::ClearAll();
}

}  // namespace
}  // namespace tarnwick
