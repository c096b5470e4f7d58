#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "text/Ordinal.h"

namespace tarnwick {
namespace {

TEST(Ordinal, SortsByUtf16CodeUnits) {
    // U+FF21 (EF BC A1 in UTF-8) sorts after U+1F600 (a surrogate pair, F0 9F 98 80) in UTF-16 order,
    // though its UTF-8 bytes are smaller; below U+E000 both orders agree.
    const std::string fullwidth = "\xEF\xBC\xA1";
    const std::string emoji = "\xF0\x9F\x98\x80";
    const std::string hangul = "\xED\x9E\xA3";  // U+D7A3
    const std::string eAcute = "\xC3\xA9";
    std::vector<std::string> texts{fullwidth, emoji, "b", "a", hangul, eAcute, "ab", "", "B", "\xEE\x80\x80"};
    std::sort(texts.begin(), texts.end(), OrdinalLess{});
    EXPECT_EQ(texts, (std::vector<std::string>{"", "B", "a", "ab", "b", eAcute, hangul, emoji, "\xEE\x80\x80",
                                               fullwidth}));

    EXPECT_LT(CompareOrdinal("x" + emoji, "x" + fullwidth), 0);
    EXPECT_GT(CompareOrdinal("x" + fullwidth, "x" + emoji), 0);
    EXPECT_EQ(CompareOrdinal("x" + emoji, "x" + emoji), 0);
    // Inside one sequence the continuation bytes decide, as the code units do.
    EXPECT_LT(CompareOrdinal("\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81"), 0);
    EXPECT_LT(CompareOrdinal("\xEF\xBC\xA1", "\xEF\xBC\xA2"), 0);
}

}  // namespace
}  // namespace tarnwick
