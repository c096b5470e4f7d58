#include "store/LocalArchive.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "base/Files.h"
#include "store/AccountCache.h"

namespace tarnwick {
namespace {

struct Row {
    std::string Raw;
    std::int64_t Stamp;
    std::string Sender, Recipients, Subject, Body;
};

std::span<const std::uint8_t> BytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string IdOf(const std::string& raw) { return HexUpper(Sha256(BytesOf(raw))); }

class LocalArchiveTest : public ::testing::Test {
protected:
    void Insert(const std::vector<Row>& rows) {
        SqliteConnection connection = store.Open();
        SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
        SqliteStatement insert = connection.Prepare(LocalArchive::InsertSql);
        for (const Row& row : rows) {
            insert.Reset();
            insert.BindBlob("$digest", Sha256(BytesOf(row.Raw)))
                .Bind("$stamp", row.Stamp)
                .Bind("$sender", row.Sender)
                .Bind("$recipients", row.Recipients)
                .Bind("$subject", row.Subject)
                .Bind("$body", row.Body)
                .BindBlob("$raw", BytesOf(row.Raw));
            insert.Run();
        }
        transaction.Commit();
    }
    std::vector<std::string> Subjects(std::string_view term, std::int64_t offset = 0, std::int64_t limit = 101) {
        std::vector<std::string> out;
        for (const ArchivedMail& mail : store.LocalMail(term, offset, limit, {})) out.push_back(mail.Subject);
        return out;
    }

