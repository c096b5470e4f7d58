#include <gtest/gtest.h>

#include <set>

#include "base/Errors.h"
#include "shell/Symbols.h"

namespace tarnwick {
namespace {

TEST(Symbols, FortyNineNamedIconsAndExactLookup) {
    auto names = Symbols::Names();
    EXPECT_EQ(names.size(), 49u);
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 49u);
    EXPECT_EQ(Symbols::Path("plus"), "M12 5v14M5 12h14");
    EXPECT_EQ(Symbols::Path("mail"), "M2 5h20v14H2z M2 6l10 7 10-7");
    try {
        Symbols::Path("Mail");
        FAIL();
    } catch (const ArgumentException& e) {
        EXPECT_EQ(e.Message(), "Mail");
    }
}

}  // namespace
}  // namespace tarnwick
