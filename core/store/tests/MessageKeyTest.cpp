#include <gtest/gtest.h>

#include "base/Bytes.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "store/MessageKey.h"

namespace tarnwick {
namespace {

TEST(MessageKey, KeysAndPaths) {
    EXPECT_EQ((MessageKey{7, 42, "INBOX"}.Text()), "7:42");
    const std::string sent = MessageKey{7, 42, "Envoyés"}.Text();
    EXPECT_EQ(sent, "7:42:" + Base64Encode(ToBytes("Envoyés")));
    EXPECT_EQ((MessageKey{4294967295u, 1, "Inbox"}.Text()), "4294967295:1:" + Base64Encode(ToBytes("Inbox")));
    EXPECT_EQ(MessageKey::PathOf("7:42"), "INBOX");
    EXPECT_EQ(MessageKey::PathOf(sent), "Envoyés");
    EXPECT_THROW(MessageKey::PathOf("42"), FormatException);
    EXPECT_THROW(MessageKey::PathOf("7:42:@@@"), FormatException);

    const std::pair<const char*, bool> server[] = {
        {"7:42", true}, {"7:42:SU5CT1g=", true}, {"pop:000123", false}, {"sent:<a@b>", false}, {"", false}, {"742", false},
    };
    for (const auto& [key, isServer] : server) EXPECT_EQ(MessageKey::Server(key), isServer) << key;

    // The numbers are read back only from keys written as Text writes them.
    using Numbers = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    const std::pair<std::string, Numbers> numbers[] = {
        {"7:42", Numbers{{7, 42}}}, {sent, Numbers{{7, 42}}}, {"4294967295:1", Numbers{{4294967295u, 1}}},
        {"07:42", std::nullopt},    {"7:042", std::nullopt}, {"7:42:x:y", std::nullopt},
        {"7:+42", std::nullopt},    {"4294967296:1", std::nullopt}, {"7:", std::nullopt}, {"742", std::nullopt},
    };
    for (const auto& [key, expected] : numbers) {
        const auto fields = MessageKey::Split(key);
        EXPECT_EQ((fields ? Numbers{{fields->Validity, fields->Uid}} : std::nullopt), expected) << key;
    }
}

TEST(MessageKey, ParseReadsBackWhatTextWrites) {
    for (const MessageKey& key : {MessageKey{7, 42}, MessageKey{7, 42, "Envoyés"}, MessageKey{1, 4294967295u, "a:b"},
                                  MessageKey{3, 9, ""}})
        EXPECT_EQ(MessageKey::Parse(key.Text()), key) << key.Text();
    // A path field whose digits pass but which is no Base64 names no key; the split alone does not decode.
    EXPECT_EQ(MessageKey::Parse("7:42:@@@"), std::nullopt);
    EXPECT_TRUE(MessageKey::Split("7:42:@@@"));
    EXPECT_EQ(MessageKey::Split("7:42:@@@")->Rest, ":@@@");
    EXPECT_EQ(MessageKey::Parse("pop:000123"), std::nullopt);
}

TEST(MessageKey, UidOfAcceptsWhatCallersHandBack) {
    const std::pair<const char*, std::uint32_t> read[] = {{"7:42", 42}, {"7: +42 :RA==", 42}, {"x:4294967295", 4294967295u}};
    for (const auto& [key, uid] : read) EXPECT_EQ(MessageKey::UidOf(key), uid) << key;
    EXPECT_THROW(MessageKey::UidOf("42"), FormatException);
    EXPECT_THROW(MessageKey::UidOf("7:x"), FormatException);
    EXPECT_THROW(MessageKey::UidOf("7:4294967296"), OverflowException);
    EXPECT_THROW(MessageKey::UidOf("7:0"), ArgumentOutOfRangeException);
    EXPECT_TRUE(MessageKey::OfValidity("7:42:RA==", 7));
    EXPECT_FALSE(MessageKey::OfValidity("07:42", 7));
}

}  // namespace
}  // namespace tarnwick
