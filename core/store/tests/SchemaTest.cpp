#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "base/Errors.h"
#include "base/Files.h"
#include "store/AccountCache.h"
#include "store/tests/StoreFixtures.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

fs::path GoldenSchema() {
    return fs::path(std::getenv("TARNWICK_SOURCE_DIR")) / "core/store/tests/golden/schema.txt";
}

std::vector<std::string> Columns(SqliteConnection& c, const std::string& table) {
    std::vector<std::string> names;
    SqliteStatement rows = c.Prepare("SELECT name FROM pragma_table_info($t)");
    rows.Bind("$t", table);
    while (rows.Step()) names.push_back(rows.Text(0));
    return names;
}

std::int64_t Stamp(SqliteConnection& c) { return *c.ScalarInt("SELECT stamp FROM sync_clock WHERE id=1"); }

TEST(Schema, NewDatabaseMatchesTheGoldenSchemaAndASecondInitializeChangesNothing) {
    TempDirectory dir;
    AccountCache store(dir.path());
    SqliteConnection c = store.Open();
    const std::string dump = testing::SchemaDump(c);
    if (std::getenv("TARNWICK_UPDATE_GOLDEN") != nullptr) WriteAllText(GoldenSchema(), dump);
    EXPECT_EQ(dump, ReadAllText(GoldenSchema()));

    EXPECT_EQ(*c.ScalarInt("SELECT count(*) FROM sqlite_schema WHERE type='trigger' AND name GLOB 'sync_*'"), 36);
    EXPECT_EQ(*c.ScalarInt("SELECT count(*) FROM sqlite_schema WHERE type='trigger' AND name GLOB 'twk_index_v1_*'"), 12);
    EXPECT_EQ(Columns(c, "messages"),
              (std::vector<std::string>{"id", "account", "remote", "stamp", "sender", "address", "reply", "mid",
                                        "subject", "attached", "unread", "star", "folder", "body", "raw",
                                        "recipients", "cc"}));
    SqliteStatement calendar = c.Prepare("SELECT id,name,color FROM local_calendars");
    ASSERT_TRUE(calendar.Step());
    EXPECT_EQ(calendar.Int64(0), -1);
    EXPECT_EQ(calendar.Text(1), "Sur ce PC");
    EXPECT_EQ(calendar.Text(2), "#2563EB");
    EXPECT_FALSE(calendar.Step());

    std::vector<Profile> accounts;
    const auto stamp = Stamp(c);
    AccountCache::Initialize(c, accounts);
    EXPECT_EQ(testing::SchemaDump(c), dump);
    EXPECT_EQ(*c.ScalarInt("SELECT count(*) FROM local_calendars"), 1);
    EXPECT_EQ(Stamp(c), stamp);
    EXPECT_TRUE(accounts.empty());
}

TEST(Schema, OlderDatabaseGainsTheUpgradedColumns) {
    TempDirectory dir;
    SqliteConnection c = testing::OpenPlain(dir.path() / "old.sqlite3");
    c.Execute(
        "CREATE TABLE messages(id INTEGER PRIMARY KEY AUTOINCREMENT,account INTEGER,remote TEXT,stamp INTEGER,"
        "sender TEXT,address TEXT,reply TEXT,mid TEXT,subject TEXT,attached INTEGER,unread INTEGER,star INTEGER,"
        "folder INTEGER,body TEXT,raw BLOB,UNIQUE(account,remote));"
        "CREATE TABLE imap_folders(id INTEGER PRIMARY KEY AUTOINCREMENT,account INTEGER NOT NULL,path TEXT NOT NULL,"
        "kind INTEGER NOT NULL,UNIQUE(account,path));"
        "CREATE TABLE local_events(uid TEXT PRIMARY KEY,content TEXT NOT NULL);"
        "CREATE TABLE draft_recovery_v1(id TEXT PRIMARY KEY,address TEXT NOT NULL COLLATE NOCASE,subject TEXT NOT NULL,"
        "remote TEXT,uncertain INTEGER NOT NULL,changed INTEGER NOT NULL,content BLOB NOT NULL);"
        "CREATE TABLE local_calendars(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE, color TEXT NOT NULL);"
        "INSERT INTO local_calendars VALUES(-3,'Travail','#00FF00');"
        "INSERT INTO messages(account,remote,subject) VALUES(0,'1:1','Ancien');"
        "INSERT INTO imap_folders(account,path,kind) VALUES(0,'Archives',-1);"
        "INSERT INTO local_events VALUES('e1','BEGIN:VCALENDAR');"
        "INSERT INTO draft_recovery_v1 VALUES('d1','a@example.test','Sujet',NULL,0,1,x'00');");
    std::vector<Profile> accounts;
    AccountCache::Initialize(c, accounts);

    EXPECT_EQ(Columns(c, "messages").back(), "cc");
    EXPECT_EQ(Columns(c, "messages").size(), 17u);
    SqliteStatement old = c.Prepare("SELECT recipients,cc FROM messages");
    ASSERT_TRUE(old.Step());
    EXPECT_TRUE(old.IsNull(0));
    EXPECT_TRUE(old.IsNull(1));
    EXPECT_EQ(c.ScalarInt("SELECT delimiter FROM imap_folders"), 47);
    EXPECT_EQ(c.ScalarInt("SELECT calendar FROM local_events"), -1);
    EXPECT_EQ(c.ScalarInt("SELECT restored FROM draft_recovery_v1"), 0);
    EXPECT_EQ(Columns(c, "draft_recovery_v1").back(), "restored");
    EXPECT_EQ(c.ScalarInt("SELECT count(*) FROM pragma_table_info('availability_rules_v1') WHERE name='include_details'"), 1);

    // The older calendar gets a portable key; the built-in one none.
    auto portable = c.ScalarText("SELECT portable FROM calendar_keys WHERE id=-3");
    ASSERT_TRUE(portable);
    EXPECT_TRUE(std::regex_match(*portable, std::regex("[0-9a-f]{32}"))) << *portable;
    EXPECT_EQ(c.ScalarInt("SELECT count(*) FROM calendar_keys"), 1);

    AccountCache::Initialize(c, accounts);
    EXPECT_EQ(c.ScalarText("SELECT portable FROM calendar_keys WHERE id=-3"), portable);
    EXPECT_EQ(Columns(c, "messages").size(), 17u);
}

