#include <gtest/gtest.h>

#include "base/Encoding.h"
#include "base/Errors.h"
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
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v\n", "Zm=v", "Zm9-"})
        EXPECT_THROW(Base64Decode(bad), FormatException) << bad;
}

TEST(Encoding, HexAndGuid) {
    EXPECT_EQ(HexLower(ToBytes("\x01\xab")), "01ab");
    EXPECT_EQ(HexUpper(ToBytes("\x01\xab")), "01AB");
    EXPECT_EQ(HexDecode("01aB"), ToBytes("\x01\xab"));
    EXPECT_FALSE(HexDecode("0g").has_value());
    std::string guid = NewGuidHex();
    EXPECT_EQ(guid.size(), 32u);
    EXPECT_EQ(guid.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(guid, NewGuidHex());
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
