// The skeleton as built: every named part once, of its kind, hidden or shown as at start, in its cell.
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "layout/Skeleton.h"
#include "layout/SkeletonTexts.h"
#include "layout/VectorIcon.h"
#include "layout/WidgetStyler.h"
#include "texts/Texts.h"

namespace tarnwick {
namespace {

// The named parts by region, as the window code addresses them.
const char* const Names[] = {
    "Panels", "UpcomingPane", "FoldAgenda", "UpcomingBody", "Screen", "NoticeArea", "NoticeStack", "Shade",
    "VaultFailure", "SideBar", "SidebarLogo", "SidebarName", "MailModule", "ContactsModule", "CalendarModule",
    "FilesModule", "OrganizerMenu", "MailMenu", "Compose", "MailChoices", "FolderTree", "PinnedFolders", "Nav0",
    "NavIcon0", "Badge0", "InboxChildren", "GoogleViews", "Nav1", "Nav2", "NavIcon2", "Badge2", "Nav3", "NavIcon3",
    "Badge3", "LocalDrafts", "Nav4", "NavIcon4", "Badge4", "Nav5", "NavIcon5", "Badge5", "ServerFolders", "Account",
    "AccountFooter", "AccountSection", "AddMailbox", "Accounts", "JobSlot", "CacheSlot", "CacheTitle", "CacheRows",
    "ThemeSwitch", "MailHeader", "MobileHead", "Menu", "MobileSearch", "SearchRow", "SearchSlot", "SearchBox", "Find",
    "Query", "Shortcut", "MatchTools", "MatchCount", "PreviousMatch", "NextMatch", "TopAccount", "TopAccountDot",
    "TopAccountAddress", "Left", "BoxTitle", "FolderTotal", "RefreshMail", "ListAgenda", "Settings", "MailTabs", "All",
    "Unread", "Count", "Stars", "StartPicking", "BulkBar", "MarkPage", "MarkedCount", "BulkRead", "BulkMore",
    "EndPicking", "Rows", "Empty", "Floating", "Pagination", "Prev", "Page", "Next", "Reader", "Bar", "Back",
    "ResumeDraft", "Reply", "Forward", "Archive", "Delete", "NotJunk", "MoveMail", "Read", "Position", "Up", "Down",
    "ToggleAgenda", "Html", "ReadingGrid", "Plain", "Letter", "Subject", "ThreadBar", "ThreadToggle", "ThreadOlder",
    "ThreadPosition", "ThreadNewer", "From", "SenderContact", "SenderNameLink", "ReaderSender", "SenderAddressLink",
    "ReaderAddress", "AudienceList", "FirstAudience", "Audience", "SenderDetails", "ReaderDate", "Star", "MailDetails",
    "Body", "BodyNumbers", "Scenery", "Picture", "After", "MailTools", "RemoteImages", "ImageLabel", "ImageRule",
    "ProtectionNotice", "ProtectionReason", "TextMode", "Web"};

// Compared with isHidden(), which in Qt is the widget's own flag and not whether it can be seen. A
// part that merely sits inside a hidden one therefore does not belong here unless it is hidden
// itself, and a part listed here stays hidden when its window is shown, until something shows it.
const std::set<std::string> HiddenAtStart = {
    "MobileHead", "MatchTools", "RefreshMail", "ListAgenda", "BulkBar", "Empty", "Floating", "ResumeDraft",
    "NotJunk", "MoveMail", "ThreadBar", "MailDetails", "Scenery", "MailTools", "ImageRule", "ProtectionNotice",
    "Web", "UpcomingPane", "Screen", "NoticeArea", "Shade", "VaultFailure", "OrganizerMenu", "MailChoices",
    "PinnedFolders", "LocalDrafts", "Account", "JobSlot", "CacheSlot"};

// Builds a fresh light-themed window for each test, so a test may show parts, resize or switch the
// language without touching the next one. The window stays unshown until a test calls show();
// sizes that depend on the layout need that call first.
class SkeletonTest : public ::testing::Test {
protected:
    // The builder returns the window, which the fixture owns, and hands out the skeleton through
    // the pointer. The fixture never deletes skeleton_ itself.
    void SetUp() override { window_.reset(BuildSkeletonWindow(ThemeVariant::Light, &skeleton_)); }
    // A name the index does not know gives null, and most callers use the result at once, so pass
    // only names from the list above.
    QWidget* P(const char* name) const { return skeleton_->Part(name); }
    // Cell of a part in its parent's grid: row, column, row span, column span.
    std::array<int, 4> Cell(const char* name) const {
        QWidget* w = P(name);
        auto* grid = qobject_cast<QGridLayout*>(w->parentWidget()->layout());
        std::array<int, 4> c{-1, -1, -1, -1};
        // The position is relative to the part's own parent, so two cells say something about each
        // other only when both parts share that parent. Four times -1 means that the parent has no
        // grid layout or that its grid does not hold the part directly.
        if (grid) grid->getItemPosition(grid->indexOf(w), &c[0], &c[1], &c[2], &c[3]);
        return c;
    }

