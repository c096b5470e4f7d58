// The merge of a backup into the profile in use, on pairs made through the store: a seeded profile, a
// backup of it, then changes on either side (what is added before the backup and taken out after it
// exists only in the backup). The merged profile is read back by the sqlcipher shell under its own key.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <sstream>

#include "backup/MergePreview.h"
#include "backup/tests/BackupFixtures.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "store/ConnectionPool.h"
#include "store/LocalVault.h"
#include "store/PortableBackup.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::EventText;
using testing::kShown;
using testing::SeededProfile;
using testing::Shell;

// Only `host` can set two accounts with the same address apart: it goes into ih, while the address
// also fills iu and ou, and the other values are fixed. The column list leaves out protected,
// which takes its default.
std::string Account(int id, const std::string& address, const std::string& host = "localhost") {
    return "INSERT INTO accounts(id,address,pop,ih,ip,it,iu,oh,op,ot,ou,label,color) VALUES(" + std::to_string(id) +
           ",'" + address + "',0,'" + host + "',993,0,'" + address + "','localhost',465,0,'" + address + "','','');";
}

// No id is given, so the database assigns the next one, and cases that link rows to a message
// count on that. Two messages made here can differ only in account, remote, folder and mid, so a
// conflict between them comes from one of those four.
std::string Message(int account, const std::string& remote, int folder, const std::string& mid = "") {
    return "INSERT INTO messages(account,remote,stamp,sender,address,mid,subject,attached,unread,star,folder,body,raw) "
           "VALUES(" + std::to_string(account) + ",'" + remote + "',1767225600,'Bob','bob@example.test','" + mid +
           "','Sujet',0,1,0," + std::to_string(folder) + ",'Corps',x'01');";
}

// `fields` is the inside of the Fields object without its braces: "FN":"Nina" ends up as
// {"Fields":{"FN":"Nina"}}. The insert names no columns, so the three values must keep the table's
// order of id, card and favorite.
std::string Contact(const std::string& id, const std::string& fields, int favorite = 0) {
    return "INSERT INTO contacts VALUES('" + id + "','{\"Fields\":{" + fields + "}}'," + std::to_string(favorite) + ");";
}

// A plain DELETE in a case leaves no such row, so the merge would bring the item back; a case that
// wants it to stay deleted adds the row here. The key is a digest, written as an x'..' literal so
// that it is stored as a blob and not as text.
std::string Exclusion(std::string_view kind, std::string_view id) {
    return "INSERT INTO restore_exclusions_v1 VALUES(x'" + HexLower(AccountCache::RemovalKey(kind, id)) + "');";
}

fs::path Database(const AccountCache& cache) { return cache.Description().DataSource; }
// Copied into a string of its own, since the view only refers to storage held elsewhere.
std::string KeyOf(const AccountCache& cache) { return std::string(cache.Description().Key.view()); }
// For a profile that is not open as a cache, the key is read from the file beside the database,
// whose name is the database's full name with .key added.
std::string KeyOf(const fs::path& database) {
    return std::string(LocalVault::Password(fs::path(database.string() + ".key"), false).view());
}

// One pair of profile and backup with the merge expected from it. `before` runs, the backup is
// taken, then `after` runs, so whatever `after` changes is the difference the merge has to
// resolve.
struct MergeCase {
    // Becomes the last part of the test's name, so gtest needs it unique and made of letters,
    // digits or underscores.
    std::string name;
    // May be null, and then the backup holds the seeded profile as it stands.
    std::function<void(AccountCache&)> before;  // lands in the backup and the profile
    std::string after;                           // SQL on the profile once the backup exists
    MergeSummary expected;
    // Left empty when the summary alone settles the case; the shell is then not run.
    std::string query;     // read from the merged profile by the shell
    // The shell ends each row with a newline, so the last row needs one here too.
    std::string rows;      // its expected output
};

// Takes pairs of member pointer and value, so that a case names just the counts it expects. The
// other counts keep their defaults and are still compared, which makes an unexpected addition or
// conflict fail the case.
MergeSummary Counts(std::initializer_list<std::pair<std::int32_t MergeSummary::*, std::int32_t>> fields) {
    MergeSummary s;
    for (const auto& [field, value] : fields) s.*field = value;
    return s;
}

