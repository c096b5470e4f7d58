// The attachment index and listing over a real encrypted profile: the local passes read the raw column
// in place, the listing pages with its keyset cursor and folds Gmail copies, and every request about
// one message touches only the row that is still exactly that message.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/Errors.h"
#include "store/AccountCache.h"
#include "store/tests/MailFileFixtures.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using testing::Attached;
using testing::FakeServer;
using testing::Mail;
using testing::Multipart;
using testing::Raw;

using MailFilesTest = testing::MailFileStoreTest;

TEST_F(MailFilesTest, LocalPassNamesDownloadedMessagesOnceEachNewestFirst) {
    const Header two = Put(0, "1:1", 300, FolderSlot::Inbox,
                           Raw(Multipart(Attached("a.pdf", "application/pdf", "x") + Attached("b.txt", "text/plain", "y"))));
    // Attached by the server's word but without any attachment part, and bytes that are no message: both
    // get the marker and are not read again.
    const Header none = Put(0, "1:2", 200, FolderSlot::Inbox, Raw(Multipart("")));
    const Header junk = Put(0, "1:3", 100, FolderSlot::Inbox, Raw(std::string("\0\1\2", 3)));
    Put(0, "1:4", 400, FolderSlot::Trash, Raw(Multipart(Attached("t.pdf", "application/pdf", "x"))));
    Put(0, "1:5", 500, FolderSlot::Inbox);  // not downloaded: the server route's

    EXPECT_EQ(store.IndexLocalFiles({}), 3);
    EXPECT_EQ(Names(two.Id), "0:a.pdf:application/pdf|1:b.txt:text/plain");
    EXPECT_EQ(Names(none.Id), "-1::");
    EXPECT_EQ(Names(junk.Id), "-1::");
    EXPECT_EQ(Count("SELECT count(*) FROM attachment_index_v1"), 4);
    EXPECT_EQ(store.IndexLocalFiles({}), 0);

    // Passes of 20, newest first; a cancelled pass stops before its next message.
    for (int i = 0; i < 25; ++i) Put(1, "2:" + std::to_string(i), 1000 + i, FolderSlot::Inbox, Raw(Multipart("")));
    EXPECT_EQ(store.IndexLocalFiles({}), 20);
    EXPECT_EQ(Names(IdOf(1, "2:5")), "-1::");
    EXPECT_EQ(Names(IdOf(1, "2:4")), "");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(store.IndexLocalFiles(stop.get_token()), OperationCanceledException);
    EXPECT_EQ(store.IndexLocalFiles({}), 5);
}

// The kept set of downloaded rows without names answers like the query over every attached row,
// whatever writes come after the rows (hand-written ones too).
TEST_F(MailFilesTest, DownloadedRowsWithoutNamesFollowEveryWrite) {
    for (int i = 1; i <= 6; ++i) Put(0, "7:" + std::to_string(i), 1000 + i, FolderSlot::Inbox, Raw(Multipart("")));
    Put(0, "7:9", 900, FolderSlot::Inbox);
    SqliteConnection c = store.Open();
    auto kept = [&] {
        std::vector<std::int64_t> ids;
        SqliteStatement s = c.Prepare("SELECT message_id FROM local_attachments_wanted_v1 ORDER BY message_id");
        while (s.Step()) ids.push_back(s.Int64(0));
        return ids;
    };
    auto expected = [&] {
        std::vector<std::int64_t> ids;
        SqliteStatement s = c.Prepare(
            "SELECT id FROM messages m WHERE attached=1 AND raw IS NOT NULL AND folder NOT IN (4,5) AND NOT EXISTS"
            "(SELECT 1 FROM attachment_index_v1 WHERE message_id=m.id) ORDER BY id");
        while (s.Step()) ids.push_back(s.Int64(0));
        return ids;
    };
    EXPECT_EQ(kept().size(), 6u);
    const std::vector<std::string> writes = {
        "INSERT INTO attachment_index_v1 SELECT id,-1,'','' FROM messages WHERE remote IN ('7:1','7:2')",
        "DELETE FROM attachment_index_v1 WHERE message_id=(SELECT id FROM messages WHERE remote='7:1')",
        "UPDATE messages SET raw=NULL WHERE remote='7:3'",
        "UPDATE messages SET raw=x'41' WHERE remote IN ('7:3','7:9')",
        "UPDATE messages SET folder=4 WHERE remote='7:4'",
        "UPDATE messages SET folder=100 WHERE remote='7:4'",
        "UPDATE messages SET attached=0 WHERE remote='7:5'",
        "DELETE FROM messages WHERE remote='7:6'",
        "INSERT INTO messages(account,remote,stamp,folder,attached,raw) VALUES(0,'7:hand',7,0,1,x'42')",
    };
    for (const std::string& write : writes) {
        c.Execute(write);
        EXPECT_EQ(kept(), expected()) << write;
    }
}