TEST(Schema, AccountListMustHaveNoGapAndValidRows) {
    TempDirectory dir;
    {
        AccountCache store(dir.path());
        SqliteConnection c = store.Open();
        for (int id : {0, 1}) c.Execute(testing::AccountRow(id));
    }
    {
        AccountCache store(dir.path());
        ASSERT_EQ(store.Accounts().size(), 2u);
        EXPECT_EQ(store.Accounts()[1].Address, "user1@example.test");
        EXPECT_EQ(store.Accounts()[1].Incoming, (Endpoint{"imap.example.test", 993, false, "user1"}));
        EXPECT_EQ(store.Accounts()[1].Label, "Compte 1");
        store.Open().Execute(testing::AccountRow(3));
    }
    try {
        AccountCache store(dir.path());
        FAIL() << "a gap was accepted";
    } catch (const InvalidDataException& e) {
        EXPECT_EQ(e.Message(), "Catalogue des comptes incomplet.");
    }

    TempDirectory invalid;
    {
        AccountCache store(invalid.path());
        store.Open().Execute(testing::AccountRow(0) + ";UPDATE accounts SET ip=0");
    }
    EXPECT_THROW(AccountCache store(invalid.path()), ArgumentException);
}

// A new store with one account, and a connection to it.
struct OneAccount {
    TempDirectory dir;
    AccountCache store{dir.path()};
    SqliteConnection c = store.Open();
    OneAccount() { c.Execute(testing::AccountRow(0)); }
};

TEST(Schema, TriggersKeepReplicationStateInStep) {
    OneAccount profile;
    SqliteConnection& c = profile.c;
    c.Execute("INSERT INTO dav VALUES(0,1,1,'[]')");
    auto stamp = Stamp(c);
    c.Execute("UPDATE dav SET enabled=1");
    c.Execute("UPDATE dav SET items='[1]'");
    EXPECT_EQ(Stamp(c), stamp) << "only a change of enabled advances the clock";
    c.Execute("UPDATE dav SET enabled=0");
    EXPECT_EQ(Stamp(c), stamp + 1);

    c.Execute("INSERT INTO sync_index_v1 VALUES('s','contact',4);"
              "INSERT INTO contacts VALUES('a','',0),('b','',0),('c','',0)");
    stamp = Stamp(c);
    c.Execute("DELETE FROM contacts");
    EXPECT_EQ(Stamp(c), stamp + 3);
    EXPECT_EQ(c.ScalarInt("SELECT count(*) FROM sync_dirty_v1 WHERE space='s' AND kind='contact'"), 3);

    // Replacing a base row fires no delete trigger (recursive triggers are off): its pages stay.
    c.Execute("INSERT INTO sync_base VALUES('s',1,x'00');INSERT INTO sync_pages_v1 VALUES('s',0,0,x'01');"
              "INSERT OR REPLACE INTO sync_base VALUES('s',2,x'02')");
    EXPECT_EQ(c.ScalarInt("SELECT count(*) FROM sync_pages_v1"), 1);
    EXPECT_EQ(c.ScalarInt("SELECT count(*) FROM sync_index_v1 WHERE space='s'"), 0);

    // Foreign keys are enforced: an account's rows go with it.
    c.Execute("INSERT INTO favorite_contacts VALUES(0,'https://dav.example.test/a.vcf')");
    EXPECT_THROW(c.Execute("INSERT INTO favorite_contacts VALUES(7,'x')"), SqliteException);
    c.Execute("DELETE FROM accounts WHERE id=0");
    EXPECT_EQ(c.ScalarInt("SELECT count(*) FROM favorite_contacts"), 0);
    EXPECT_EQ(c.ScalarInt("SELECT count(*) FROM dav"), 0);
}

