#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <set>

#include "base/Encoding.h"
#include "base/Errors.h"
#include "base/Files.h"
#include "base/Random.h"
#include "cloud/CloudClient.h"
#include "store/AccountCache.h"
#include "store/LocalVault.h"
#include "store/tests/StoreFixtures.h"
#include "support/KeyringPeer.h"
#include "support/Subprocess.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMissingPage = "Page de synchronisation absente ou incohérente.";
constexpr std::int64_t kRevision = 5;

const Bytes kKey = RandomBytes(32);

// A record key of the contact kind, in the order of n.
std::string ContactKey(int n) {
    char id[16];
    std::snprintf(id, sizeof id, "c%04d", n);
    return AccountCache::Key({"contact", id});
}

CloudSettings Base(std::size_t records, std::size_t valueUnits = 10) {
    CloudSettings base;
    base.Schema = 2;
    base.Accounts = std::vector<CloudAccount>{};
    base.Publisher = "poste";
    base.PendingKeys = TextList{ContactKey(1)};
    base.Records = TextMap{};
    for (std::size_t i = 0; i < records; ++i) (*base.Records)[ContactKey(static_cast<int>(i))] = std::string(valueUnits, 'v');
    return base;
}

bool Paged(const Bytes& header) {
    return header.size() > 12 && std::string(header.begin(), header.begin() + 12) == std::string("TWK-PAGES-1\0", 12);
}

TextMap PageMap(const AccountCache::Baseline& sealed) {
    return *CloudClient::Unseal(std::span(sealed.Header).subspan(12), kRevision, kKey).Records;
}

std::vector<std::size_t> PageSizes(const AccountCache::Baseline& sealed) {
    std::vector<std::size_t> sizes;
    for (const Bytes& page : sealed.Pages) sizes.push_back(CloudClient::Unseal(page, kRevision, kKey).Records->size());
    return sizes;
}

// A profile store with the base of space "s" stored as the agreed base (and its pages).
struct StoredBase {
    TempDirectory dir;
    AccountCache store{dir.path()};
    CloudSettings base;
    AccountCache::Baseline sealed;

    explicit StoredBase(CloudSettings value) : base(std::move(value)) {
        sealed = AccountCache::SealBase(base, kRevision, kKey);
        SqliteConnection c = store.Open();
        SqliteTransaction t(c, SqliteTransaction::Mode::Immediate);
        c.Prepare("INSERT INTO sync_base VALUES('s',$r,$p)").Bind("$r", kRevision).BindBlob("$p", sealed.Header).Run();
        AccountCache::StorePages(t, "s", false, sealed);
        t.Commit();
    }

    CloudSettings Load(const std::optional<std::string>& onlyKey = std::nullopt, bool checkOnly = false) {
        SqliteConnection c = store.Open();
        SqliteTransaction t(c);
        return AccountCache::LoadPages(t, "s", kRevision, kKey, sealed.Header, false, onlyKey, checkOnly);
    }

    void Execute(const std::string& sql) { store.Open().Execute(sql); }
};

std::string LoadFailure(StoredBase& stored, const std::optional<std::string>& onlyKey = std::nullopt,
                        bool checkOnly = false) {
    return testing::FailureOf<InvalidDataException>([&] { stored.Load(onlyKey, checkOnly); });
}

