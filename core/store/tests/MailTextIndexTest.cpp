#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "store/AccountCache.h"
#include "store/MailTextIndex.h"
#include "store/MergeBatch.h"
#include "store/SearchFunctions.h"
#include "store/tests/MessageFixtures.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using testing::Mail;

TEST(MailTextIndex, QueryIsTheQuotedTrigramsOfTheFoldedTextOrNothing) {
    struct Case {
        std::string_view text;
        std::optional<std::string> query;
    } cases[] = {
        {"été!", R"("ÉTÉ" "TÉ!")"},
        {"abcdefgh", R"("ABC" "DEF" "FGH")"},  // side by side, and the last
        {R"(a"bc)", R"("A""B" """BC")"},
        {"ab", std::nullopt},                   // fewer than three characters
        {"\xF0\x90\x90\xA8xy", R"("𐐨XY")"},     // a supplementary character is one
        {"ab\xFF" "cd", std::nullopt},          // malformed bytes
        {std::string_view("ab\0cd", 5), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MailTextIndex::Query(c.text), c.query) << c.text;
}

// Random texts over pieces that fold in unusual ways (dotless i and long s have ASCII capitals, final
// sigma, a character beyond the first plane, malformed bytes, quotes and line ends), searched with
// random terms: the index never leaves out a row the scan finds, and the pages equal the scan's.
class MailTextIndexTest : public testing::MessageStoreTest {
protected:
    static constexpr std::string_view kPieces[] = {
        "a", "A", "s", "S", "\xC5\xBF", "\xC4\xB1", "i", "I", "\xC3\xA9", "\xC3\x89", "\xC3\x9F", "\xCE\xA3",
        "\xCF\x83", "\xCF\x82", "\xF0\x90\x90\xA8", "\xFF", "\xC3", " ", "\n", "\"", "x", "bonjour"};
    static constexpr const char* kColumns[] = {"sender", "address", "subject", "recipients", "cc", "body"};

    std::string Text(std::size_t pieces) {
        std::string text;
        for (std::size_t i = 0; i < pieces; ++i) text += kPieces[random() % std::size(kPieces)];
        return text;
    }
    // A text column, NULL now and then.
    std::optional<std::string> Column() {
        if (random() % 10 == 0) return std::nullopt;
        return Text(random() % 12);
    }
    // The term the test searches: a piece of a stored text (its letter case turned at random, possibly
    // cut inside a character) or random pieces.
    std::string Term(const std::vector<std::string>& stored) {
        if (random() % 2 == 0) return Text(1 + random() % 4);
        const std::string& from = stored[random() % stored.size()];
        if (from.empty()) return "bonjour";
        std::size_t at = random() % from.size();
        std::string term = from.substr(at, 1 + random() % 8);
        for (char& c : term)
            if (c >= 'a' && c <= 'z' && random() % 2) c = static_cast<char>(c - 32);
        return term;
    }
    // Ids of the inbox rows whose texts hold the term, in list order: the scan's meaning.
    std::vector<std::int32_t> Scan(std::string_view term) {
        const std::string folded = FoldUpperUnits(term);
        std::vector<std::int32_t> ids;
        SqliteConnection c = store.Open();
        SqliteStatement rows = c.Prepare(
            "SELECT id,sender,address,subject,recipients,cc,body FROM messages WHERE folder=0 ORDER BY stamp DESC,id DESC");
        while (rows.Step())
            for (int k = 1; k <= 6; ++k)
                if (!rows.IsNull(k) && ContainsFolded(rows.Text(k), folded)) {
                    ids.push_back(rows.Int32(0));
                    break;
                }
        return ids;
    }

    // Ids of the inbox rows whose "name address" holds the sender filter, as the search's own filter
    // reads it with nothing narrowed, and whose texts hold the term, in list order.
    std::vector<std::int32_t> ScanSender(std::string_view sender, std::string_view term) {
        const std::vector<std::int32_t> texts = Scan(term);
        std::vector<std::int32_t> ids;
        SqliteConnection c = store.Open();
        SearchFunctions functions = AccountCache::RegisterSearch(c, "");
        SqliteStatement rows = c.Prepare(
            "SELECT id FROM messages WHERE folder=0 AND instr(mail_upper(ifnull(sender,'')||' '||ifnull(address,'')),$from)>0 "
            "ORDER BY stamp DESC,id DESC");
        rows.Bind("$from", FoldUpperUnits(sender));
        while (rows.Step())
            if (term.empty() || std::find(texts.begin(), texts.end(), rows.Int32(0)) != texts.end())
                ids.push_back(rows.Int32(0));
        return ids;
    }

    std::mt19937 random{20261231};
};

TEST_F(MailTextIndexTest, CandidatesHoldEveryRowTheScanFindsAndPagesEqualTheScan) {
    constexpr int kMessages = 2400;
    std::vector<std::string> stored;
    {
        SqliteConnection c = store.Open();
        SqliteTransaction t(c, SqliteTransaction::Mode::Immediate);
        SqliteStatement insert = c.Prepare(
            "INSERT INTO messages(account,remote,stamp,sender,address,subject,recipients,cc,body,folder,unread,star,attached)"
            " VALUES(0,$k,$stamp,$s,$a,$subject,$r,$cc,$body,$f,0,0,0)");
        for (int i = 0; i < kMessages; ++i) {
            std::optional<std::string> values[6];
            for (auto& v : values) v = Column();
            // Most bodies share a word, so that term has more candidates than the few read by id.
            if (random() % 10 != 0) values[5] = values[5].value_or("") + "bonjour";
            insert.Bind("$k", "1:" + std::to_string(i)).Bind("$stamp", static_cast<std::int64_t>(random() % 500));
            insert.Bind("$f", random() % 8 == 0 ? 1 : 0);
            insert.Bind("$s", values[0]);
            insert.Bind("$a", values[1]);
            insert.Bind("$subject", values[2]);
            insert.Bind("$r", values[3]);
            insert.Bind("$cc", values[4]);
            insert.Bind("$body", values[5]);
            insert.Run();
            sqlite3_reset(insert.handle());
            for (auto& v : values)
                if (v) stored.push_back(*v);
        }
        t.Commit();
        EXPECT_EQ(MailTextIndex::CatchUp(c, 1000000), kMessages);
        // Later writes of every text column and removals reach the index through its triggers.
        for (int i = 0; i < 300; ++i) {
            const std::string column = kColumns[random() % std::size(kColumns)];
            SqliteStatement update = c.Prepare("UPDATE messages SET " + column + "=$v WHERE id=$id");
            std::optional<std::string> value = Column();
            update.Bind("$v", value);
            update.Bind("$id", static_cast<std::int64_t>(1 + random() % kMessages));
            update.Run();
            if (value) stored.push_back(*value);
        }
        c.Execute("DELETE FROM messages WHERE id%97=0");
    }

    bool many = false;
    struct Restore {
        ~Restore() { MailTextIndex::Rare = {}; }
    } restore;
    for (int round = 0; round < 400; ++round) {
        // The rows written after the first pass wait as candidates for half the rounds, then are indexed.
        if (round == 200) {
            SqliteConnection c = store.Open();
            EXPECT_GT(MailTextIndex::CatchUp(c, 1000000), 0);
        }
        // Every other pair of rounds, trigrams of more than a few dozen rows count as common: the texts
        // and senders are then asked by their rarer trigrams alone.
        MailTextIndex::Rare = (round / 2) % 2 ? MailTextRareBounds{3, 40} : MailTextRareBounds{};
        const std::string term = round == 0 ? "BONJOUR" : Term(stored);
        const std::vector<std::int32_t> expected = Scan(term);
        SqliteConnection c = store.Open();
        std::optional<std::vector<std::int64_t>> candidates = MailTextIndex::Candidates(c, term);
        if (candidates) {
            std::set<std::int64_t> set(candidates->begin(), candidates->end());
            for (std::int32_t id : expected) ASSERT_TRUE(set.count(id)) << "term \"" << term << "\" lost row " << id;
            many = many || candidates->size() > MailSearch::kFewCandidates;
        }
        // The first two pages, whichever way the search went.
        std::vector<std::int32_t> listed;
        ListCursor cursor;
        for (int page = 0; page < 2; ++page) {
            auto rows = store.Search(-1, term, cursor, FolderSlot::Inbox, ListTab::All, {}, false, 0);
            for (const Header& h : rows) listed.push_back(h.Id);
            if (rows.size() < AccountCache::kPageSize) break;
            cursor = ListCursor::After(rows.back());
        }
        const std::vector<std::int32_t> head(expected.begin(),
                                             expected.begin() + static_cast<std::ptrdiff_t>(std::min(expected.size(), listed.size())));
        ASSERT_EQ(listed, head) << "term \"" << term << "\"";
        ASSERT_EQ(listed.size(), std::min<std::size_t>(expected.size(), 2 * AccountCache::kPageSize)) << term;

        // The sender filter, narrowed by the index too, alone or with the term: a part of a stored name or
        // address, or one across the blank between them.
        std::string sender = Term(stored);
        if (round % 3 == 0) sender = Text(1 + random() % 3) + " " + Text(1 + random() % 3);
        const std::string with = round % 2 ? term : "";
        const std::vector<std::int32_t> senders = ScanSender(sender, with);
        const auto page = store.Search(-1, with, {}, FolderSlot::Inbox, ListTab::All, sender, false, 0);
        std::vector<std::int32_t> shown;
        for (const Header& h : page) shown.push_back(h.Id);
        const std::vector<std::int32_t> first(
            senders.begin(), senders.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(senders.size(), AccountCache::kPageSize)));
        ASSERT_EQ(shown, first) << "sender \"" << sender << "\" term \"" << with << "\"";
    }
    EXPECT_TRUE(many);
}

// Rows a merge adds are narrowed by the trigram lists it wrote, not left waiting; rows of its batch
// written again or removed later, a merge too small for a batch, a damaged list and a pass that has
// taken part of a batch leave every search's pages equal to the scan's.
TEST_F(MailTextIndexTest, MergedRowsAreNarrowedByTheirBatchUntilThePassTakesThem) {
    const MailFolder inbox = store.Register(0, "INBOX", FolderSlot::Inbox, u'/');
    std::vector<std::string> stored;
    int key = 0;
    auto merge = [&](int rows) {
        MergeBatch batch;
        for (int i = 0; i < rows; ++i, ++key) {
            CachedMail m = Mail("1:" + std::to_string(key), static_cast<std::int64_t>(random() % 500));
            m.Name = Text(random() % 6);
            m.Info.From = Text(random() % 6);
            m.Subject = Text(random() % 8);
            m.Info.Recipients = Column();
            m.Info.Cc = Column();
            m.Info.Body = random() % 10 == 0 ? std::nullopt : std::optional(Text(random() % 12) + "bonjour");
            for (const std::optional<std::string>& text :
                 {std::optional(m.Name), std::optional(m.Info.From), std::optional(m.Subject), m.Info.Recipients,
                  m.Info.Cc, m.Info.Body})
                if (text) stored.push_back(*text);
            batch.Added.push_back(std::move(m));
        }
        store.Merge(inbox, batch);
    };
    auto check = [&](int rounds) {
        for (int round = 0; round < rounds; ++round) {
            const std::string term = round == 0 ? "BONJOUR" : Term(stored);
            const std::vector<std::int32_t> expected = Scan(term);
            SqliteConnection c = store.Open();
            if (auto candidates = MailTextIndex::Candidates(c, term)) {
                const std::set<std::int64_t> set(candidates->begin(), candidates->end());
                for (std::int32_t id : expected) ASSERT_TRUE(set.count(id)) << "term \"" << term << "\" lost row " << id;
            }
            const auto page = store.Search(-1, term, {}, FolderSlot::Inbox, ListTab::All, {}, false, 0);
            std::vector<std::int32_t> shown;
            for (const Header& h : page) shown.push_back(h.Id);
            const std::vector<std::int32_t> head(
                expected.begin(),
                expected.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(expected.size(), AccountCache::kPageSize)));
            ASSERT_EQ(shown, head) << "term \"" << term << "\"";
        }
    };
    MailTextIndex::Drain();
    merge(300);
    merge(200);
    merge(10);  // too few for a batch of its own
    EXPECT_EQ(Count("SELECT count(*) FROM mail_text_batches_v1"), 2);
    EXPECT_EQ(Count("SELECT count(*) FROM mail_text_pending_v1"), 10);
    check(150);
    {
        SqliteConnection c = store.Open();
        for (int i = 0; i < 60; ++i) {
            const std::string column = kColumns[random() % std::size(kColumns)];
            SqliteStatement update = c.Prepare("UPDATE messages SET " + column + "=$v WHERE id=$id");
            std::optional<std::string> value = Column();
            update.Bind("$v", value).Bind("$id", static_cast<std::int64_t>(1 + random() % 510));
            update.Run();
            if (value) stored.push_back(*value);
        }
        c.Execute("DELETE FROM messages WHERE id%41=0");
        // The last batch's top rows removed: the next merge's ids fall inside its range, and wait.
        c.Execute("DELETE FROM messages WHERE id>495");
    }
    merge(100);
    EXPECT_EQ(Count("SELECT count(*) FROM mail_text_batches_v1"), 3);
    check(150);
    // Part of the first batch taken by the pass, then the last batch's lists damaged.
    {
        SqliteConnection c = store.Open();
        EXPECT_EQ(MailTextIndex::CatchUp(c, 150), 150);
        c.Execute("UPDATE mail_text_postings_v1 SET entries=x'FFFF' WHERE id>>16=(SELECT max(batch) FROM mail_text_batches_v1)");
    }
    EXPECT_EQ(Count("SELECT count(*) FROM mail_text_batches_v1 WHERE next>base"), 1);
    check(150);
    {
        SqliteConnection c = store.Open();
        while (MailTextIndex::CatchUp(c, 1000) > 0) {
        }
    }
    EXPECT_EQ(Count("SELECT count(*) FROM mail_text_batches_v1"), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM mail_text_postings_v1"), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM mail_text_pending_v1"), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM mail_text_v1_docsize"), Count("SELECT count(*) FROM messages"));
    check(100);
}

// A pass that moves rows into the index while a search reads its candidates never hides one: the
// index, the merges' lists and the waiting rows are read as one state.
TEST_F(MailTextIndexTest, RowsTakenByThePassDuringASearchStayCandidates) {
    const MailFolder inbox = store.Register(0, "INBOX", FolderSlot::Inbox, u'/');
    MailTextIndex::Drain();
    for (int rows : {200, 30}) {  // a batch of its own, then rows left waiting
        MergeBatch batch;
        for (int i = 0; i < rows; ++i) batch.Added.push_back(Mail("1:" + std::to_string(rows) + ":" + std::to_string(i), i, "bonjour"));
        store.Merge(inbox, batch);
    }
    const std::size_t all = static_cast<std::size_t>(Count("SELECT count(*) FROM messages"));
    std::atomic<bool> done{false};
    std::thread pass([&] {
        SqliteConnection c = store.Open();
        while (MailTextIndex::CatchUp(c, 1) > 0) {
        }
        done = true;
    });
    SqliteConnection c = store.Open();
    int asked = 0;
    std::size_t fewest = all;
    while (!done || asked == 0) {
        const std::optional<std::vector<std::int64_t>> candidates = MailTextIndex::Candidates(c, "BONJOUR");
        fewest = std::min(fewest, candidates ? candidates->size() : 0);
        ++asked;
    }
    pass.join();
    EXPECT_EQ(fewest, all) << "over " << asked << " searches";
    EXPECT_EQ(Count("SELECT count(*) FROM mail_text_pending_v1"), 0);
}

TEST_F(MailTextIndexTest, AProfileWithoutTheIndexGetsItsMessagesIndexedOnOpening) {
    store.Put(0, Mail("1:1", 100, "Réunion annuelle"), FolderSlot::Inbox);
    MailTextIndex::Drain();
    {
        SqliteConnection c = store.Open();
        c.Execute("DROP TABLE mail_text_v1");
    }
    AccountCache reopened(dir.path());
    SqliteConnection c = reopened.Open();
    EXPECT_EQ(MailTextIndex::CatchUp(c, 10), 1);
    EXPECT_EQ(MailTextIndex::Candidates(c, "RÉUNION")->size(), 1u);
    EXPECT_EQ(MailTextIndex::Candidates(c, "RÉUNIR")->size(), 0u);
    EXPECT_EQ(reopened.Search(-1, "réunion", {}, FolderSlot::Inbox, ListTab::All, {}, false, 0).size(), 1u);
}

}  // namespace
}  // namespace tarnwick
