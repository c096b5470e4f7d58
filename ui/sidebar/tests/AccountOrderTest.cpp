// Reordering the side bar's accounts by dragging their rows, and the offline-cache meters, on the real
// window offscreen against Dovecot and the key store peer. The mouse goes through the window system's
// path, so the drag's grab of the pointer and the keyboard routes the events as it would on screen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QBoxLayout>
#include <QGraphicsEffect>
#include <QLabel>
#include <QPointingDevice>
#include <QProgressBar>
#include <QTest>
#include <QWindow>
#include <cstdlib>
#include <fstream>

#include "sidebar/InboxSideBar.h"
#include "sidebar/InboxAccountOrder.h"
#include "shell/tests/LiveWindow.h"
#include "support/KeyringPeer.h"
#include "check/InboxListeners.h"

// Drives the side bar's account rows with mouse and key events and checks the outcome in up to
// three places: the laid-out rows, the order the side bar reports, and the ranks read back from
// the store. A drag runs as Settle, Press, Move past the threshold, then Release or Escape, and
// the first test also rebuilds the window on the same profile. The meter test calls
// UpdateCacheMeter directly with made-up progress, and the last test checks the static text
// functions without a window.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using testing::Account;
using testing::LiveWindow;

// Keeps only a reference, so it must not be used once its window is destroyed; the restarted
// window gets a Drag of its own. Rows are looked up by object name at each call because a rebuild
// can replace the widgets.
struct Drag {
    Inbox& inbox;
    QWidget* Choices() const { return inbox.Layout().Part("MailChoices"); }
    QWidget* Line(int account) const {
        return Choices()->findChild<QWidget*>(QStringLiteral("MailboxLine%1").arg(account));
    }
    QAbstractButton* Row(int account) const {
        return Choices()->findChild<QAbstractButton*>(QStringLiteral("MailboxScope%1").arg(account));
    }
    // Events go to the QWindow, so the widget's point is converted by way of global coordinates.
    // The point may lie outside the widget: (-3, 10) on the list is three units to its left.
    QPoint At(QWidget* widget, QPoint p) const {
        return inbox.windowHandle()->mapFromGlobal(widget->mapToGlobal(p));
    }
    // The start's late answers (counts, the list) rebuild the rows: a press waits until they are in.
    void Settle() {
        // Waiting for the pool finishes the running jobs, and processing events delivers their
        // answers, which may start further jobs. Five rounds cover a chain of that depth; the loop
        // checks no condition.
        for (int i = 0; i < 5; ++i) {
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents();
        }
    }
    void Press(int account, QPoint offset = {}) {
        Settle();
        // Looked up only after Settle, since a row found earlier could be gone by the time of the
        // press. Later moves are given relative to start, in window coordinates.
        QAbstractButton* row = Row(account);
        start = At(row, row->rect().center() + offset);
        QTest::mousePress(inbox.windowHandle(), Qt::LeftButton, {}, start);
    }
    void Move(QPoint to) { QTest::mouseMove(inbox.windowHandle(), to); }
    void Release(QPoint at) { QTest::mouseRelease(inbox.windowHandle(), Qt::LeftButton, {}, at); }
    // The order of the account lines in "MailChoices".
    std::vector<int> Shown() const {
        // Pairs each line's layout index with its account and sorts by the index. Accounts 1, 2
        // and 3 at indexes 5, 1 and 3 become (1,2), (3,3), (5,1), so the result is {2, 3, 1}. A
        // missing line is left out, which makes a comparison with three accounts fail.
        std::vector<std::pair<int, int>> places;
        auto* stack = qobject_cast<QBoxLayout*>(Choices()->layout());
        for (int account = 1; account <= 3; ++account)
            if (QWidget* line = Line(account)) places.emplace_back(stack->indexOf(line), account);
        std::sort(places.begin(), places.end());
        std::vector<int> order;
        for (const auto& [place, account] : places) order.push_back(account);
        return order;
    }
    QPoint start;
};

// The ranks are the inverse of the shown order: ranks[i] is the 0-based place of the account with
// 0-based index i. The order {2, 3, 1} puts account 1 at place 2, account 2 at 0 and account 3 at
// 1, hence {2, 0, 1}. A rank absent from the store counts as not saved.
bool Saved(Inbox& inbox, const std::vector<int>& ranks) {
    const auto stored = inbox.Store()->LoadPreferences();
    for (std::size_t i = 0; i < ranks.size(); ++i) {
        const auto found = stored.find(AccountCache::MailboxRank(static_cast<int>(i)));
        if (found == stored.end() || found->second != ranks[i]) return false;
    }
    return true;
}

