#include <gtest/gtest.h>

#include "text/Utf16.h"

namespace tarnwick {
namespace {

TEST(Utf16, LengthsAndPrefixesNeverSplitAPair) {
    const std::string text = "é😀a";  // 1 + 2 + 1 units
    EXPECT_EQ(Utf16Length(text), 4u);
    EXPECT_EQ(Utf16Prefix(text, 1), "é");
    EXPECT_EQ(Utf16Prefix(text, 2), "é") << "a cut inside the pair goes before it";
    EXPECT_EQ(Utf16Prefix(text, 3), "é😀");
    EXPECT_EQ(Utf16Prefix(text, 99), text);
    EXPECT_EQ(ToUtf8(ToUtf16(text)), text);
    EXPECT_EQ(ToUtf16(text).size(), 4u);
}

TEST(Utf16, ValidityAndControls) {
    EXPECT_TRUE(IsValidUtf8("abc é"));
    EXPECT_FALSE(IsValidUtf8("\xC3"));
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80")) << "encoded surrogate";
    EXPECT_EQ(ToValidUtf8("a\xFF"), "a\xEF\xBF\xBD");
    EXPECT_TRUE(HasControlCharacter("a\tb"));
    EXPECT_TRUE(HasControlCharacter("a\xC2\x85"));
    EXPECT_FALSE(HasControlCharacter("a b"));
}

TEST(Utf16, DecoderTakesExactlyTheStandardForms) {
    const std::pair<const char*, std::size_t> cases[] = {
        {"\x7F", 1}, {"\xC2\x80", 2}, {"\xEF\xBF\xBF", 3}, {"\xF4\x8F\xBF\xBF", 4},
        {"\xC0\x80", 0},          // overlong
        {"\xE0\x9F\xBF", 0},      // overlong
        {"\xED\xBF\xBF", 0},      // surrogate
        {"\xF4\x90\x80\x80", 0}, // above U+10FFFF
        {"\xF5\x80\x80\x80", 0}, {"\xE2\x82", 0}, {"\x80", 0}};
    for (auto [text, length] : cases) EXPECT_EQ(DecodeUtf8At(text, 0).Length, length) << text;
    // A malformed sequence is stepped over byte by byte, whatever its length.
    EXPECT_EQ(ToValidUtf8("\xE2\x82z"), "\xEF\xBF\xBD\xEF\xBF\xBDz");
    EXPECT_EQ(Utf16Length("\xF0\x9F\x98"), 3u);
    EXPECT_EQ(ToUtf8(std::u16string{0xD800, u'a', 0xDC00}), "\xEF\xBF\xBD" "a" "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tarnwick
