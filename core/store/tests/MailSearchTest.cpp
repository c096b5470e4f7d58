#include <gtest/gtest.h>

#include <chrono>

#include "store/AccountCache.h"
#include "store/SearchFunctions.h"
#include "store/tests/MessageFixtures.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using testing::DistinctMail;
using testing::Ids;
using testing::Mail;

TEST(SearchFunctions, FoldEachUtf16UnitWithInvariantRules) {
    struct Case {
        std::string_view text, folded;
    } cases[] = {
        {"été à Zürich", "ÉTÉ À ZÜRICH"},
        {"straße", "STRAßE"},          // no single-unit capital: kept
        {"ı ſ", "I S"},                // dotless i and long s have ASCII capitals
        {"\xF0\x90\x90\xA8", "\xF0\x90\x90\xA8"},  // a surrogate pair is not cased unit by unit
        {"a\xFF" "b", "A\xFF" "B"},    // malformed bytes pass through
    };
    for (const auto& c : cases) EXPECT_EQ(FoldUpperUnits(c.text), c.folded) << c.text;
    EXPECT_TRUE(ContainsFolded("Rendez-vous à l’Été", FoldUpperUnits("été")));
    EXPECT_FALSE(ContainsFolded("Rendez-vous à l’Ete", FoldUpperUnits("été")));
}

class MailSearchTest : public testing::MessageStoreTest {
protected:
    std::vector<Header> Page(ListCursor cursor, std::string_view text = {}, std::string_view sender = {}, int days = 0,
                             int account = -1) {
        return store.Search(account, text, cursor, FolderSlot::Inbox, ListTab::All, sender, false, days);
    }
    // Every row of the folder, page after page.
    std::vector<std::int32_t> All() {
        std::vector<std::int32_t> ids;
        ListCursor cursor;
        for (;;) {
            auto page = Page(cursor);
            for (const Header& h : page) ids.push_back(h.Id);
            if (page.size() < AccountCache::kPageSize) return ids;
            cursor = ListCursor::After(page.back());
        }
    }
};

TEST_F(MailSearchTest, KeysetPagesWithEqualStampsAreExactAndSurviveADeletedCursor) {
    // 130 messages on three stamps only: the page boundaries fall between equal stamps.
    std::vector<std::int32_t> expected;
    for (int i = 0; i < 130; ++i) store.Put(i % 2, Mail("1:" + std::to_string(i), 1000 + i % 3), FolderSlot::Inbox);
    {
        SqliteConnection c = store.Open();
        SqliteStatement s = c.Prepare("SELECT id FROM messages ORDER BY stamp DESC,id DESC");
        while (s.Step()) expected.push_back(s.Int32(0));
    }
    EXPECT_EQ(All(), expected);

    auto first = Page({});
    ASSERT_EQ(first.size(), 50u);
    // A synchronisation removes the row the cursor points at: the next page still follows on.
    store.Open().Execute("DELETE FROM messages WHERE id=" + std::to_string(first.back().Id));
    auto second = Page(ListCursor::After(first.back()));
    EXPECT_EQ(Ids(second), std::vector<std::int32_t>(expected.begin() + 50, expected.begin() + 100));
}

TEST_F(MailSearchTest, TextMatchesAccentedCapitalsAndFillsRows) {
    CachedMail a = Mail("1:1", 300, "Fête d’été");
    a.Info.Recipients = "dora@example.test";
    store.Put(0, a, FolderSlot::Inbox);
    store.Put(1, Mail("1:2", 200, "Fete d'ete"), FolderSlot::Inbox);
    CachedMail c = Mail("1:3", 100, "Autre");
    c.Info.Body = "Le programme de l’ÉTÉ est prêt";
    store.Put(0, c, FolderSlot::Inbox);

    auto rows = Page({}, "ÉTÉ");
    EXPECT_EQ(Ids(rows), (std::vector<std::int32_t>{IdOf(0, "1:1"), IdOf(0, "1:3")}));
    ASSERT_TRUE(rows[0].Real && rows[0].Mailbox);
    EXPECT_EQ(rows[0].Real->Recipients, "dora@example.test");
    EXPECT_EQ(rows[0].Real->Cc, std::nullopt);
    EXPECT_EQ(rows[0].Mailbox->Address, "alice@example.test");
    EXPECT_EQ(rows[0].Folder, FolderSlot::Inbox);
    EXPECT_EQ(Page({}, "dora@EXAMPLE").size(), 1u);
    EXPECT_EQ(Page({}).size(), 3u);
    EXPECT_EQ(Page({}, {}, {}, 0, 1).size(), 1u);
}

