// Composite format items with the six cultures.
#include <gtest/gtest.h>

#include "base/Errors.h"
#include "texts/CompositeFormat.h"

namespace tarnwick {
namespace {

template <class... A>
std::string Format(int language, std::string_view format, const A&... args) {
    const std::array<FormatArg, sizeof...(A)> values{FormatArg(args)...};
    return Compose(format, values, language);
}

LocalTime At(int year, unsigned month, unsigned day, int hour, int minute, int second = 0) {
    using namespace std::chrono;
    return local_days(std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day)) + hours(hour) +
           minutes(minute) + seconds(second);
}

TEST(CompositeFormatTest, ItemsBracesAndAlignment) {
    EXPECT_EQ(Format(0, "{1} puis {0}", "a", "b"), "b puis a");
    EXPECT_EQ(Format(0, "{{{0}}}", 7), "{7}");
    EXPECT_EQ(Format(0, "[{0,5}][{0,-5}]", "ab"), "[   ab][ab   ]");
    EXPECT_EQ(Format(0, "[{0,3}]", "é"), "[  é]") << "width counts characters, not bytes";
    EXPECT_EQ(Format(0, "{0}", -42), "-42");
    for (const char* bad : {"{", "}", "{1}", "{a}", "{0", "{0,x}"}) EXPECT_THROW(Format(0, bad, 1), FormatException) << bad;
}

TEST(CompositeFormatTest, NumbersFollowTheCulture) {
    struct Case {
        int language;
        const char* format;
        double value;
        const char* text;
    } cases[] = {
        {1, "{0:N0}", 1234567, "1,234,567"},
        {1, "{0:N1}", 2.25, "2.3"},
        {3, "{0:N2}", 1234.5, "1’234.50"},
        {4, "{0:N0}", 1234, "1.234"},
        {5, "{0:N1}", 1234.56, "1 234,6"},
        {0, "{0:N1}", 1234.56, "1 234,6"},
        {2, "{0:N0}", 1234, "1’234"},
        {1, "{0:F3}", 1234.5, "1234.500"},
        {1, "{0}", 2.5, "2.5"},
        {0, "{0}", 2.5, "2,5"},
    };
    for (const auto& c : cases) EXPECT_EQ(Format(c.language, c.format, c.value), c.text) << c.format << c.language;
    EXPECT_EQ(Format(1, "{0:D4}", 42), "0042");
    EXPECT_EQ(Format(1, "{0:X}", 255), "FF");
    EXPECT_EQ(Format(1, "{0:N0}", std::int64_t{9'007'199'254'740'993}), "9,007,199,254,740,993")
        << "integers are formatted exactly";
}

TEST(CompositeFormatTest, TimesUseCustomPatternsAndCultureNames) {
    const auto time = At(2026, 3, 9, 8, 5, 7);
    EXPECT_EQ(Format(0, "{0:HH:mm}", time), "08:05");
    EXPECT_EQ(Format(1, "{0:HH:mm:ss}", time), "08:05:07");
    EXPECT_EQ(Format(3, "{0:yyyy-MM-dd}", time), "2026-03-09");
    EXPECT_EQ(Format(0, "{0:dd MMM HH:mm}", time), "09 mars 08:05");
    EXPECT_EQ(Format(3, "{0:dddd d MMMM}", time), "Montag 9 März");
    EXPECT_EQ(Format(1, "{0:'at' HH:mm}", time), "at 08:05");
    EXPECT_EQ(Format(1, "{0:g}", time), "09/03/2026, 08:05");
}

}  // namespace
}  // namespace tarnwick