    TempDirectory dir;
    AccountCache store{dir.path()};
};

TEST_F(LocalArchiveTest, NewestFirstEqualStampsInDigestOrderAndUndatedLast) {
    std::vector<Row> rows;
    for (int i = 0; i < 6; ++i) {
        rows.push_back({"same " + std::to_string(i), 1'700'000'000, "s", "r", "same", ""});
    }
    rows.push_back({"old", 1'000'000'000, "s", "r", "old", ""});
    rows.push_back({"new", 1'800'000'000, "s", "r", "new", ""});
    rows.push_back({"undated", -62'135'596'800, "s", "r", "undated", ""});
    Insert(rows);

    const std::vector<ArchivedMail> page = store.LocalMail("", 0, 101, {});
    ASSERT_EQ(page.size(), 9u);
    EXPECT_EQ(page.front().Subject, "new");
    EXPECT_EQ(page[7].Subject, "old");
    EXPECT_EQ(page.back().Subject, "undated");
    std::vector<std::string> sameIds;
    for (int i = 1; i <= 6; ++i) sameIds.push_back(page[static_cast<std::size_t>(i)].Id);
    EXPECT_TRUE(std::is_sorted(sameIds.begin(), sameIds.end()));
    EXPECT_EQ(page[0], (ArchivedMail{IdOf("new"), 1'800'000'000, "s", "r", "new"}));
    // Paging walks the same order.
    EXPECT_EQ(Subjects("", 7, 2), (std::vector<std::string>{"old", "undated"}));
    EXPECT_EQ(store.LocalMail("", 1, 6, {}).front().Id, sameIds.front());
}

TEST_F(LocalArchiveTest, SearchIgnoresCaseNotAccentsAndReadsEveryText) {
    Insert({{"1", 5, "Zoé <zoe@example.test>", "", "réunion", ""},
            {"2", 4, "", "", "reunion", ""},
            {"3", 3, "", "bob@example.test", "", "le mot caché est ici"},
            {"4", 2, "", "", "STRASSE", "ǅemal"},
            {"5", 1, "", "", "grows", "ȺȺȺȺȺȺȺȺȺȺȺȺȺȺȺȺȺȺȺȺ fin"}});
    struct Case {
        std::string term;
        std::vector<std::string> subjects;
    } cases[] = {
        {"RÉUNION", {"réunion"}},         // capitals with accents find the small letters with accents
        {"reunion", {"reunion"}},         // no accent folding
        {"ZOÉ", {"réunion"}},             // sender
        {"BOB@", {""}},                   // recipients
        {"CACHÉ EST", {""}},              // body only
        {"strasse", {"STRASSE"}},
        {"Ǆ", {"STRASSE"}},               // a title-case letter folds with its capital
        {"ⱥȺ FIN", {"grows"}},           // a folded letter longer than its capital
        {"absent", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Subjects(c.term), c.subjects) << c.term;
}

// A search reads blocks of rows on several connections: its pages must be the listing's order all the
// same, across block ends and with rows of one stamp, as the empty term's pages are.
TEST_F(LocalArchiveTest, SearchPagesKeepTheListingOrderAcrossReadBlocks) {
    std::vector<Row> rows;
    for (int i = 0; i < 700; ++i)
        rows.push_back({"m" + std::to_string(i), 1'600'000'000 + (i / 3) * 60, "s", "r", "n° " + std::to_string(i),
                        i % 7 == 0 ? "le mot Rare ici" : "rien"});
    Insert(rows);
    std::vector<std::string> expected;
    for (std::int64_t offset = 0;; offset += 101) {
        const std::vector<ArchivedMail> all = store.LocalMail("", offset, 101, {});
        for (const ArchivedMail& mail : all) {
            const int n = std::stoi(mail.Subject.substr(mail.Subject.find(' ') + 1));
            if (n % 7 == 0) expected.push_back(mail.Subject);
        }
        if (all.size() < 101) break;
    }
    ASSERT_EQ(expected.size(), 100u);
    struct Case {
        std::int64_t offset, limit;
    };
    for (const Case c : {Case{0, 101}, Case{9, 10}, Case{63, 5}, Case{95, 20}, Case{100, 3}}) {
        const std::vector<std::string> want(expected.begin() + std::min<std::int64_t>(c.offset, 100),
                                            expected.begin() + std::min<std::int64_t>(c.offset + c.limit, 100));
        EXPECT_EQ(Subjects("rARE", c.offset, c.limit), want) << c.offset << " " << c.limit;
    }
}

TEST_F(LocalArchiveTest, LimitAndOffsetAreCheckedBeforeAnyRead) {
    const AccountCache broken{ConnectionDescription{}};
    for (auto [offset, limit] : {std::pair<std::int64_t, std::int64_t>{0, 0}, {0, 102}, {-1, 20}}) {
        EXPECT_THROW(broken.LocalMail("", offset, limit, {}), ArgumentOutOfRangeException) << offset << " " << limit;
    }
    Insert({{"only", 1, "", "", "only", ""}});
    EXPECT_EQ(store.LocalMail("", 0, 101, {}).size(), 1u);
}

TEST_F(LocalArchiveTest, PreviewTellsNotesAndMessageRefusesAlteredBytes) {
    const std::string note("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 rest of a compound file", 33);
    const std::string mime = "Subject: x\r\n\r\nbody\r\n";
    Insert({{note, 1, "", "", "", "note body"}, {mime, 2, "", "", "x", "body"}, {"\xD0\xCF", 3, "", "", "", "short"}});

    EXPECT_EQ(store.ArchivedPreview(IdOf(note)), std::make_pair(std::string("note body"), true));
    EXPECT_EQ(store.ArchivedPreview(IdOf(mime)), std::make_pair(std::string("body"), false));
    EXPECT_FALSE(store.ArchivedPreview(IdOf("\xD0\xCF")).second);
    std::string lower = IdOf(mime);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(store.ArchivedMessage(lower), Bytes(mime.begin(), mime.end()));

    store.Open().Execute("UPDATE local_mail_v1 SET raw=CAST('Subject: y' || substr(raw,11) AS BLOB) WHERE subject='x'");
    EXPECT_THROW(store.ArchivedMessage(IdOf(mime)), InvalidDataException);
    EXPECT_EQ(store.ArchivedPreview(IdOf(mime)).first, "body");

    for (const std::string& id : {IdOf("absent"), std::string("00"), std::string(64, 'G')}) {
        EXPECT_THROW(store.ArchivedPreview(id), InvalidDataException) << id;
        EXPECT_THROW(store.ArchivedMessage(id), InvalidDataException) << id;
    }
}

TEST_F(LocalArchiveTest, AStoppedSearchEndsAtTheNextFunctionCall) {
    std::vector<Row> rows;
    rows.reserve(100'000);
    for (int i = 0; i < 100'000; ++i) rows.push_back({"m" + std::to_string(i), i, "a", "b", "c", "d"});
    Insert(rows);

    std::stop_source stop;
    std::int64_t calls = 0;
    // The stop arrives during the thousandth call, before that call looks at the token.
    LocalArchive::SearchProbeForTests = [&] {
        if (++calls == 1000) stop.request_stop();
    };
    EXPECT_THROW(store.LocalMail("absent", 0, 20, stop.get_token()), OperationCanceledException);
    LocalArchive::SearchProbeForTests = nullptr;
    EXPECT_EQ(calls, 1000);  // that call raised; the scan made no further call
    // The connection goes back to the pool without the stopped search's function.
    EXPECT_EQ(store.LocalMail("D", 0, 3, {}).size(), 3u);
}

}  // namespace
}  // namespace tarnwick