    std::unique_ptr<QMainWindow> window_;
    Skeleton* skeleton_ = nullptr;
};

TEST_F(SkeletonTest, EveryNamedPartIsOneWidgetOfItsKind) {
    std::set<std::string> indexed;
    for (const auto& part : Skeleton::Index()) indexed.insert(std::string(part.name));
    std::set<std::string> expected(std::begin(Names), std::end(Names));
    EXPECT_EQ(indexed, expected);
    // The set swallows repeated names, so the fixed count also notices a name written twice in the
    // list. Adding or removing a part means changing the list, this number and, if it starts
    // hidden, the set of hidden parts.
    ASSERT_EQ(expected.size(), 145u);
    for (const auto& part : Skeleton::Index()) {
        // Built from pointer and length, so the name need not end in a zero byte.
        QString name = QString::fromLatin1(part.name.data(), qsizetype(part.name.size()));
        // The search goes through the whole widget tree, so a missing part (0) and a second widget
        // of the same name (2) both fail. A lookup through the index alone would not reveal the
        // second.
        EXPECT_EQ(window_->findChildren<QWidget*>(name).size(), 1) << name.toStdString();
        QWidget* w = skeleton_->Part(part.name);
        ASSERT_NE(w, nullptr) << name.toStdString();
        EXPECT_EQ(WidgetStyler::KindOf(w), part.kind) << name.toStdString();
    }
    EXPECT_EQ(skeleton_->Part("Inbox"), nullptr);
    EXPECT_EQ(skeleton_->Part(""), nullptr);
    // Unnamed elements carry internal names that the index never answers.
    QWidget* inner = P("SideBar")->findChildren<QWidget*>().front();
    EXPECT_EQ(skeleton_->Part(inner->objectName().toStdString()), nullptr);
}

TEST_F(SkeletonTest, OnlyTheListedPartsAreHiddenAtStart) {
    // Checked in both directions: a listed part that is shown fails, and so does an unlisted part
    // that is hidden. This runs before show(), as the flag does not depend on the window being
    // visible.
    for (const char* name : Names) EXPECT_EQ(P(name)->isHidden(), HiddenAtStart.count(name) == 1) << name;
    window_->resize(1360, 900);
    window_->show();
    // Unlike isHidden(), isVisible() also needs the ancestors to be shown, so this fails if one of
    // these regions ends up inside a hidden container.
    for (const char* name : {"SideBar", "SearchRow", "MailTabs", "Rows", "Pagination", "Bar", "Letter"})
        EXPECT_TRUE(P(name)->isVisible()) << name;
}

TEST_F(SkeletonTest, RegionsSitInTheirCells) {
    using C = std::array<int, 4>;
    // Row 0, column 1, one row high and two columns wide: the header spans the columns of the list
    // (1) and the reader (2), which both sit in row 1.
    EXPECT_EQ(Cell("MailHeader"), (C{0, 1, 1, 2}));
    EXPECT_EQ(Cell("Left"), (C{1, 1, 1, 1}));
    EXPECT_EQ(Cell("Reader"), (C{1, 2, 1, 1}));
    EXPECT_EQ(Cell("UpcomingPane"), (C{0, 3, 3, 1}));
    // A page covers header, list and reader but leaves the notices in row 2 visible.
    EXPECT_EQ(Cell("Screen"), (C{0, 1, 2, 2}));
    EXPECT_EQ(Cell("NoticeArea"), (C{2, 1, 1, 1}));
    // Three columns from 0 cover columns 0 to 2 and stop before column 3, where the upcoming pane
    // sits.
    EXPECT_EQ(Cell("Shade"), (C{0, 0, 3, 3}));
    EXPECT_EQ(Cell("SideBar"), (C{0, 0, 3, 1}));
    EXPECT_EQ(Cell("VaultFailure"), Cell("Panels"));
    // Later children are drawn above earlier ones: the side bar over the shade, the vault card over all.
    QObjectList panels = P("Panels")->children();
    // Only the relative order counts, since children() can also hold objects that are not widgets,
    // such as the layout.
    EXPECT_GT(panels.indexOf(P("SideBar")), panels.indexOf(P("Shade")));
    QObjectList root = P("Panels")->parentWidget()->children();
    EXPECT_GT(root.indexOf(P("VaultFailure")), root.indexOf(P("Panels")));

    // Shown, the shade fills its cells: the whole working area left of the upcoming pane.
    window_->resize(1360, 900);
    window_->show();
    P("Shade")->show();
    // Showing a widget only queues the new layout; activating it here sets the geometry before it
    // is read, without running the event loop.
    P("Panels")->layout()->activate();
    // QRect takes both corners as inside the rectangle, hence the -1: a height of 900 ends at y =
    // 899. right() is already the last column inside.
    EXPECT_EQ(P("Shade")->geometry(), QRect(QPoint(0, 0), QPoint(P("Reader")->geometry().right(), P("Panels")->height() - 1)));

    EXPECT_EQ(Cell("RefreshMail")[1], 2);
    EXPECT_EQ(Cell("Settings")[1], 3);
    EXPECT_EQ(Cell("ListAgenda")[1], 4);
    // Tabs and bulk bar share a row, shortcut hint and match tools a whole cell. The second of
    // each pair starts hidden, so the two can take turns in one place.
    EXPECT_EQ(Cell("MailTabs")[0], Cell("BulkBar")[0]);
    EXPECT_EQ(Cell("Shortcut"), Cell("MatchTools"));
}

TEST_F(SkeletonTest, StartingSettingsOfSingleParts) {
    EXPECT_EQ(qobject_cast<QLineEdit*>(P("Query"))->maxLength(), 180);
    auto* prev = P("Prev")->findChild<VectorIcon*>();
    auto* next = P("Next")->findChild<VectorIcon*>();
    // Both arrows use one drawing, and the half turn alone makes it point forward.
    EXPECT_EQ(prev->Geometry(), next->Geometry());
    EXPECT_EQ(prev->Rotation(), 0);
    EXPECT_EQ(next->Rotation(), 180);
    // The brand reads on one line beside the logo, as the welcome page's does.
    EXPECT_EQ(qobject_cast<QLabel*>(P("SidebarName"))->text(), QStringLiteral("Tarnwick"));
    EXPECT_EQ(P("SidebarName")->accessibleName(), QStringLiteral("Tarnwick"));
    EXPECT_EQ(P("SidebarName")->sizeHint().height(), 22);  // one line of line height 22
    // Favourites have neither counter nor named icon; the others have both.
    EXPECT_EQ(P("Nav1")->findChildren<QLabel*>().size(), 1);
    for (const char* n : {"0", "2", "3", "4", "5"}) {
        // The joined name is a temporary string that lives to the end of the full expression, so
        // its c_str() stays valid during the lookup.
        EXPECT_TRUE(P(("Nav" + std::string(n)).c_str())->isAncestorOf(P(("NavIcon" + std::string(n)).c_str()))) << n;
        EXPECT_TRUE(P(("Nav" + std::string(n)).c_str())->isAncestorOf(P(("Badge" + std::string(n)).c_str()))) << n;
    }
    // The local drafts have their glyph in line with the others'.
    auto* localGlyph = P("LocalDrafts")->findChild<VectorIcon*>();
    ASSERT_NE(localGlyph, nullptr);
    EXPECT_TRUE(WidgetStyler::HasClass(localGlyph, "folderGlyph"));
    EXPECT_EQ(localGlyph->maximumSize(), P("NavIcon3")->maximumSize());
    QLayout* tree = P("FolderTree")->layout();
    // The layout order has to be Nav3, LocalDrafts, Nav4 with nothing between: if Nav3 is at 6,
    // the others are at 7 and 8.
    EXPECT_EQ(tree->indexOf(P("LocalDrafts")), tree->indexOf(P("Nav3")) + 1);
    EXPECT_EQ(tree->indexOf(P("Nav4")), tree->indexOf(P("LocalDrafts")) + 1);
    EXPECT_EQ(qobject_cast<QScrollArea*>(P("MailMenu"))->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // The limit is read two parents up, the way from a scroll area's content over its viewport to
    // the area itself.
    EXPECT_EQ(P("Accounts")->parentWidget()->parentWidget()->maximumHeight(), 154);
    EXPECT_EQ(P("CacheRows")->parentWidget()->parentWidget()->maximumHeight(), 168);
    EXPECT_TRUE(WidgetStyler::HasClass(P("MailModule"), "active"));
    EXPECT_TRUE(WidgetStyler::HasClass(P("All"), "active"));
    EXPECT_EQ(P("SideBar")->width(), 230);
    EXPECT_EQ(P("Left")->width(), 380);
    // Mouse events pass through the numbers to what lies beneath them.
    EXPECT_TRUE(P("BodyNumbers")->testAttribute(Qt::WA_TransparentForMouseEvents));

    // The muted "Aucun message" sits in the middle of the list area, across and down.
    window_->resize(1360, 900);
    window_->show();
    P("Empty")->show();
    P("Empty")->parentWidget()->layout()->activate();
    QRect empty = P("Empty")->geometry(), list = P("Rows")->geometry();
    EXPECT_NEAR(empty.center().x(), list.center().x(), 2);
    EXPECT_NEAR(empty.center().y(), list.center().y(), 2);
}

TEST_F(SkeletonTest, TextsFollowTheLanguage) {
    EXPECT_EQ(P("Nav0")->accessibleName(), QStringLiteral("Réception"));
    EXPECT_EQ(P("Query")->property("placeholderText").toString(), QStringLiteral("Rechercher un message"));
    EXPECT_EQ(P("RefreshMail")->toolTip(), QStringLiteral("Actualiser le courrier"));
    EXPECT_EQ(P("RefreshMail")->accessibleName(), QStringLiteral("Actualiser"));
    skeleton_->ApplyLanguage(1);
    EXPECT_EQ(P("Nav0")->accessibleName(), QString::fromStdString(T(1, "Réception")));
    // Needed beside the line before: if T gave the French key back untranslated, that comparison
    // would still hold.
    EXPECT_NE(P("Nav0")->accessibleName(), QStringLiteral("Réception"));
    EXPECT_EQ(qobject_cast<QLabel*>(P("BoxTitle"))->text(), QString::fromStdString(T(1, "Toutes les boîtes")));
    // Going back works only if the widgets keep their French keys apart from the text they show.
    skeleton_->ApplyLanguage(0);
    EXPECT_EQ(qobject_cast<QLabel*>(P("BoxTitle"))->text(), QStringLiteral("Toutes les boîtes"));
    // Every key the markup names is a layout text.
    for (QWidget* w : window_->findChildren<QWidget*>())
        for (const char* role : {SkeletonTexts::TextProperty, SkeletonTexts::TipProperty, SkeletonTexts::NameProperty,
                                 SkeletonTexts::PlaceholderProperty})
            if (QVariant key = w->property(role); key.isValid()) {
                // French() must give a text for the key; widgets without the property return an
                // invalid QVariant and are skipped.
                EXPECT_FALSE(SkeletonTexts::French(key.toString().toStdString()).isEmpty()) << key.toString().toStdString();
            }
}

}  // namespace
}  // namespace tarnwick
