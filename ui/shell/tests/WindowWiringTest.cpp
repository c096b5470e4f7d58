// The started window, on Dovecot: the wiring rows that need mail (the account chooser, the page buttons,
// the rows' selection, tap and key releases, Back, the window leaving the screen), the demonstration's
// HTML button, and the send delay's card, whose lifetime is the user's preference.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QListView>
#include <QTest>

#include "shell/ListView.h"
#include "reader/InboxReader.h"
#include "composer/InboxComposer.h"
#include "composer/SendDelivery.h"
#include "layout/MessageRowDelegate.h"
#include "shell/PageRouter.h"
#include "shell/tests/LiveWindow.h"
#include "support/KeyringPeer.h"
#include "shell/InboxNotices.h"
#include "setup/InboxSetup.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace pages;
using testing::Account;
using testing::LiveWindow;
using testing::MailPeers;

TEST(WindowWiring, TheListAndReaderRowsRunTheirHandlers) {
    for (const char* subject : {"Wiring one", "Wiring two", "Wiring three"})
        MailPeers::Get().Deliver("alice@example.test", subject);
    LiveWindow w;
    // A long read delay: the waits that the keys start stay visible to the test.
    w.Seed({{Account("alice"), "secret"}}, {{"read_delay", 600}});
    Inbox& inbox = w.Make();
    ASSERT_TRUE(w.Start());
    bool listed = false;
    inbox.List().Navigate(FolderSlot::Inbox, ListTab::All, 0, [&] { listed = true; });
    ASSERT_TRUE(WaitUntil([&] { return listed; }));
    ASSERT_GE(inbox.List().ShownRows().size(), 3u);
    auto* rows = inbox.Layout().Part<QListView>("Rows");
    auto* chooser = inbox.Layout().Part<QComboBox>("Account");
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(chooser->count(), 2) << "the unified entry, then the account";
    const auto button = [&](const char* name) { return inbox.Layout().Part<QAbstractButton>(name); };
    const auto rowAt = [&](int i) { return rows->model()->index(i, 0); };
    // The read-mark wait is running again once a handler started it anew.
    const auto restartsReading = [&](const std::function<void()>& fire) {
        testing::CancelReadTimer(inbox);
        if (inbox.Reader().ReadWaiting()) return false;
        fire();
        return inbox.Reader().ReadWaiting();
    };
    const auto loads = [&](const std::function<void()>& fire) {
        const int before = inbox.List().LoadGeneration();
        fire();
        return inbox.List().LoadGeneration() > before;
    };
    const auto tap = [&](int i) {
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualRect(rowAt(i)).center());
    };

    struct Row {
        const char* source;
        std::function<bool()> fireAndCheck;
    };
    const Row table[] = {
        {"Account", [&] { return loads([&] { chooser->setCurrentIndex(1); }); }},
        // The signal itself: with one short page both buttons are disabled.
        {"Next", [&] { return loads([&] { emit button("Next")->clicked(); }); }},
        {"Prev", [&] { return loads([&] { emit button("Prev")->clicked(); }); }},
        {"Rows selection",
         [&] {
             EXPECT_TRUE(WaitUntil([&] { return !inbox.List().Loading() && inbox.List().ShownRows().size() >= 3; }));
             rows->setCurrentIndex(rowAt(1));
             return inbox.List().ReaderMessage() && inbox.List().ReaderMessage()->Subject == inbox.List().ShownRows()[1].Subject;
         }},
        // A reply written beside the list gives way to the list when another row is chosen.
        {"Rows selection beside a reply",
         [&] {
             inbox.SetupFeature().edit(inbox.List().ReaderMessage(), "Répondre");
             EXPECT_TRUE(WaitUntil([&] { return inbox.Page() == kCompose; }));
             EXPECT_TRUE(inbox.ComposerInline());
             rows->setCurrentIndex(rowAt(0));
             return inbox.Page() == kList && inbox.List().ReaderMessage()->Subject == inbox.List().ShownRows()[0].Subject;
         }},
        {"Rows Down released", [&] { return restartsReading([&] { QTest::keyRelease(rows, Qt::Key_Down); }); }},
        {"Rows Left released", [&] { return !restartsReading([&] { QTest::keyRelease(rows, Qt::Key_Left); }); }},
        // Where the message takes the list's place, a tap opens it there and the keys go to it.
        {"Rows tapped",
         [&] {
             inbox.replacesList = true;
             inbox.Router().SetReading(false);
             inbox.LayoutPanels();
             tap(2);
             return inbox.Page() == kMessage && inbox.Router().Reading() &&
                    inbox.List().ReaderMessage()->Subject == inbox.List().ShownRows()[2].Subject;
         }},
        {"Back",
         [&] {
             button("Back")->click();
             return !inbox.Router().Reading() && rows->window()->focusWidget() == rows;
         }},
        {"Rows Enter released",
         [&] {
             QTest::keyRelease(rows, Qt::Key_Return);
             return inbox.Router().Reading();
         }},
        {"Rows Enter released while reading",
         [&] { return restartsReading([&] { QTest::keyRelease(rows, Qt::Key_Return); }); }},
        {"window leaving",
         [&] {
             inbox.upcomingTimer.start();
             inbox.LeaveVisualTree();
             return !inbox.upcomingTimer.isActive() && !inbox.Reader().ReadWaiting() && !inbox.Reader().ReaderLoading() &&
                    !inbox.mainTimer.isActive();
         }},
    };
    for (const Row& row : table) EXPECT_TRUE(row.fireAndCheck()) << row.source;
}