using S = MergeSummary;

// The list is built for the suite as a whole, before a case has its profile, so an entry holds SQL
// text and functions that receive the cache later.
std::vector<MergeCase> Cases() {
    // The text is captured by value because the returned function outlives both this call and
    // Cases().
    auto sql = [](std::string text) { return [text](AccountCache& c) { c.Open().Execute(text); }; };
    // Has a name, an address and a number, so another contact can be matched to it by either of
    // the last two.
    const std::string danFields = "\"FN\":\"Dan Roy\",\"EMAIL\":\"dan@example.test\",\"TEL\":\"+33123456789\"";
    // Puts p1 and b1 on both sides; the case then deletes b1 from the profile, so the merge must
    // weigh the backup's b1 against p1 under another id. An extra ORG.0 is added to p1, while a
    // NOTE, a blank EMAIL or a name that differs in case and spacing is a conflict. The inner
    // function copies both strings because it outlives Cases().
    auto danMatch = [&](const std::string& fields) {
        return [fields, danFields](AccountCache& c) { c.Open().Execute(Contact("p1", danFields) + Contact("b1", fields)); };
    };
    // Backup ids give way to those the profile has taken. In TwoNewAccountsContinueTheIds the
    // profile holds accounts 0 to 2, so backup accounts 1 and 2 become 3 and 4; folder id 5 is in
    // use, so folders 1 and 2 become 6 and 7. A message stores 100 plus its folder's id, so 101
    // turns into 106 and 102 into 107, while 0 for INBOX is kept. Calendar ids run downwards: with
    // -6 in use, backup calendar -5 becomes -7 and keeps its portable key.
    return {
        {"SameProfile", nullptr, "", {}, "SELECT count(*) FROM accounts;", "1\n"},
        {"TwoNewAccountsContinueTheIds",
         sql(Account(1, "bob@example.test") + Account(2, "carol@example.test") +
             "INSERT INTO imap_folders(id,account,path,kind) VALUES(1,1,'Projets',0),(2,2,'Projets',0);" +
             Message(1, "1:1:Projets", 101) + Message(1, "1:1:INBOX", 0) + Message(2, "1:1:Projets", 102)),
         "DELETE FROM messages WHERE account>0;DELETE FROM imap_folders;DELETE FROM accounts WHERE id>0;" +
             Account(1, "dave@example.test") + Account(2, "erin@example.test") +
             "INSERT INTO imap_folders(id,account,path,kind) VALUES(5,0,'Projets',0);",
         Counts({{&S::Accounts, 2}, {&S::Messages, 3}}),
         "SELECT id||' '||address FROM accounts WHERE id>2 ORDER BY id;"
         "SELECT id||' '||account||' '||path FROM imap_folders ORDER BY id;"
         "SELECT account||' '||folder||' '||remote FROM messages WHERE account>2 ORDER BY id;",
         "3 bob@example.test\n4 carol@example.test\n5 0 Projets\n6 3 Projets\n7 4 Projets\n3 106 1:1:Projets\n"
         "3 0 1:1:INBOX\n4 107 1:1:Projets\n"},
        {"SameAddressOnAnotherHostIsAConflict", sql(Message(0, "1:2:INBOX", 0) + Contact("n1", "\"FN\":\"Nina\"")),
         "DELETE FROM messages WHERE remote='1:2:INBOX';DELETE FROM contacts WHERE id='n1';"
         "UPDATE accounts SET ih='imap.other.test';",
         Counts({{&S::Contacts, 1}, {&S::Conflicts, 1}}), "SELECT count(*) FROM messages;", "1\n"},
        {"FolderOfAnotherKindMakesEachMessageAConflict",
         sql("INSERT INTO imap_folders(id,account,path,kind) VALUES(3,0,'Archive',1);" + Message(0, "3:1:Archive", 103) +
             Message(0, "3:2:Archive", 103)),
         "DELETE FROM messages WHERE folder=103;UPDATE imap_folders SET kind=2;",
         Counts({{&S::Conflicts, 2}}), "", ""},
        {"SameMailUnderAnotherRemoteKeyIsNeitherAddedNorAConflict", sql(Message(0, "1:5:INBOX", 0, "<m5@example.test>")),
         "UPDATE messages SET remote='1:9:INBOX' WHERE remote='1:5:INBOX';", {}, "", ""},
        {"CalendarsByPortableKeyOrLeftOutByName",
         sql("INSERT INTO local_calendars VALUES(-4,'Perso','#111111'),(-5,'Loisirs','#222222');"
             "INSERT INTO calendar_keys VALUES(-4,'" + std::string(32, '1') + "'),(-5,'" + std::string(32, '5') + "');"
             "INSERT INTO local_events(uid,content,calendar) VALUES('e4','" + EventText("e4") + "',-4),('e5','" +
             EventText("e5") + "',-5);"),
         "DELETE FROM local_events WHERE calendar IN (-4,-5);DELETE FROM local_calendars WHERE id IN (-4,-5);"
         "DELETE FROM calendar_keys WHERE id IN (-4,-5);"
         "INSERT INTO local_calendars VALUES(-6,'PERSO','#333333');"
         "INSERT INTO calendar_keys VALUES(-6,'" + std::string(32, '6') + "');",
         Counts({{&S::Calendars, 1}, {&S::Events, 1}, {&S::Conflicts, 1}, {&S::AmbiguousCalendars, 1}}),
         "SELECT id||' '||name FROM local_calendars WHERE id<-3 ORDER BY id;"
         "SELECT portable FROM calendar_keys WHERE id=-7;SELECT uid||' '||calendar FROM local_events WHERE uid LIKE 'e_';",
         "-7 Loisirs\n-6 PERSO\n" + std::string(32, '5') + "\ne5 -7\n"},
        {"DeletedAfterTheBackupStayDeleted",
         [](AccountCache& c) {
             // These two contacts, the event and the draft below are in the backup, then get
             // deleted together with an exclusion for each. They must be counted as removed, not
             // as items to add.
             c.Open().Execute(Contact("c2", "\"FN\":\"Zoé\"") + Contact("c0", "\"FN\":\"Carole\"") +
                              "INSERT INTO local_events(uid,content,calendar) VALUES('gone@example.test','" +
                              EventText("gone@example.test") + "',-3);");
             testing::SaveDraft(c, std::string(32, 'b'), "Objet 2", "Autre brouillon", std::nullopt);
         },
         "DELETE FROM contacts WHERE id IN ('c2','c0');DELETE FROM local_events WHERE uid='gone@example.test';" +
             Exclusion("contact", "c2") + Exclusion("event", "gone@example.test") +
             "DELETE FROM draft_recovery_v1 WHERE id='" + std::string(32, 'b') + "';" +
             Exclusion("draft", std::string(32, 'b')),
         Counts({{&S::RemovedContacts, 2}, {&S::RemovedEvents, 1}, {&S::RemovedDrafts, 1}}), "", ""},
        {"SameIdWithOneFieldMoreEnriches",
         sql("UPDATE contacts SET card='{\"Fields\":{\"FN\":\"Bob Martin\",\"EMAIL\":\"bob@example.test\","
             "\"TEL\":\"0601020304\"}}' WHERE id='c1';"),
         "UPDATE contacts SET card='{\"Fields\":{\"FN\":\"Bob Martin\",\"EMAIL\":\"bob@example.test\"}}';",
         Counts({{&S::Enriched, 1}}), "SELECT json_extract(card,'$.Fields.FN')||' '||json_extract(card,'$.Fields.TEL') FROM contacts;",
         "Bob Martin 0601020304\n"},
        {"IndexMatchWithSameEmailAndNameIsComparedLikeTheSameId",
         danMatch("\"FN\":\"Dan Roy\",\"EMAIL\":\"dan@example.test\",\"ORG.0\":\"Acme\""), "DELETE FROM contacts WHERE id='b1';",
         Counts({{&S::Enriched, 1}}), "SELECT id FROM contacts WHERE card LIKE '%Acme%';", "p1\n"},
        {"IndexMatchWithANoteIsAConflict", danMatch("\"FN\":\"Dan Roy\",\"EMAIL\":\"dan@example.test\",\"NOTE\":\"x\""),
         "DELETE FROM contacts WHERE id='b1';", Counts({{&S::Conflicts, 1}}), "", ""},
        {"IndexMatchWithABlankEmailIsAConflict", danMatch("\"FN\":\"Dan Roy\",\"EMAIL\":\" \",\"TEL\":\"+33123456789\""),
         "DELETE FROM contacts WHERE id='b1';", Counts({{&S::Conflicts, 1}}), "", ""},
        {"IndexMatchWithAnotherNameIsAConflict", danMatch("\"FN\":\"DAN  ROY\",\"EMAIL\":\"dan@example.test\""),
         "DELETE FROM contacts WHERE id='b1';", Counts({{&S::Conflicts, 1}}), "", ""},
        {"LocalItemsAndMessageRowsComeBack",
         [](AccountCache& c) {
             // The seeded message has id 1, so this one gets 2, and both linked rows refer to 2.
             // The query joins them to the merged message by its id, which succeeds only if the
             // links came back with it.
             c.Open().Execute(Message(0, "1:7:INBOX", 0) +
                              "INSERT INTO attachment_index_v1 VALUES(2,0,'plan.pdf','application/pdf');"
                              "INSERT INTO reply_roots VALUES(2,'<root@example.test>');");
             // Has to come back with restored set to 1.
             testing::SaveDraft(c, std::string(32, 'c'), "Objet 3", "Encore", std::nullopt);
             // The length of 100 lets the later DELETE pick this mail out from the seeded one. It
             // is counted under Messages, which makes 2 with the message above.
             testing::AddLocalMail(c, 100, 'z');
         },
         "DELETE FROM reply_roots;DELETE FROM messages WHERE id=2;DELETE FROM draft_recovery_v1 WHERE id='" +
             std::string(32, 'c') + "';DELETE FROM local_mail_v1 WHERE length(raw)=100;",
         Counts({{&S::Messages, 2}, {&S::Drafts, 1}}),
         "SELECT a.name||' '||r.root FROM messages m JOIN attachment_index_v1 a ON a.message_id=m.id "
         "JOIN reply_roots r ON r.message_id=m.id WHERE m.remote='1:7:INBOX';"
         "SELECT restored FROM draft_recovery_v1 WHERE id='" + std::string(32, 'c') + "';"
         "SELECT count(*) FROM local_mail_v1;",
         "plan.pdf <root@example.test>\n1\n2\n"},
        {"ChangedMessagesAndEventsAreConflicts", nullptr,
         "UPDATE messages SET mid='<other@example.test>';UPDATE local_events SET content='" +
             EventText("event-1@example.test") + "' || '';UPDATE local_events SET calendar=-1;",
         Counts({{&S::Conflicts, 2}}), "", ""},
        {"OnlyAFavouriteInTheBackupMakesAFavourite", nullptr, "UPDATE contacts SET favorite=0;",
         Counts({{&S::Enriched, 1}}), "SELECT id||' '||favorite FROM contacts;", "c1 1\n"},
    };
}

