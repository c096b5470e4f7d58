// The column handles and "column-widths.txt" on the real window, with the key store peer: a stored width
// is clamped on read, a drag is written by replacing the file in one step, the demonstration writes
// nothing, and a save that cannot write says so.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include <QAbstractButton>
#include <QGridLayout>
#include <QLayout>
#include <QMouseEvent>

#include "base/Files.h"
#include "diagnostics/DiagnosticLog.h"
#include "keys/ProfileFile.h"
#include "layout/Skeleton.h"
#include "columns/InboxColumns.h"
#include "shell/CalendarView.h"
#include "shell/Inbox.h"
#include "shell/InboxNotices.h"
#include "shell/PageRouter.h"
#include "shell/tests/TestApp.h"
#include "shell/StartView.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "store/MailStore.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

struct Window {
    TempDirectory data;
    std::unique_ptr<Inbox> inbox;
    fs::path File() const { return data.path() / "mail" / "column-widths.txt"; }
    void Open(int width = 1400) {
        App();
        inbox = std::make_unique<Inbox>(std::vector<std::string>{}, data.path(), data.path());
        inbox->setMinimumSize(1, 1);  // any size, and never the one the shown arrangement would set
        inbox->resize(width, 900);
        inbox->LayoutPanels();
    }
    ~Window() {
        inbox.reset();
        ConnectionPool::ClearAll();
    }
    void WriteFile(const std::string& text) const {
        fs::create_directories(File().parent_path());
        WriteAllText(File(), ProfileFile::Protect("columns", text));
    }
    std::string ReadFile() const { return ProfileFile::ReadSetting("columns", File(), {}); }
    // A real profile store behind the window, as the start sequence binds it.
    void Bind() { inbox->StartFeature().Mail().Bind(std::make_shared<AccountCache>(data.path() / "mail")); }
};

