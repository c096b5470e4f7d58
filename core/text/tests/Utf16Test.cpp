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

}  // namespace
}  // namespace tarnwick