// The fingerprints the SQL function computes are the ones the store writes when an item is deleted.
TEST(RestoreKey, GivesTheStoresRemovalKeyForEachKind) {
    // SQLite registers functions per connection, so restore_key has to be added to the same
    // connection that prepares the query, and before it does.
    SqliteConnection connection = SqliteConnection::OpenFile(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    MergePreview::RegisterRestoreKey(connection);
    // The accented id checks that text beyond ASCII gives the same digest by way of SQL as it does
    // directly.
    for (const auto& [kind, id] : std::vector<std::pair<std::string, std::string>>{
             {"contact", "c1"}, {"event", "événement@example.test"}, {"draft", std::string(32, 'a')}}) {
        SqliteStatement key = connection.Prepare("SELECT restore_key($kind,$id)");
        key.Bind("$kind", kind).Bind("$id", id);
        ASSERT_TRUE(key.Step());
        const Sha256Digest expected = AccountCache::RemovalKey(kind, id);
        EXPECT_EQ(HexLower(key.BlobView(0)), HexLower(expected)) << kind;
    }
}

class MergePreviewCases : public ::testing::TestWithParam<MergeCase> {};

// The export has to stand between `before` and `after`, or both sides would be equal. Export
// writes the stream and Preview reads it with no rewind, because a stringstream keeps separate
// positions for reading and writing.
TEST_P(MergePreviewCases, SummaryAndMergedRows) {
    const MergeCase& c = GetParam();
    SeededProfile seeded;
    AccountCache& cache = *seeded.profile.cache;
    if (c.before) c.before(cache);
    std::stringstream backup;
    PortableBackup::Export(cache, backup, kShown);
    if (!c.after.empty()) cache.Open().Execute(c.after);

    const fs::path root = seeded.profile.dir.path() / "root";
    std::unique_ptr<MergePreview> preview = PortableBackup::Preview(cache, backup, kShown);
    EXPECT_EQ(preview->Summary(), c.expected);
    const std::optional<std::string> saved = preview->Apply(root);
    // Apply returns the id of the profile it saved before merging, or nothing if there was nothing
    // to change, so SameProfile must leave the root without a saved profile.
    EXPECT_EQ(saved.has_value(), c.expected.Changes() > 0);
    EXPECT_EQ(PortableBackup::Profiles(root).size(), saved ? 1u : 0u);
    // The preview and the pooled connections are let go before the shell opens the database on its
    // own.
    preview->Dispose();
    ConnectionPool::ClearAll();
    if (!c.query.empty()) EXPECT_EQ(Shell(Database(cache), KeyOf(cache), c.query), c.rows);
}

// The case's name replaces gtest's running index, so a failure reads as
// Pairs/MergePreviewCases.SummaryAndMergedRows/SameProfile.
INSTANTIATE_TEST_SUITE_P(Pairs, MergePreviewCases, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// Every table of the profile as the shell prints it, rows sorted.
std::string Tables(const fs::path& database, const std::string& key) {
    // SQLite's internal tables and virtual tables are left out. Sorting the names puts the tables
    // of two dumps in the same order, so the texts can be compared directly.
    std::istringstream names(Shell(database, key,
                                   "SELECT name FROM sqlite_schema WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                                   "AND sql NOT LIKE 'CREATE VIRTUAL%' ORDER BY name;"));
    std::string script, name;
    // The heading makes an empty table visible and keeps the rows of one table from passing for
    // those of the next.
    while (std::getline(names, name))
        script += "SELECT '== " + name + "';SELECT * FROM \"" + name + "\" ORDER BY 1;\n";
    return Shell(database, key, script);
}

// Leaves one contact and one message in the backup alone, so a merge has exactly two changes to
// make. Members are initialised in the order declared: `seeded` must stay ahead of `cache` and
// `root`, which are taken from it.
struct MergeApply : ::testing::Test {
    SeededProfile seeded;
    AccountCache& cache = *seeded.profile.cache;
    fs::path root = seeded.profile.dir.path() / "root";
    std::stringstream backup;

    MergeApply() {
        cache.Open().Execute(Contact("n1", "\"FN\":\"Nina\"") + Message(0, "1:3:INBOX", 0));
        PortableBackup::Export(cache, backup, kShown);
        // Deleted without exclusions, so the merge treats both as missing and adds them again.
        cache.Open().Execute("DELETE FROM contacts WHERE id='n1';DELETE FROM messages WHERE remote='1:3:INBOX';");
    }
};

TEST_F(MergeApply, AChangeBetweenPreviewAndApplyMergesNothing) {
    std::unique_ptr<MergePreview> preview = PortableBackup::Preview(cache, backup, kShown);
    EXPECT_EQ(preview->Summary().Changes(), 2);
    // The preference touches neither of the two items to merge, yet the preview no longer matches
    // the profile and Apply must refuse.
    cache.Open().Execute("INSERT INTO preferences VALUES('compact',1)");
    try {
        preview->Apply(root);
        FAIL() << "applied over a changed profile";
    } catch (const InvalidOperationException& e) {
        EXPECT_EQ(e.Message(), "Profil modifié.");
    }
    EXPECT_EQ(seeded.profile.Count("SELECT count(*) FROM contacts WHERE id='n1'"), 0);
    // The failed attempt uses the preview up: a second Apply is refused as well.
    EXPECT_THROW(preview->Apply(root), InvalidOperationException);
}

TEST_F(MergeApply, TheSavedProfileHoldsTheStateBeforeTheMergeAndASecondApplyIsRefused) {
    // Taken before the preview, as the reference for what the saved profile must contain.
    const std::string before = Tables(Database(cache), KeyOf(cache));
    std::unique_ptr<MergePreview> preview = PortableBackup::Preview(cache, backup, kShown);
    const std::optional<std::string> saved = preview->Apply(root);
    ASSERT_TRUE(saved);
    EXPECT_THROW(preview->Apply(root), InvalidOperationException);
    preview->Dispose();
    ConnectionPool::ClearAll();
    ASSERT_EQ(PortableBackup::Profiles(root).size(), 1u);
    EXPECT_EQ(PortableBackup::Profiles(root).front().Id, *saved);
    // The saved profile is a database of its own with a key file beside it, hence KeyOf on the
    // path. Comparing table dumps leaves aside how the two files are encrypted.
    const fs::path copy = PortableBackup::Restored(root, *saved) / LocalVault::kDatabaseFile;
    EXPECT_EQ(Tables(copy, KeyOf(copy)), before);
    // The profile in use has both items back, which shows that the equal dumps above come from a
    // copy made before the merge.
    EXPECT_EQ(seeded.profile.Count("SELECT count(*) FROM contacts WHERE id='n1'"), 1);
    EXPECT_EQ(seeded.profile.Count("SELECT count(*) FROM messages WHERE remote='1:3:INBOX'"), 1);
}

TEST(MergePreviewFailures, AnAccountThatFailsValidationFailsThePreviewAndTheCopyGoes) {
    SeededProfile seeded;
    AccountCache& cache = *seeded.profile.cache;
    // Inserted by SQL, the host with a space gets into the profile and the backup. The account is
    // then deleted from the profile, so Preview meets it as a new one and has to validate it.
    cache.Open().Execute(Account(1, "bob@example.test", "bad host"));
    std::stringstream backup;
    PortableBackup::Export(cache, backup, kShown);
    cache.Open().Execute("DELETE FROM accounts WHERE id=1");
    // The test doesn't know the name of Preview's copy, so it counts the files with that
    // extension; each comparison adds 0 or 1.
    auto copies = [] {
        std::size_t n = 0;
        for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) n += entry.path().extension() == ".twkak";
        return n;
    };
    // Counted after the export, so that only Preview lies between the two counts.
    const std::size_t before = copies();
    try {
        PortableBackup::Preview(cache, backup, kShown);
        FAIL() << "previewed an invalid account";
    } catch (const ArgumentException& e) {
        EXPECT_EQ(e.Message(), "Vérifiez le serveur, le port et l’identifiant.");
    }
    EXPECT_EQ(copies(), before);
}

TEST_F(MergeApply, TheBackupCopyGoesWithThePreview) {
    std::unique_ptr<MergePreview> preview = PortableBackup::Preview(cache, backup, kShown);
    std::size_t copies = 0;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
        copies += entry.path().extension() == ".twkak";
    // Other files with this extension may lie in the shared directory, so the test asks for at
    // least one here and for exactly one fewer at the end.
    EXPECT_GE(copies, 1u);
    // Destroying the preview is enough to remove its copy, without Apply or Dispose.
    preview.reset();
    std::size_t left = 0;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
        left += entry.path().extension() == ".twkak";
    EXPECT_EQ(left, copies - 1);
}

}  // namespace
}  // namespace tarnwick
