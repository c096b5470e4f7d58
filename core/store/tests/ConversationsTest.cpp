#include <gtest/gtest.h>

#include <random>
#include <unordered_set>

#include "store/AccountCache.h"
#include "store/tests/MessageFixtures.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using testing::DistinctMail;
using testing::Ids;
using testing::Mail;

class ConversationsTest : public testing::MessageStoreTest {
protected:
    void Group(int account) { store.SetPreference(AccountCache::ConversationSetting(account), 1); }
    std::vector<Header> Page(FolderSlot folder = FolderSlot::Inbox, int expanded = 0, ListCursor cursor = {}, int account = -1) {
        return store.ConversationPage(account, {}, cursor, folder, ListTab::All, expanded);
    }
    MailFolder Folder(int account, FolderSlot view) {
        MailFolder f;
        f.Account = account;
        f.Path = view == FolderSlot::Inbox ? "INBOX" : "Other";
        f.View = view;
        return f;
    }
    // A thread of three in account 0: the first message and two replies; the middle one unread.
    void Thread(FolderSlot folder = FolderSlot::Inbox) {
        MergeBatch batch;
        batch.Added = {Mail("1:1", 100, "Départ", "<start@x>"), Mail("1:2", 200, "Re: Départ", "<r1@x>"),
                       Mail("1:3", 300, "Re: Départ", "<r2@x>")};
        batch.Added[1].Unread = true;
        batch.Roots = {{"1:2", "start@x"}, {"1:3", "start@x"}};
        store.Merge(Folder(0, folder), batch);
    }
};

TEST_F(ConversationsTest, WithoutGroupingEveryMessageStandsAlone) {
    Thread();
    auto rows = Page();
    ASSERT_EQ(rows.size(), 3u);
    for (const Header& h : rows) {
        EXPECT_EQ(h.ConversationSize, 1);
        EXPECT_EQ(h.ConversationHead, 0);
    }
    EXPECT_FALSE(store.GroupsConversations(0));
}

// A database that kept members of every account keeps only those of the accounts that group once it is
// opened again: the list shows each message of the others once.
TEST_F(ConversationsTest, MembersOfAccountsThatDoNotGroupAreDroppedOnce) {
    Group(1);
    for (int account : {0, 1}) {
        MergeBatch batch;
        for (int i = 1; i <= 3; ++i) batch.Added.push_back(Mail(std::to_string(account) + ":" + std::to_string(i), 100 + i));
        for (int i = 2; i <= 3; ++i) batch.Roots[std::to_string(account) + ":" + std::to_string(i)] = "root@x";
        store.Merge(Folder(account, FolderSlot::Inbox), batch);
    }
    const std::vector<Header> before = Page();
    ASSERT_EQ(before.size(), 5u);  // three alone; the other account: a message alone and one conversation of two
    {
        SqliteConnection c = store.Open();
        EXPECT_EQ(c.ScalarInt("SELECT count(*) FROM conversation_members_v1 WHERE account=0"), 0);
        c.Execute("INSERT INTO conversation_members_v1(message_id,account,folder,thread,stamp,unread,rooted) SELECT id,account,"
                  "folder,'single:'||id,stamp,unread,1 FROM messages WHERE account=0;DROP TABLE conversation_grouped_v1");
    }
    AccountCache reopened(dir.path());
    EXPECT_EQ(reopened.Open().ScalarInt("SELECT count(*) FROM conversation_heads_v1 WHERE account=0"), 0);
    EXPECT_EQ(reopened.ConversationPage(-1, {}, {}, FolderSlot::Inbox, ListTab::All, 0), before);
}

