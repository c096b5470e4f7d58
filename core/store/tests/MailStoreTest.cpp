#include <gtest/gtest.h>

#include "base/Files.h"
#include "store/MailStore.h"
#include "store/SampleMail.h"
#include "store/tests/StoreFixtures.h"

namespace tarnwick {
namespace {

// The five sample mailboxes are built once for the whole suite: 50,000 rows.
class MailStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDirectory();
        store = new MailStore(dir->path() / "demo");
        ASSERT_EQ(store->Prepare(), 5);
    }
    static void TearDownTestSuite() {
        delete store;
        delete dir;
    }
    static std::vector<Header> Find(std::string_view text, int account = -1, FolderSlot folder = FolderSlot::Inbox, int days = 0,
                                    ListCursor cursor = {}) {
        return store->Search(account, text, cursor, folder, ListTab::All, {}, false, days);
    }
    static std::int64_t Scalar(int mailbox, const std::string& sql) {
        auto c = testing::OpenPlain(store->DatabasePath(mailbox));
        return c.ScalarInt(sql).value_or(-1);
    }
    static TempDirectory* dir;
    static MailStore* store;
};
TempDirectory* MailStoreTest::dir = nullptr;
MailStore* MailStoreTest::store = nullptr;

std::vector<std::pair<int, int>> Keys(const std::vector<Header>& rows) {
    std::vector<std::pair<int, int>> keys;
    for (const Header& h : rows) keys.emplace_back(h.Account, h.Id);
    return keys;
}

TEST_F(MailStoreTest, SampleMailboxesHoldTheirFixedRows) {
    for (int n = 0; n < 5; ++n) {
        EXPECT_EQ(Scalar(n, "SELECT count(*) FROM mail"), 10000);
        EXPECT_EQ(Scalar(n, "SELECT count(*) FROM mail WHERE id=10000 AND instr(subject,'·')=0"), 1);
        EXPECT_EQ(Scalar(n, "SELECT unread FROM mail WHERE id=9998"), 1);
        EXPECT_EQ(Scalar(n, "SELECT favorite FROM mail WHERE id=26"), 1);
        EXPECT_EQ(Scalar(n, "SELECT folder FROM mail WHERE id=34"), 1);
        EXPECT_EQ(Scalar(n, "PRAGMA user_version"), 1);
    }
    // 9996 lies in slot 1; id 10000 is unread where the second to fourth senders wrote it.
    EXPECT_EQ(store->UnreadCounts(FolderSlot::Inbox), (std::vector<int>{3, 4, 4, 4, 3}));
    EXPECT_EQ(store->UnreadCounts(FolderSlot::Sent), (std::vector<int>{1, 1, 1, 1, 1}));
}

TEST_F(MailStoreTest, FirstPageInterleavesTheMailboxesAndPagesOnByStamp) {
    auto page = Find({});
    ASSERT_EQ(page.size(), 50u);
    auto keys = Keys(page);
    EXPECT_EQ(std::vector(keys.begin(), keys.begin() + 6),
              (std::vector<std::pair<int, int>>{{0, 10000}, {1, 10000}, {2, 10000}, {3, 10000}, {4, 10000}, {0, 9999}}));
    EXPECT_EQ(page[0].Subject, "Week-end au lac");
    EXPECT_TRUE(page[0].Lake());
    EXPECT_EQ(page[0].ConversationSize, 1);
    EXPECT_FALSE(page[0].Real);

    auto next = Find({}, -1, FolderSlot::Inbox, 0, ListCursor::After(page.back()));
    ASSERT_FALSE(next.empty());
    EXPECT_LT(next.front().Stamp(), page.back().Stamp());
    EXPECT_EQ(page.back().Stamp() - next.front().Stamp(), 1);
}