void Send(QWidget* target, QEvent::Type type, double x) {
    const QPointF local(4, 100), global(x, 100);
    QMouseEvent event(type, local, global, Qt::LeftButton, type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

void Drag(QWidget* handle, double by) {
    Send(handle, QEvent::MouseButtonPress, 500);
    Send(handle, QEvent::MouseMove, 500 + by / 2);
    Send(handle, QEvent::MouseMove, 500 + by);
    Send(handle, QEvent::MouseButtonRelease, 500 + by);
}

TEST(InboxColumns, StoredWidthsAreClampedOnRead) {
    Window w;
    w.WriteFile("900\n12000\n250");
    w.Open(1200);
    EXPECT_EQ(w.inbox->ColumnsFeature().Widths().All(), (std::array<double, 3>{900, 0, 250}));
    EXPECT_DOUBLE_EQ(w.inbox->ColumnsFeature().SideWidth(), 440) << "never wider than the window leaves room for";
    EXPECT_EQ(w.inbox->Layout().Part("SideBar")->width(), 440);
    EXPECT_DOUBLE_EQ(w.inbox->ColumnsFeature().MailListWidth(), 348);

    Window damaged;
    fs::create_directories(damaged.File().parent_path());
    WriteAllText(damaged.File(), "TWK-LOCAL-1:AAAA");
    damaged.Open(1400);
    EXPECT_EQ(damaged.inbox->ColumnsFeature().Widths().All(), (std::array<double, 3>{})) << "an unreadable file keeps the defaults";
    EXPECT_DOUBLE_EQ(damaged.inbox->ColumnsFeature().SideWidth(), 235.2);
}

TEST(InboxColumns, TheDemonstrationDragsWithoutWriting) {
    Window w;
    w.Open();
    ColumnHandle* side = w.inbox->ColumnsFeature().Handles()[0];
    Drag(side, 40);
    EXPECT_DOUBLE_EQ(w.inbox->ColumnsFeature().Widths().Stored(0), 275.2);
    EXPECT_EQ(w.inbox->Layout().Part("SideBar")->width(), 275);
    EXPECT_FALSE(fs::exists(w.File()));

    // The agenda's handle is on its left edge: dragging left widens it.
    w.inbox->Calendar().upcomingPossible = [] { return true; };
    w.inbox->LayoutPanels();
    Drag(w.inbox->ColumnsFeature().Handles()[2], -30);
    EXPECT_DOUBLE_EQ(w.inbox->ColumnsFeature().AgendaWidth(), 252 + 30);
    EXPECT_FALSE(fs::exists(w.File()));
}

TEST(InboxColumns, ABoundProfileReplacesItsWidthFileInOneStep) {
    Window w;
    w.Open();
    w.Bind();
    // The list's default width without the upcoming pane beside it.
    w.inbox->Calendar().UpcomingShown = false;
    w.inbox->LayoutPanels();
    ColumnHandle* list = w.inbox->ColumnsFeature().Handles()[1];
    Drag(list, -100);
    EXPECT_EQ(w.ReadFile(), "0\n298\n0");

    // The new file is moved into place: a second name for the old file still sees the old text, which an
    // in-place rewrite would have destroyed halfway.
    const fs::path before = w.File().string() + ".before";
    ASSERT_EQ(::link(w.File().c_str(), before.c_str()), 0);
    Drag(list, 50);
    EXPECT_EQ(w.ReadFile(), "0\n348\n0");
    EXPECT_EQ(ProfileFile::ReadSetting("columns", before, {}), "0\n298\n0");
    fs::remove(before);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(w.File().parent_path())) names.push_back(entry.path().filename());
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("column-widths", 0) == 0; }),
              1)
        << "no temporary file is left behind";

    // A double click returns the column to its default and writes its 0.
    Send(list, QEvent::MouseButtonDblClick, 500);
    EXPECT_EQ(w.ReadFile(), "0\n0\n0");
    EXPECT_DOUBLE_EQ(w.inbox->ColumnsFeature().MailListWidth(), 398);

    // A file that cannot be replaced: the widths stay as dragged and the user is told.
    fs::remove(w.File());
    fs::create_directories(w.File() / "blocked");
    Drag(list, -60);
    EXPECT_DOUBLE_EQ(w.inbox->ColumnsFeature().Widths().Stored(1), 338);
    const auto notices = w.inbox->NoticesFeature().Notices();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back()->Caption, "Impossible d’enregistrer les réglages sur ce PC.");
    w.inbox->Log().PendingDiagnostics().wait();
    std::ifstream log(w.inbox->Log().File());
    std::string last;
    for (std::string line; std::getline(log, line);) last = ProfileFile::OpenProtected("diagnostic", line);
    EXPECT_NE(last.find("banner.error member=SetupColumnHandles "), std::string::npos) << last;
}