TEST_F(ConversationsTest, OneRowPerConversationAndTheExpandedOneAfterItsHead) {
    Group(0);
    EXPECT_TRUE(store.GroupsConversations(0));
    Thread();
    MergeBatch more;
    // Two replies to a message that is not cached still share its root; a message without any id stays alone.
    more.Added = {Mail("2:1", 250, "Re: absent", "<q1@x>"), Mail("2:2", 260, "Re: absent", "<q2@x>"),
                  Mail("2:3", 400, "Seul"), Mail("2:4", 50, "Ancien")};
    more.Roots = {{"2:1", "gone@x"}, {"2:2", "gone@x"}};
    store.Merge(Folder(0, FolderSlot::Inbox), more);
    const int head = IdOf(0, "1:3"), middle = IdOf(0, "1:2"), first = IdOf(0, "1:1");

    auto rows = Page();
    EXPECT_EQ(Ids(rows), (std::vector<std::int32_t>{IdOf(0, "2:3"), head, IdOf(0, "2:2"), IdOf(0, "2:4")}));
    EXPECT_EQ(rows[0].ConversationSize, 1);
    EXPECT_EQ(rows[1].ConversationSize, 3);
    EXPECT_EQ(rows[1].ConversationHead, head);
    EXPECT_TRUE(rows[1].OtherUnread);
    EXPECT_TRUE(rows[1].DisplayUnread());
    EXPECT_EQ(rows[1].Real->Body, "Corps du message");
    EXPECT_EQ(rows[2].ConversationSize, 2);

    auto open = Page(FolderSlot::Inbox, head);
    EXPECT_EQ(Ids(open), (std::vector<std::int32_t>{IdOf(0, "2:3"), head, middle, first, IdOf(0, "2:2"),
                                                    IdOf(0, "2:4")}));
    EXPECT_TRUE(open[1].Expanded && open[2].Expanded && open[3].Expanded);
    EXPECT_FALSE(open[1].DisplayUnread());
    EXPECT_TRUE(open[2].DisplayUnread());
    EXPECT_TRUE(open[2].IsReplyRow());
    EXPECT_EQ(open[3].Real->Body, "Corps du message");

    // The next page starts after the head, not after its members, and a cursor head that
    // was deleted meanwhile still marks where the next page begins.
    auto after = Page(FolderSlot::Inbox, head, ListCursor::After(open[1]));
    EXPECT_EQ(Ids(after), (std::vector<std::int32_t>{IdOf(0, "2:2"), IdOf(0, "2:4")}));
    auto second = Page(FolderSlot::Inbox, 0, ListCursor::After(rows[0]));
    EXPECT_EQ(Ids(second), (std::vector<std::int32_t>{head, IdOf(0, "2:2"), IdOf(0, "2:4")}));
    store.Open().Execute("DELETE FROM messages WHERE id=" + std::to_string(rows[0].Id));
    EXPECT_EQ(Ids(Page(FolderSlot::Inbox, 0, ListCursor::After(rows[0]))), Ids(second));
}

// The transport stores an empty root for a message without reply headers: it begins a conversation of
// its own, named by its Message-ID, instead of joining every other such message of the folder.
TEST_F(ConversationsTest, AnEmptyRootFallsBackToTheMessagesOwnId) {
    Group(0);
    MergeBatch batch;
    batch.Added = {Mail("1:1", 100, "Un", "<one@x>"), Mail("1:2", 200, "Deux", "<two@x>"),
                   Mail("1:3", 300, "Re: Un", "<re@x>")};
    batch.Roots = {{"1:1", ""}, {"1:2", ""}, {"1:3", "one@x"}};
    store.Merge(Folder(0, FolderSlot::Inbox), batch);
    std::vector<std::pair<std::int32_t, std::int32_t>> sizes;
    for (const Header& h : Page()) sizes.emplace_back(h.Id, h.ConversationSize);
    EXPECT_EQ(sizes,
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{IdOf(0, "1:3"), 2}, {IdOf(0, "1:2"), 1}}));
}

