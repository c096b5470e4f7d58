#include <gtest/gtest.h>

#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "cloud/VaultJsonReader.h"
#include "store/AccountCache.h"
#include "text/Case.h"

namespace tarnwick {
namespace {

TEST(RecordKeys, KeysAreTheVaultWritersTextAndReadBack) {
    EXPECT_EQ(AccountCache::Key({"pref", "theme"}), R"(["pref","theme"])");
    EXPECT_EQ(AccountCache::Key({"pausedAccounts", "1"}).size(), 22u);
    // A folder path with an accented letter and a plus sign: six-character escapes, the slash as it is;
    // the address lower-cased code point by code point.
    const std::string key = AccountCache::Key({"folder", LowerInvariant("ÉLISE+news@Example.test"), "Reçus/été"});
    EXPECT_EQ(key, R"(["folder","\u00E9lise\u002Bnews@example.test","Re\u00E7us/\u00E9t\u00E9"])");
    EXPECT_EQ(AccountCache::Parts(key), (TextList{"folder", "élise+news@example.test", "Reçus/été"}));
    EXPECT_EQ(AccountCache::Parts(R"([ "pref" , "theme" ])"), (TextList{"pref", "theme"}));

    EXPECT_THROW(AccountCache::Parts("null"), InvalidDataException);
    for (const char* bad : {R"(["pref",1])", R"({"pref":"theme"})", R"(["pref")", R"("pref")", ""})
        EXPECT_THROW(AccountCache::Parts(bad), JsonException) << bad;
}

TEST(RecordKeys, RecordValuesReadBackThroughTheVaultContract) {
    EXPECT_EQ(AccountCache::Parse<TextList>(R"(["a","b"])"), (TextList{"a", "b"}));
    EXPECT_EQ(AccountCache::Parse<PausedAccounts>(R"({"Active":[]})").Active, TextList{});
    // The literal null is refused without a sentence; malformed text is the reader's own failure.
    try {
        AccountCache::Parse<PausedAccounts>(" null ");
        ADD_FAILURE() << "null was read";
    } catch (const InvalidDataException& e) {
        EXPECT_EQ(e.Message(), "");
    }
    EXPECT_THROW(AccountCache::Parse<CloudSettings>(R"({"Schema":)"), JsonException);
    EXPECT_THROW(AccountCache::Parse<TextMap>(R"(["a"])"), JsonException);
}

TEST(RecordKeys, CategoriesOfTheKinds) {
    const struct {
        TextList parts;
        std::int32_t category;
    } cases[] = {
        {{"pref", "theme"}, 2},         {{"pref", "compact"}, 1},         {{"pref", "me_removed"}, 16},
        {{"pref", "unknown"}, 1},       {{"dav", "a@x.test", "0"}, 16},   {{"dav", "a@x.test", "1"}, 32},
        {{"alert", "a@x.test", "rate"}, 128}, {{"alert", "a@x.test", "fullSyncMinutes"}, 128},
        {{"alert", "a@x.test", "sound"}, 64}, {{"pausedAccounts", "1"}, 0}, {{"Account", "a@x.test"}, 0},
        {{"account", "a@x.test"}, 4},   {{"signature", "a@x.test"}, 512}, {{"hidden", "default"}, 256},
        {{"hiddenAccount", "a@x.test"}, 256}, {{"calendar", "k"}, 32},    {{"event", "uid"}, 32},
        {{"contact", "me"}, 16},        {{"trash", "1", "", "o", "D"}, 16}, {{"favorite", "a@x.test", "u"}, 16},
        {{"contactLink", "AB"}, 16},    {{"rule", "a@x.test", "r"}, 8},   {{"image", "a@x.test", "d"}, 8},
        {{"style", "1"}, 8},            {{"folder", "a@x.test", "p"}, 8}, {{""}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(AccountCache::Category(c.parts), c.category) << AccountCache::Key(c.parts);

    for (const TextList& short_ : {TextList{}, TextList{"dav", "a@x.test"}, TextList{"alert", "a@x.test"}, TextList{"pref"}})
        EXPECT_THROW(AccountCache::Category(short_), ArgumentOutOfRangeException) << AccountCache::Key(short_);
}

TEST(RecordKeys, TrashKeyCarriesTheCardDigest) {
    const std::string card = "BEGIN:VCARD\r\nFN:Élise\r\nEND:VCARD\r\n";
    const std::string digest =
        HexUpper(Sha256(std::span(reinterpret_cast<const std::uint8_t*>(card.data()), card.size())));
    EXPECT_EQ(AccountCache::TrashKey("1700000000", "", "me", card),
              R"(["trash","1700000000","","me",")" + digest + R"("])");
    EXPECT_EQ(digest.size(), 64u);
}

const std::string kRule = AccountCache::Key({"rule", "a@x.test", "Factures"});
const std::string kAccountA = AccountCache::Key({"account", "a@x.test"});
const std::string kCompact = AccountCache::Key({"pref", "compact"});
const std::string kStyle = AccountCache::Key({"style", "1"});
const std::string kPaused = AccountCache::Key({"pausedAccounts", "1"});
const std::string kHidden = AccountCache::Key({"hidden", "default"});

KeySet Paused(std::int32_t mask, const TextMap& local, const TextMap& remote, const TextMap* base = nullptr,
              const TextList& further = {}, const std::optional<AddressSet>& active = std::nullopt) {
    return AccountCache::PausedKeys(mask, local, remote, base, further, active);
}

TEST(RecordKeys, PausedKeysFollowTheMaskAndTheAccounts) {
    const TextMap local{{kRule, "1"}, {kCompact, "1"}, {kPaused, "{}"}, {kStyle, "1"}};
    // The default mask: preferences are not replicated, rules are; the paused-accounts record never is.
    EXPECT_EQ(Paused(572, local, {}), (KeySet{kCompact, kPaused}));

    // Without the account category a rule may change only when both sides hold its account.
    EXPECT_EQ(Paused(8, local, {}), (KeySet{kRule, kCompact, kPaused}));
    EXPECT_EQ(Paused(8, {{kRule, "1"}, {kAccountA, "{}"}}, {}), (KeySet{kRule, kAccountA}));
    EXPECT_EQ(Paused(8, {{kRule, "1"}, {kAccountA, "{}"}}, {{kAccountA, "{}"}}), (KeySet{kAccountA}));
    const TextMap base{{kAccountA, "{}"}};
    EXPECT_EQ(Paused(8, {{kRule, "1"}}, {{kAccountA, "{}"}}, &base), (KeySet{kRule, kAccountA}));

    // Hidden calendars need the calendar category beside their own.
    EXPECT_EQ(Paused(256, {{kHidden, "1"}}, {}), KeySet{kHidden});
    EXPECT_EQ(Paused(256 | 32, {{kHidden, "1"}}, {}), KeySet{});

    // A key that only the further keys name is judged too.
    EXPECT_EQ(Paused(572, {}, {}, nullptr, {kCompact, kStyle}), KeySet{kCompact});

    // An account outside the active ones keeps its records as they are, whatever the mask; addresses
    // compare without regard to case.
    const std::string kOther = AccountCache::Key({"rule", "b@x.test", "r"});
    EXPECT_EQ(Paused(1023, {{kRule, "1"}, {kOther, "1"}, {kStyle, "1"}}, {}, nullptr, {}, AddressSet{"A@X.TEST"}),
              KeySet{kOther});

    // A key that does not parse, or lacks a part its kind needs, fails the whole call.
    EXPECT_THROW(Paused(572, {{"[pref", "1"}}, {}), JsonException);
    EXPECT_THROW(Paused(572, {}, {{AccountCache::Key({"dav", "a@x.test"}), "1"}}), ArgumentOutOfRangeException);
}

}  // namespace
}  // namespace tarnwick
