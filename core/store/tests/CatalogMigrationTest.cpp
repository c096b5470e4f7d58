/*
 * Checks how a plain SQLite account database becomes an encrypted one, what survives an
 * interrupted run, and how rows are compared. PlainProfile writes the old database; opening an
 * AccountCache on its directory, or calling CatalogMigration::Run with a key, then migrates it and
 * leaves an encrypted copy of the old rows beside it, under a key of its own. The function that
 * reports free space doubles as a hook into the middle of a run: tests use it to fail a chosen
 * step or to touch the source.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "base/Errors.h"
#include "base/Files.h"
#include "store/AccountCache.h"
#include "store/CatalogMigration.h"
#include "store/ConnectionPool.h"
#include "store/LocalVault.h"
#include "store/SqlCipherCatalog.h"
#include "store/tests/StoreFixtures.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// A profile directory holding a plain database as an earlier version wrote it.
struct PlainProfile {
    // Has to stay before db and copy, which are initialised from its path in order of declaration.
    TempDirectory dir;
    fs::path db = dir.path() / "accounts.sqlite3";
    fs::path copy = fs::path(db.string() + ".migration-v1");

    explicit PlainProfile(bool wal = false, std::size_t padding = 0) {
        SqliteConnection c = testing::OpenPlain(db);
        // WAL mode is stored in the file itself, so it survives the close at the end of this
        // constructor.
        if (wal) c.Execute("PRAGMA journal_mode=WAL");
        // The rows mix non-ASCII text, a negative real, a blob with a zero byte, an empty blob and
        // a NULL, and column n has no declared type, so a copy that loses a value can be noticed.
        c.Execute("PRAGMA user_version=3;"
                  "CREATE TABLE legacy(id INTEGER PRIMARY KEY AUTOINCREMENT,t TEXT,r REAL,b BLOB,n);"
                  "INSERT INTO legacy(t,r,b,n) VALUES('é',1.5,x'00ff',NULL),('deux',-2.25,x'',7);"
                  "CREATE TABLE preferences(name TEXT PRIMARY KEY,value INTEGER NOT NULL);"
                  "INSERT INTO preferences VALUES('read_delay',5)");
        if (padding > 0) {
            SqliteStatement blob = c.Prepare("INSERT INTO legacy(b) VALUES($b)");
            blob.BindBlob("$b", Bytes(padding, 0x5a));
            blob.Run();
        }
    }
    KeyText MainKey() const { return LocalVault::Password(fs::path(db.string() + ".key"), true); }
    KeyText CopyKey() const { return LocalVault::Password(fs::path(copy.string() + ".key"), false); }
};

std::vector<std::string> LegacyRows(SqliteConnection& c) {
    std::vector<std::string> rows;
    // hex keeps blob bytes readable as text, and the order by id makes two lists comparable. The
    // second row gives "2|deux|-2.25||7", the gap being its empty blob.
    SqliteStatement s = c.Prepare("SELECT id,t,r,hex(b),n FROM legacy ORDER BY id");
    while (s.Step()) rows.push_back(s.Text(0) + "|" + s.Text(1) + "|" + s.Text(2) + "|" + s.Text(3) + "|" + s.Text(4));
    return rows;
}

// Tells a file made anew under the same name from one left in place, which equal contents could
// not. A missing file gives 0, as st starts zeroed.
ino_t Inode(const fs::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_ino;
}

class Migration : public ::testing::TestWithParam<bool> {};

TEST_P(Migration, PlainProfileBecomesEncryptedAndKeepsAVerifiedCopy) {
    PlainProfile plain(GetParam());
    std::vector<std::string> before;
    {
        SqliteConnection c = testing::OpenPlain(plain.db);
        before = LegacyRows(c);
    }
    // Closing the last connection folds the log into the database and deletes it. A journal file
    // still there would make the migration refuse the source.
    ASSERT_FALSE(fs::exists(plain.db.string() + "-wal"));
    ASSERT_EQ(ReadAllText(plain.db)[18], GetParam() ? 2 : 1) << "file format of the journal mode";

    {
        AccountCache store(plain.dir.path());
        EXPECT_EQ(store.LoadPreferences().at("read_delay"), 5);
        SqliteConnection c = store.Open();
        EXPECT_EQ(LegacyRows(c), before);
        EXPECT_EQ(c.ScalarInt("PRAGMA user_version"), 3);
        EXPECT_EQ(c.ScalarText("SELECT name FROM local_calendars"), "Sur ce PC") << "schema installed";
    }
    EXPECT_FALSE(testing::HasPlainHeader(plain.db));
    // A profile in use keeps its write-ahead log beside it; once its handles are closed nothing is left.
    ConnectionPool::ClearAll();
    for (const char* leftover : {".migrating-v1", "-wal", "-shm", "-journal"})
        EXPECT_FALSE(fs::exists(plain.db.string() + leftover)) << leftover;

    // The kept copy opens with its own key, not with the profile's, and holds the old rows.
    ASSERT_TRUE(fs::exists(plain.copy));
    KeyText copyKey = plain.CopyKey();
    EXPECT_FALSE(copyKey == plain.MainKey());
    SqliteConnection kept = SqlCipherCatalog::Connect(plain.copy, &copyKey, true);
    EXPECT_EQ(LegacyRows(kept), before);
    // The current schema went into the migrated database only; the kept copy holds just the old
    // tables.
    EXPECT_EQ(kept.ScalarInt("SELECT count(*) FROM sqlite_schema WHERE name='local_calendars'"), 0);
}

INSTANTIATE_TEST_SUITE_P(JournalModes, Migration, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Wal" : "Rollback"; });

TEST(CatalogMigration, JournalBesideTheSourceIsRefusedBeforeAnyCopy) {
    for (const char* suffix : {"-wal", "-journal", "-shm"}) {
        PlainProfile plain;
        // The file is empty: its presence alone is refused, since a journal may hold changes the
        // main file lacks.
        WriteAllText(plain.db.string() + suffix, "");
        const std::string digest = testing::FileDigest(plain.db);
        EXPECT_EQ(testing::FailureOf<IOException>([&] { AccountCache store(plain.dir.path()); }),
                  "IOException: Journal SQLite présent. Fermez les autres instances.")
            << suffix;
        EXPECT_FALSE(fs::exists(plain.copy));
        EXPECT_EQ(testing::FileDigest(plain.db), digest);
    }
}

TEST(CatalogMigration, SourceTouchedDuringTheRunIsRefusedWithNothingLost) {
    PlainProfile plain;
    KeyText key = plain.MainKey();
    const std::string digest = testing::FileDigest(plain.db);
    // Sets the modification time to one second after the epoch and leaves the contents alone. The
    // digest stays equal, so the refusal must come from the file's time.
    auto touch = [&](const fs::path& directory) -> std::uint64_t {
        // Another program writes the file's time while we copy it.
        struct timespec times[2] = {{0, UTIME_NOW}, {1, 0}};
        ::utimensat(AT_FDCWD, plain.db.c_str(), times, 0);
        (void)directory;
        // The largest signed 64-bit value, so the space check passes and the run reaches its check
        // for a changed source.
        return ~0ull >> 1;
    };
    EXPECT_EQ(testing::FailureOf<IOException>([&] { CatalogMigration::Run(plain.db, key, touch); }),
              "IOException: Catalogue modifié pendant le chiffrement.");
    EXPECT_TRUE(testing::HasPlainHeader(plain.db));
    EXPECT_EQ(testing::FileDigest(plain.db), digest);
    EXPECT_TRUE(fs::exists(plain.copy));
    EXPECT_FALSE(fs::exists(plain.db.string() + ".migrating-v1"));

    // The next opening finishes the job from the kept copy.
    AccountCache store(plain.dir.path());
    EXPECT_EQ(store.LoadPreferences().at("read_delay"), 5);
}

TEST(CatalogMigration, LaterRunReusesAMatchingCopyAndRemakesAStaleOne) {
    PlainProfile plain;
    KeyText key = plain.MainKey();
    int calls = 0;
    // The first call is the space check for the copy, the second the one for the new database.
    // Reporting 0 bytes only then stops the run with the copy finished and the database still
    // plain.
    auto failSecondCheck = [&](const fs::path&) -> std::uint64_t { return ++calls == 2 ? 0 : ~0ull >> 1; };
    EXPECT_EQ(testing::FailureOf<IOException>([&] { CatalogMigration::Run(plain.db, key, failSecondCheck); }),
              "IOException: Espace insuffisant pour la migration du catalogue.");
    ASSERT_TRUE(fs::exists(plain.copy));
    const auto copyInode = Inode(plain.copy);
    const std::string copyDigest = testing::FileDigest(plain.copy);

    // Still matching: not exported again.
    calls = 0;
    // The count restarted at 0 and the reused copy needs no check, so the new database is call 1
    // and passes; a second call would fail the run.
    EXPECT_EQ(testing::FailureOf<IOException>([&] { CatalogMigration::Run(plain.db, key, failSecondCheck); }),
              "(no failure)");
    EXPECT_EQ(calls, 1) << "only the space check of the new database";
    EXPECT_EQ(Inode(plain.copy), copyInode);
    EXPECT_EQ(testing::FileDigest(plain.copy), copyDigest);

    // A copy that no longer matches its (new) plain source is made again.
    PlainProfile changed;
    KeyText changedKey = changed.MainKey();
    calls = 0;
    EXPECT_THROW(CatalogMigration::Run(changed.db, changedKey, failSecondCheck), IOException);
    const auto staleInode = Inode(changed.copy);
    // The copy already exists when this row is added, so it no longer matches. The temporary
    // connection closes at the end of the statement and leaves no journal to block the run.
    testing::OpenPlain(changed.db).Execute("INSERT INTO legacy(t) VALUES('nouveau')");
    CatalogMigration::Run(changed.db, changedKey);
    EXPECT_NE(Inode(changed.copy), staleInode);
    KeyText copyKey = changed.CopyKey();
    SqliteConnection kept = SqlCipherCatalog::Connect(changed.copy, &copyKey, true);
    EXPECT_EQ(kept.ScalarInt("SELECT count(*) FROM legacy WHERE t='nouveau'"), 1);
}

TEST(CatalogMigration, NotEnoughSpaceStopsBeforeAnyCopy) {
    PlainProfile plain(false, 2'000'000);
    ASSERT_GE(fs::file_size(plain.db), 2'000'000u);
    KeyText key = plain.MainKey();
    EXPECT_EQ(testing::FailureOf<IOException>([&] { CatalogMigration::Run(plain.db, key, [](const fs::path&) { return 1'000'000ull; }); }),
              "IOException: Espace insuffisant pour la migration du catalogue.");
    EXPECT_FALSE(fs::exists(plain.copy));
    EXPECT_FALSE(fs::exists(plain.db.string() + ".migrating-v1"));
    EXPECT_TRUE(testing::HasPlainHeader(plain.db));
    // ~0ull is the largest 64-bit value, so a requirement worked out from it overflows; that must
    // be an error of its own and not a wrapped number.
    EXPECT_THROW(CatalogMigration::RequireSpace(plain.dir.path(), ~0ull, 2, {}), OverflowException);
}

TEST(CatalogMigration, RestoreOnItsOwnBuildsACurrentDatabaseFromTheCopy) {
    PlainProfile plain;
    { AccountCache store(plain.dir.path()); }
    KeyText copyKey = plain.CopyKey();
    KeyText targetKey = LocalVault::KeyTextOf(Bytes(32, 9));
    const fs::path target = plain.dir.path() / "recover.sqlite3";
    CatalogMigration::Restore(plain.copy, copyKey, target, targetKey);
    SqliteConnection restored = SqlCipherCatalog::Connect(target, &targetKey, true);
    EXPECT_EQ(restored.ScalarInt("SELECT count(*) FROM legacy"), 2);
    // The kept copy has no local_calendars table, so Restore must install the current schema
    // itself besides copying the rows.
    EXPECT_EQ(restored.ScalarText("SELECT name FROM local_calendars"), "Sur ce PC");

    // The target is never overwritten, and empty keys are refused before anything is written.
    EXPECT_THROW(CatalogMigration::Restore(plain.copy, copyKey, target, targetKey), IOException);
    EXPECT_THROW(CatalogMigration::Restore(plain.copy, copyKey, plain.dir.path() / "b", KeyText()), ArgumentException);
    EXPECT_THROW(CatalogMigration::Restore(plain.copy, KeyText(), plain.dir.path() / "b", targetKey), ArgumentException);
    EXPECT_FALSE(fs::exists(plain.dir.path() / "b"));
    // Under a wrong key the copy is no database at all.
    try {
        CatalogMigration::Restore(plain.copy, targetKey, plain.dir.path() / "c", targetKey);
        ADD_FAILURE() << "a wrong copy key was accepted";
    } catch (const SqliteException& e) {
        // 26 is SQLITE_NOTADB: under a wrong key the header decrypts to noise, which SQLite cannot
        // tell from a file that is not a database.
        EXPECT_EQ(e.Code(), 26);
    }
}

TEST(SqlCipherCatalog, CompareRowsSeparatesShapeFromValues) {
    TempDirectory dir;
    SqliteConnection a = testing::OpenPlain(dir.path() / "a.db");
    SqliteConnection b = testing::OpenPlain(dir.path() / "b.db");
    // A null message means the two sides compare equal. Types count as well as values: 1 differs
    // from '1', and 'a' from x'61' though both are the same single byte.
    struct Case {
        const char *left, *right, *message;
    };
    const Case cases[] = {
        {"SELECT 1,'x',x'00',NULL,2.5", "SELECT 1,'x',x'00',NULL,2.5", nullptr},
        {"SELECT 1", "SELECT 2", "Données de migration différentes."},
        {"SELECT 1", "SELECT '1'", "Données de migration différentes."},
        {"SELECT x'00'", "SELECT x'0000'", "Données de migration différentes."},
        {"SELECT 'a'", "SELECT x'61'", "Données de migration différentes."},
        {"SELECT 1", "SELECT 1,2", ""},
        {"SELECT 1", "SELECT 1 UNION ALL SELECT 2", ""},
        {"SELECT 1 WHERE 0", "SELECT 1 WHERE 0", nullptr},
    };
    for (const Case& k : cases) {
        // CompareRows runs one query on both sides: give each side its own view of "q".
        a.Execute("DROP VIEW IF EXISTS q;CREATE TEMP VIEW q AS " + std::string(k.left));
        b.Execute("DROP VIEW IF EXISTS q;CREATE TEMP VIEW q AS " + std::string(k.right));
        std::string got = "(equal)";
        try {
            SqlCipherCatalog::CompareRows(a, b, "SELECT * FROM q");
        } catch (const InvalidDataException& e) {
            got = e.Message();
        }
        EXPECT_EQ(got, k.message ? k.message : "(equal)") << k.left << " / " << k.right;
    }
}

}  // namespace
}  // namespace tarnwick