TEST_F(ConversationsTest, RowsCarryEveryColumnOfEveryAccountAndTabsFilterByTheirFlag) {
    const FolderSlot slot = FolderSlot::Archive;
    Group(0);
    Group(2);
    // In the last account of the list an unread head over a read first message: no other unread mail.
    CachedMail first = DistinctMail("1:1", 100, "f");
    CachedMail unread = DistinctMail("1:2", 400, "u");
    unread.Unread = true;
    unread.Info.Attached = true;
    unread.Info.Recipients = "to@u.test";
    unread.Info.Cc = "cc@u.test";
    MergeBatch last;
    last.Added = {first, unread};
    last.Roots = {{"1:2", "f@x"}};
    store.Merge(Folder(2, slot), last);
    // In account 0 a starred, read head over an unread first message.
    CachedMail start = DistinctMail("2:1", 200, "s");
    start.Unread = true;
    CachedMail starred = DistinctMail("2:2", 300, "t");
    starred.Starred = true;
    MergeBatch own;
    own.Added = {start, starred};
    own.Roots = {{"2:2", "s@x"}};
    store.Merge(Folder(0, slot), own);

    auto pair = [](Header h, bool otherUnread) {
        h.ConversationSize = 2;
        h.ConversationHead = h.Id;
        h.OtherUnread = otherUnread;
        return h;
    };
    const struct {
        ListTab tab;
        std::vector<Header> rows;
    } cases[] = {
        {ListTab::All, {pair(RowOf(2, unread, slot), false), pair(RowOf(0, starred, slot), true)}},
        // The tabs filter the messages before they are grouped: each shows alone.
        {ListTab::Unread, {RowOf(2, unread, slot), RowOf(0, start, slot)}},
        {ListTab::Starred, {RowOf(0, starred, slot)}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(store.ConversationPage(-1, {}, {}, slot, c.tab, 0), c.rows) << "tab " << static_cast<int>(c.tab);
}

TEST_F(ConversationsTest, HeadsPageExactlyOverEqualStampsAndForeignAccountsAreSkipped) {
    Group(0);
    // 120 conversations of one message on three stamps: page boundaries fall between equal stamps.
    MergeBatch batch;
    for (int i = 0; i < 120; ++i)
        batch.Added.push_back(Mail("1:" + std::to_string(i), 1000 + i % 3, "Seul", "<m" + std::to_string(i) + "@x>"));
    store.Merge(Folder(0, FolderSlot::Inbox), batch);
    // Rows of an account index beyond the list, newer than all others, neither fail nor fill the pages.
    for (int i = 0; i < 60; ++i)
        store.Open().Execute("INSERT INTO messages(account,remote,stamp,sender,address,folder) VALUES(7,'x" +
                             std::to_string(i) + "',5000,'n','a',0)");
    std::vector<std::int32_t> expected;
    {
        SqliteConnection c = store.Open();
        SqliteStatement s = c.Prepare("SELECT id FROM messages WHERE account=0 ORDER BY stamp DESC,id DESC");
        while (s.Step()) expected.push_back(s.Int32(0));
    }
    std::vector<std::int32_t> all;
    for (ListCursor cursor;;) {
        auto page = Page(FolderSlot::Inbox, 0, cursor);
        for (const Header& h : page) all.push_back(h.Id);
        if (page.size() < AccountCache::kPageSize) break;
        cursor = ListCursor::After(page.back());
    }
    EXPECT_EQ(all, expected);
}

TEST_F(ConversationsTest, GmailInboxThreadsFoldTheirOtherMessagesForArchiving) {
    Group(0);
    Group(1);
    for (int account : {0, 1})
        for (int folder : {0, 3}) {
            MergeBatch batch;
            for (int i = 1; i <= 3; ++i) {
                std::string key = std::to_string(folder + 1) + ":" + std::to_string(i);
                batch.Added.push_back(Mail(key, 100 * i + folder, "Fil", "<m" + key + "@x>"));
                batch.Threads[key] = 5000;
            }
            store.Merge(Folder(account, FolderSlot{folder}), batch);
        }
    auto inbox = Page(FolderSlot::Inbox, 0, {}, 1);
    ASSERT_EQ(inbox.size(), 1u);
    EXPECT_EQ(inbox[0].ConversationSize, 3);
    EXPECT_EQ(inbox[0].ArchiveCount(), 3);
    EXPECT_EQ(Ids(inbox[0].GmailArchiveReplies()), (std::vector<std::int32_t>{IdOf(1, "1:2"), IdOf(1, "1:1")}));

    auto archive = Page(FolderSlot::Archive, 0, {}, 1);
    ASSERT_EQ(archive.size(), 1u);
    EXPECT_EQ(archive[0].ArchiveCount(), 1);
    // Thread ids in an account that is not Google's group the rows but give no archive list.
    auto plain = Page(FolderSlot::Inbox, 0, {}, 0);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].ConversationSize, 3);
    EXPECT_EQ(plain[0].ArchiveCount(), 1);
}