TEST_F(MailFilesTest, RequestsAboutOneMessageTouchOnlyThatExactRow) {
    const std::string raw = Multipart(Attached("a.pdf", "application/pdf", "x"));
    const Header moved = Put(0, "1:1", 100, FolderSlot::Inbox, Raw(raw));
    Sql("UPDATE messages SET folder=4 WHERE id=" + std::to_string(moved.Id));  // to the trash after listing
    EXPECT_EQ(store.IndexLocalFiles({}, &moved), 0);
    EXPECT_EQ(Names(moved.Id), "");

    // The account index of the header now names another account.
    const Header other = Put(0, "1:2", 200, FolderSlot::Inbox, Raw(raw));
    Header stale = other;
    stale.Mailbox = store.Accounts()[1];
    EXPECT_EQ(store.IndexLocalFiles({}, &stale), 0);
    FakeServer server;
    store.IndexMessageFiles(&stale, server, {});
    EXPECT_TRUE(server.asked.empty());
    EXPECT_TRUE(Files(-1, {}, std::nullopt, &stale).empty());
    EXPECT_EQ(Names(other.Id), "");

    EXPECT_EQ(store.FileScope(nullptr).Sql(), "1");
    Header sample;
    EXPECT_EQ(store.FileScope(&sample).Sql(), "0");
    EXPECT_EQ(store.IndexLocalFiles({}, &other), 1);
    EXPECT_EQ(Names(other.Id), "0:a.pdf:application/pdf");
    EXPECT_THROW(store.IndexMessageFiles(nullptr, server, {}), ArgumentException);
}

TEST_F(MailFilesTest, ServerMessageListsAsOneRowUntilItsNamesAreIndexed) {
    const Header h = Put(0, "1:1", 100, FolderSlot::Inbox);
    std::vector<MailFile> before = Files();
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0], (MailFile{h, {100, h.Id, -1}, std::nullopt, false}));

    FakeServer server;
    server.names = {{"a.pdf", "application/pdf"}, {"b.png", "image/png"}};
    store.IndexMessageFiles(&h, server, {});
    store.IndexMessageFiles(&h, server, {});  // indexed: the server is not asked again
    EXPECT_EQ(server.asked.size(), 1u);
    const std::vector<MailFile> after = Files();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1], (MailFile{h, {100, h.Id, 1}, FilePart{"b.png", "image/png"}, false}));

    // A structure without attachment parts marks the message, which then lists as one unnamed row and
    // is not asked about again.
    const Header bare = Put(0, "1:2", 200, FolderSlot::Inbox);
    server.names.clear();
    store.IndexMessageFiles(&bare, server, {});
    store.IndexMessageFiles(&bare, server, {});
    EXPECT_EQ(server.asked.size(), 2u);
    EXPECT_EQ(Names(bare.Id), "-1::");
    EXPECT_EQ(Rows(Files()), (std::vector<std::string>{std::to_string(bare.Id) + ":-1", std::to_string(h.Id) + ":0",
                                                       std::to_string(h.Id) + ":1"}));
}

