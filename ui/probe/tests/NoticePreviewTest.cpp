// The notice simulation on the real window: eight cards, the second press does nothing while it runs,
// and the progress card leaves once it has moved to its end.
#include <gtest/gtest.h>

#include "shell/Inbox.h"
#include "shell/InboxNotices.h"
#include "shell/tests/LiveWindow.h"
#include "shell/tests/TestApp.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

TEST(NoticeSimulation, ShowsEightCardsOnceAndTheProgressCardEnds) {
    testing::LiveWindow w;
    Inbox& inbox = w.Make({"--view", "11"});
    ASSERT_TRUE(w.Start(false));
    w.ClearNotices();
    inbox.NoticesFeature().PreviewNotices();
    inbox.NoticesFeature().PreviewNotices();
    const auto captions = w.Captions();
    ASSERT_EQ(captions.size(), 8u);
    EXPECT_EQ(captions.front(), "Simulation · Déplacement en cours…");
    int errors = 0;
    for (const NoticeRef& notice : inbox.NoticesFeature().Notices()) errors += notice->Kind == kNoticeError;
    EXPECT_EQ(errors, 2) << "samples 3 and 7";
    EXPECT_TRUE(WaitUntil(
        [&] {
            for (const NoticeRef& notice : inbox.NoticesFeature().Notices())
                if (notice->Kind == kNoticeProgress) return false;
            return true;
        },
        30'000));
}

}  // namespace
}  // namespace tarnwick