TEST_F(ConversationsTest, RootsOfPopMessagesAreDerivedOnce) {
    EXPECT_EQ(AccountCache::ReplyRoot(std::string_view(" <a@x> "), std::string_view("<b@x>")), "a@x");
    EXPECT_EQ(AccountCache::ReplyRoot(std::string_view("  "), std::string_view("<b@x>")), "b@x");
    EXPECT_EQ(AccountCache::ReplyRoot(std::nullopt, std::nullopt), "");

    auto raw = [](std::string text) { return std::make_shared<const Bytes>(text.begin(), text.end()); };
    CachedMail reply = Mail("pop:1", 100);
    reply.Original = raw("Message-ID: <r@x>\r\nReferences: <first@x> <second@x>\r\nIn-Reply-To: <second@x>\r\n\r\nCorps");
    CachedMail alone = Mail("pop:2", 200);
    alone.Original = raw("Subject: seul\r\n\r\nCorps");
    CachedMail answer = Mail("pop:3", 300);
    answer.Original = raw("In-Reply-To: <only@x>\r\n\r\n");
    for (const CachedMail& m : {reply, alone, answer}) store.Put(2, m, FolderSlot::Inbox);
    store.Put(2, Mail("pop:4", 400), FolderSlot::Inbox);  // not downloaded yet
    EXPECT_TRUE(store.MissingRoots(2, FolderSlot::Inbox).empty());  // roots are read while the account groups
    store.SetPreference(AccountCache::ConversationSetting(2), 1);

    store.IndexPopReplies(0);  // not a POP3 account: nothing
    EXPECT_EQ(store.MissingRoots(2, FolderSlot::Inbox).size(), 4u);
    store.IndexPopReplies(2);
    EXPECT_EQ(store.MissingRoots(2, FolderSlot::Inbox), std::unordered_set<std::string>{"pop:4"});
    EXPECT_EQ(store.Open().ScalarText("SELECT group_concat(root,'|') FROM (SELECT root FROM reply_roots ORDER BY "
                                      "message_id)"),
              "first@x||only@x");
    // Examined messages are not looked at again, even when their roots are empty.
    store.Open().Execute("UPDATE reply_roots SET root='kept'");
    store.IndexPopReplies(2);
    EXPECT_EQ(store.Open().ScalarInt("SELECT count(*) FROM reply_roots WHERE root='kept'"), 3);
}