TEST_F(MailFilesTest, GmailCopiesListOnceAndEachCopyShowsItsOwnRows) {
    // Two copies of one Gmail message of account 1: the inbox and a label.
    struct Case {
        bool inboxRaw, labelRaw, inboxNamed, labelNamed;
        const char* shown;
    } cases[] = {
        {true, true, true, true, "inbox"},
        {false, false, true, true, "inbox"},
        {false, true, true, true, "label"},
        {true, false, false, true, "label"},  // names first
    };
    int round = 0;
    for (const Case& c : cases) {
        const std::string tag = std::to_string(++round);
        const std::string raw = Multipart(Attached("p.pdf", "application/pdf", "x"));
        const Header inbox = Put(1, tag + ":1", 100, FolderSlot::Inbox, c.inboxRaw ? Raw(raw) : nullptr);
        const Header label = Put(1, tag + ":2:TGFiZWw", 100, UserSlot(7), c.labelRaw ? Raw(raw) : nullptr);
        Sql("INSERT INTO gmail_file_ids_v1 VALUES(" + std::to_string(inbox.Id) + ",'g" + tag + "'),(" +
            std::to_string(label.Id) + ",'g" + tag + "')");
        Index(1, inbox.Real->Key, c.inboxNamed ? std::vector<FilePart>{{"p.pdf", "application/pdf"}} : std::vector<FilePart>{});
        Index(1, label.Real->Key, c.labelNamed ? std::vector<FilePart>{{"p.pdf", "application/pdf"}} : std::vector<FilePart>{});
        const std::vector<MailFile> all = Files();
        ASSERT_EQ(all.size(), 1u) << tag;
        EXPECT_EQ(all[0].Source.Id, std::string(c.shown) == "inbox" ? inbox.Id : label.Id) << tag;
        const std::vector<MailFile> own = Files(-1, {}, std::nullopt, &label);
        ASSERT_EQ(own.size(), 1u) << tag;
        EXPECT_EQ(own[0].Source.Id, label.Id);
        EXPECT_EQ(own[0].Part.has_value(), c.labelNamed);
        Sql("DELETE FROM messages");
    }
    // A copy in the trash does not stand for the message.
    const Header kept = Put(1, "9:1", 100, UserSlot(7));
    const Header trashed = Put(1, "9:2", 100, FolderSlot::Trash);
    Sql("INSERT INTO gmail_file_ids_v1 VALUES(" + std::to_string(kept.Id) + ",'g9'),(" + std::to_string(trashed.Id) + ",'g9')");
    EXPECT_EQ(Rows(Files()), (std::vector<std::string>{std::to_string(kept.Id) + ":-1"}));
}

TEST_F(MailFilesTest, PagesResumeAfterTheirLastRowWithinOneMessage) {
    // 48 one-file messages, then a message of three files across the boundary, then an unindexed one.
    for (int i = 0; i < 48; ++i) {
        Put(0, "1:" + std::to_string(i), 1000 - i, FolderSlot::Inbox);
        Index(0, "1:" + std::to_string(i), {{"f" + std::to_string(i), "text/plain"}});
    }
    const Header three = Put(0, "1:100", 900, FolderSlot::Inbox);
    Index(0, "1:100", {{"a", "text/plain"}, {"b", "text/plain"}, {"c", "text/plain"}});
    const Header unnamed = Put(0, "1:101", 900, FolderSlot::Inbox);  // same stamp, higher id: listed first
    const Header last = Put(0, "1:102", 800, FolderSlot::Inbox);

    const std::vector<MailFile> first = Files();
    ASSERT_EQ(first.size(), 50u);
    EXPECT_EQ(Rows({first.end() - 2, first.end()}),
              (std::vector<std::string>{std::to_string(unnamed.Id) + ":-1", std::to_string(three.Id) + ":0"}));
    const std::vector<MailFile> second = Files(-1, {}, first.back().Cursor);
    EXPECT_EQ(Rows(second), (std::vector<std::string>{std::to_string(three.Id) + ":1", std::to_string(three.Id) + ":2",
                                                      std::to_string(last.Id) + ":-1"}));
    // After a single unnamed row, the next page never shows it again.
    EXPECT_EQ(Rows(Files(-1, {}, AttachmentCursor{900, unnamed.Id, -1})).front(), std::to_string(three.Id) + ":0");
}

