#include <gtest/gtest.h>

#include "base/Encoding.h"
#include "base/Errors.h"
#include "base/Guid.h"
#include "base/Random.h"

namespace tarnwick {
namespace {

TEST(Encoding, Base64KnownAnswersAndStrictDecoding) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
    for (auto [plain, encoded] : cases) {
        EXPECT_EQ(Base64Encode(ToBytes(plain)), encoded);
        EXPECT_EQ(ToString(Base64Decode(encoded)), plain);
    }
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v\n", "Zm=v", "Zm9-",
                            // What the crypto library's block decoder alone would take: white space or
                            // separators at the ends, padding inside.
                            "    Zm9v", "Zm9v    ", "Zm9v\r\n\r\n", "Zm9v----", "Zg==Zm9v", "Zm9v====", "===="})
        EXPECT_THROW(Base64Decode(bad), FormatException) << bad;
}

TEST(Encoding, Base64UrlWithoutPaddingAndStrictDecoding) {
    const std::pair<const char*, const char*> cases[] = {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"\xff\xfe", "__4"},
                                                         {"\xfb\xff", "-_8"}};
    for (auto [plain, encoded] : cases) {
        EXPECT_EQ(Base64UrlEncode(ToBytes(plain)), encoded);
        EXPECT_EQ(ToString(Base64UrlDecode(encoded)), plain);
    }
    EXPECT_EQ(ToString(Base64UrlDecode("Zg==")), "f");
    for (const char* bad : {"Z", "Zg=", "//4", "Zm 9", "Zm9v\n"}) EXPECT_THROW(Base64UrlDecode(bad), FormatException) << bad;
}

TEST(Encoding, HexAndGuid) {
    EXPECT_EQ(HexLower(ToBytes("\x01\xab")), "01ab");
    EXPECT_EQ(HexUpper(ToBytes("\x01\xab")), "01AB");
    EXPECT_EQ(HexDecode("01aB"), ToBytes("\x01\xab"));
    for (std::string_view bad : std::initializer_list<std::string_view>{"0g", "0a:ff", "0aff1", " 0a", "0x0a", std::string_view("0a\0b", 4)})
        EXPECT_FALSE(HexDecode(bad).has_value()) << bad;
    EXPECT_EQ(HexDecode(""), Bytes{});
    EXPECT_EQ(HexLower({}), "");
    std::string guid = NewGuidHex();
    EXPECT_EQ(guid.size(), 32u);
    EXPECT_EQ(guid.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(guid, NewGuidHex());
    constexpr std::string_view kForm = "0f8fad5b-d9cb-469f-a165-70867728950e";
    for (std::string_view text : {"{0f8fad5b-d9cb-469f-a165-70867728950e}", "0F8FAD5BD9CB469FA16570867728950E",
                                  "{0x0f8fad5b,0xd9cb,0x469f,{0xa1,0x65,0x70,0x86,0x77,0x28,0x95,0x0e}}"}) {
        ASSERT_TRUE(Guid::Parse(text).has_value()) << text;
        EXPECT_EQ(Guid::Parse(text)->ToString(), kForm);
    }
    EXPECT_FALSE(Guid::Parse("0f8fad5b-d9cb-469f-a165-70867728950g").has_value());
}

TEST(Errors, CarryMessageKindAndPlace) {
    try {
        throw ArgumentException("Adresse e-mail");
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Adresse e-mail");
        EXPECT_EQ(e.name(), "ArgumentException");
        EXPECT_NE(std::string(e.where().file_name()).find("EncodingTest.cpp"), std::string::npos);
    }
    FileNotFoundException derived("x");
    EXPECT_EQ(derived.name(), "FileNotFoundException");
    EXPECT_NE(dynamic_cast<IOException*>(&derived), nullptr);
}

}  // namespace
}  // namespace tarnwick