TEST(Schema, FilingPermissionsFollowTheirRuleFolderAndMailbox) {
    OneAccount profile;
    SqliteConnection& c = profile.c;
    c.Execute("INSERT INTO imap_folders(id,account,path,kind) VALUES(5,0,'Factures',-1)");
    auto allow = [&] {
        c.Execute("INSERT INTO mail_rules VALUES(0,'r','Objet','facture','Factures',1) ON CONFLICT DO NOTHING;"
                  "INSERT OR REPLACE INTO rule_permission_v1 VALUES(0,'r',5);"
                  "INSERT OR REPLACE INTO rule_cursor_v1 VALUES(0,7,50)");
    };
    auto permissions = [&] { return *c.ScalarInt("SELECT count(*) FROM rule_permission_v1"); };
    struct Case {
        const char* change;
        bool keeps;
    };
    const Case cases[] = {
        {"UPDATE mail_rules SET enabled=1", true},
        {"UPDATE mail_rules SET pattern='autre'", false},
        {"UPDATE mail_rules SET enabled=0", false},
        {"UPDATE imap_folders SET path='Factures 2024'", false},
        {"UPDATE accounts SET label='Autre'", true},
        {"UPDATE accounts SET ih='imap2.example.test'", false},
        {"DELETE FROM mail_rules", false},
    };
    for (const Case& k : cases) {
        c.Execute("DELETE FROM mail_rules;UPDATE imap_folders SET path='Factures';UPDATE accounts SET ih='imap.example.test'");
        allow();
        ASSERT_EQ(permissions(), 1);
        c.Execute(k.change);
        EXPECT_EQ(permissions(), k.keeps ? 1 : 0) << k.change;
    }
    EXPECT_EQ(c.ScalarInt("SELECT count(*) FROM rule_cursor_v1"), 1);
    c.Execute("UPDATE accounts SET pop=1");
    EXPECT_EQ(c.ScalarInt("SELECT count(*) FROM rule_cursor_v1"), 0);
}

TEST(Schema, InstallersLeaveExistingReplicationStateAloneOrResetAnIncompleteIndex) {
    TempDirectory dir;
    AccountCache store(dir.path());
    SqliteConnection c = store.Open();
    c.Execute("DROP TRIGGER sync_contacts_INSERT");
    AccountCache::InstallChangeTracking(c);
    EXPECT_EQ(c.ScalarInt("SELECT count(*) FROM sqlite_schema WHERE name='sync_contacts_INSERT'"), 0);

    c.Execute("INSERT INTO sync_index_v1 VALUES('s','event',3);INSERT INTO sync_dirty_v1 VALUES('s','event','u');"
              "DROP TRIGGER twk_index_v1_local_events_UPDATE");
    AccountCache::InstallChangeIndex(c);
    EXPECT_EQ(c.ScalarInt("SELECT count(*) FROM sqlite_schema WHERE name='twk_index_v1_local_events_UPDATE'"), 1);
    EXPECT_EQ(c.ScalarInt("SELECT count(*) FROM sync_index_v1"), 0);
    EXPECT_EQ(c.ScalarInt("SELECT count(*) FROM sync_dirty_v1"), 0);

    // An update marks both the new and the old key.
    c.Execute("INSERT INTO sync_index_v1 VALUES('s','event',3);INSERT INTO local_events VALUES('a','x',-1);"
              "DELETE FROM sync_dirty_v1;UPDATE local_events SET uid='b'");
    EXPECT_EQ(c.ScalarText("SELECT group_concat(item,',') FROM (SELECT item FROM sync_dirty_v1 ORDER BY item)"), "a,b");
}

}  // namespace
}  // namespace tarnwick