TEST(PagedBase, BasesPastEitherBudgetArePagedInOrdinalKeyOrder) {
    // 128 records of exactly 262,144 code units in all: one blob, as sealing alone makes it.
    const std::size_t keyUnits = ContactKey(0).size();
    CloudSettings full = Base(128, 262'144 / 128 - keyUnits);
    const AccountCache::Baseline unpaged = AccountCache::SealBase(full, kRevision, kKey);
    EXPECT_FALSE(Paged(unpaged.Header));
    EXPECT_TRUE(unpaged.Pages.empty());
    EXPECT_EQ(CloudClient::Unseal(unpaged.Header, kRevision, kKey), full);

    // One code unit more: the budget counts units as well as records, so the last record moves on.
    (*full.Records)[ContactKey(0)] += "\xC3\xA9";  // one unit, two bytes
    EXPECT_EQ(PageSizes(AccountCache::SealBase(full, kRevision, kKey)), (std::vector<std::size_t>{127, 1}));

    // 129 records: 128 + 1, the last page holding the greatest key in UTF-16 order: U+FF21 comes after
    // U+1F600 there, though its UTF-8 bytes are smaller.
    CloudSettings many = Base(127);
    const std::string fullwidth = AccountCache::Key({"contact", "z"}) + "\xEF\xBC\xA1";
    const std::string emoji = AccountCache::Key({"contact", "z"}) + "\xF0\x9F\x98\x80";
    (*many.Records)[fullwidth] = "1";
    (*many.Records)[emoji] = "2";
    const AccountCache::Baseline two = AccountCache::SealBase(many, kRevision, kKey);
    EXPECT_TRUE(Paged(two.Header));
    EXPECT_EQ(PageSizes(two), (std::vector<std::size_t>{128, 1}));
    EXPECT_EQ(CloudClient::Unseal(two.Pages[1], kRevision, kKey).Records->begin()->first, fullwidth);

    // 300 records: 128, 128, 44; the map names the 128th, 256th and 300th keys with each page's digest.
    const AccountCache::Baseline three = AccountCache::SealBase(Base(300), kRevision, kKey);
    EXPECT_EQ(PageSizes(three), (std::vector<std::size_t>{128, 128, 44}));
    const TextMap map = PageMap(three);
    EXPECT_EQ(map, (TextMap{{ContactKey(127), HexUpper(Sha256(three.Pages[0]))},
                            {ContactKey(255), HexUpper(Sha256(three.Pages[1]))},
                            {ContactKey(299), HexUpper(Sha256(three.Pages[2]))}}));
    // The header is the base with the page map for records: everything else is kept.
    CloudSettings header = CloudClient::Unseal(std::span(three.Header).subspan(12), kRevision, kKey);
    EXPECT_EQ(header.Publisher, "poste");
    EXPECT_EQ(header.PendingKeys, TextList{ContactKey(1)});
    const CloudSettings page = CloudClient::Unseal(three.Pages[2], kRevision, kKey);
    EXPECT_EQ(page.Schema, 2);
    EXPECT_EQ(page.Accounts, std::vector<CloudAccount>{});
    EXPECT_EQ(page.Publisher, std::nullopt);
    EXPECT_EQ(page.PendingKeys, std::nullopt);

    // A record larger than the budget alone on its page, between two small ones.
    CloudSettings large = Base(3);
    (*large.Records)[ContactKey(1)] = std::string(262'144, 'x');
    EXPECT_EQ(PageSizes(AccountCache::SealBase(large, kRevision, kKey)), (std::vector<std::size_t>{1, 1, 1}));
}

TEST(PagedBase, SealingRefusesABaseWithoutRecordsOrRevisionZero) {
    CloudSettings none = Base(0);
    none.Records.reset();
    EXPECT_THROW(AccountCache::SealBase(none, kRevision, kKey), InvalidDataException);
    EXPECT_THROW(AccountCache::SealBase(Base(1), 0, kKey), ArgumentException);
    EXPECT_THROW(AccountCache::SealBase(Base(300), 0, kKey), ArgumentException);
}

TEST(PagedBase, StoredPagesLoadWholeAndDamageIsFoundBeforeAnyPageIsOpened) {
    StoredBase stored(Base(300));
    EXPECT_EQ(stored.Load(), stored.base);
    const CloudSettings checked = stored.Load(std::nullopt, true);
    EXPECT_EQ(checked.Records, TextMap{});
    EXPECT_EQ(checked.Publisher, "poste");
    // A wrong revision is the cipher's failure.
    SqliteConnection c = stored.store.Open();
    SqliteTransaction t(c);
    EXPECT_THROW(AccountCache::LoadPages(t, "s", kRevision + 1, kKey, stored.sealed.Header, false, std::nullopt, false),
                 CryptographicException);
    t.Rollback();

    // One byte changed in page 1: the digest differs, whatever a check of the page would say.
    stored.Execute("UPDATE sync_pages_v1 SET data=substr(data,1,40)||x'00'||substr(data,42) WHERE part=1");
    EXPECT_EQ(LoadFailure(stored), "InvalidDataException: " + std::string(kMissingPage));
    EXPECT_EQ(LoadFailure(stored, std::nullopt, true), "InvalidDataException: " + std::string(kMissingPage));
    // A record of page 0 still reads: page 1 is never asked for.
    EXPECT_EQ(stored.Load(ContactKey(3)).Records, (TextMap{{ContactKey(3), std::string(10, 'v')}}));

    stored.Execute("DELETE FROM sync_pages_v1 WHERE part=1");
    EXPECT_EQ(LoadFailure(stored), "InvalidDataException: " + std::string(kMissingPage));
    EXPECT_EQ(LoadFailure(stored, ContactKey(200)), "InvalidDataException: " + std::string(kMissingPage));
}

TEST(PagedBase, PagesOutsideTheirRangeOrWithoutTheirLastKeyAreRefused) {
    StoredBase stored(Base(300));
    // Pages 0 and 1 swapped, rows and digests: each page's keys lie outside the range the map gives it.
    stored.Execute("UPDATE sync_pages_v1 SET part=-1 WHERE part=0; UPDATE sync_pages_v1 SET part=0 WHERE part=1;"
                   "UPDATE sync_pages_v1 SET part=1 WHERE part=-1");
    const AccountCache::Baseline& sealed = stored.sealed;
    CloudSettings header = CloudClient::Unseal(std::span(sealed.Header).subspan(12), kRevision, kKey);
    const std::string first = ContactKey(127), second = ContactKey(255);
    std::swap((*header.Records)[first], (*header.Records)[second]);
    Bytes swapped(sealed.Header.begin(), sealed.Header.begin() + 12);
    const Bytes body = CloudClient::Seal(header, kRevision - 1, kKey).Payload;
    swapped.insert(swapped.end(), body.begin(), body.end());
    SqliteConnection c = stored.store.Open();
    {
        SqliteTransaction t(c);
        EXPECT_EQ(testing::FailureOf<InvalidDataException>([&] {
                      AccountCache::LoadPages(t, "s", kRevision, kKey, swapped, false, std::nullopt, false);
                  }),
                  "InvalidDataException: ");
    }
    // An empty page map.
    header.Records = TextMap{};
    Bytes empty(sealed.Header.begin(), sealed.Header.begin() + 12);
    const Bytes emptyBody = CloudClient::Seal(header, kRevision - 1, kKey).Payload;
    empty.insert(empty.end(), emptyBody.begin(), emptyBody.end());
    SqliteTransaction t(c);
    EXPECT_THROW(AccountCache::LoadPages(t, "s", kRevision, kKey, empty, false, std::nullopt, false),
                 InvalidDataException);
}

// Counts the reads of "sync_pages_v1" a connection runs, with the page number of each.
int CountPageReads(unsigned type, void* context, void* statement, void*) {
    if (type != SQLITE_TRACE_STMT) return 0;
    char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
    if (sql && std::string_view(sql).find("FROM sync_pages_v1") != std::string_view::npos)
        static_cast<std::vector<std::string>*>(context)->push_back(sql);
    sqlite3_free(sql);
    return 0;
}

TEST(PagedBase, OneRecordReadsTheHeaderAndItsOnePage) {
    StoredBase stored(Base(300));
    std::vector<std::string> reads;
    SqliteConnection c = stored.store.Open();
    sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT, CountPageReads, &reads);
    {
        SqliteTransaction t(c);
        const CloudSettings one =
            AccountCache::LoadPages(t, "s", kRevision, kKey, stored.sealed.Header, false, ContactKey(299), false);
        EXPECT_EQ(one.Records, (TextMap{{ContactKey(299), std::string(10, 'v')}}));
        EXPECT_EQ(one.Publisher, "poste");
    }
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_NE(reads[0].find("part=2"), std::string::npos) << reads[0];

    // Beyond every last key: no page is read and no record returned.
    reads.clear();
    {
        SqliteTransaction t(c);
        EXPECT_EQ(AccountCache::LoadPages(t, "s", kRevision, kKey, stored.sealed.Header, false, std::string("~"), false)
                      .Records,
                  TextMap{});
    }
    EXPECT_TRUE(reads.empty());
    sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr);

    // A key between two records of its page gives none, and the other pages may be gone.
    stored.Execute("DELETE FROM sync_pages_v1 WHERE part<>2");
    EXPECT_EQ(stored.Load(ContactKey(299)).Records->size(), 1u);
    EXPECT_EQ(stored.Load(ContactKey(298) + " ").Records, TextMap{});
}

