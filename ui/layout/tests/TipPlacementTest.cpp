// The window-wide tip rule: above or below by the control's half of the window, starting at its left
// edge or ending at its right edge by the other half; the middle counts as the left half.
#include <gtest/gtest.h>

#include "layout/TipPlacement.h"

namespace tarnwick {
namespace {

TEST(TipPlacement, ByWindowFollowsTheControlsQuarter) {
    const QRect window(100, 50, 1000, 800);
    const QSize tip(120, 30);
    struct Case {
        const char* what;
        QRect control;
        QPoint corner;
    };
    const Case cases[] = {
        {"upper left: below, left edges", {150, 100, 40, 20}, {150, 125}},
        {"upper right: below, right edges", {1000, 100, 40, 20}, {920, 125}},
        {"lower left: above, left edges", {150, 700, 40, 20}, {150, 665}},
        {"lower right: above, right edges", {1000, 700, 40, 20}, {920, 665}},
        {"centre exactly in the middle: left and below", {580, 430, 41, 21}, {580, 456}},
    };
    for (const Case& c : cases) EXPECT_EQ(TipPlacement::ByWindow(c.control, window, tip), c.corner) << c.what;
}

}  // namespace
}  // namespace tarnwick
