// The message list on the real window, offscreen, against the key store peer and Dovecot: a profile
// whose store was filled by synchronising mail the test wrote into Dovecot, paged forward and back,
// filtered by tab and search, with a conversation opened and stepped through.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "shell/ListView.h"
#include "layout/MessageRowDelegate.h"
#include "layout/WidgetStyler.h"
#include "list/tests/ListWindow.h"
#include "shell/InboxNotices.h"
#include "shell/PageNumbers.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace testing_list;
using namespace pages;

TEST(MessageList, PagesForwardAndBackAndADeletedBoundaryRowLosesNothing) {
    Window w("pages@example.test", 100);
    ASSERT_TRUE(w.Started());
    EXPECT_EQ(w.inbox->Page(), kList);
    const std::vector<Header> first = w.Shown();
    ASSERT_EQ(first.size(), 50u);
    EXPECT_EQ(first.front().Subject, "Rapport trimestriel 99") << "newest first";
    EXPECT_EQ(w.PageText(), "Page 1");
    EXPECT_TRUE(w.Part("Next")->isEnabled());
    EXPECT_FALSE(w.Part("Prev")->isEnabled());
    EXPECT_EQ(w.Rows()->currentIndex().row(), 0) << "the first row is selected";
    ASSERT_TRUE(w.inbox->List().ReaderMessage());
    EXPECT_EQ(w.inbox->List().ReaderMessage()->Id, first.front().Id) << "and open in the reader";
    EXPECT_TRUE(WidgetStyler::HasClass(w.Part("All"), "active"));
    EXPECT_TRUE(WidgetStyler::HasClass(w.Part("Nav0"), "active"));
    EXPECT_EQ(w.Part<QLabel>("TopAccountAddress")->text(), "pages@example.test")
        << "the one account is in view";
    EXPECT_FALSE(w.Part("TopAccountDot")->isHidden());

    // A reload that keeps the open message, over an unchanged page, leaves the selection and the reader.
    const QRect third = w.Rows()->visualRect(w.Rows()->model()->index(2, 0));
    QTest::mouseClick(w.Rows()->viewport(), Qt::LeftButton, {}, third.center());
    ASSERT_EQ(w.inbox->List().ReaderMessage()->Id, first[2].Id);
    int before = w.inbox->List().LoadGeneration();
    w.inbox->List().LoadPage(false, true);
    ASSERT_TRUE(w.Settled(before));
    EXPECT_EQ(w.Rows()->currentIndex().row(), 2);
    EXPECT_EQ(w.inbox->List().ReaderMessage()->Id, first[2].Id);
    // Without keep the page starts again from its first row.
    before = w.inbox->List().LoadGeneration();
    w.inbox->List().LoadPage(false, false);
    ASSERT_TRUE(w.Settled(before));
    EXPECT_EQ(w.Rows()->currentIndex().row(), 0);
    EXPECT_EQ(w.inbox->List().ReaderMessage()->Id, first[0].Id);

    // A synchronisation removes the page's last row before the user pages on: the next page starts right
    // after it all the same.
    w.inbox->Store()->Open().Execute("DELETE FROM messages WHERE id=" + std::to_string(first.back().Id));
    ASSERT_TRUE(w.Click("Next"));
    const std::vector<Header> second = w.Shown();
    ASSERT_EQ(second.size(), 50u);
    ASSERT_TRUE(second.front().Real);
    EXPECT_EQ(second.front().Real->MessageId, "<m49@example.test>") << "the row after the deleted one";
    EXPECT_EQ(second.back().Real->MessageId, "<m0@example.test>");
    EXPECT_EQ(w.PageText(), "Page 2");
    EXPECT_TRUE(w.Part("Prev")->isEnabled());

    ASSERT_TRUE(w.Click("Prev"));
    std::vector<Header> again = w.Shown();
    ASSERT_EQ(again.size(), 50u);
    EXPECT_EQ(again.front().Id, first.front().Id);
    EXPECT_NE(again.back().Id, first.back().Id) << "the deleted row is gone, the next one moved up";
    EXPECT_FALSE(w.Part("Prev")->isEnabled());
    // Prev on the first page loads the first page again.
    w.Part("Prev")->setEnabled(true);
    ASSERT_TRUE(w.Click("Prev"));
    EXPECT_EQ(Ids(w.Shown()), Ids(again));
    EXPECT_EQ(w.PageText(), "Page 1");

    // A row above the open message goes away: the reload keeps the message open one place higher, and the
    // reader's counter says so.
    QTest::mouseClick(w.Rows()->viewport(), Qt::LeftButton, {}, third.center());
    ASSERT_EQ(w.inbox->List().ReaderMessage()->Id, again[2].Id);
    EXPECT_EQ(w.Part<QLabel>("Position")->text(), "3 sur 50");
    w.inbox->Store()->Open().Execute("DELETE FROM messages WHERE id=" + std::to_string(again.front().Id));
    before = w.inbox->List().LoadGeneration();
    w.inbox->List().LoadPage(false, true);
    ASSERT_TRUE(w.Settled(before));
    EXPECT_EQ(w.Rows()->currentIndex().row(), 1);
    EXPECT_EQ(w.inbox->List().ReaderMessage()->Id, again[2].Id);
    EXPECT_EQ(w.Part<QLabel>("Position")->text(), "2 sur 50");
}