TEST(PagedBase, ReadBaseUsesItsOwnReadAndUnpagedBasesIgnoreTheOptions) {
    TempDirectory dir;
    AccountCache store(dir.path());
    std::int64_t revision = 99;
    EXPECT_EQ(store.ReadBase("s", kKey, revision, std::nullopt), std::nullopt);
    EXPECT_EQ(revision, 0);

    const CloudSettings small = Base(3);
    const AccountCache::Baseline sealed = AccountCache::SealBase(small, kRevision, kKey);
    store.Open().Prepare("INSERT INTO sync_base VALUES('s',$r,$p)").Bind("$r", kRevision).BindBlob("$p", sealed.Header).Run();
    EXPECT_EQ(store.ReadBase("s", kKey, revision, ContactKey(1)), small);
    EXPECT_EQ(revision, kRevision);
    EXPECT_EQ(store.ReadBase("t", kKey, revision, std::nullopt), std::nullopt);
    EXPECT_EQ(revision, 0);

    StoredBase paged(Base(300));
    EXPECT_EQ(paged.store.ReadBase("s", kKey, revision, std::nullopt), paged.base);
    EXPECT_EQ(paged.store.ReadBase("s", kKey, revision, ContactKey(130))->Records,
              (TextMap{{ContactKey(130), std::string(10, 'v')}}));
    EXPECT_THROW(paged.store.ReadBase("s", RandomBytes(32), revision, std::nullopt), CryptographicException);
}