// The key and account of a row are what open, move and delete act on; the flags are what the tabs filter.
TEST_F(MailSearchTest, RowsCarryEveryColumnOfEveryAccountAndTabsFilterByTheirFlag) {
    // Opposite flags and optional columns on the two rows, so that a column read for another shows.
    CachedMail unread = DistinctMail("1:7", 300, "u");
    unread.Unread = true;
    unread.Info.Attached = true;
    unread.Info.Recipients = "to@u.test";
    unread.Info.Cc = "cc@u.test";
    CachedMail starred = DistinctMail("1:9", 200, "s");
    starred.Starred = true;
    store.Put(2, unread, FolderSlot::Archive);  // the last account of the list
    store.Put(0, starred, FolderSlot::Archive);
    const Header u = RowOf(2, unread, FolderSlot::Archive), s = RowOf(0, starred, FolderSlot::Archive);

    const struct {
        ListTab tab;
        std::vector<Header> rows;
    } cases[] = {{ListTab::All, {u, s}}, {ListTab::Unread, {u}}, {ListTab::Starred, {s}}};
    for (const auto& c : cases)
        EXPECT_EQ(store.Search(-1, {}, {}, FolderSlot::Archive, c.tab, {}, false, 0), c.rows)
            << "tab " << static_cast<int>(c.tab);
}

TEST_F(MailSearchTest, SenderFilterIgnoresCaseBeyondAsciiAndAMissingNameOrAddressHidesNoRow) {
    CachedMail e = Mail("1:1", 300);
    e.Name = "ÉLISE Bonnet";
    e.Info.From = "elise@example.test";
    store.Put(0, e, FolderSlot::Inbox);
    store.Put(0, Mail("1:2", 200), FolderSlot::Inbox);
    store.Open().Execute("UPDATE messages SET address=NULL WHERE remote='1:2'");
    store.Put(0, Mail("1:3", 100), FolderSlot::Inbox);
    store.Put(0, Mail("1:4", 50), FolderSlot::Inbox);
    store.Open().Execute("UPDATE messages SET sender=NULL WHERE remote='1:4'");

    EXPECT_EQ(Ids(Page({}, {}, "élise")), std::vector<std::int32_t>{IdOf(0, "1:1")});
    EXPECT_EQ(Ids(Page({}, {}, "ALICE@example")), (std::vector<std::int32_t>{IdOf(0, "1:3"), IdOf(0, "1:4")}));
    // The row without an address still matches its name, and with no filter every row is listed.
    EXPECT_EQ(Ids(Page({}, {}, "alice")), (std::vector<std::int32_t>{IdOf(0, "1:2"), IdOf(0, "1:3"), IdOf(0, "1:4")}));
    EXPECT_EQ(Page({}, {}, "").size(), 4u);
}

TEST_F(MailSearchTest, DaysCountFromNowAndForeignAccountsAreSkipped) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    store.Put(0, Mail("1:1", now - 6 * 86400), FolderSlot::Inbox);
    store.Put(0, Mail("1:2", now - 8 * 86400), FolderSlot::Inbox);
    EXPECT_EQ(Page({}, {}, {}, 7).size(), 1u);
    EXPECT_EQ(Page({}, {}, {}, 0).size(), 2u);

    // Rows of an account index beyond the list neither fail the page nor take its places.
    for (int i = 0; i < 60; ++i)
        store.Open().Execute("INSERT INTO messages(account,remote,stamp,sender,address,folder) VALUES(7,'x" +
                             std::to_string(i) + "'," + std::to_string(now) + ",'n','a',0)");
    EXPECT_EQ(Page({}).size(), 2u);
}

TEST_F(MailSearchTest, RegistrationEndsWithItsQuery) {
    SqliteConnection c = store.Open();
    {
        SearchFunctions none = AccountCache::RegisterSearch(c, "");
        EXPECT_FALSE(none.Filters());
        EXPECT_THROW(c.ScalarInt("SELECT mail_contains('x')"), SqliteException);
    }
    {
        SearchFunctions text = AccountCache::RegisterSearch(c, "É");
        EXPECT_EQ(c.ScalarInt("SELECT mail_contains('café')"), 1);
        EXPECT_EQ(c.ScalarInt("SELECT mail_contains(NULL)"), 0);
    }
    EXPECT_THROW(c.ScalarInt("SELECT mail_contains('x')"), SqliteException);
}

}  // namespace
}  // namespace tarnwick