// The kept heads answer every page, expanded or not, of every slot and account exactly as the grouping
// query works it out from the rows, whatever wrote them: merges of new messages with roots and Gmail
// threads, messages put one by one, moves and flag changes by merges and by hand, deletes, roots and threads given or changed
// later, stamps and Message-IDs rewritten, grouping switched on and off.
TEST_F(ConversationsTest, KeptHeadsAnswerLikeTheGroupingQueryAfterRandomWrites) {
    std::mt19937 random(51);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const FolderSlot slots[] = {FolderSlot::Inbox, FolderSlot::Archive, FolderSlot{4}};
    int next = 0;
    std::vector<std::pair<int, std::string>> keys;  // account and key of every message written
    auto sql = [&](const std::string& text) { store.Open().Execute(text); };
    auto anyId = [&]() {
        const auto& [account, key] = keys[pick(static_cast<int>(keys.size()))];
        return std::to_string(IdOf(account, key));
    };
    auto compare = [&](const std::string& when) {
        for (FolderSlot slot : slots)
            for (int account : {-1, 0, 1, 2}) {
                std::vector<std::int32_t> heads;
                ListCursor cursor;
                for (int page = 0; page < 10; ++page) {
                    auto query = store.ConversationPage(account, {}, cursor, slot, ListTab::All, 0, ConversationGrouping::Query);
                    ASSERT_EQ(store.ConversationPage(account, {}, cursor, slot, ListTab::All, 0), query)
                        << when << ", slot " << SlotNumber(slot) << ", account " << account << ", page " << page;
                    for (const Header& h : query)
                        if (h.ConversationSize > 1) heads.push_back(h.Id);
                    if (query.size() < AccountCache::kPageSize) break;
                    cursor = ListCursor::After(query.back());
                }
                for (std::size_t i = 0; i < heads.size() && i < 3; ++i)
                    ASSERT_EQ(store.ConversationPage(account, {}, {}, slot, ListTab::All, heads[i]),
                              store.ConversationPage(account, {}, {}, slot, ListTab::All, heads[i], ConversationGrouping::Query))
                        << when << ", slot " << SlotNumber(slot) << ", account " << account << ", expanded " << heads[i];
                // The tabs and searches, read along the list order, keep the rows they grouped at read time,
                // whichever way the search takes (candidates by id, in a shared table, narrowing the
                // walk alone, or a first look at a few rows).
                for (const Conversations::SearchLimits limits :
                     {Conversations::SearchLimits{}, Conversations::SearchLimits{3, 6, 4}, Conversations::SearchLimits{0, 0, 2}})
                for (ListTab tab : {ListTab::All, ListTab::Unread, ListTab::Starred})
                    for (std::string_view text : {"", "2", "jet 1", "sujet 1:1"}) {
                        if (tab == ListTab::All && text.empty()) continue;
                        if (limits.LookRows != 1000 && text.empty()) continue;
                        Conversations::Limits = limits;
                        struct Restore {
                            ~Restore() { Conversations::Limits = {}; }
                        } restore;
                        std::vector<std::int32_t> tabHeads;
                        cursor = {};
                        const std::string what = when + ", slot " + std::to_string(SlotNumber(slot)) + ", account " +
                                                 std::to_string(account) + ", tab " + std::to_string(static_cast<int>(tab)) +
                                                 ", text '" + std::string(text) + "', look " + std::to_string(limits.LookRows);
                        for (int page = 0; page < 10; ++page) {
                            auto query = store.ConversationPage(account, text, cursor, slot, tab, 0, ConversationGrouping::Query);
                            ASSERT_EQ(store.ConversationPage(account, text, cursor, slot, tab, 0), query) << what << ", page " << page;
                            for (const Header& h : query)
                                if (h.ConversationSize > 1) tabHeads.push_back(h.Id);
                            if (query.size() < AccountCache::kPageSize) break;
                            cursor = ListCursor::After(query.back());
                        }
                        for (std::size_t i = 0; i < tabHeads.size() && i < 2; ++i)
                            ASSERT_EQ(store.ConversationPage(account, text, {}, slot, tab, tabHeads[i]),
                                      store.ConversationPage(account, text, {}, slot, tab, tabHeads[i], ConversationGrouping::Query))
                                << what << ", expanded " << tabHeads[i];
                    }
            }
    };
    Group(0);
    Group(1);
    for (int round = 0; round < 8; ++round) {
        for (int step = 0; step < 30; ++step) {
            const int account = pick(3);
            const FolderSlot slot = slots[pick(3)];
            const int what = keys.empty() ? 0 : pick(12);
            if (what <= 2) {
                // New messages: roots and threads from small pools, so conversations form and meet.
                MergeBatch batch;
                for (int n = 1 + pick(6); n > 0; --n) {
                    const std::string key = "1:" + std::to_string(++next);
                    const std::string mid = pick(4) == 0 ? "" : "<m" + std::to_string(pick(20)) + "@x>";
                    CachedMail mail = Mail(key, 1000 + pick(40), "Sujet " + key, mid);
                    mail.Unread = pick(2) == 0;
                    mail.Starred = pick(4) == 0;
                    batch.Added.push_back(mail);
                    if (pick(3) != 0) batch.Roots[key] = pick(5) == 0 ? "" : "m" + std::to_string(pick(8)) + "@x";
                    if (account == 1 && pick(3) != 0) batch.Threads[key] = static_cast<std::uint64_t>(1 + pick(6));
                    keys.emplace_back(account, key);
                }
                if (what == 2) {
                    // One by one as a local copy is put, the roots and threads given by a later merge.
                    for (const CachedMail& mail : batch.Added) store.Put(account, mail, slot);
                    batch.Added.clear();
                }
                store.Merge(Folder(account, slot), batch);
            } else if (what == 3) {
                // A merge's flags move a stored message into the merged folder and set its flags.
                const auto& [owner, key] = keys[pick(static_cast<int>(keys.size()))];
                MergeBatch batch;
                batch.Flags[key] = {pick(2) == 0, pick(2) == 0};
                store.Merge(Folder(owner, slot), batch);
            } else if (what == 4) {
                const auto& [owner, key] = keys[pick(static_cast<int>(keys.size()))];
                MergeBatch batch;
                batch.Removed.push_back(key);
                store.Merge(Folder(owner, slot), batch);
            } else if (what == 5) {
                const auto& [owner, key] = keys[pick(static_cast<int>(keys.size()))];
                MergeBatch batch;
                if (owner == 1) batch.Threads[key] = static_cast<std::uint64_t>(1 + pick(6));
                else batch.Roots[key] = "m" + std::to_string(pick(8)) + "@x";
                store.Merge(Folder(owner, slot), batch);
            } else if (what == 6) {
                sql("UPDATE messages SET unread=NOT unread WHERE id=" + anyId());
            } else if (what == 7) {
                sql("UPDATE messages SET folder=" + std::to_string(SlotNumber(slot)) + ",stamp=" +
                    std::to_string(1000 + pick(40)) + " WHERE id=" + anyId());
            } else if (what == 8) {
                const std::string id = anyId();
                sql(pick(2) == 0 ? "DELETE FROM reply_roots WHERE message_id=" + id
                                 : "UPDATE reply_roots SET root='m" + std::to_string(pick(8)) + "@x' WHERE message_id=" + id);
            } else if (what == 9) {
                sql("UPDATE messages SET mid=" + std::string(pick(3) == 0 ? "NULL" : "'<m" + std::to_string(pick(20)) + "@x>'") +
                    " WHERE id=" + anyId());
            } else if (what == 10) {
                store.SetPreference(AccountCache::ConversationSetting(pick(3)), pick(3) == 0 ? 0 : 1);
            } else {
                sql(pick(2) == 0 ? "DELETE FROM messages WHERE id=" + anyId()
                                 : "DELETE FROM gmail_threads WHERE message_id=" + anyId());
            }
        }
        compare("round " + std::to_string(round));
    }
    // Rows no list shows (no stamp, another account's index) change nothing either. Written by hand,
    // outside the store's one insert, they join by their first later write.
    sql("INSERT INTO messages(account,remote,folder,mid) VALUES(0,'1:nostamp',0,'<m1@x>')");
    sql("INSERT INTO messages(account,remote,stamp,folder,mid) VALUES(9,'1:foreign',5000,0,'<m1@x>')");
    sql("UPDATE messages SET unread=0 WHERE remote IN ('1:nostamp','1:foreign')");
    compare("rows never shown");
    // Slots' members kept apart: what MissingRoots reads equals the rows without a stored root, of the
    // accounts that group (the others keep no members).
    for (int account : {0, 1, 2})
        for (FolderSlot slot : slots) {
            std::unordered_set<std::string> expected;
            if (!store.GroupsConversations(account)) {
                EXPECT_TRUE(store.MissingRoots(account, slot).empty());
                continue;
            }
            SqliteConnection c = store.Open();
            SqliteStatement rows = c.Prepare(
                "SELECT remote FROM messages m WHERE account=$a AND folder=$f AND NOT EXISTS(SELECT 1 FROM reply_roots WHERE "
                "message_id=m.id)");
            rows.Bind("$a", account).Bind("$f", slot);
            while (rows.Step()) expected.insert(rows.Text(0));
            EXPECT_EQ(store.MissingRoots(account, slot), expected);
        }
}

}  // namespace
}  // namespace tarnwick