TEST(AccountOrder, DraggingARowSavesTheOrderAndItSurvivesARestart) {
    LiveWindow w;
    w.Seed({{Account("alice"), "secret"}, {Account("bob"), "secret"}, {Account("carol"), "secret"}});
    w.Make();
    ASSERT_TRUE(w.Start());
    Drag drag{*w.inbox};
    drag.Settle();
    ASSERT_EQ(drag.Shown(), (std::vector<int>{1, 2, 3}));

    // Sideways movement and 4 units down do not start a drag; 5 do.
    drag.Press(1);
    drag.Move(drag.start + QPoint(40, 0));
    drag.Move(drag.start + QPoint(0, 4));
    EXPECT_EQ(w.inbox->SideBar().draggingAccount, 0);
    drag.Move(drag.start + QPoint(0, 5));
    ASSERT_EQ(w.inbox->SideBar().draggingAccount, 1);
    // The list holds the grab instead of the pressed row, so moves beyond that row still reach the
    // drag.
    EXPECT_EQ(QWidget::mouseGrabber(), drag.Choices());
    EXPECT_NE(drag.Line(1)->graphicsEffect(), nullptr) << "the dragged row is drawn faded";

    // Outside the list on the left: no line, no place.
    drag.Move(drag.At(drag.Choices(), QPoint(-3, 10)));
    EXPECT_EQ(w.inbox->AccountOrder().DropPosition(), -1);
    // Below the middle of the last row: the third place, the line under carol.
    QWidget* last = drag.Line(3);
    const QPoint below = drag.At(last, QPoint(20, last->height() / 2 + 2));
    drag.Move(below);
    // The position is the 0-based place in the resulting order. Dropping alice under carol gives
    // {2, 3, 1}, where alice stands at 2, although three rows lie above the pointer while she is
    // still in the list.
    EXPECT_EQ(w.inbox->AccountOrder().DropPosition(), 2);
    auto* line = last->findChild<QFrame*>("MailboxDropLine");
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isVisible());
    // The line is a child of carol's row, so its y counts from the top of that row; a drop below
    // her shows it near the bottom edge.
    EXPECT_EQ(line->y(), last->height() - 3);
    drag.Release(below);
    EXPECT_EQ(w.inbox->SideBar().draggingAccount, 0);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    // The rows change only after the store has saved the move, so the new order is awaited, not
    // expected right after the release.
    ASSERT_TRUE(WaitUntil([&] { return drag.Shown() == std::vector<int>{2, 3, 1}; }));
    EXPECT_EQ(w.inbox->SideBar().MailboxSlots(), (std::vector<int>{2, 3, 1}));
    ASSERT_TRUE(WaitUntil([&] { return Saved(*w.inbox, {2, 0, 1}); }));

    // Escape ends a drag without a change; so does a release over the row's own place.
    drag.Press(3);
    drag.Move(drag.start + QPoint(0, 30));
    ASSERT_EQ(w.inbox->SideBar().draggingAccount, 3);
    QTest::keyClick(w.inbox->windowHandle(), Qt::Key_Escape);
    EXPECT_EQ(w.inbox->SideBar().draggingAccount, 0);
    EXPECT_EQ(drag.Line(3)->graphicsEffect(), nullptr);
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    // The button is still down after Escape. This release completes the press and must not drop
    // the row.
    drag.Release(drag.start + QPoint(0, 30));
    drag.Press(2);
    // Bob is now the first row. Six units are enough to start a drag but leave the pointer over
    // his own row, so the release has nothing to move.
    drag.Move(drag.start + QPoint(0, 6));
    ASSERT_EQ(w.inbox->SideBar().draggingAccount, 2);
    drag.Release(drag.start + QPoint(0, 6));
    QCoreApplication::processEvents();
    EXPECT_EQ(drag.Shown(), (std::vector<int>{2, 3, 1}));

    // A touch press never starts a drag.
    QPointingDevice touch("touch", 77, QInputDevice::DeviceType::TouchScreen, QPointingDevice::PointerType::Finger,
                          QInputDevice::Capability::Position, 1, 0);
    // The events are built by hand and sent straight to the row so that they carry the touch
    // device. The move covers 40 units, far past the threshold of 5, so the distance cannot be
    // what prevents the drag.
    QAbstractButton* row = drag.Row(1);
    const QPointF centre = row->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, row->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton, {},
                      &touch);
    QCoreApplication::sendEvent(row, &press);
    QMouseEvent move(QEvent::MouseMove, centre + QPointF(0, 40), row->mapToGlobal(centre + QPointF(0, 40)),
                     Qt::NoButton, Qt::LeftButton, {}, &touch);
    QCoreApplication::sendEvent(row, &move);
    EXPECT_EQ(w.inbox->SideBar().draggingAccount, 0);
    QMouseEvent up(QEvent::MouseButtonRelease, centre, row->mapToGlobal(centre), Qt::LeftButton, Qt::NoButton, {},
                   &touch);
    QCoreApplication::sendEvent(row, &up);

    // A new window on the same profile shows the saved order.
    w.inbox.reset();
    // The order matters: the old window's jobs finish first, then their posted answers are
    // drained, and only then are the pooled connections dropped, so the next window reads the
    // order afresh from the profile.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    ConnectionPool::ClearAll();
    w.Make();
    ASSERT_TRUE(w.Start());
    Drag again{*w.inbox};
    EXPECT_EQ(w.inbox->SideBar().MailboxSlots(), (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(again.Shown(), (std::vector<int>{2, 3, 1}));
}

TEST(AccountOrder, AFailedSaveIsReportedAndChangesNothing) {
    LiveWindow w;
    w.Seed({{Account("alice"), "secret"}, {Account("bob"), "secret"}, {Account("carol"), "secret"}});
    Inbox& inbox = w.Make();
    ASSERT_TRUE(w.Start());
    Drag drag{inbox};
    drag.Settle();
    // The wait below takes any caption as the report of the failure, so those from the start have
    // to go first.
    w.ClearNotices();
    // The database is no longer one: the save fails.
    ConnectionPool::ClearAll();
    {
        // A file of nothing but x has no SQLite header, so a new connection cannot use it. The
        // pool is emptied beforehand because an open connection could go on working from its
        // cached pages.
        std::ofstream broken(w.Profile() / "accounts.sqlite3", std::ios::binary | std::ios::trunc);
        broken << std::string(8192, 'x');
    }
    // Would give {2, 3, 1} if it succeeded. The checks run only once the failure is reported, so
    // they do not pass merely because the save is still pending.
    inbox.SideBar().MoveMailbox(1, 2);
    ASSERT_TRUE(WaitUntil([&] { return !w.Captions().empty(); }));
    EXPECT_EQ(inbox.SideBar().MailboxSlots(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(drag.Shown(), (std::vector<int>{1, 2, 3}));
    // No rank was seeded, so an entry here would mean that the preferences in memory had changed
    // without the store.
    EXPECT_EQ(inbox.StoredPreferences().count(AccountCache::MailboxRank(0)), 0u);
}

// Accounts are 0-based here, unlike the side bar's numbers from 1. A missing meter or label yields
// a marker text, so the comparison fails readably instead of dereferencing null.
QString MeterText(Inbox& inbox, int account, const char* part) {
    QWidget* meter = inbox.Layout().Part("CacheRows")->findChild<QWidget*>(QStringLiteral("CacheMeter%1").arg(account));
    auto* label = meter ? meter->findChild<QLabel*>(part) : nullptr;
    return label ? label->text() : QStringLiteral("<none>");
}

TEST(AccountOrder, CacheMetersShowTheirCountsShareAndState) {
    LiveWindow w;
    // Only carol has a rank, 0; alice and bob follow in account-list order, so the side bar starts
    // as {3, 1, 2}.
    w.Seed({{Account("alice"), "secret"}, {Account("bob"), "secret"}, {Account("carol"), "secret"}},
           {{AccountCache::MailboxRank(2), 0}});
    Inbox& inbox = w.Make();
    ASSERT_TRUE(w.Start());
    EXPECT_TRUE(inbox.Layout().Part("CacheSlot")->isHidden());

    inbox.AccountOrder().UpdateCacheMeter(0, {1234, 5678, false, false});
    EXPECT_FALSE(inbox.Layout().Part("CacheSlot")->isHidden());
    EXPECT_EQ(inbox.Layout().Part<QLabel>("CacheTitle")->text(), "Mise en cache des mails");
    EXPECT_EQ(MeterText(inbox, 0, "CacheCount"), QString::fromUtf8("1\u202F234 / 5\u202F678"));
    // 1234 of 5678 is 21.7 percent; the share is cut down to a whole number, not rounded.
    EXPECT_EQ(MeterText(inbox, 0, "CacheShare"), "21 %");
    auto* bar = inbox.Layout().Part("CacheRows")->findChild<QProgressBar*>("MailCache0");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->maximum(), 5678);
    EXPECT_EQ(bar->value(), 1234);
    EXPECT_EQ(bar->accessibleName(), "alice@example.test");
    EXPECT_TRUE(inbox.Layout().Part("CacheRows")->findChild<QWidget*>("CacheMeter0")->findChild<QLabel*>("CacheStatus")->isHidden());

    // Carol comes first in the side bar, so her meter goes above alice's.
    inbox.AccountOrder().UpdateCacheMeter(2, {0, 0, true, true});
    EXPECT_EQ(MeterText(inbox, 2, "CacheCount"), "0 / 0");
    // With a total of 0 there is nothing to divide by, so a dash stands in for the share. Both
    // flags are set, and the disk message takes precedence over the pause.
    EXPECT_EQ(MeterText(inbox, 2, "CacheShare"), QString::fromUtf8("—"));
    EXPECT_EQ(MeterText(inbox, 2, "CacheStatus"), "Espace disque insuffisant");
    auto* rows = qobject_cast<QBoxLayout*>(inbox.Layout().Part("CacheRows")->layout());
    // Captures rows by reference, so it follows the new layout once rows is fetched again after
    // the move.
    const auto place = [&](int account) {
        return rows->indexOf(inbox.Layout().Part("CacheRows")->findChild<QWidget*>(QStringLiteral("CacheMeter%1").arg(account)));
    };
    EXPECT_LT(place(2), place(0));
    inbox.AccountOrder().UpdateCacheMeter(1, {1, 3, true, false});
    EXPECT_EQ(MeterText(inbox, 1, "CacheStatus"), "En pause");
    if (const char* dir = std::getenv("TARNWICK_SHOTS")) {
        for (const bool dark : {false, true}) {
            inbox.SetVariant(dark ? ThemeVariant::Dark : ThemeVariant::Light);
            QCoreApplication::processEvents();
            QImage picture(inbox.size(), QImage::Format_ARGB32_Premultiplied);
            inbox.render(&picture);
            picture.save(QString::fromStdString(std::string(dir) + (dark ? "/meters-dark.png" : "/meters.png")));
        }
        inbox.SetVariant(ThemeVariant::Light);
    }
    EXPECT_LT(place(0), place(1));
    // An account that no longer exists is ignored.
    inbox.AccountOrder().UpdateCacheMeter(7, {1, 2, false, false});
    EXPECT_EQ(inbox.Listeners().CacheProgress().count(7), 0u);

    // Rebuilt in the side-bar order after a move; the slot stays while anyone still caches.
    inbox.SideBar().MoveMailbox(3, 2);
    // Still the old order: the move takes effect only when its save has come back.
    EXPECT_EQ(inbox.SideBar().MailboxSlots(), (std::vector<int>{3, 1, 2}));
    ASSERT_TRUE(WaitUntil([&] { return inbox.SideBar().MailboxSlots() == std::vector<int>{1, 2, 3}; }))
        << ::testing::PrintToString(w.Captions());
    rows = qobject_cast<QBoxLayout*>(inbox.Layout().Part("CacheRows")->layout());
    EXPECT_LT(place(0), place(1));
    EXPECT_LT(place(1), place(2));
    inbox.AccountOrder().UpdateCacheMeter(0, {5678, 5678, false, false});
    EXPECT_FALSE(inbox.Layout().Part("CacheSlot")->isHidden()) << "bob still caches: alice keeps her full meter";
    EXPECT_EQ(MeterText(inbox, 0, "CacheShare"), "100 %");
    // Carol's 0 of 0 leaves nothing to store either, so bob's 3 of 3 hides the slot even though
    // her flags are still set.
    inbox.AccountOrder().UpdateCacheMeter(1, {3, 3, false, false});
    EXPECT_TRUE(inbox.Layout().Part("CacheSlot")->isHidden()) << "nothing is left to store";
}

TEST(AccountOrder, TheShareIsComputedWithoutOverflowAndKeptWithinAHundred) {
    struct Case {
        MailCacheProgress progress;
        const char* share;
    };
    // 30,000,000 times 100 is 3,000,000,000, more than a signed 32-bit integer holds, so the
    // product needs a wider type. 9 of 5 would be 180 percent and is capped at 100, -3 of 5 is
    // raised to 0, and a total of 0 gives the dash.
    for (const Case& c : {Case{{0, 1}, "0 %"}, Case{{1, 1}, "100 %"}, Case{{30'000'000, 40'000'000}, "75 %"},
                          Case{{2'000'000'000, 2'100'000'000}, "95 %"}, Case{{9, 5}, "100 %"}, Case{{-3, 5}, "0 %"},
                          Case{{4, 0}, "—"}})
        EXPECT_EQ(InboxAccountOrder::CacheShare(c.progress), QString::fromUtf8(c.share)) << c.progress.ToString();
    EXPECT_EQ(InboxAccountOrder::CacheCount(1, {1234, 5678}), "1,234 / 5,678");
    EXPECT_EQ(InboxAccountOrder::CacheCount(0, {12, 1'000'000}), QString::fromUtf8("12 / 1\u202F000\u202F000"));
}

}  // namespace
}  // namespace tarnwick