// Runs the sqlcipher shell on the profile database; returns its output.
std::string Shell(const fs::path& profile, const std::string& sql) {
    const KeyText key = LocalVault::Password(profile / "accounts.sqlite3.key", false);
    testing::Subprocess shell({"sqlcipher", "-batch", (profile / "accounts.sqlite3").string()});
    shell.Write("PRAGMA key=\"" + std::string(key.view()) + "\";\n" + sql);
    shell.CloseInput();
    EXPECT_EQ(shell.Wait(), 0);
    return shell.Output();
}

TEST(PagedBase, PagesFollowTheirOwnerAndOpenWithAnIndependentReader) {
    StoredBase stored(Base(300));
    {
        SqliteConnection c = stored.store.Open();
        SqliteTransaction t(c, SqliteTransaction::Mode::Immediate);
        c.Prepare("INSERT INTO sync_intent_v1 VALUES('s','op',5,x'00',$p)").BindBlob("$p", stored.sealed.Header).Run();
        AccountCache::StorePages(t, "s", true, AccountCache::SealBase(Base(129), kRevision, kKey));
        t.Commit();
    }
    EXPECT_EQ(Shell(stored.dir.path(), "SELECT pending,part FROM sync_pages_v1 ORDER BY pending,part;\n"),
              "ok\n0|0\n0|1\n0|2\n1|0\n1|1\n");

    // The third page, read by the sqlcipher shell and opened by Python's AES-GCM and Brotli.
    const std::string hex = Shell(stored.dir.path(), "SELECT hex(data) FROM sync_pages_v1 WHERE pending=0 AND part=2;\n");
    const fs::path page = stored.dir.path() / "page.bin";
    const std::size_t start = hex.rfind('\n', hex.size() - 2) + 1;
    const Bytes bytes = *HexDecode(std::string_view(hex).substr(start, hex.size() - 1 - start));
    WriteAllText(page, std::string(bytes.begin(), bytes.end()));
    std::string json;
    ASSERT_EQ(testing::Subprocess::Run({"/usr/bin/python3",
                                        (fs::path(std::getenv("TARNWICK_SOURCE_DIR")) /
                                         "core/cloud/tests/tools/open_sealed.py")
                                            .string(),
                                        HexLower(kKey), std::to_string(kRevision), page.string()},
                                       &json),
              0);
    EXPECT_NE(json.find(R"("Schema":2)"), std::string::npos) << json;
    EXPECT_NE(json.find("c0299"), std::string::npos) << json;
    EXPECT_EQ(json.find("c0255"), std::string::npos) << json;

    // The agreed base goes, its pages with it; the pending write's stay.
    stored.Execute("DELETE FROM sync_base WHERE space='s'");
    EXPECT_EQ(Shell(stored.dir.path(), "SELECT pending,part FROM sync_pages_v1 ORDER BY pending,part;\n"),
              "ok\n1|0\n1|1\n");
    // Storing an unpaged base leaves no pages behind.
    SqliteConnection c = stored.store.Open();
    SqliteTransaction t(c, SqliteTransaction::Mode::Immediate);
    AccountCache::StorePages(t, "s", true, AccountCache::SealBase(Base(2), kRevision, kKey));
    t.Commit();
    EXPECT_EQ(*c.ScalarInt("SELECT count(*) FROM sync_pages_v1"), 0);
}

}  // namespace
}  // namespace tarnwick