TEST_F(MailStoreTest, SearchesMatchWordPrefixesAndFilters) {
    auto rows = Find("devis affi", 3);
    ASSERT_EQ(rows.size(), 50u);
    for (const Header& h : rows) EXPECT_TRUE(h.Subject.starts_with("Devis pour les affiches")) << h.Subject;
    EXPECT_TRUE(Find("devis week", 3).empty());
    // A double quote inside a word stays inside its phrase.
    EXPECT_TRUE(Find("de\"vis").empty());
    EXPECT_EQ(Find("lea2", -1).size(), 50u);
    EXPECT_EQ(Find("lea2", -1).front().Account, 2);

    auto recent = store->Search(0, {}, {}, FolderSlot::Inbox, ListTab::All, {}, false, 1);
    std::vector<Header> all;
    for (ListCursor cursor;;) {
        auto page = store->Search(-1, {}, cursor, FolderSlot::Inbox, ListTab::All, {}, false, 1);
        all.insert(all.end(), page.begin(), page.end());
        if (page.size() < 50) break;
        cursor = ListCursor::After(page.back());
    }
    int inSlot0 = 0;
    for (int id = 9712; id <= 10000; ++id) inSlot0 += id % 17 != 0;
    EXPECT_EQ(all.size(), static_cast<std::size_t>(inSlot0 * 5));
    for (const Header& h : all) EXPECT_GE(h.Id, 9712);

    auto elise = store->Search(-1, {}, {}, FolderSlot::Inbox, ListTab::All, "élise", false, 0);
    ASSERT_FALSE(elise.empty());
    for (const Header& h : elise) EXPECT_EQ(h.Sender, "Élise Bonnet");
    for (const Header& h : store->Search(-1, {}, {}, FolderSlot::Inbox, ListTab::All, {}, true, 0)) EXPECT_TRUE(h.Lake());
    // Words and filters together: the filters name the mail table's own columns.
    auto wordsAndFilters = store->Search(-1, "documents", {}, FolderSlot::Inbox, ListTab::All, "ÉLISE", false, 1);
    ASSERT_FALSE(wordsAndFilters.empty());
    for (const Header& h : wordsAndFilters) {
        EXPECT_EQ(h.Sender, "Élise Bonnet");
        EXPECT_GE(h.Id, 9712);
    }
    EXPECT_TRUE(store->Search(-1, "documents", {}, FolderSlot::Inbox, ListTab::All, {}, true, 0).empty());
    for (const Header& h : store->Search(-1, {}, {}, FolderSlot::Inbox, ListTab::Unread, {}, false, 0)) EXPECT_TRUE(h.Unread);
}

TEST_F(MailStoreTest, UpdatesPersistAndAnInterruptedMailboxIsRebuilt) {
    Header row = Find({}, 4).front();
    row.Favorite = false;
    row.Unread = false;
    row.Folder = FolderSlot::Trash;
    store->Update(row);
    EXPECT_EQ(Scalar(4, "SELECT folder FROM mail WHERE id=10000"), 4);
    store->Prepare();
    EXPECT_EQ(Scalar(4, "SELECT folder FROM mail WHERE id=10000"), 4);

    testing::OpenPlain(store->DatabasePath(4)).Execute("PRAGMA user_version=0");
    store->Prepare();
    EXPECT_EQ(Scalar(4, "SELECT folder FROM mail WHERE id=10000"), 0);
    EXPECT_EQ(Scalar(4, "SELECT count(*) FROM mail"), 10000);
}

TEST_F(MailStoreTest, SampleMessagesGreetTheRecipient) {
    auto text = [](const Header& h) {
        Bytes b = MailStore::Sample(h);
        return std::string(b.begin(), b.end());
    };
    Header lake = Find({}, 0).front();
    std::string mail = text(lake);
    EXPECT_NE(mail.find("To: =?"), std::string::npos);
    EXPECT_NE(mail.find("contact0@exemple.ch"), std::string::npos);
    EXPECT_NE(mail.find("multipart/alternative"), std::string::npos);
    EXPECT_NE(mail.find("Salut L=C3=A9a,"), std::string::npos);
    EXPECT_NE(mail.find("sentier"), std::string::npos);

    Header other = Find({}, 1).front();
    std::string second = text(other);
    EXPECT_NE(second.find("Bonjour L=C3=A9a,"), std::string::npos);
    EXPECT_NE(second.find("Studio Verso"), std::string::npos);
    EXPECT_NE(second.find("D=C3=A9monstration"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick
