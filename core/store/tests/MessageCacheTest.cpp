#include <gtest/gtest.h>

#include <optional>

#include "base/Errors.h"
#include "store/AccountCache.h"
#include "store/BackgroundCheckpoints.h"
#include "store/ConnectionPool.h"
#include "store/MailTextIndex.h"
#include "support/KeyringPeer.h"
#include "store/tests/MessageFixtures.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using testing::Mail;

class MessageCacheTest : public testing::MessageStoreTest {
protected:
    MailFolder Folder(FolderSlot view, std::string path = "INBOX", int account = 0) {
        MailFolder f;
        f.Account = account;
        f.Path = std::move(path);
        f.View = view;
        return f;
    }
    std::string Text(const std::string& sql) { return store.Open().ScalarText(sql).value_or("<none>"); }
};

TEST_F(MessageCacheTest, PutNeverOverwritesAndMergeFlagsBringRowsInLine) {
    CachedMail first = Mail("7:1", 100, "Premier");
    first.Unread = true;
    store.Put(0, first, FolderSlot::Inbox);
    CachedMail again = Mail("7:1", 200, "Autre");
    again.Starred = true;
    store.Put(0, again, FolderSlot::Archive);
    EXPECT_EQ(Text("SELECT subject||'/'||unread||star||folder||'/'||stamp FROM messages"), "Premier/100/100");

    MergeBatch batch;
    batch.Flags["7:1"] = {false, true};
    EXPECT_EQ(store.Merge(Folder(FolderSlot::Inbox), batch), 1);
    EXPECT_EQ(Text("SELECT unread||star||folder FROM messages"), "010");
    // The same state again writes nothing: an unchanged folder costs no writes.
    EXPECT_EQ(store.Merge(Folder(FolderSlot::Inbox), batch), 0);

    Header row;
    row.Account = 0;
    row.Id = IdOf(0, "7:1");
    row.Real = MessageInfo{"7:1"};
    row.Unread = true;
    row.Folder = FolderSlot::Trash;
    store.Update(row);
    EXPECT_EQ(Text("SELECT unread||star||folder FROM messages"), "104");
    store.Update(row, std::string("Nouveau corps"));
    EXPECT_EQ(Text("SELECT body FROM messages"), "Nouveau corps");
    // A row id that now holds another key is left alone.
    row.Real->Key = "7:2";
    row.Folder = FolderSlot::Inbox;
    store.Update(row);
    EXPECT_EQ(Text("SELECT folder FROM messages"), "4");

    // A folder's batch naming a row that is stored in another folder brings it back, flags unchanged.
    MergeBatch back;
    back.Flags["7:1"] = {true, false};
    EXPECT_EQ(store.Merge(Folder(FolderSlot::Inbox), back), 1);
    EXPECT_EQ(Text("SELECT unread||star||folder FROM messages"), "100");
}

// A message whose text is not cached yet has no body, which is no empty body: the empty text is the
// text of a message that has none.
TEST_F(MessageCacheTest, TextNotCachedYetIsNull) {
    CachedMail unknown = Mail("7:1", 100);
    unknown.Info.Body = std::nullopt;
    CachedMail empty = Mail("7:2", 100);
    empty.Info.Body = "";
    store.Put(0, unknown, FolderSlot::Inbox);
    store.Put(0, empty, FolderSlot::Inbox);
    EXPECT_EQ(Text("SELECT group_concat(remote||'='||quote(body),' ') FROM (SELECT * FROM messages ORDER BY remote)"),
              "7:1=NULL 7:2=''");
}

// The flag states are matched against the stored keys in their byte order: each case is a stored row
// and the state the batch for account 0's INBOX names for its key (or none), with the row expected after.
TEST_F(MessageCacheTest, MergeFlagsReachOnlyTheRowsTheyName) {
    struct Case {
        int account;
        std::string key;
        int folder;
        bool unread, star;
        std::optional<std::pair<bool, bool>> named;
        std::string after;  // unread, star, folder
    };
    const std::string nul("7:4\0b", 5);
    const std::vector<Case> cases = {
        {0, "7:1", 0, false, false, {{false, false}}, "000"},          // already in line
        {0, "7:10", 0, true, false, {{false, false}}, "000"},          // sorts between 7:1 and 7:2
        {0, "7:2", 0, false, true, {{false, true}}, "010"},
        {0, "7:25", 0, true, true, std::nullopt, "110"},               // not named: left alone
        {0, "7:3:V29yaw==", 100, false, false, {{true, false}}, "100"},  // stored in another folder: moved
        {0, nul, 0, false, false, {{true, true}}, "110"},              // a NUL inside the key
        {0, "7:4", 0, false, false, {{false, false}}, "000"},          // the same key cut at the NUL
        {1, "7:15", 0, false, false, std::nullopt, "000"},             // another account's key in the range
        {1, "7:9", 0, false, false, std::nullopt, "000"},              // named for account 0 only
    };
    MergeBatch batch;
    for (const Case& c : cases) {
        CachedMail mail = Mail(c.key, 100);
        mail.Unread = c.unread;
        mail.Starred = c.star;
        store.Put(c.account, mail, FolderSlot{c.folder});
        if (c.named) batch.Flags[c.key] = *c.named;
    }
    batch.Flags["7:15"] = {true, true};
    batch.Flags["7:9"] = {true, true};
    batch.Flags["7:0"] = {true, true};  // no such row anywhere
    EXPECT_EQ(store.Merge(Folder(FolderSlot::Inbox), batch), 3);
    for (const Case& c : cases) {
        SqliteConnection connection = store.Open();
        SqliteStatement row = connection.Prepare("SELECT unread||star||folder FROM messages WHERE account=$a AND remote=$k");
        row.Bind("$a", c.account).Bind("$k", c.key);
        ASSERT_TRUE(row.Step()) << c.key;
        EXPECT_EQ(row.Text(0), c.after) << c.account << " " << c.key;
    }
    EXPECT_EQ(store.Merge(Folder(FolderSlot::Inbox), batch), 0);
}

// The keys a resync asks about are each looked up by key: those of another account, or of no row,
// come back in the order asked, whatever folder a stored row is in.
TEST_F(MessageCacheTest, UnstoredKeysAreThoseWithoutARowOfTheAccount) {
    store.Put(0, Mail("7:1", 100), FolderSlot::Inbox);
    store.Put(0, Mail("7:2:V29yaw==", 100), FolderSlot{100});
    store.Put(1, Mail("7:3", 100), FolderSlot::Inbox);
    EXPECT_EQ(store.Unstored(0, {"7:3", "7:1", "7:0", "7:2:V29yaw==", "7:2"}), (std::vector<std::string>{"7:3", "7:0", "7:2"}));
    EXPECT_EQ(store.Unstored(1, {"7:1", "7:3"}), std::vector<std::string>{"7:1"});
    EXPECT_TRUE(store.Unstored(0, {}).empty());
}

TEST_F(MessageCacheTest, MergeFollowsItsSteps) {
    store.Put(0, Mail("sent:<a@x>", 100, "Copie locale", "<a@x>"), FolderSlot::Sent);
    store.Put(0, Mail("sent:<b@x>", 100, "Sans identifiant", "<b@x>"), FolderSlot::Sent);
    store.Put(0, Mail("pop:1", 100), FolderSlot::Inbox);
    CachedMail known = Mail("9:1", 50);
    known.Info.Recipients = "dora@example.test";
    store.Put(0, known, FolderSlot::Inbox);

    const MailFolder sent = Folder(FolderSlot::Sent, "Sent");
    MergeBatch batch;
    CachedMail server = Mail("5:1:U2VudA==", 100, "Copie serveur", "<a@x>");
    server.Info.Attached = true;
    batch.Added = {server, Mail("5:2:U2VudA==", 90, "Sans Message-ID")};
    batch.Removed = {"pop:1", "sent:<b@x>"};
    batch.Roots = {{"5:1:U2VudA==", "root@x"}};
    batch.Threads = {{"5:1:U2VudA==", 11}};
    batch.GmailIds = {{"5:1:U2VudA==", 0}, {"5:2:U2VudA==", 42}};
    batch.Recipients = {{"9:1", {"autre@example.test", "cc@example.test"}}};
    batch.Attachments = {{"5:1:U2VudA==", {FilePart{"plan.pdf", "application/pdf"}}},
                         {"5:2:U2VudA==", {FilePart{"note.txt", "text/plain"}}}};
    store.Merge(sent, batch);

    EXPECT_EQ(Text("SELECT group_concat(remote,' ') FROM (SELECT remote FROM messages ORDER BY id)"),
              "sent:<b@x> pop:1 9:1 5:1:U2VudA== 5:2:U2VudA==");
    EXPECT_EQ(Text("SELECT recipients||'|'||cc FROM messages WHERE remote='9:1'"),
              "dora@example.test|cc@example.test");
    // A Gmail id of 0 is unknown, and only messages with attachments keep one.
    EXPECT_EQ(Count("SELECT count(*) FROM gmail_file_ids_v1"), 0);
    // Only rows marked attached get attachment names.
    EXPECT_EQ(Text("SELECT group_concat(name) FROM attachment_index_v1"), "plan.pdf");

    MergeBatch later;
    later.Roots = {{"5:1:U2VudA==", "other@x"}};
    later.Threads = {{"5:1:U2VudA==", 12}};
    later.GmailIds = {{"5:1:U2VudA==", 77}};
    store.Merge(sent, later);
    EXPECT_EQ(Text("SELECT root FROM reply_roots"), "root@x");
    EXPECT_EQ(Text("SELECT thread_id FROM gmail_threads"), "12");
    EXPECT_EQ(Text("SELECT gmail_id FROM gmail_file_ids_v1"), "77");
}

