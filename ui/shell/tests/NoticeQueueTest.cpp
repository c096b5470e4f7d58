/*
 * Runs NoticeQueue without a window or a real timer. A Harness supplies the clock, the log and the
 * delay callbacks, and Advance moves time forward while ticking the queue. The tests then read the
 * visible and waiting cards, the log and the list of finished delays.
 */
#include <gtest/gtest.h>

#include <utility>

#include "shell/NoticeQueue.h"

namespace tarnwick {
namespace {

// The callbacks capture this, so a Harness must stay where it was built. The queue comes last
// because its callbacks use the members above it.
struct Harness {
    std::int64_t now = 1000;
    std::vector<std::string> log;
    std::vector<std::string> finished;
    NoticeQueue queue{{
        .Now = [this] { return now; },
        .Log = [this](const std::string& e, const std::string& m, int, const std::string& t) {
            log.push_back(e + " " + m + " " + t);
        },
        .SendCaption = [](long long s) { return "Envoi dans " + std::to_string(s) + " s"; },
        .CancellingCaption = [] { return std::string("Annulation…"); },
        // As the window does: completing a delay forgets its undo card and dismisses it.
        .FinishSendDelay = [this](bool undo) {
            finished.push_back(undo ? "send undo" : "send go");
            // exchange clears the pending pointer before Dismiss runs, so the queue no longer sees
            // a pending delay on the card it is asked to dismiss.
            queue.Dismiss(std::exchange(queue.PendingSendUndo, nullptr));
        },
        .FinishTrashDelay = [this](bool undo) {
            finished.push_back(undo ? "trash undo" : "trash go");
            queue.Dismiss(std::exchange(queue.PendingTrashUndo, nullptr));
        },
        .SendDelayMs = [] { return 10000.0; },
        .Changed = {},
    }};
    // Steps of 33 ms with a shorter last one, so the total is exact: 100 ms becomes 33, 33, 33 and
    // 1, with a tick after each.
    void Advance(std::int64_t ms) {
        for (std::int64_t t = 0; t < ms; t += 33) {
            now += std::min<std::int64_t>(33, ms - t);
            queue.Tick();
        }
    }
};

TEST(NoticeQueue, LimitFollowsWindowHeight) {
    // The result stays between 1 and 5: height 0 still allows one card and 2000 no more than five.
    const std::pair<double, int> cases[] = {{900, 5}, {400, 2}, {100, 1}, {0, 1}, {2000, 5}, {205, 1}, {380, 2}};
    for (auto [height, limit] : cases) EXPECT_EQ(NoticeQueue::Limit(height), limit) << height;
}

TEST(NoticeQueue, RepeatsAreSuppressedButLogged) {
    Harness h;
    h.queue.Notify("Serveur injoignable.", true, "Check", 10);
    h.queue.Notify("Serveur injoignable.", true, "Check", 10);
    h.queue.Notify("Serveur injoignable.", false, "Check", 11);  // another kind is no repeat
    h.queue.Notify("   ", true, "Check", 12);
    h.queue.Notify("Alice: Bonjour", false, "ShowArrival", 13);
    // The error, the info with the same text and the arrival. The repeat and the blank text add no
    // card, but the repeat is still logged, which makes four log lines.
    EXPECT_EQ(h.queue.Visible().size(), 3u);
    ASSERT_EQ(h.log.size(), 4u);
    EXPECT_EQ(h.log[0], "banner.error Check Serveur injoignable.");
    EXPECT_EQ(h.log[1], "banner.error.repeat Check Serveur injoignable.");
    EXPECT_EQ(h.log[3], "banner.info ShowArrival Nouveau courrier") << "senders stay out of the log";
}

TEST(NoticeQueue, UndoCardDisplacesTheLastVisibleCard) {
    Harness h;
    // Cards 0 to 4 fill the five places and card 5 waits. The undo card then takes the place of
    // card 4, which goes ahead of card 5 in the waiting list.
    for (int i = 0; i < 6; ++i) h.queue.Notify("info " + std::to_string(i), false, "m", 1);
    ASSERT_EQ(h.queue.Visible().size(), 5u);
    ASSERT_EQ(h.queue.Waiting().size(), 1u);
    auto undo = h.queue.Enqueue("Message supprimé", kNoticeTrashUndo);
    // The caller records the card as pending; Enqueue alone does not tie it to the deletion.
    h.queue.PendingTrashUndo = undo;
    ASSERT_EQ(h.queue.Visible().size(), 5u);
    EXPECT_EQ(h.queue.Visible().back(), undo);
    ASSERT_EQ(h.queue.Waiting().size(), 2u);
    EXPECT_EQ(h.queue.Waiting()[0]->Caption, "info 4") << "the displaced card returns to the front";
    // Dismissing the undo card completes the deletion instead of removing it directly.
    h.queue.Undo(undo);
    EXPECT_EQ(h.finished, std::vector<std::string>{"trash undo"});
    EXPECT_TRUE(undo->Dismissing);
}

TEST(NoticeQueue, SendCountdownNeverPausesErrorsDo) {
    Harness h;
    auto send = h.queue.Enqueue("Envoi dans 10 s", kNoticeSendUndo);
    h.queue.PendingSendUndo = send;
    h.queue.Notify("Échec", true, "m", 1);
    auto error = h.queue.Visible().back();
    // Both are paused, but only the error obeys: the send falls from 10000 to 9000 while the error
    // keeps its 6000.
    send->Paused = true;
    error->Paused = true;
    h.Advance(1000);
    EXPECT_EQ(send->Caption, "Envoi dans 9 s");
    EXPECT_NEAR(send->Remaining, 9000, 1);
    EXPECT_EQ(error->Remaining, 6000) << "hovered error waits";
    error->Paused = false;
    // The error's 6000 ms run out within this step, and it then stays visible while it collapses.
    h.Advance(6100);
    EXPECT_TRUE(error->Dismissing);
    h.Advance(200);
    EXPECT_EQ(h.queue.Visible().size(), 1u) << "collapsed after 180 ms";
    // The steps add up to 1000 + 6100 + 200 + 3000 = 10300 ms, just past the send delay of 10000.
    h.Advance(3000);
    EXPECT_EQ(h.finished, std::vector<std::string>{"send go"}) << "the countdown completes the send";
}

TEST(NoticeQueue, CancelOnceAndWaitingDismissal) {
    Harness h;
    int cancels = 0;
    auto download = h.queue.Enqueue("Téléchargement", kNoticeProgress, [&] { ++cancels; });
    EXPECT_TRUE(download->Indeterminate);
    h.queue.Close(download);
    // The second close must not call the cancel action again, although the card is still there
    // until its job ends.
    h.queue.Close(download);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(download->Caption, "Annulation…");
    h.Advance(60000);
    EXPECT_FALSE(download->Dismissing) << "progress cards live as long as their job";

    // A height of 100 allows one card, which the download already takes, so the next notice has to
    // wait.
    h.queue.SetWindowHeight(100);
    h.queue.Fill();
    auto waiting = h.queue.Enqueue("Plus tard", kNoticeInfo);
    ASSERT_EQ(h.queue.Waiting().size(), 1u);
    h.queue.Dismiss(waiting);
    EXPECT_TRUE(h.queue.Waiting().empty());
    h.queue.Dismiss(download);
    // Longer than the 180 ms collapse, so the dismissed download is gone. With nothing left to
    // show the timer stops too.
    h.Advance(400);
    EXPECT_TRUE(h.queue.Visible().empty()) << "a card dismissed while waiting never appears";
    EXPECT_FALSE(h.queue.TimerRunning());
}

}  // namespace
}  // namespace tarnwick
