/*
 * Builds the main window on a temporary data folder, without a mail server, and checks it through
 * its public parts: command line, active profile, notices, layout widths, search, signal wiring,
 * icons and theme colours. Most tests make a Window, look widgets up by name with Layout().Part,
 * change a size, page or theme, and read the result back from the widgets. Hooks such as
 * searchRunner and readerActions are replaced by lambdas that record their calls. Nothing here
 * waits for the start sequence, so the left pane is still disabled and typing alone starts no
 * search.
 */
#include <gtest/gtest.h>
#include <QAbstractItemView>

#include <QAbstractButton>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "reader/InboxReader.h"
#include "base/Files.h"
#include "shell/CalendarView.h"
#include "store/Header.h"
#include "layout/Skeleton.h"
#include "layout/Theme.h"
#include "layout/WidgetStyler.h"
#include "shell/App.h"
#include "onboarding/InboxAccountForm.h"
#include "onboarding/InboxSignIn.h"
#include "shell/Inbox.h"
#include "shell/InboxNotices.h"
#include "shell/NoticeCard.h"
#include "shell/tests/TestApp.h"
#include "shell/tests/WindowWaits.h"

namespace tarnwick {
namespace {

// A main window over a private data folder.
struct Window {
    // Declared before main, so it is destroyed after it: the window is gone before its folder
    // object is.
    TempDirectory data;
    // Borrowed: CreateMainWindow fills it in and main keeps the widget alive, so it must not be
    // used once main is reset.
    Inbox* inbox = nullptr;
    std::unique_ptr<QMainWindow> main;
    explicit Window(std::vector<std::string> args = {}) {
        // The application object has to exist before any widget is made. The variable is
        // process-wide and is overwritten by a later Window, so it is set right before the window
        // that should read it.
        App();
        ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
        main.reset(App::CreateMainWindow(args, &inbox));
    }
};

TEST(Inbox, MainWindowFollowsTheCommandLine) {
    // The order of the flags does not decide the theme: --light comes last here and dark still
    // holds.
    Window mobile({"--mobile", "--dark", "--light"});
    EXPECT_EQ(mobile.main->windowTitle(), "Tarnwick");
    EXPECT_EQ(mobile.main->size(), QSize(390, 844));
    EXPECT_EQ(mobile.main->minimumSize(), QSize(355, 500));
    EXPECT_TRUE(mobile.inbox->dark()) << "dark wins over light";
    EXPECT_EQ(mobile.inbox->Layout().Variant(), ThemeVariant::Dark);
    // The data root comes from XDG_DATA_HOME with the application's folder added. A test that
    // hands Inbox its root directly gets "mail" without the "Tarnwick" level.
    EXPECT_EQ(mobile.inbox->ProfileDirectory(), mobile.data.path() / "Tarnwick" / "mail");
    EXPECT_FALSE(mobile.inbox->Layout().Part("Left")->isEnabled()) << "the left pane waits for the start";
    EXPECT_EQ(mobile.inbox->Layout().Part<QComboBox>("Account")->itemText(0), "Toutes les boîtes");
    // 33 ms is about thirty ticks a second, the same step the notice queue tests use to advance
    // their clock.
    EXPECT_EQ(mobile.inbox->noticeTimer.interval(), 33);
    // One free permit means that building the window leaves no mail work holding the lock.
    EXPECT_EQ(mobile.inbox->mailLock.Available(), 1);
    // 993 is the standard port for IMAP over TLS, offered before the user types anything.
    EXPECT_EQ(mobile.inbox->AccountFormFeature().Form().IncomingPort, "993");

    Window light({"--light"});
    EXPECT_FALSE(light.inbox->dark());
    EXPECT_EQ(light.main->size(), QSize(1360, 900));

    // Both options show up in the title, so two windows of a local test can be told apart.
    Window test({"--onboarding-test", "--second-device"});
    EXPECT_EQ(test.main->windowTitle(), "Tarnwick · Test local · Appareil B");
}

TEST(Inbox, ProfileDirectoryFollowsTheRestoredProfile) {
    // No Window is used here, so the application object has to be created by hand before the first
    // Inbox.
    App();
    TempDirectory data;
    const auto root = data.path() / "mail";
    const std::string id = "0123456789abcdef0123456789abcdef";
    // The folder name is "restore-" plus the id, while active-profile holds the bare id; the
    // window has to join the two itself.
    std::filesystem::create_directories(root / ("restore-" + id));
    // Both files are empty: their presence is enough for the restored folder to be chosen.
    WriteAllText(root / ("restore-" + id) / "restored", "");
    WriteAllText(root / ("restore-" + id) / "accounts.sqlite3", "");
    WriteAllText(root / "active-profile", id);
    Inbox restored({}, data.path(), data.path());
    EXPECT_EQ(restored.ProfileDirectory(), root / ("restore-" + id));
    EXPECT_EQ(restored.BackupRoot(), root) << "backups keep the root";
    EXPECT_FALSE(restored.ProfileUnreadable());

    // Joined to the root as a path, this text would lead out of it. The window must fall back to
    // the root and raise the flag instead of following it.
    WriteAllText(root / "active-profile", "../../elsewhere");
    Inbox unreadable({}, data.path(), data.path());
    EXPECT_EQ(unreadable.ProfileDirectory(), root);
    EXPECT_TRUE(unreadable.ProfileUnreadable()) << "the start offers backup and restore";
}

TEST(Inbox, NoticesBecomeCardsInTheNoticeStack) {
    Window w;
    w.main->show();
    w.inbox->Notify("Compte enregistré.");
    w.inbox->Tell("Serveur injoignable.");
    // Same text and same kind as the card already showing, so three calls leave two cards.
    w.inbox->Tell("Serveur injoignable.");
    QWidget* stack = w.inbox->Layout().Part("NoticeStack");
    QWidget* area = w.inbox->Layout().Part("NoticeArea");
    EXPECT_EQ(stack->findChildren<NoticeCard*>().size(), 2);
    EXPECT_TRUE(area->isVisible());
    EXPECT_TRUE(w.inbox->noticeTimer.isActive());
    EXPECT_EQ(w.inbox->NoticesFeature().NoticeLimit(), 5);
    {
        // The scope adds its card when constructed and dismisses it when destroyed, so the inner
        // braces set the moment at which the job ends.
        InboxNotices::MailActivityScope job(w.inbox->NoticesFeature(), "Relève du courrier");
        EXPECT_EQ(w.inbox->NoticesFeature().Notices().size(), 3u);
        job.Update("Relève du courrier · 2/4", true, 0.5);
        // Index 2 because the two earlier notices come first in the list.
        EXPECT_EQ(w.inbox->NoticesFeature().Notices()[2]->Progress, 0.5);
    }
    EXPECT_EQ(w.inbox->NoticesFeature().Notices().size(), 2u) << "a finished job dismisses its card";

    // Switching the theme recolours the cards that show.
    NoticeCard* card = w.inbox->NoticesFeature().CardOf(w.inbox->NoticesFeature().Notices()[0]);
    // A copy of the sheet taken before the switch; comparing the card with itself afterwards would
    // prove nothing.
    const QString light = card->styleSheet();
    w.inbox->SetVariant(ThemeVariant::Dark);
    EXPECT_NE(card->styleSheet(), light);

    // Outside the list pages the cards sit across the bottom: row 2, two columns.
    w.inbox->SetPage(19);
    w.inbox->NoticesFeature().PositionNotices();
    auto* grid = qobject_cast<QGridLayout*>(area->parentWidget()->layout());
    // getItemPosition fills row, column, row span and column span in that order, so rows and
    // columns are spans here, not positions.
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(grid->indexOf(area), &row, &column, &rows, &columns);
    EXPECT_EQ(row, 2);
    EXPECT_EQ(columns, 2);
}

TEST(Inbox, SeparateReaderAndFixedSidebarFollowWidthPageAndPane) {
    Window w;
    Inbox& inbox = *w.inbox;
    inbox.setMinimumSize(1, 1);  // any size, and never the one the shown arrangement would set
    struct Case {
        int width, page;
        bool replaces, upcoming, separate, fixed;
    };
    // Neighbouring rows change few values, so a failure points at one rule. The first two differ
    // only in width: at 1100 the sidebar is fixed, at 1000 it is not, and the reader stays beside
    // the list in both. The 1000 and 950 rows with the pane open enclose the 960 limit.
    const Case cases[] = {
        {1100, 11, false, false, false, true},  // wide: always fixed
        {1000, 11, false, false, false, false},  // the reader shows beside the list
        {1000, 12, true, false, true, true},     // separate reader, pane closed
        {1000, 12, true, true, true, true},      // pane open, at least 960
        {950, 12, true, true, true, false},      // pane open, below 960
        {800, 11, false, false, true, false},    // narrow: separate, never fixed
        {1000, 31, true, false, false, false},   // not a mail page
    };
    for (const auto& c : cases) {
        inbox.resize(c.width, 800);
        inbox.SetPage(c.page);
        // Set after SetPage and before LayoutPanels, so the layout pass works with the values of
        // this case whatever the page change did to them.
        inbox.replacesList = c.replaces;
        // Replaces the calendar's own answer, so the pane can count as possible without any
        // profile or events.
        inbox.Calendar().upcomingPossible = [&c] { return c.upcoming; };
        inbox.LayoutPanels();
        EXPECT_EQ(inbox.SeparateReader(), c.separate) << c.width << " " << c.page;
        EXPECT_EQ(inbox.FixedSidebar(), c.fixed) << c.width << " " << c.page;
    }
}

TEST(Inbox, SearchSlotSizesTheSearchBox) {
    Window w;
    // Qt delivers a resize event at once only to a visible widget; a hidden one gets it when it is
    // shown, and the checks right after each resize would read old widths.
    w.main->show();
    QWidget* slot = w.inbox->Layout().Part("SearchSlot");
    // The box follows the slot up to 620: a slot of 900 gives 620, one of 400 gives 400. At 280
    // the box still fills the slot but the hint is dropped.
    for (auto [width, box, hint] : {std::tuple{900, 620, true}, {400, 400, true}, {280, 280, false}}) {
        slot->resize(width, slot->height());
        EXPECT_EQ(w.inbox->Layout().Part("SearchBox")->width(), box) << width;
        EXPECT_EQ(w.inbox->Layout().Part("Shortcut")->isVisibleTo(slot), hint) << width;
    }
    // The find counter takes the hint's cell: a resize while it shows does not bring the hint back
    // over it, and the hint returns with the counter gone.
    QWidget* counter = w.inbox->Layout().Part("MatchTools");
    counter->show();
    w.inbox->FitShortcutHint();
    // The loop left the slot at 280, so this is a real change of width and does send a resize
    // event. At 900 the hint would fit, which leaves the counter as the reason it stays hidden.
    slot->resize(900, slot->height());
    EXPECT_TRUE(w.inbox->Layout().Part("Shortcut")->isHidden());
    counter->hide();
    w.inbox->FitShortcutHint();
    EXPECT_TRUE(w.inbox->Layout().Part("Shortcut")->isVisibleTo(slot));
    // Before the start has finished typing runs no search; Enter does.
    QStringList searched;
    // Replaces the real search, so the test sees the text that would be searched and needs no mail
    // store.
    w.inbox->searchRunner = [&](const QString& text) { searched << text; };
    auto* query = w.inbox->Layout().Part<QLineEdit>("Query");
    query->setText("facture");
    EXPECT_FALSE(w.inbox->searchTimer.isActive());
    emit query->returnPressed();
    EXPECT_EQ(searched, QStringList{"facture"});
}

// Table of connections: fire triggers a source and ran tells whether its handler had an effect.
// Rows run in order in one window and share counters, so moving or inserting a row can change what
// later ones expect, such as the search count of 1 and then 2.
TEST(Inbox, TheWiringRowsRunTheirHandlers) {
    Window w;
    w.main->show();
    Skeleton& ui = w.inbox->Layout();
    QStringList searched;
    w.inbox->searchRunner = [&](const QString& text) { searched << text; };
    // The spaces are deliberate: the Find row expects "lac", so the handler has to trim the text.
    ui.Part<QLineEdit>("Query")->setText(" lac ");
    QWidget* pane = ui.Part("UpcomingPane");
    ASSERT_NE(pane, nullptr);
    // ran is called once after fire. It may also put things back for the next row, such as the
    // page or an open menu.
    struct Row {
        const char* source;
        std::function<void()> fire;
        std::function<bool()> ran;
    };
    // Without a profile the pane stays closed; the buttons flip the user's wish for it.
    bool shown = w.inbox->Calendar().UpcomingShown;
    // Compares the wish with the value seen last and stores the new one, so three buttons in a row
    // can share it. It must be asked once per click: a second call would find no change.
    const auto toggled = [&] {
        const bool now = w.inbox->Calendar().UpcomingShown;
        const bool changed = now != shown;
        shown = now;
        return changed;
    };
    // The returned lambda outlives this call, so it copies the name pointer and refers only to ui,
    // which lives for the whole test.
    const auto click = [&](const char* name) {
        // The signal itself: some sources sit in the left pane, which waits for the start.
        return [&ui, name] { emit qobject_cast<QAbstractButton*>(ui.Part(name))->clicked(); };
    };
    // Keeps the height, so only the width can cause the effect. The width must differ from the
    // current one, or Qt sends no resize event.
    const auto resize = [&](const char* name, int width) {
        return [&ui, name, width] { ui.Part(name)->resize(width, ui.Part(name)->height()); };
    };
    // The reader's actions of later features, as those features will set them.
    QObject* audience = nullptr;
    // Counters rather than flags, because one row must show that a click did not load the images a
    // second time.
    int numbered = 0, imagesLoaded = 0;
    w.inbox->readerActions.OpenAudience = [&](QObject* sender) { audience = sender; };
    w.inbox->readerActions.PositionBodyNumbers = [&] { ++numbered; };
    w.inbox->readerActions.ShowImages = [&] { ++imagesLoaded; };
    auto* rule = ui.Part<QPushButton>("ImageRule");
    ASSERT_NE(rule, nullptr);
    // setMenu does not take ownership. The menu lives on this stack frame and goes before the
    // window does, so it is detached at the end of the test.
    QMenu rules;
    rules.addAction("Toujours");
    rule->setMenu(&rules);
    int folderLists = 0;
    // Looks the cell at row 0, column 1 up again on each call and gives null when the grid or the
    // item is absent.
    const auto searchColumn = [&]() -> QWidget* {
        auto* grid = qobject_cast<QGridLayout*>(ui.Part("SearchRow")->layout());
        QLayoutItem* item = grid ? grid->itemAtPosition(0, 1) : nullptr;
        return item ? item->widget() : nullptr;
    };
    // Read before any row runs, as the look that the ReadingGrid row must change by narrowing to
    // 300.
    const QString subjectLook = ui.Part("Subject")->property(WidgetStyler::LocalProperty).toString();
    const Row rows[] = {
        {"Find", click("Find"), [&] { return searched.size() == 1 && searched.back() == "lac"; }},
        {"Query", [&] { emit ui.Part<QLineEdit>("Query")->returnPressed(); }, [&] { return searched.size() == 2; }},
        {"ListAgenda", click("ListAgenda"), toggled},
        {"ToggleAgenda", click("ToggleAgenda"), toggled},
        {"FoldAgenda", click("FoldAgenda"), toggled},
        {"SearchSlot", resize("SearchSlot", 350), [&] { return ui.Part("SearchBox")->width() == 350; }},
        {"Pagination",
         [&] {
             w.inbox->SetPage(19);  // outside the list pages the notices sit across the bottom
             // Seven less than the width at the moment of firing, so the size changes whatever the
             // layout had given.
             resize("Pagination", ui.Part("Pagination")->width() - 7)();
         },
         [&] {
             QWidget* area = ui.Part("NoticeArea");
             auto* grid = qobject_cast<QGridLayout*>(area->parentWidget()->layout());
             int row = 0, column = 0, span = 0, columns = 0;
             grid->getItemPosition(grid->indexOf(area), &row, &column, &span, &columns);
             // Back to a list page before the result is returned, since the rows after this one
             // start from there; the position has already been read.
             w.inbox->SetPage(11);
             return row == 2;
         }},
        {"ReadingGrid", resize("ReadingGrid", 300),
         [&] { return ui.Part("Subject")->property(WidgetStyler::LocalProperty).toString() != subjectLook; }},
        {"Body", resize("Body", 280), [&] { return numbered > 0; }},
        {"FirstAudience", click("FirstAudience"), [&] { return audience == ui.Part("FirstAudience"); }},
        // Images missing: the button loads them; all in: it opens the rules of the chevron.
        {"RemoteImages", click("RemoteImages"), [&] { return imagesLoaded == 1; }},
        {"RemoteImages",
         [&] {
             // With the label hidden the button counts all images as loaded. The counter staying
             // at 1 then proves that this click opened the menu and loaded nothing.
             ui.Part("ImageLabel")->hide();
             emit qobject_cast<QAbstractButton*>(ui.Part("RemoteImages"))->clicked();
         },
         [&] {
             // Remember the state first: the popup must be closed here so that it does not stay
             // open over the following rows.
             const bool open = rules.isVisible();
             rules.hide();
             return open && imagesLoaded == 1;
         }},
        // While the field has the focus the account column keeps the width of the account shown in it.
        {"Query focus",
         [&] {
             // Sent straight to the field, so the row does not depend on the test window being
             // active or able to take the focus.
             QFocusEvent in(QEvent::FocusIn);
             QCoreApplication::sendEvent(ui.Part("Query"), &in);
         },
         [&] {
             QWidget* column = searchColumn();
             return column && column->minimumWidth() == ui.Part("TopAccount")->width() &&
                    column->maximumWidth() == column->minimumWidth();
         }},
        {"Query focus lost",
         [&] {
             // Undoes the row before it: the fixed column width goes back to QWIDGETSIZE_MAX, Qt's
             // value for no upper limit.
             QFocusEvent out(QEvent::FocusOut);
             QCoreApplication::sendEvent(ui.Part("Query"), &out);
         },
         [&] { return searchColumn()->maximumWidth() == QWIDGETSIZE_MAX; }},
        // The composer draws its colours when it is built: a theme switch draws its folder list again.
        {"Inbox variant",
         [&] {
             w.inbox->SetPage(13);
             // Installed after the page is opened, so drawing the composer for the first time is
             // not counted, only the redraw that follows the theme change.
             testing::SetRenderFolderList(*w.inbox, [&] { ++folderLists; });
             w.inbox->SetVariant(ThemeVariant::Dark);
             // Lets queued work run before ran looks at the counter.
             QCoreApplication::processEvents();
         },
         [&] {
             // Removed before leaving the page, so a later drawing cannot reach the counter.
             // Exactly one redraw is expected, not several.
             testing::SetRenderFolderList(*w.inbox, nullptr);
             w.inbox->SetPage(11);
             return folderLists == 1;
         }},
        {"Inbox size", [&] { w.main->resize(700, 800); }, [&] { return !ui.Part("Back")->isHidden(); }},
        {"TextMode",
         [&] {
             // Shown first, so that finding it hidden afterwards is the work of the handler.
             ui.Part("Web")->show();
             emit qobject_cast<QAbstractButton*>(ui.Part("TextMode"))->clicked();
         },
         [&] { return ui.Part("Web")->isHidden(); }},
        // With no sample message open the HTML button goes back to the text.
        {"Html",
         [&] {
             // Emptied first, so the expected text can only have been set by the click.
             ui.Part("Html")->setToolTip(QString());
             emit qobject_cast<QAbstractButton*>(ui.Part("Html"))->clicked();
         },
         [&] { return ui.Part("Html")->toolTip() == "Voir le HTML"; }},
    };
    for (const Row& row : rows) {
        // The source's part is its first word ("Inbox": the window itself).
        const std::string_view source(row.source);
        // Without a space find gives npos and substr keeps the whole name. "Query focus lost"
        // gives "Query", "Inbox variant" gives "Inbox".
        const std::string_view part = source.substr(0, source.find(' '));
        if (part != "Inbox") {
            // Stops the test here, because fire would use the missing part without checking it.
            ASSERT_NE(ui.Part(part), nullptr) << row.source;
        }
        row.fire();
        EXPECT_TRUE(row.ran()) << row.source;
    }
    rule->setMenu(nullptr);
}

// The reader bar of a message on an IMAP server: each button shows a drawn icon, not an empty gap.
TEST(Inbox, EveryActionBarButtonDrawsItsIcon) {
    Window w;
    w.main->show();
    Header row;
    row.Sender = "Zoé";
    row.Subject = "Budget";
    // Real has to hold a value before its Key can be set through the arrow.
    row.Real = MessageInfo{};
    row.Real->Key = "7:42";
    row.Mailbox = Profile{};
    w.inbox->Reader().ShowReaderButtons(row);
    Skeleton& ui = w.inbox->Layout();
    for (const char* name : {"Back", "ResumeDraft", "Reply", "Forward", "Archive", "Delete", "NotJunk", "MoveMail",
                             "Read", "Up", "Down", "ToggleAgenda"}) {
        QWidget* button = ui.Part(name);
        ASSERT_NE(button, nullptr) << name;
        // Shown by hand, since this message may leave some of the buttons hidden and a hidden one
        // might have no size yet. The events processed next let the layout place it.
        button->show();
        QCoreApplication::processEvents();
        // An assertion, not an expectation: the corner pixel read below needs an image that is not
        // empty.
        ASSERT_GT(button->width(), 0) << name;
        const QImage shot = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The corner pixel stands for the button's background, so the check works on any ground
        // colour.
        const QRgb ground = shot.pixel(0, 0);
        // Counts pixels whose grey differs from the ground by more than 40 of 255. On a ground of
        // 250 a pixel of 205 counts and one of 215 does not, so faint edges and shading are not
        // taken for an icon.
        int drawn = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (std::abs(qGray(shot.pixel(x, y)) - qGray(ground)) > 40) ++drawn;
        EXPECT_GT(drawn, 12) << name << " draws no icon";
    }
}

TEST(Inbox, ReplaceableServicesHaveTheirDefaults) {
    Window w;
    TempDirectory folder;
    WriteAllText(folder.path() / "note.txt", "bonjour");
    const auto file = w.inbox->pickedFileOpener(QString::fromStdString((folder.path() / "note.txt").string()));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->readAll(), "bonjour");
    // A file that cannot be found gives a null device, not an empty one, so callers can tell it
    // from an empty file.
    EXPECT_EQ(w.inbox->pickedFileOpener(QString::fromStdString((folder.path() / "missing").string())), nullptr);
    QGuiApplication::clipboard()->setText("copié");
    const QMimeData* copied = w.inbox->clipboardReader();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->text(), "copié");
    // Only checks that the hooks are set. None is called, so no browser, file dialog or connection
    // is opened.
    EXPECT_TRUE(w.inbox->AccountFormFeature().discovery && w.inbox->storeFactory && w.inbox->transportFactory &&
                w.inbox->checkTransportFactory && w.inbox->SignIn().browser && w.inbox->SignIn().filePicker);
}