TEST_F(MessageCacheTest, MergeIsAllOrNothing) {
    store.Put(0, Mail("7:1", 100), FolderSlot::Inbox);
    store.Open().Execute(
        "CREATE TRIGGER refuse AFTER INSERT ON gmail_threads WHEN NEW.thread_id='666' "
        "BEGIN SELECT RAISE(ABORT,'refused'); END");
    MergeBatch batch;
    batch.Added = {Mail("7:2", 200)};
    batch.Flags = {{"7:1", {true, true}}};
    batch.Removed = {"7:1"};
    batch.Threads = {{"7:2", 666}};
    EXPECT_THROW(store.Merge(Folder(FolderSlot::Inbox), batch), SqliteException);
    EXPECT_EQ(Text("SELECT group_concat(remote||unread||star) FROM messages"), "7:100");
}

// A resync's last merge carries the folder's kept state: it commits with the rows it describes or not
// at all. Deleting indexed rows leaves the text index's statements on the connection, which still goes
// back to the pool: the operations after it open no new handle.
TEST_F(MessageCacheTest, MergeKeepsTheSyncStateInItsTransactionAndItsConnectionIsReused) {
    const MailFolder inbox = store.Register(0, "INBOX", FolderSlot::Inbox, u'/');
    for (const char* key : {"7:1", "7:2", "7:3"}) store.Put(0, Mail(key, 100), FolderSlot::Inbox);
    {
        SqliteConnection connection = store.Open();
        MailTextIndex::CatchUp(connection, 100);
    }
    const FolderSyncState first{7, 40, 4, 2, 3}, second{7, 41, 4, 1, 3};
    MergeBatch batch;
    batch.Removed = {"7:1"};
    batch.Flags = {{"7:2", {false, true}}};
    batch.WritesSyncState = true;
    batch.SyncState = first;
    EXPECT_EQ(store.Merge(inbox, batch), 2);
    EXPECT_EQ(store.SyncState(inbox), first);

    const std::uint64_t opened = ConnectionPool::OpenedCount();
    MergeBatch next;
    next.Removed = {"7:2"};
    next.WritesSyncState = true;
    next.SyncState = second;
    store.Open().Execute(
        "CREATE TRIGGER refuse BEFORE DELETE ON messages WHEN OLD.remote='7:2' BEGIN SELECT RAISE(ABORT,'refused'); END");
    EXPECT_THROW(store.Merge(inbox, next), SqliteException);
    EXPECT_EQ(store.SyncState(inbox), first);
    store.Open().Execute("DROP TRIGGER refuse");
    EXPECT_EQ(store.Merge(inbox, next), 1);
    EXPECT_EQ(store.SyncState(inbox), second);
    // A batch with nothing else may still forget the state; one without WritesSyncState leaves it.
    MergeBatch flagsOnly;
    flagsOnly.Flags = {{"7:3", {false, false}}};
    store.Merge(inbox, flagsOnly);
    EXPECT_EQ(store.SyncState(inbox), second);
    MergeBatch forget;
    forget.WritesSyncState = true;
    store.Merge(inbox, forget);
    EXPECT_EQ(store.SyncState(inbox), std::nullopt);
    EXPECT_EQ(ConnectionPool::OpenedCount(), opened);
}