TEST(MessageList, TabsFilterAndAFullLastPageLeadsToAnEmptyOne) {
    Window w("tabs@example.test", 100);
    ASSERT_TRUE(w.Started());
    // 100 messages: the odd ones are unread, 1, 11, 21 ... are starred.
    ASSERT_TRUE(w.Click("Unread"));
    std::vector<Header> unread = w.Shown();
    ASSERT_EQ(unread.size(), 50u);
    for (const Header& r : unread) EXPECT_TRUE(r.Unread) << r.Subject;
    EXPECT_TRUE(WidgetStyler::HasClass(w.Part("Unread"), "active"));
    EXPECT_FALSE(WidgetStyler::HasClass(w.Part("All"), "active"));
    EXPECT_TRUE(w.Part("Next")->isEnabled()) << "exactly 50 rows may have more after them";
    ASSERT_TRUE(w.Click("Next"));
    EXPECT_TRUE(w.Shown().empty());
    EXPECT_EQ(w.PageText(), "Aucun résultat");
    EXPECT_FALSE(w.Part("Empty")->isHidden());
    EXPECT_TRUE(w.Part("Prev")->isEnabled());
    EXPECT_FALSE(w.Part("Next")->isEnabled());

    ASSERT_TRUE(w.Click("Stars"));
    const std::vector<Header> starred = w.Shown();
    EXPECT_EQ(starred.size(), 10u);
    for (const Header& r : starred) EXPECT_TRUE(r.Favorite) << r.Subject;
    EXPECT_TRUE(w.Part("Empty")->isHidden());
    EXPECT_EQ(w.PageText(), "Page 1") << "a tab starts from the first page";
    EXPECT_TRUE(WidgetStyler::HasClass(w.Part("Nav1"), "active"))
        << "the inbox's starred tab is the favourites entry";

    // Two tabs chosen at once: whichever answer comes back last, the later choice is what shows.
    for (int round = 0; round < 5; ++round) {
        const int before = w.inbox->List().LoadGeneration();
        QTest::mouseClick(w.Part<QAbstractButton>("All"), Qt::LeftButton);
        QTest::mouseClick(w.Part<QAbstractButton>("Stars"), Qt::LeftButton);
        ASSERT_TRUE(
            WaitUntil([&] { return w.inbox->List().LoadGeneration() == before + 2 && !w.inbox->List().Loading(); }));
        EXPECT_EQ(Ids(w.Shown()), Ids(starred));
        EXPECT_TRUE(WidgetStyler::HasClass(w.Part("Stars"), "active"));
    }

    // A store that fails the query: the failure shows as an error notice, the rows stay as they were.
    w.inbox->Store()->Open().Execute("ALTER TABLE messages RENAME TO gone");
    ASSERT_TRUE(w.Click("Unread"));
    EXPECT_EQ(Ids(w.Shown()), Ids(starred));
    // Other readers of the store (the side bar's counts) may fail on the same table and say so too; the
    // start's mail check may still show its progress.
    std::vector<NoticeRef> notices;
    for (const NoticeRef& notice : w.inbox->NoticesFeature().Notices())
        if (notice->Kind != kNoticeProgress) notices.push_back(notice);
    ASSERT_FALSE(notices.empty());
    EXPECT_TRUE(std::all_of(notices.begin(), notices.end(), [](const auto& notice) {
        return notice->Kind == kNoticeError && notice->Caption.find("(SQLite ") != std::string::npos;
    })) << notices.front()->Caption;
    EXPECT_FALSE(w.Part("Prev")->isEnabled()) << "the first page has none before it";
}

