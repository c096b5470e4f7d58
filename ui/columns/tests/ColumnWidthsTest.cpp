// The width rules and the file text, without a window.
#include <gtest/gtest.h>

#include "columns/ColumnWidths.h"

namespace tarnwick {
namespace {

TEST(ColumnWidths, WidthsFollowTheWindowWithinTheirBounds) {
    struct Case {
        const char* what;
        ColumnLayoutState state;
        std::array<double, 3> stored;
        double side, list, agenda;
    };
    const Case cases[] = {
        {"defaults at 1400", {.Width = 1400, .Page = 11, .FixedSidebar = true}, {}, 235.2, 398, 252},
        {"no fixed side bar at 1000", {.Width = 1000, .Page = 11}, {}, 0, 320, 208},
        {"stored side bar capped at 440", {.Width = 1200, .Page = 11, .FixedSidebar = true}, {900, 0, 0}, 440, 348,
         200},
        {"stored side bar raised to 204", {.Width = 1200, .Page = 11, .FixedSidebar = true}, {100, 0, 0}, 204, 348,
         216},
        {"maximum below minimum gives the minimum",
         {.Width = 800, .Page = 12, .FixedSidebar = true, .SeparateReader = true, .UpcomingShown = true}, {}, 204,
         290, 200},
        {"contacts list at least 340 beside the agenda",
         {.Width = 1000, .Page = 17, .FixedSidebar = true, .UpcomingShown = true, .AgendaVisible = true},
         {0, 300, 0}, 210, 340, 200},
        {"stored agenda kept", {.Width = 1600, .Page = 11, .FixedSidebar = true, .AgendaVisible = true},
         {0, 0, 250}, 238, 391.5, 250},
    };
    for (const Case& c : cases) {
        ColumnWidths widths;
        for (int i = 0; i < 3; ++i) widths.Store(i, c.stored[static_cast<std::size_t>(i)]);
        EXPECT_DOUBLE_EQ(widths.SideWidth(c.state), c.side) << c.what;
        EXPECT_DOUBLE_EQ(widths.MailListWidth(c.state), c.list) << c.what;
        EXPECT_DOUBLE_EQ(widths.AgendaWidth(c.state), c.agenda) << c.what;
    }
}

TEST(ColumnWidths, FileTextRoundTripsAndRejectsWhatIsNoWidth) {
    struct Case {
        const char* text;
        std::array<double, 3> widths;
    };
    const Case cases[] = {
        {"250\n0\n", {250, 0, 0}},           // a blank line leaves its default
        {"12000\n300\nabc", {0, 300, 0}},    // out of range, not a number
        {" +42 \n-5\n7\n99", {42, 0, 7}},    // blanks and a sign; a fourth piece is ignored
        {"1\n9999\n10000", {1, 9999, 0}},
        {"3.5\n\n 8", {0, 0, 8}},
        {"", {0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(ColumnWidths::FromText(c.text).All(), c.widths) << c.text;

    ColumnWidths widths;
    widths.Store(0, 235.5);
    widths.Store(1, 236.5);
    widths.Store(2, 0);
    EXPECT_EQ(widths.Text(), "236\n236\n0") << "halves to even, no final line feed";
    EXPECT_EQ(ColumnWidths::FromText(widths.Text()).All(), (std::array<double, 3>{236, 236, 0}));
}

}  // namespace
}  // namespace tarnwick