// A batch of flags writes exactly the rows that differ or are stored in another folder, whether it is
// small enough to go by key or read beside the folder's stored flags; a key with no row writes nothing.
TEST_F(MessageCacheTest, MergedFlagsWriteOnlyTheRowsThatDifferByKeyOrByWalk) {
    for (const auto& [size, changed] : {std::pair{6, false}, std::pair{200, false}, std::pair{200, true}}) {
        store.Open().Execute("DELETE FROM messages");
        MergeBatch batch;
        batch.FlagsChanged = changed;
        int differ = 0;
        for (int i = 0; i < size; ++i) {
            const std::string key = "7:" + std::to_string(1000 + i);
            CachedMail mail = Mail(key, 100);
            mail.Unread = i % 2 == 0;
            store.Put(0, mail, i == 1 ? FolderSlot::Archive : FolderSlot::Inbox);
            const bool unread = i % 3 == 0;  // differs from the stored flag on two rows of three
            batch.Flags[key] = {unread, false};
            if (unread != mail.Unread || i == 1) ++differ;
        }
        batch.Flags["7:9999"] = {true, true};
        EXPECT_EQ(store.Merge(Folder(FolderSlot::Inbox), batch), differ) << size;
        EXPECT_EQ(Count("SELECT count(*) FROM messages WHERE folder=0"), size) << size;
        EXPECT_EQ(Count("SELECT count(*) FROM messages WHERE unread=(CAST(substr(remote,3) AS INTEGER)%3=1)"), size) << size;
        EXPECT_EQ(store.Merge(Folder(FolderSlot::Inbox), batch), 0) << size;
    }
}

TEST_F(MessageCacheTest, CountsAndLocalCopies) {
    CachedMail a = Mail("7:1", 100);
    a.Unread = true;
    const std::string raw = "From: Eve <eve@example.test>\r\nSubject: Salut\r\n\r\nFrom: not a header\r\n";
    a.Original = std::make_shared<const Bytes>(raw.begin(), raw.end());
    store.Put(0, a, FolderSlot::Inbox);
    CachedMail b = Mail("7:2", 100);
    b.Unread = true;
    store.Put(2, b, FolderSlot::Inbox);
    store.Put(2, Mail("7:3", 100), FolderSlot::Inbox);
    // A row left by an account that is no longer in the list does not break the counters.
    store.Open().Execute("INSERT INTO messages(account,remote,unread,folder) VALUES(9,'x',1,0)");

    EXPECT_EQ(store.UnreadCounts(FolderSlot::Inbox), (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(store.UnreadCounts(FolderSlot::Archive), (std::vector<int>{0, 0, 0}));

    Header row;
    row.Account = 0;
    row.Id = IdOf(0, "7:1");
    row.Real = MessageInfo{"7:1"};
    EXPECT_EQ(store.LocalMessage(row), Bytes(raw.begin(), raw.end()));
    auto headers = store.LocalHeaders(row);
    ASSERT_TRUE(headers);
    EXPECT_EQ(headers->From, "Eve <eve@example.test>");
    EXPECT_EQ(headers->Subject, "Salut");

    row.Account = 2;
    row.Id = IdOf(2, "7:2");
    row.Real->Key = "7:2";
    EXPECT_EQ(store.LocalHeaders(row), std::nullopt);
    EXPECT_THROW(store.LocalMessage(row), InvalidDataException);
    EXPECT_EQ(store.MissingRecipients(Folder(FolderSlot::Inbox, "INBOX", 2)), (std::unordered_set<std::string>{"7:2", "7:3"}));
}

TEST_F(MessageCacheTest, LongMergesLeaveTheirLogToTheCheckpointThread) {
    namespace fs = std::filesystem;
    const fs::path file = store.Description().DataSource;
    BackgroundCheckpoints::Drain();
    const auto before = fs::file_size(file);
    // Merges write several thousand log pages; they never copy the log into the file themselves.
    const std::string padding(600, 'x');
    for (int batch = 0; batch < 12; ++batch) {
        MergeBatch merge;
        for (int i = 0; i < 500; ++i)
            merge.Added.push_back(Mail("7:" + std::to_string(batch * 500 + i), 100 + i, padding + std::to_string(i)));
        store.Merge(Folder(FolderSlot::Inbox), merge);
    }
    BackgroundCheckpoints::Drain();
    EXPECT_GT(fs::file_size(file), before + 1'500'000);
    EXPECT_EQ(Count("SELECT count(*) FROM messages"), 6000);

    // A request for a profile that went meanwhile brings no empty file back.
    ConnectionDescription gone = store.Description();
    gone.DataSource = dir.path() / "removed.sqlite3";
    BackgroundCheckpoints::Request(gone);
    BackgroundCheckpoints::Drain();
    EXPECT_FALSE(fs::exists(gone.DataSource));
}

}  // namespace
}  // namespace tarnwick