// The handles follow the layout: a handle shows only over a border the user can drag.
TEST(InboxColumns, HandlesShowOverTheBordersTheLayoutHas) {
    struct Case {
        const char* what;
        int width, page;
        bool replacesList, agenda, drawer, contactGrid;
        bool side, list, agendaHandle;  // the handles shown
    };
    // clang-format off
    const Case cases[] = {
        // what                              width  page  replaces agenda drawer grid   side   list   agenda
        {"wide list page",                   1400, 11,   false,   false, false, false, true,  true,  false},
        {"agenda open",                      1400, 12,   false,   true,  false, false, true,  true,  true},
        {"message replaces the list",        1400, 11,   true,    false, false, false, true,  false, false},
        {"settings page",                    1400, 18,   false,   false, false, false, true,  false, false},
        {"contacts with their list grid",    1400, 17,   false,   false, false, true,  true,  true,  false},
        {"contacts without it",              1400, 17,   false,   false, false, false, true,  false, false},
        {"side bar slides over",             900,  11,   false,   false, false, false, false, true,  false},
        {"drawer open",                      900,  11,   false,   false, true,  false, false, true,  false},
        {"narrow window",                    800,  11,   false,   false, false, false, false, false, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        Window w;
        w.Open(c.width);
        Inbox& inbox = *w.inbox;
        inbox.SetPage(c.page);
        inbox.replacesList = c.replacesList;
        inbox.Calendar().upcomingPossible = [&c] { return c.agenda; };
        inbox.Router().SetDrawerOpen(c.drawer);
        inbox.ColumnsFeature().contactListGrid = [&c] { return c.contactGrid; };
        inbox.LayoutPanels();
        EXPECT_EQ(!inbox.ColumnsFeature().Handles()[0]->isHidden(), c.side) << c.what;
        EXPECT_EQ(!inbox.ColumnsFeature().Handles()[1]->isHidden(), c.list) << c.what;
        EXPECT_EQ(!inbox.ColumnsFeature().Handles()[2]->isHidden(), c.agendaHandle) << c.what;
        EXPECT_EQ(!inbox.Layout().Part("SideBar")->isHidden(), c.width >= 1060 || c.drawer) << c.what;
    }
}

// Below 1060 the side bar leaves the row and comes back as a drawer over the content; a narrow window
// gives the list the whole width and the message takes its place while it is read.
TEST(InboxColumns, NarrowWindowsFoldTheSideBarAndSeparateTheReader) {
    Window w;
    w.Open(900);
    Inbox& inbox = *w.inbox;
    QWidget* side = inbox.Layout().Part("SideBar");
    EXPECT_TRUE(side->isHidden());
    EXPECT_FALSE(inbox.Layout().Part("MobileHead")->isHidden());
    qobject_cast<QAbstractButton*>(inbox.Layout().Part("Menu"))->click();
    EXPECT_TRUE(inbox.Router().DrawerOpen());
    EXPECT_FALSE(side->isHidden());
    EXPECT_FALSE(inbox.Layout().Part("Shade")->isHidden());
    // The drawer lies over the content: the window keeps its width and the list its place.
    EXPECT_EQ(side->geometry().topLeft(), QPoint(0, 0));
    EXPECT_GE(side->width(), 210);
    EXPECT_LE(inbox.minimumSizeHint().width(), 900);
    EXPECT_FALSE(inbox.Layout().Part("Left")->isHidden());
    qobject_cast<QAbstractButton*>(inbox.Layout().Part("Shade"))->click();
    EXPECT_FALSE(inbox.Router().DrawerOpen());
    EXPECT_TRUE(side->isHidden());
    EXPECT_TRUE(inbox.Layout().Part("Shade")->isHidden());

    // An open drawer closes by itself once the window is wide enough to keep the side bar.
    inbox.Router().SetDrawerOpen(true);
    inbox.resize(1400, 900);
    inbox.LayoutPanels();
    EXPECT_FALSE(inbox.Router().DrawerOpen());
    EXPECT_TRUE(inbox.Layout().Part("Shade")->isHidden());
    EXPECT_TRUE(inbox.Layout().Part("MobileHead")->isHidden());
    auto* panels = qobject_cast<QGridLayout*>(inbox.Layout().Part("Panels")->layout());
    EXPECT_GE(panels->indexOf(side), 0) << "a fixed side bar is a column again";

    QWidget* list = inbox.Layout().Part("Left");
    QWidget* reader = inbox.Layout().Part("Reader");
    auto* grid = inbox.Layout().Part("Panels")->layout();
    inbox.resize(800, 900);
    inbox.LayoutPanels();
    grid->setGeometry(QRect(0, 0, 800, 900));
    EXPECT_FALSE(list->isHidden());
    EXPECT_TRUE(reader->isHidden());
    EXPECT_EQ(list->width(), 800) << "a stored list width waits for the list beside the reader";

    inbox.Router().SetReading(true);
    inbox.LayoutPanels();
    EXPECT_TRUE(list->isHidden());
    EXPECT_FALSE(reader->isHidden());
}

}  // namespace
}  // namespace tarnwick
