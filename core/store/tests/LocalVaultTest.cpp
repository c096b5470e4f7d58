#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "base/Errors.h"
#include "base/Files.h"
#include "keys/DeviceProtection.h"
#include "store/AccountCache.h"
#include "store/CatalogMigration.h"
#include "store/ConnectionPool.h"
#include "store/LocalVault.h"
#include "support/KeyringPeer.h"
#include "support/Subprocess.h"
#include "store/tests/StoreFixtures.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

fs::path Db(const TempDirectory& dir) { return dir.path() / "accounts.sqlite3"; }
fs::path KeyFile(const TempDirectory& dir) { return dir.path() / "accounts.sqlite3.key"; }

// Runs the sqlcipher shell on db with the given input; returns its exit code and output.
int Shell(const fs::path& db, const std::string& input, std::string& output) {
    testing::Subprocess shell({"sqlcipher", "-batch", db.string()});
    shell.Write(input);
    shell.CloseInput();
    int code = shell.Wait();
    output = shell.Output();
    return code;
}

TEST(LocalVault, NewProfileIsEncryptedUnderItsWrappedKey) {
    TempDirectory dir;
    fs::path profile = dir.path() / "profil";
    { AccountCache store(profile); }
    ASSERT_TRUE(fs::exists(profile / "accounts.sqlite3"));
    ASSERT_TRUE(fs::exists(profile / "accounts.sqlite3.key"));
    EXPECT_FALSE(testing::HasPlainHeader(profile / "accounts.sqlite3"));
    EXPECT_EQ(fs::status(profile / "accounts.sqlite3.key").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    KeyText key = LocalVault::Password(profile / "accounts.sqlite3.key", false);
    ASSERT_EQ(key.view().size(), 67u);
    EXPECT_EQ(key.view().substr(0, 2), "x'");
    EXPECT_EQ(key.view().back(), '\'');
    for (char c : key.view().substr(2, 64)) EXPECT_TRUE(std::isdigit(c) || (c >= 'A' && c <= 'F')) << c;

    // The key file is reused: a second store opens the same database with the same key.
    std::string before = ReadAllText(profile / "accounts.sqlite3.key");
    { AccountCache again(profile); }
    EXPECT_EQ(ReadAllText(profile / "accounts.sqlite3.key"), before);

    std::string output;
    EXPECT_NE(Shell(profile / "accounts.sqlite3", "SELECT count(*) FROM local_calendars;\n", output), 0);
    EXPECT_EQ(output.find("Sur ce PC"), std::string::npos);
    ASSERT_EQ(Shell(profile / "accounts.sqlite3",
                    "PRAGMA key=\"" + std::string(key.view()) + "\";\nSELECT name FROM local_calendars;\n", output),
              0);
    EXPECT_NE(output.find("Sur ce PC"), std::string::npos) << output;
}

TEST(LocalVault, LostOrDamagedKeyNeverReplacesTheDatabase) {
    TempDirectory dir;
    { AccountCache store(dir.path()); }
    const std::string digest = testing::FileDigest(Db(dir));
    const std::string wrapped = ReadAllText(KeyFile(dir));

    fs::remove(KeyFile(dir));
    EXPECT_EQ(testing::FailureOf<CryptographicException>([&] { AccountCache store(dir.path()); }),
              "CryptographicException: Clé du catalogue introuvable. Restaurez le profil complet.");
    EXPECT_FALSE(fs::exists(KeyFile(dir)));
    EXPECT_EQ(testing::FileDigest(Db(dir)), digest);

    std::string damaged = wrapped;
    damaged[20] ^= 1;
    WriteAllText(KeyFile(dir), damaged);
    EXPECT_THROW(AccountCache store(dir.path()), CryptographicException);
    EXPECT_EQ(ReadAllText(KeyFile(dir)), damaged);
    EXPECT_EQ(testing::FileDigest(Db(dir)), digest);

    // A key file holding a wrapped key of the wrong length.
    WriteAllText(KeyFile(dir), ToString(DeviceProtection::Protect(Bytes(31, 7), ToBytes("Tarnwick.store.key1"))));
    EXPECT_EQ(testing::FailureOf<CryptographicException>([&] { LocalVault::Password(KeyFile(dir), true); }),
              "CryptographicException: ");

    WriteAllText(KeyFile(dir), wrapped);
    EXPECT_NO_THROW(AccountCache store(dir.path()));
}

TEST(LocalVault, EmptyDatabaseIsNewUnlessAMigrationCopyIsLeft) {
    TempDirectory dir;
    WriteAllText(Db(dir), "");
    { AccountCache store(dir.path()); }
    EXPECT_GT(fs::file_size(Db(dir)), 0u);

    TempDirectory interrupted;
    WriteAllText(Db(interrupted), "");
    WriteAllText(fs::path(Db(interrupted).string() + CatalogMigration::kCopySuffix), "copie");
    EXPECT_EQ(testing::FailureOf<IOException>([&] { AccountCache store(interrupted.path()); }),
              "IOException: Catalogue manquant. Restaurez la copie de migration.");
    EXPECT_EQ(fs::file_size(Db(interrupted)), 0u);
}

TEST(LocalVault, KeyFileWrittenByAnotherWriterMeanwhileIsReadNotRefused) {
    // Many writers miss the key file at once; each wraps its own key, one move wins, and every writer
    // must end with the winner's key instead of failing on the lost move.
    TempDirectory dir;
    constexpr int kWriters = 6;
    std::barrier start(kWriters);
    std::vector<std::string> keys(kWriters);
    std::vector<std::string> failures(kWriters);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i)
        writers.emplace_back([&, i] {
            start.arrive_and_wait();
            try {
                keys[i] = std::string(LocalVault::Password(KeyFile(dir), true).view());
            } catch (const std::exception& e) {
                failures[i] = e.what();
            }
        });
    for (auto& t : writers) t.join();
    for (int i = 0; i < kWriters; ++i) {
        EXPECT_EQ(failures[i], "") << i;
        EXPECT_EQ(keys[i], keys[0]) << i;
    }
    std::size_t files = 0;
    for ([[maybe_unused]] auto& entry : fs::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u) << "no temporary key file left behind";
}