TEST(Inbox, TheAccountChoosersOpenListHasTheThemesFace) {
    // Its list is a window of its own: in the dark theme it kept a light face under white text.
    for (const char* theme : {"--light", "--dark"}) {
        Window w({theme});
        auto* chooser = w.inbox->Layout().Part<QComboBox>("Account");
        ASSERT_NE(chooser, nullptr);
        // The list has never been shown, so Qt may not have applied its style yet; polishing it
        // first makes the palette below the final one.
        chooser->view()->ensurePolished();
        EXPECT_EQ(chooser->view()->palette().color(QPalette::Base), w.inbox->Paint("Paper")) << theme;
        EXPECT_EQ(chooser->view()->palette().color(QPalette::Text), w.inbox->Paint("Ink")) << theme;
    }
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// A dialog open over the window when the theme changes is no page drawn again: the colours its builders
// gave take the new variant where they stand, and a sheet its feature set itself is left alone.
TEST(Inbox, AnOpenDialogTakesTheNewThemesColours) {
    Window w({"--light"});
    Inbox& inbox = *w.inbox;
    QDialog* dialog = inbox.WindowDialog(&inbox, "Essai", 400);
    QLabel* text = inbox.Txt("Texte", false, "Muted", 14);
    QLabel* own = inbox.Txt("Propre", false, "Ink", 14);
    // Replaces the sheet that Txt gave, which is how the window can tell a label styled by its
    // feature from one it may recolour.
    own->setStyleSheet("color: #123456;");
    QComboBox* pick = inbox.Pick({"a", "b"}, 0, {});
    QAbstractButton* confirm = inbox.DialogButton("Oui", [] {}, "folder");
    auto* layout = new QVBoxLayout(dialog);
    // The casts give the list a single element type, which the loop needs to deduce it.
    for (QWidget* part : {static_cast<QWidget*>(text), static_cast<QWidget*>(own), static_cast<QWidget*>(pick),
                          inbox.Box(new QLabel("x"), "Side", true, 4, 4), static_cast<QWidget*>(confirm)})
        layout->addWidget(part);
    dialog->show();

    // Written as #RRGGBB without alpha, the form looked for inside the sheets.
    const auto css = [](std::string_view key, ThemeVariant variant) {
        return Theme::Color(key, variant).name(QColor::HexRgb);
    };
    inbox.SetVariant(ThemeVariant::Dark);
    EXPECT_EQ(dialog->palette().color(QPalette::Window), Theme::Color("Paper", ThemeVariant::Dark));
    EXPECT_TRUE(dialog->styleSheet().contains(css("Paper", ThemeVariant::Dark))) << dialog->styleSheet().toStdString();
    EXPECT_TRUE(text->styleSheet().contains(css("Muted", ThemeVariant::Dark))) << text->styleSheet().toStdString();
    EXPECT_TRUE(pick->styleSheet().contains(css("Ink", ThemeVariant::Dark)));
    // The old colour must be gone as well: a sheet that had the new one appended would pass the
    // line above.
    EXPECT_FALSE(pick->styleSheet().contains(css("Ink", ThemeVariant::Light)));
    auto* face = dialog->findChild<QWidget*>("Box");
    ASSERT_TRUE(face);
    EXPECT_TRUE(face->styleSheet().contains(css("Side", ThemeVariant::Dark)));
    EXPECT_TRUE(face->styleSheet().contains(css("Line", ThemeVariant::Dark)));
    EXPECT_EQ(own->styleSheet(), "color: #123456;");
    // The button's hover face is the new variant's too.
    EXPECT_TRUE(confirm->property("hoverSheet").toString().contains(css("AccentHover", ThemeVariant::Dark)));

    // And back: light again, not the dark colours kept.
    inbox.SetVariant(ThemeVariant::Light);
    // Goes through a second switch, which fails if recolouring only knows the colours the dialog
    // was first built with.
    EXPECT_TRUE(text->styleSheet().contains(css("Muted", ThemeVariant::Light)));
    EXPECT_EQ(dialog->palette().color(QPalette::Window), Theme::Color("Paper", ThemeVariant::Light));
    dialog->close();
}

}  // namespace
}  // namespace tarnwick