TEST_F(MailFilesTest, TextAndAccountFilters) {
    const Header a = Put(0, "1:1", 300, FolderSlot::Inbox, nullptr, "Deux  espaces");
    const Header b = Put(1, "2:1", 200, FolderSlot::Inbox, nullptr, "Rapport");
    Index(1, "2:1", {{"Budget.xlsx", "application/vnd.ms-excel"}, {"photo.png", "image/png"}});
    Put(0, "1:2", 100, FolderSlot::Junk, nullptr, "Rapport");
    store.Put(0, Mail("1:3", 400, "Rapport"), FolderSlot::Inbox);  // no attachment

    EXPECT_EQ(Rows(Files(-1, "  ")), (std::vector<std::string>{std::to_string(a.Id) + ":-1"}));
    EXPECT_EQ(Rows(Files(-1, "BUDGET")), (std::vector<std::string>{std::to_string(b.Id) + ":0"}));
    EXPECT_EQ(Files(-1, "rapport").size(), 2u);              // the subject matches both files
    EXPECT_EQ(Files(-1, "alice@example").size(), 3u);        // the sender's address
    EXPECT_EQ(Files(-1).size(), 3u);
    EXPECT_EQ(Rows(Files(0)), (std::vector<std::string>{std::to_string(a.Id) + ":-1"}));
    EXPECT_EQ(Files(1).size(), 2u);
    EXPECT_TRUE(Files(2).empty());
}

TEST_F(MailFilesTest, RowsOfAnAccountBeyondTheListAreLeftOutWithoutShorteningThePage) {
    for (int i = 0; i < 60; ++i) Put(0, "1:" + std::to_string(i), 1000 + i, FolderSlot::Inbox);
    // The ten newest rows now belong to an account index the list does not have.
    Sql("UPDATE messages SET account=9 WHERE stamp>=1050");
    std::vector<std::int64_t> leftOut;
    const std::vector<MailFile> page =
        store.Files(-1, {}, std::nullopt, nullptr, [&](std::int64_t, std::int64_t account) { leftOut.push_back(account); });
    EXPECT_EQ(page.size(), 50u);
    EXPECT_EQ(leftOut, std::vector<std::int64_t>(10, 9));
    EXPECT_EQ(page.front().Cursor.Stamp, 1049);
    EXPECT_EQ(Files(-1, {}, page.back().Cursor).size(), 0u);
}

TEST_F(MailFilesTest, ListingWalksTheAttachedIndexAndFoldsThroughTheCopiesIndex) {
    SqliteConnection c = store.Open();
    const SearchFunctions functions = AccountCache::RegisterSearch(c, "x");
    for (bool text : {false, true}) {
        SqliteStatement plan = c.Prepare("EXPLAIN QUERY PLAN " + MailFiles::FilesSql(text, true, "1"));
        std::string top, all;
        while (plan.Step()) {
            all += plan.Text(3) + "\n";
            if (plan.Int64(1) == 0) top += plan.Text(3) + "\n";
        }
        EXPECT_NE(top.find("m USING INDEX attached_messages_v1"), std::string::npos) << all;
        EXPECT_NE(all.find("SEARCH x USING COVERING INDEX gmail_file_copies_v1 (gmail_id=?)"), std::string::npos) << all;
        // Rows come in list order from the walk: no sort of the whole listing before the first 50.
        EXPECT_EQ(top.find("TEMP B-TREE"), std::string::npos) << all;
    }
    // A local pass walks the kept set of rows still to name, in its order, before any message row.
    SqliteStatement plan = c.Prepare("EXPLAIN QUERY PLAN " + MailFiles::PassSql(false, "1"));
    std::string pass;
    while (plan.Step()) pass += plan.Text(3) + "\n";
    EXPECT_EQ(pass.rfind("SCAN w USING COVERING INDEX local_attachments_wanted_order_v1", 0), 0u) << pass;
    EXPECT_EQ(pass.find("TEMP B-TREE"), std::string::npos) << pass;
}

}  // namespace
}  // namespace tarnwick