TEST(LocalVault, BackupStoreNeedsAnExistingDatabase) {
    TempDirectory dir;
    EXPECT_THROW(AccountCache::ForBackup(dir.path() / "absent"), FileNotFoundException);
    EXPECT_FALSE(fs::exists(dir.path() / "absent"));
    EXPECT_THROW(AccountCache::ForBackup(dir.path()), FileNotFoundException);
    EXPECT_FALSE(fs::exists(Db(dir)));

    { AccountCache store(dir.path()); }
    AccountCache backup = AccountCache::ForBackup(dir.path());
    EXPECT_FALSE(backup.Description().Pooling);
    EXPECT_FALSE(backup.Description().Create);
    EXPECT_TRUE(backup.Accounts().empty());
    SqliteConnection connection = backup.Open(false);
    EXPECT_EQ(connection.ScalarText("SELECT name FROM local_calendars WHERE id=-1"), "Sur ce PC");
}

TEST(LocalVault, EveryConnectionGetsTheStoreOptions) {
    TempDirectory dir;
    AccountCache store(dir.path());
    for (bool pooled : {true, false, true}) {
        SqliteConnection connection = store.Open(pooled);
        EXPECT_EQ(connection.ScalarInt("PRAGMA foreign_keys"), 1);
        EXPECT_EQ(connection.ScalarInt("PRAGMA recursive_triggers"), 0);
        EXPECT_EQ(connection.ScalarInt("PRAGMA temp_store"), 2);
        EXPECT_EQ(connection.ScalarInt("PRAGMA trusted_schema"), 0);
        // A connection that changed an option and went back to the pool does not hand it on.
        connection.Execute("PRAGMA foreign_keys=OFF");
    }
}

TEST(LocalVault, ConcurrentOperationsEachGetTheirOwnConnection) {
    TempDirectory dir;
    AccountCache store(dir.path());
    constexpr int kThreads = 8, kWrites = 12;
    std::vector<std::thread> workers;
    std::atomic<int> failures = 0;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            try {
                for (int i = 0; i < kWrites; ++i) {
                    store.SetPreference("t" + std::to_string(t), i);
                    if (store.LoadPreferences().at("t" + std::to_string(t)) != i) ++failures;
                }
            } catch (const std::exception&) {
                ++failures;
            }
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(failures, 0);
    auto preferences = store.LoadPreferences();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(preferences.at("t" + std::to_string(t)), kWrites - 1);
    EXPECT_LE(ConnectionPool::IdleCount(), ConnectionPool::kIdleTotal);
}

TEST(ConnectionPool, KeepsFewIdleHandlesAcrossManyDatabases) {
    TempDirectory dir;
    ConnectionPool::ClearAll();
    std::vector<SqliteConnection> open;
    for (std::size_t i = 0; i < ConnectionPool::kIdleTotal + 8; ++i) {
        ConnectionDescription d;
        d.DataSource = dir.path() / ("db" + std::to_string(i));
        open.push_back(ConnectionPool::Open(d));
        open.push_back(ConnectionPool::Open(d));
    }
    open.clear();
    EXPECT_EQ(ConnectionPool::IdleCount(), ConnectionPool::kIdleTotal);
    ConnectionPool::Clear(dir.path() / "db0");
    EXPECT_EQ(ConnectionPool::IdleCount(), ConnectionPool::kIdleTotal - 2);
    ConnectionPool::ClearAll();
    EXPECT_EQ(ConnectionPool::IdleCount(), 0u);
}

TEST(LocalVault, PooledHandlesDoNotOutliveAReplacedFile) {
    TempDirectory dir;
    AccountCache store(dir.path());
    store.SetPreference("avant", 1);
    // Another database under the same key takes the file's place (what a restore does).
    fs::path other = dir.path() / "other.sqlite3";
    {
        ConnectionDescription description = store.Description();
        description.DataSource = other;
        AccountCache replacement(std::move(description));
        SqliteConnection c = replacement.Open(false);
        c.Execute("CREATE TABLE preferences(name TEXT PRIMARY KEY,value INTEGER NOT NULL);"
                  "INSERT INTO preferences VALUES('apres',2)");
    }
    ReplaceFile(other, Db(dir));
    auto preferences = store.LoadPreferences();
    EXPECT_EQ(preferences.count("avant"), 0u);
    EXPECT_EQ(preferences.at("apres"), 2);
}

}  // namespace
}  // namespace tarnwick
