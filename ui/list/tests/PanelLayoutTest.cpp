// The panel layout on the real window with real rows: which regions show at each breakpoint, that no
// region lies over another at any width, the drawer, the letter margins by reader width and the F6
// focus cycle. With $TARNWICK_SHOTS set it also saves the list light and dark at two sizes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLayout>

#include "shell/ListView.h"
#include "layout/WidgetStyler.h"
#include "list/PanelRules.h"
#include "list/tests/ListWindow.h"
#include "shell/CalendarView.h"
#include "shell/PageRouter.h"

namespace tarnwick {
namespace {

using namespace testing_list;

// The regions of the mail view that may never overlap, in window coordinates.
std::vector<std::pair<std::string, QRect>> Regions(const Window& w) {
    std::vector<std::pair<std::string, QRect>> regions;
    for (const char* name : {"SideBar", "MobileHead", "SearchRow", "Left", "Reader", "UpcomingPane"}) {
        QWidget* part = w.Part(name);
        if (!part || !part->isVisible() || part->width() <= 0 || part->height() <= 0) continue;
        regions.emplace_back(name, QRect(part->mapTo(w.inbox.get(), QPoint(0, 0)), part->size()));
    }
    return regions;
}

TEST(PanelLayout, EachBreakpointShowsItsPanesAndNoRegionOverlapsAnother) {
    Window w("look@example.test", 30);
    ASSERT_TRUE(w.Started());
    // The breakpoints of the mail panes alone: the upcoming pane, open by default on a bound profile,
    // is closed here (beside it an 810-wide window squeezes the reader's bar below its buttons).
    w.inbox->Calendar().UpcomingShown = false;
    w.inbox->LayoutPanels();
    const bool upcoming = !w.Part("UpcomingPane")->isHidden();
    for (const bool replaces : {false, true})
        for (const bool reading : {false, true})
            // From wide to narrow and back, as a window is dragged.
            for (const int width : {1920, 1400, 1399, 1150, 1149, 1060, 1059, 960, 959,  930, 929,
                                    810,  809,  700,  550,  549,  390,  809,  810, 1060, 1360}) {
                SCOPED_TRACE("width " + std::to_string(width) + (replaces ? " replacing" : " beside") +
                             (reading ? " reading" : " listing"));
                w.inbox->replacesList = replaces;
                w.inbox->Router().SetReading(reading);
                w.Resize(width, 800);
                ASSERT_EQ(w.inbox->width(), width) << "the window's minimum lets it narrow";
                // The reading flags changed without a page switch: the layout runs as the router would.
                w.inbox->LayoutPanels();
                QCoreApplication::processEvents();

                const bool narrow = width < 810;
                const bool single = narrow || replaces;
                const bool fixed = width >= 1060 || (replaces && !narrow && (!upcoming || width >= 960));
                EXPECT_EQ(w.inbox->FixedSidebar(), fixed);
                EXPECT_EQ(w.Part("SideBar")->isVisible(), fixed);
                EXPECT_EQ(w.Part("MobileHead")->isVisible(), !fixed && (!single || !reading));
                EXPECT_EQ(w.Part("Left")->isVisible(), !single || !reading);
                EXPECT_EQ(w.Part("Reader")->isVisible(), !single || reading);
                EXPECT_EQ(w.Part("Back")->isVisibleTo(w.Part("Reader")), single);
                EXPECT_EQ(w.Part("Up")->isVisibleTo(w.Part("Reader")), !narrow);
                EXPECT_EQ(w.Part("Position")->isVisibleTo(w.Part("Reader")),
                          !narrow && (!upcoming || width >= 1400));
                EXPECT_EQ(WidgetStyler::HasClass(w.Part("Rows"), "phone"), narrow);
                EXPECT_EQ(w.Part("TopAccount")->isVisibleTo(w.Part("SearchRow")), width >= 550);

                // The letter takes the margins of the reader's own width.
                if (w.Part("Reader")->isVisible()) {
                    const LetterMargins m = LetterMargins::For(w.Part("ReadingGrid")->width(), false);
                    EXPECT_EQ(w.Part("Letter")->layout()->contentsMargins(), m.letter);
                    EXPECT_EQ(w.Part("Web")->layout()->contentsMargins(), m.web);
                }

                const auto regions = Regions(w);
                for (std::size_t i = 0; i < regions.size(); ++i) {
                    EXPECT_TRUE(w.inbox->rect().contains(regions[i].second))
                        << regions[i].first << " leaves the window";
                    for (std::size_t j = i + 1; j < regions.size(); ++j)
                        EXPECT_FALSE(regions[i].second.intersects(regions[j].second))
                            << regions[i].first << " overlaps " << regions[j].first;
                }
                // The reader's bar keeps its buttons at their size.
                if (w.Part("Reader")->isVisible())
                    for (const char* name : {"Back", "Archive", "Delete", "Up", "Down"})
                        if (QWidget* button = w.Part(name); button->isVisible()) {
                            EXPECT_GE(button->width(), 28) << name << " is squeezed";
                        }
            }
}

TEST(PanelLayout, TheDrawerOpensOverANarrowWindowAndClosesWhenTheSideBarFits) {
    Window w("drawer@example.test", 5);
    ASSERT_TRUE(w.Started());
    w.Resize(700, 700);
    // On a narrow window a chosen row opens in the list's place, and Back returns to the list.
    const QRect second = w.Rows()->visualRect(w.Rows()->model()->index(1, 0));
    QTest::mouseClick(w.Rows()->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(w.inbox->List().ReaderMessage()->Id, w.Shown()[1].Id);
    EXPECT_TRUE(w.Part("Reader")->isVisible());
    EXPECT_FALSE(w.Part("Left")->isVisible());
    QTest::mouseClick(w.Part<QAbstractButton>("Back"), Qt::LeftButton);
    EXPECT_TRUE(w.Part("Left")->isVisible());
    EXPECT_FALSE(w.Part("Reader")->isVisible());
    EXPECT_TRUE(w.Rows()->hasFocus() || !w.inbox->isActiveWindow());
    // Escape returns the same way.
    QTest::mouseClick(w.Rows()->viewport(), Qt::LeftButton, {},
                      w.Rows()->visualRect(w.Rows()->model()->index(0, 0)).center());
    ASSERT_TRUE(w.Part("Reader")->isVisible());
    QTest::keyClick(w.Part("Reader"), Qt::Key_Escape);
    EXPECT_TRUE(w.Part("Left")->isVisible());
    EXPECT_FALSE(w.Part("Reader")->isVisible());
    w.Rows()->setCurrentIndex(w.Rows()->model()->index(1, 0));
    // Moving through the rows with the keys stays in the list.
    QTest::keyClick(w.Rows(), Qt::Key_Down);
    EXPECT_EQ(w.inbox->List().ReaderMessage()->Id, w.Shown()[2].Id);
    EXPECT_TRUE(w.Part("Left")->isVisible());
    QTest::mouseClick(w.Part<QAbstractButton>("Menu"), Qt::LeftButton);
    EXPECT_TRUE(w.Part("SideBar")->isVisible());
    EXPECT_TRUE(w.Part("Shade")->isVisible());
    EXPECT_LT(w.Part("SideBar")->width(), 700 - 40) << "the shade stays to close it";
    w.Resize(1200, 700);
    EXPECT_FALSE(w.inbox->Router().DrawerOpen());
    EXPECT_FALSE(w.Part("Shade")->isVisible());
    EXPECT_TRUE(w.Part("SideBar")->isVisible());

    // The search row of a narrow window opens behind its button.
    w.Resize(700, 700);
    EXPECT_FALSE(w.Part("SearchRow")->isVisible());
    QTest::mouseClick(w.Part<QAbstractButton>("MobileSearch"), Qt::LeftButton);
    EXPECT_TRUE(w.Part("SearchRow")->isVisible());
    EXPECT_GT(w.Part("SearchBox")->width(), 300) << "the box takes the row's width";
}

TEST(PanelLayout, TheLetterLosesItsSideMarginsThenItsIndentAsTheReaderNarrows) {
    struct Case {
        int reader, side, indent, subject;
        QMargins web;
    } cases[] = {
        {400, 12, 0, 18, {0, 0, 0, 0}},    {479, 12, 0, 18, {0, 0, 0, 0}},
        {480, 20, 54, 21, {0, 0, 0, 0}},   {600, 20, 54, 21, {0, 0, 0, 0}},
        {700, 20, 54, 21, {60, 0, 20, 0}}, {759, 20, 54, 21, {74, 0, 20, 0}},
        {760, 28, 54, 21, {82, 0, 28, 0}}, {1000, 28, 54, 21, {82, 0, 28, 0}},
    };
    for (const Case& c : cases) {
        const LetterMargins m = LetterMargins::For(c.reader, true);
        EXPECT_EQ(m.side, c.side) << c.reader;
        EXPECT_EQ(m.indent, c.indent) << c.reader;
        EXPECT_EQ(m.subjectSize, c.subject) << c.reader;
        EXPECT_EQ(m.web, c.web) << c.reader;
        EXPECT_EQ(m.letter, QMargins(c.side, 12, c.side, 0)) << c.reader;
    }
    EXPECT_EQ(LetterMargins::For(700, false).letter.bottom(), 10);
}

TEST(PanelLayout, F6CyclesThroughThePanesThatCanTakeTheFocus) {
    Window w("focus@example.test", 5);
    ASSERT_TRUE(w.Started());
    w.inbox->activateWindow();
    QWidget* rows = w.Part("Rows");
    rows->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return rows->hasFocus(); }));
    auto in = [&](const char* pane) {
        QWidget* focus = QApplication::focusWidget();
        QWidget* area = w.Part(pane);
        return focus && (focus == area || area->isAncestorOf(focus));
    };
    ASSERT_TRUE(w.inbox->FocusMailPane(false));
    EXPECT_TRUE(in("Reader")) << "from the list to the reader";
    ASSERT_TRUE(w.inbox->FocusMailPane(false));
    EXPECT_TRUE(in("SideBar")) << "and round to the side bar";
    EXPECT_EQ(QApplication::focusWidget(), w.Part("Compose"));
    ASSERT_TRUE(w.inbox->FocusMailPane(true));
    EXPECT_TRUE(in("Reader")) << "backwards from the side bar wraps to the reader";
    ASSERT_TRUE(w.inbox->FocusMailPane(false));
    ASSERT_TRUE(w.inbox->FocusMailPane(false));
    EXPECT_EQ(QApplication::focusWidget(), w.Part("Query")) << "the header's pane is its search field";
    ASSERT_TRUE(w.inbox->FocusMailPane(false));
    EXPECT_EQ(QApplication::focusWidget(), rows);
    QApplication::focusWidget()->clearFocus();
    ASSERT_TRUE(w.inbox->FocusMailPane(true));
    EXPECT_TRUE(in("Reader")) << "backwards from no pane goes to the reader";

    // The keys take the same steps.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
    EXPECT_TRUE(in("SideBar")) << "F6";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6, Qt::ShiftModifier);
    EXPECT_TRUE(in("Reader")) << "Shift+F6";
}

TEST(PanelLayout, Screenshots) {
    if (!std::getenv("TARNWICK_SHOTS")) GTEST_SKIP() << "set TARNWICK_SHOTS to a folder to save them";
    Window w("shots@example.test", 60);
    ASSERT_TRUE(w.Started());
    for (const ThemeVariant variant : {ThemeVariant::Light, ThemeVariant::Dark}) {
        w.inbox->SetVariant(variant);
        const std::string theme = variant == ThemeVariant::Dark ? "dark" : "light";
        for (auto [width, height] : {std::pair{1360, 900}, {900, 800}, {700, 600}, {390, 844}}) {
            w.Resize(width, height);
            EXPECT_EQ(w.inbox->size(), QSize(width, height));
            w.Shot("list-" + theme + "-" + std::to_string(width));
        }
    }
}

}  // namespace
}  // namespace tarnwick