TEST(MessageList, TheAccountChooserNarrowsTheListToOneAccount) {
    Window w({{"scope0@example.test", 30}, {"scope1@example.test", 12}, {"scope2@example.test", 20}}, false);
    ASSERT_TRUE(w.Started());
    auto* chooser = w.Part<QComboBox>("Account");
    ASSERT_EQ(chooser->count(), 4);
    EXPECT_EQ(chooser->currentIndex(), 0);
    std::vector<Header> all = w.Shown();
    ASSERT_EQ(all.size(), 50u) << "the unified list pages over every account";
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const Header& a, const Header& b) {
        return a.Real->Date > b.Real->Date;
    })) << "newest first across the accounts";
    EXPECT_EQ(w.Part<QLabel>("TopAccountAddress")->text(),
              w.Shown().front().Account == 0   ? "scope0@example.test"
              : w.Shown().front().Account == 1 ? "scope1@example.test"
                                               : "scope2@example.test")
        << "the open message's account is in view";

    const int before = w.inbox->List().LoadGeneration();
    chooser->setCurrentIndex(2);
    ASSERT_TRUE(w.Settled(before));
    const std::vector<Header> one = w.Shown();
    ASSERT_EQ(one.size(), 12u);
    for (const Header& r : one) EXPECT_EQ(r.Account, 1);
    EXPECT_FALSE(w.Part("Next")->isEnabled());
    w.inbox->List().Navigate(FolderSlot::Inbox, ListTab::Unread, 3);
    ASSERT_TRUE(w.Settled(w.inbox->List().LoadGeneration() - 1));
    EXPECT_EQ(chooser->currentIndex(), 3);
    EXPECT_EQ(w.Shown().size(), 10u) << "the third account's unread messages";
    for (const Header& r : w.Shown()) EXPECT_TRUE(r.Account == 2 && r.Unread);
}

TEST(MessageList, TypingSearchesOnceAfterThePauseAndHighlightsTheTerm) {
    Window w("search@example.test", 60);
    ASSERT_TRUE(w.Started());
    auto* query = w.Part<QLineEdit>("Query");
    const int before = w.inbox->List().LoadGeneration();
    QTest::keyClicks(query, "ZOÉ");
    EXPECT_EQ(w.inbox->List().LoadGeneration(), before) << "no search while typing";
    ASSERT_TRUE(w.Settled(before));
    EXPECT_EQ(w.inbox->List().LoadGeneration(), before + 1) << "one search for the whole word";
    EXPECT_EQ(w.inbox->List().CurrentQuery(), "ZOÉ");
    EXPECT_EQ(w.inbox->property("SearchHighlight").toString(), "ZOÉ");
    const std::vector<Header> found = w.Shown();
    EXPECT_EQ(found.size(), 13u)
        << "every fourth sender but those with only an address, letter case ignored beyond ASCII";
    for (const Header& r : found) EXPECT_EQ(r.Sender, "Zoé Château");
    w.Rows()->viewport()->update();
    EXPECT_GT(GoldPixels(Grab(w.Rows()->viewport())), 100) << "the senders' matches are drawn on gold";
    w.Shot("search-1360");

    // Enter searches at once; a term in the subject, one in the addresses the previews show, one that
    // occurs nowhere.
    for (auto [term, rows] : {std::pair{"trimestriel 57", 3u}, {"P5", 11u}, {"été", 0u}}) {
        query->setText(QString::fromUtf8(term));
        const int typed = w.inbox->List().LoadGeneration();
        QTest::keyClick(query, Qt::Key_Return);
        ASSERT_TRUE(w.Settled(typed)) << term;
        EXPECT_FALSE(w.inbox->searchTimer.isActive()) << "Enter cancels the pause";
        EXPECT_EQ(w.Shown().size(), rows) << term;
        w.Rows()->viewport()->update();
        EXPECT_EQ(GoldPixels(Grab(w.Rows()->viewport())) > 0, rows > 0) << term;
    }
    EXPECT_EQ(w.PageText(), "Aucun résultat");
    // Clearing the field shows the whole folder again, without highlights.
    query->clear();
    ASSERT_TRUE(w.Settled(w.inbox->List().LoadGeneration()));
    EXPECT_EQ(w.Shown().size(), 50u);
    EXPECT_EQ(w.inbox->property("SearchHighlight").toString(), "");
}

