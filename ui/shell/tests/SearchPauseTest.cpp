#include <gtest/gtest.h>

#include "shell/SearchPause.h"

namespace tarnwick {
namespace {

TEST(SearchPause, FastTypingRunsOneSearchAndTheSameTextNone) {
    SearchPause pause;
    int searches = 0;
    // Each change restarts the window's timer; only the last pause elapses.
    for (const char* typed : {"f", "fa", "fac", "fact"}) EXPECT_TRUE(pause.Changed(typed, true));
    if (pause.Elapsed(true)) {
        ++searches;
        pause.Searched("fact");
    }
    EXPECT_EQ(searches, 1);
    EXPECT_FALSE(pause.Changed(" fact ", true)) << "the same trimmed text searches nothing";
    EXPECT_FALSE(pause.Elapsed(true));

    EXPECT_FALSE(pause.Changed("facture", false)) << "no pause before the start has finished";
    EXPECT_TRUE(pause.Changed("facture", true));
    EXPECT_FALSE(pause.Elapsed(false)) << "the page changed during the pause";
    EXPECT_EQ(pause.LastSearch(), "fact");
}

}  // namespace
}  // namespace tarnwick