// The demonstration's HTML button draws the open sample from its HTML body, and goes back to the text.
TEST(WindowWiring, TheHtmlButtonShowsTheSampleAsHtmlAndBack) {
    LiveWindow w;
    Inbox& inbox = w.Make({"--view", "11"});
    ASSERT_TRUE(w.Start(false));
    ASSERT_TRUE(WaitUntil([&] { return inbox.Page() == kList && !inbox.List().ShownRows().empty(); }, 60'000));
    auto* rows = inbox.Layout().Part<QListView>("Rows");
    rows->setCurrentIndex(rows->model()->index(0, 0));
    ASSERT_TRUE(inbox.List().ReaderMessage());
    auto* html = inbox.Layout().Part<QAbstractButton>("Html");
    ASSERT_FALSE(html->isHidden()) << "the demonstration keeps the button";
    html->click();
    EXPECT_EQ(html->toolTip(), "Voir le texte");
    ASSERT_TRUE(WaitUntil([&] { return inbox.Reader().DocumentReady(); }, 60'000));
    EXPECT_TRUE(inbox.Layout().Part("Web")->isVisible());
    html->click();
    EXPECT_TRUE(inbox.Layout().Part("Web")->isHidden());
    EXPECT_EQ(html->toolTip(), "Voir le HTML");
}

TEST(WindowWiring, TheSendDelayCardLivesAsLongAsThePreferenceSays) {
    LiveWindow w;
    w.Seed({{Account("bob"), "secret"}}, {{"mail.sendDelay", 25}});
    Inbox& inbox = w.Make();
    ASSERT_TRUE(w.Start());
    std::optional<bool> undone;
    inbox.Composer().Delivery().OfferSendUndo([&](bool undo) { undone = undo; });
    const NoticeRef card = inbox.NoticesFeature().NoticeModel().PendingSendUndo;
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->Total, 25'000);
    EXPECT_EQ(card->Caption, "Envoi dans 25 s");
    inbox.NoticesFeature().UndoNotice(card);
    ASSERT_TRUE(WaitUntil([&] { return undone.has_value(); }));
    EXPECT_TRUE(*undone);
}

}  // namespace
}  // namespace tarnwick