TEST(MessageList, AConversationOpensInTheListAndStepsThroughItsReplies) {
    Window w("talks@example.test", 90, true);
    ASSERT_TRUE(w.Started());
    std::vector<Header> heads = w.Shown();
    ASSERT_EQ(heads.size(), 30u) << "three messages to a conversation";
    const Header head = heads.front();
    EXPECT_EQ(head.ConversationSize, 3);
    EXPECT_GT(head.ConversationHead, 0);

    // A click on the row's count opens the conversation.
    const QRect item = w.Rows()->visualRect(w.Rows()->model()->index(0, 0));
    const MessageRowLook look =
        MessageRowDelegate::Look(w.Rows(), head, true, false, false, w.inbox->Variant());
    const MessageRowGeometry g = MessageRowDelegate::Arrange(head, look, item, w.Rows()->font(), 0);
    ASSERT_FALSE(g.count.isEmpty());
    int before = w.inbox->List().LoadGeneration();
    QTest::mouseClick(w.Rows()->viewport(), Qt::LeftButton, {}, g.count.center());
    ASSERT_TRUE(w.Settled(before));
    std::vector<Header> open = w.Shown();
    ASSERT_EQ(open.size(), 32u) << "its two replies follow the head";
    EXPECT_TRUE(open[0].Expanded);
    EXPECT_TRUE(open[1].IsReplyRow());
    EXPECT_TRUE(open[2].IsReplyRow());
    EXPECT_FALSE(open[3].IsReplyRow());
    EXPECT_EQ(w.inbox->List().ExpandedHead(), head.ConversationHead);
    EXPECT_EQ(w.Rows()->currentIndex().row(), 0) << "the head stays selected";
    w.Shot("conversation-1360");

    // Stepping goes through the replies and stops at the conversation's end; the reader's buttons
    // "ThreadOlder" and "ThreadNewer" take the same steps.
    w.inbox->List().StepConversation(+1);
    EXPECT_EQ(w.inbox->List().ReaderMessage()->Id, open[1].Id);
    w.Part<QAbstractButton>("ThreadOlder")->click();
    EXPECT_EQ(w.inbox->List().ReaderMessage()->Id, open[2].Id);
    w.inbox->List().StepConversation(+1);
    EXPECT_EQ(w.inbox->List().ReaderMessage()->Id, open[2].Id) << "the next row is another conversation";
    w.Part<QAbstractButton>("ThreadNewer")->click();
    EXPECT_EQ(w.inbox->List().ReaderMessage()->Id, open[1].Id);

    // The reader's conversation button closes it again, back on the head.
    before = w.inbox->List().LoadGeneration();
    emit w.inbox->Layout().ToggleConversation(w.Part("ThreadToggle"), {});
    ASSERT_TRUE(w.Settled(before));
    EXPECT_EQ(w.Shown().size(), 30u);
    EXPECT_EQ(w.inbox->List().ExpandedHead(), 0);
    EXPECT_EQ(w.Rows()->currentIndex().row(), 0);
}

}  // namespace
}  // namespace tarnwick
