// Date-time readings, their text forms and the machine's zone.
#include <gtest/gtest.h>

#include "base/Errors.h"
#include "calendar/DateTime.h"
#include "calendar/tests/CalendarTesting.h"

namespace tarnwick {
namespace {

using namespace testing;  // the calendar test helpers

TEST(DateTimeTest, BasicAndIsoForms) {
    struct Case {
        const char* text;
        bool ok;
        const char* basic;
        DateKind kind;
    } basic[] = {
        {"20240229", true, "20240229T000000", DateKind::Unspecified},
        {"20240301T093000", true, "20240301T093000", DateKind::Unspecified},
        {"20240301T093000Z", true, "20240301T093000", DateKind::Utc},
        {"20230229", false, "", DateKind::Unspecified},
        {"20240301T250000", false, "", DateKind::Unspecified},
        {"20240301T0930", false, "", DateKind::Unspecified},
        {"2024030lT093000", false, "", DateKind::Unspecified},
    };
    for (const auto& c : basic) {
        auto v = DateTime::ParseBasic(c.text);
        ASSERT_EQ(v.has_value(), c.ok) << c.text;
        if (!v) continue;
        EXPECT_EQ(v->Basic(), c.basic) << c.text;
        EXPECT_EQ(v->Kind(), c.kind) << c.text;
    }
    LocalZone zone("Europe/Paris");
    EXPECT_EQ(DateTime::ParseIso("2024-07-01T10:00:00+02:00", DateKind::Utc)->Basic(), "20240701T100000");
    EXPECT_EQ(DateTime::ParseIso("2024-07-01T10:00:00-04:00", DateKind::Utc)->Basic(), "20240701T160000");
    EXPECT_EQ(DateTime::ParseIso("2024-07-01T10:00:00.1234567Z", DateKind::Unspecified)->Kind(),
              DateKind::Utc);
    EXPECT_EQ(DateTime::ParseIso("2024-07-01T10:00:00", DateKind::Utc)->Kind(), DateKind::Utc);
    EXPECT_FALSE(DateTime::ParseIso("2024-07-01T10:00:00+2", DateKind::Utc));
    EXPECT_FALSE(DateTime::ParseIso("01/07/2024", DateKind::Utc));
    EXPECT_EQ(DateTime::Of(2024, 7, 1, 10, 0, 0, DateKind::Local).IsoWithZone(), "2024-07-01T10:00:00+02:00");
    EXPECT_EQ(DateTime::Of(2024, 1, 1, 10, 0, 0, DateKind::Local).ToUtc().IsoWithZone(),
              "2024-01-01T09:00:00Z");
    EXPECT_EQ(DateTime::Of(2024, 1, 1, 10).IsoWithZone(), "2024-01-01T10:00:00");
    // Before 1970 and far years keep their calendar.
    EXPECT_EQ(DateTime::Of(1, 1, 1).IsoDate(), "0001-01-01");
    EXPECT_EQ(DateTime::Of(1969, 12, 31, 23, 59, 59).Basic(), "19691231T235959");
    EXPECT_THROW(DateTime::Of(2024, 2, 30), ArgumentOutOfRangeException);
}

}  // namespace
}  // namespace tarnwick
