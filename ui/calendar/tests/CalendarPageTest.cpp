// The calendar page and the upcoming pane on the real window, offscreen, over local calendars of a real
// profile: the four modes and the stored mode, navigation and "Aujourd’hui", a mode switch while the
// board loads, a file that cannot be expanded, hiding a calendar from the side menu, and the pane's
// days, its switch kept over a restart, and where it hides.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <cstdlib>

#include "calendar/CalendarBoards.h"
#include "calendar/CalendarLayout.h"
#include "calendar/EventEditor.h"
#include "shell/CalendarView.h"
#include "shell/Inbox.h"
#include "shell/PageNumbers.h"
#include "shell/tests/LiveWindow.h"
#include "shell/tests/ShownWidget.h"
#include "shell/tests/TestApp.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace pages;

// Gives the iCalendar local form, without a zone or a trailing Z: 6 January 2027, 9, 0 becomes
// 20270106T090000. Hours and minutes are padded to two digits, and the seconds stay at 00.
std::string Stamp(QDate day, int hour, int minute) {
    return (day.toString("yyyyMMdd") + QStringLiteral("T%1%2").arg(hour, 2, 10, QChar('0')).arg(minute, 2, 10, QChar('0')))
               .toStdString() +
           "00";
}

// The times are pasted straight before END:VEVENT, so they must end with their own line break.
// They may hold further properties too, such as RRULE or ATTENDEE.
CalendarFile Event(const std::string& uid, const std::string& title, const std::string& times) {
    return CalendarFile(CalendarFile::Wrap({"BEGIN:VEVENT\nUID:" + uid + "\nDTSTAMP:20270101T000000Z\nSUMMARY:" + title +
                                            "\n" + times + "END:VEVENT"}));
}

// The end is reckoned as a date and time, not as an hour number, so an event may run past
// midnight: 23 h with 120 minutes ends at 01:00 on the next day.
CalendarFile Timed(const std::string& uid, const std::string& title, QDate day, int hour, int minutes = 60) {
    const QDateTime start(day, QTime(hour, 0));
    const QDateTime end = start.addSecs(minutes * 60);
    return Event(uid, title, "DTSTART:" + Stamp(day, hour, 0) + "\nDTEND:" + Stamp(end.date(), end.time().hour(), end.time().minute()) + "\n");
}

// DTEND is exclusive for whole days: one day on 6 January is written with the end 20270107, and
// three days from the 5th end on the 8th.
CalendarFile AllDay(const std::string& uid, const std::string& title, QDate day, int days = 1) {
    return Event(uid, title, "DTSTART;VALUE=DATE:" + day.toString("yyyyMMdd").toStdString() + "\nDTEND;VALUE=DATE:" +
                                 day.addDays(days).toString("yyyyMMdd").toStdString() + "\n");
}

struct CalendarWindow : testing::LiveWindow {
    // One mail account, the given local events in calendar -1, the given preferences.
    Inbox& Open(const std::vector<CalendarFile>& events, const std::vector<std::pair<std::string, int>>& preferences = {}) {
        // Account, preferences and events are all written to the profile before the window is
        // made, so the window meets them as stored data at its start.
        Seed({{testing::Account("alice"), "secret"}}, preferences);
        {
            // The inner block ends the store's life before the pool is cleared, so the window
            // starts on connections of its own.
            AccountCache store(Profile());
            // -1 files the event under this computer's calendar, the source that the side menu
            // names CalendarSource-1.
            for (const CalendarFile& file : events) store.SaveEvent(file, std::nullopt, -1);
        }
        ConnectionPool::ClearAll();
        Inbox& w = Make();
        // An ASSERT cannot be used in a function that returns a value, so a failed start is
        // recorded here and the caller still gets its window.
        EXPECT_TRUE(Start());
        return w;
    }
    // Yields null when no such widget is shown within the given time. Checks that something is
    // absent therefore pass 100 ms instead of waiting the full five seconds.
    template <class T = QWidget>
    T* Shown(const QString& name, int ms = 5'000) const {
        return testing::ShownChild<T>(*inbox, name, ms);
    }
    // The ASSERT leaves only this function: a missing button fails the test, but the caller's next
    // steps still run. Callers check the board or field that the click should bring.
    void Click(const QString& name) const {
        auto* button = Shown<QAbstractButton>(name);
        ASSERT_TRUE(button) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The page's board once drawn, by its name.
    QWidget* Board(const QString& name) const {
        // Without a host there is no point in the ten-second wait below, so a page that never
        // opened gives null at once after the first five seconds.
        QWidget* host = Shown("CalendarBoard");
        if (!host) return nullptr;
        QWidget* board = nullptr;
        WaitUntil([&] {
            // The host is looked up again on every round, because a redraw may put another widget
            // in its place and a pointer kept from before could dangle.
            host = Shown("CalendarBoard", 100);
            board = host ? host->findChild<QWidget*>(name) : nullptr;
            return board && board->isVisibleTo(inbox.get());
        }, 10'000);
        return board;
    }
    // Titles come in the order of the board's child widgets, and some tests compare that order.
    // The board must be a current one, fetched after the last redraw.
    std::vector<QString> Titles(QWidget* board) const {
        std::vector<QString> titles;
        for (auto* tile : board->findChildren<EventTile*>()) titles.push_back(tile->TitleText());
        return titles;
    }
    int Preference(const std::string& key) const {
        // Reads the stored preferences and not the window's own fields, so a check on it proves
        // that the value was written. -100 means that the key is absent; no test stores that
        // value.
        const auto all = inbox->Store()->LoadPreferences();
        const auto found = all.find(key);
        return found == all.end() ? -100 : found->second;
    }
    // Polls, because the write may land after the click that caused it has returned.
    bool Stored(const std::string& key, int value) const {
        return WaitUntil([&] { return Preference(key) == value; }, 5'000);
    }
};

// For boards where other tiles may stand beside the wanted one, so that neither the count nor the
// order matters.
bool Has(const std::vector<QString>& titles, const QString& title) {
    return std::find(titles.begin(), titles.end(), title) != titles.end();
}

TEST(CalendarPage, FourModesNavigationAndToday) {
    const QDate wednesday(2027, 1, 6);
    std::vector<CalendarFile> events{Timed("a", "Réunion", wednesday, 9), AllDay("b", "Congrès", wednesday)};
    // Five one-hour events at 8, 9, 10, 11 and 12 h on 20 January crowd one cell of the month
    // board.
    for (int i = 0; i < 5; ++i) events.push_back(Timed("m" + std::to_string(i), "Atelier " + std::to_string(i), QDate(2027, 1, 20), 8 + i));
    CalendarWindow window;
    Inbox& inbox = window.Open(events, {{"calendar.mode", 7}});
    CalendarView& calendar = inbox.Calendar();
    EXPECT_EQ(calendar.CalendarMode, 3) << "a stored 7 is the agenda";
    // The clock is fixed at Friday 8 January 2027, so "Aujourd’hui" leads to a known date whatever
    // day the test runs on.
    calendar.localNow = [] { return QDateTime(QDate(2027, 1, 8), QTime(10, 0)); };
    calendar.ShownDate = wednesday;
    inbox.Go(kCalendar);
    QWidget* agenda = window.Board("AgendaBoard");
    ASSERT_TRUE(agenda);
    EXPECT_TRUE(Has(window.Titles(agenda), "Réunion"));
    // The agenda covers 30 days counting the first: 6 to 31 January are 26 days, and 1 to 4
    // February are the other 4.
    EXPECT_EQ(window.Shown<QLabel>("CalendarHeading")->text(), "6 janv. – 4 févr. 2027");

    // The mode buttons are numbered 0 day, 1 week, 2 month and 3 agenda. A click on one stores its
    // number, unlike the day header further down.
    window.Click("CalendarMode2");
    QWidget* month = window.Board("MonthBoard");
    ASSERT_TRUE(month);
    EXPECT_TRUE(window.Stored("calendar.mode", 2));
    EXPECT_EQ(window.Shown<QLabel>("CalendarHeading")->text(), "Janvier 2027");
    // Five on one day: two tiles and "+3".
    QWidget* crowded = month->findChild<QWidget*>("MonthCell23");
    // Cells count from 0 at the Monday that opens the grid. 1 January 2027 is a Friday, so cell 0
    // is 28 December, the 1st is cell 4 and the 20th is cell 23.
    ASSERT_TRUE(crowded);
    EXPECT_EQ(crowded->findChildren<EventTile*>().size(), 2u);
    auto* more = crowded->findChild<QAbstractButton*>("MoreEvents");
    ASSERT_TRUE(more);
    EXPECT_EQ(more->accessibleName(), "+3");

    window.Click("CalendarNext");
    ASSERT_TRUE(window.Board("MonthBoard"));
    EXPECT_EQ(window.Shown<QLabel>("CalendarHeading")->text(), "Février 2027");
    window.Click("CalendarToday");
    // Waiting for the board before reading the date lets the redraw set off by the click finish
    // first.
    ASSERT_TRUE(window.Board("MonthBoard"));
    EXPECT_EQ(calendar.ShownDate, QDate(2027, 1, 8));

    window.Click("CalendarMode1");
    QWidget* week = window.Board("WeekBoard");
    ASSERT_TRUE(week);
    EXPECT_EQ(window.Shown<QLabel>("CalendarHeading")->text(), "4 janv. – 10 janv. 2027");
    const auto titles = window.Titles(week);
    EXPECT_TRUE(Has(titles, "Réunion") && Has(titles, "Congrès"));
    window.Click("CalendarPrevious");
    ASSERT_TRUE(window.Board("WeekBoard"));
    // Going back takes seven days off the shown date, 8 January to 1 January; it does not snap to
    // the week's Monday.
    EXPECT_EQ(calendar.ShownDate, QDate(2027, 1, 1));

    // A day header opens that day without storing the mode.
    window.Click("CalendarToday");
    // The shown week must be that of 4 January again before the header is used: header 2, counted
    // from 0 at Monday, is then Wednesday the 6th.
    ASSERT_TRUE(window.Board("WeekBoard"));
    window.Click("DayHeader2");
    QWidget* day = window.Board("DayBoard");
    ASSERT_TRUE(day);
    EXPECT_EQ(calendar.ShownDate, wednesday);
    EXPECT_EQ(window.Shown<QLabel>("CalendarHeading")->text(), "Mercredi 6 janvier 2027");
    // The whole-day event comes first although it was added second; timed ones follow.
    EXPECT_EQ(window.Titles(day), (std::vector<QString>{"Congrès", "Réunion"}));
    EXPECT_EQ(window.Preference("calendar.mode"), 1);
}

TEST(CalendarPage, ASwitchWhileLoadingShowsOnlyTheNewBoard) {
    std::vector<CalendarFile> events;
    // Each series has repeated daily since 5 January 2026, so by January 2027 every one of the 400
    // has about a year of occurrences behind it. This gives the month enough work that the click
    // on the day mode comes while it is loading.
    for (int i = 0; i < 400; ++i)
        events.push_back(Event("r" + std::to_string(i), "Série " + std::to_string(i),
                               "DTSTART:20260105T090000\nDTEND:20260105T093000\nRRULE:FREQ=DAILY\n"));
    CalendarWindow window;
    Inbox& inbox = window.Open(events);
    inbox.Calendar().ShownDate = QDate(2027, 1, 6);
    inbox.Go(kCalendar);
    ASSERT_TRUE(window.Shown("CalendarBoard"));
    window.Click("CalendarMode0");
    ASSERT_TRUE(window.Board("DayBoard"));
    // The month's work must have ended, and the event loop must have run to deliver its answer,
    // before its absence means anything. Without these two lines the checks below could pass
    // merely because the answer was still on its way.
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(50);
    for (auto* board : inbox.findChildren<QWidget*>("MonthBoard")) EXPECT_FALSE(board->isVisibleTo(&inbox));
    EXPECT_TRUE(inbox.findChildren<QWidget*>("MonthBoard").empty()) << "the month's late answer drew nothing";
}

TEST(CalendarPage, AFailingFileIsCountedAndTheRestShows) {
    CalendarWindow window;
    // The second file repeats every minute without end, which makes 10,080 occurrences in the
    // shown week alone. It is the one series counted in the notice, while the readable event still
    // gets its tile.
    Inbox& inbox = window.Open({Timed("ok", "Lisible", QDate(2027, 1, 6), 9),
                                Event("dense", "Trop dense", "DTSTART:20270101T000000\nRRULE:FREQ=MINUTELY\n")},
                               {{"calendar.mode", 1}});
    // Notices from the start are dropped, so the last caption read below comes from drawing the
    // calendar.
    window.ClearNotices();
    inbox.Calendar().ShownDate = QDate(2027, 1, 6);
    inbox.Go(kCalendar);
    QWidget* week = window.Board("WeekBoard");
    ASSERT_TRUE(week);
    EXPECT_EQ(window.Titles(week), std::vector<QString>{"Lisible"});
    // The notice is awaited separately, since the board being visible does not show that the
    // notice has been given.
    ASSERT_TRUE(WaitUntil([&] { return !window.Captions().empty(); }));
    EXPECT_EQ(window.Captions().back(), "1 série(s) non affichée(s).");
}

TEST(CalendarPage, AHiddenCalendarIsNeitherShownNorSelectable) {
    CalendarWindow window;
    Inbox& inbox = window.Open({Timed("ok", "Visible ?", QDate(2027, 1, 6), 9)}, {{"calendar.mode", 1}});
    inbox.Calendar().ShownDate = QDate(2027, 1, 6);
    inbox.Go(kCalendar);
    ASSERT_TRUE(window.Board("WeekBoard"));
    auto* row = window.Shown<QAbstractButton>("CalendarSource-1");
    ASSERT_TRUE(row);
    // The row carries its state in the calendarShown property, which is read before and after the
    // click.
    EXPECT_TRUE(row->property("calendarShown").toBool());
    window.Click("CalendarSource-1");
    EXPECT_TRUE(window.Stored("calendar.hidden.-1", 1));
    QWidget* week = window.Board("WeekBoard");
    ASSERT_TRUE(week);
    // The board found just above may still be the one from before the click. Only when the
    // background work is done and its answer delivered does a fresh lookup give the board without
    // the calendar.
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(50);
    week = window.Board("WeekBoard");
    EXPECT_TRUE(window.Titles(week).empty());
    EXPECT_FALSE(window.Shown<QAbstractButton>("CalendarSource-1")->property("calendarShown").toBool());
    window.Click("CalendarSource-1");
    EXPECT_TRUE(window.Stored("calendar.hidden.-1", 0));
    // Here the returning title itself tells that the reload has landed, so polling is enough. The
    // board is fetched anew on each round because the reload may replace it.
    ASSERT_TRUE(WaitUntil([&] {
        QWidget* shown = window.Board("WeekBoard");
        return shown && window.Titles(shown) == std::vector<QString>{"Visible ?"};
    }));
}

TEST(CalendarPage, TheUpcomingPane) {
    // The pane is tested against the machine's own date, as localNow is left alone here; all
    // events are placed relative to it.
    const QDate today = QDate::currentDate();
    // "Salon" began yesterday and lasts three days, so it covers today and tomorrow as well but is
    // listed once, under "En cours". "Trop loin" starts at 00:00 thirty days on, exactly on the
    // excluded end of the range.
    std::vector<CalendarFile> events{AllDay("today", "Journée de fête", today), Timed("tomorrow", "Dentiste", today.addDays(1), 10),
                                     AllDay("running", "Salon", today.addDays(-1), 3),
                                     Timed("far", "Trop loin", today.addDays(30), 0, 30)};
    CalendarWindow window;
    Inbox& inbox = window.Open(events);
    QWidget* pane = window.Shown("UpcomingPane");
    ASSERT_TRUE(pane) << "shown beside the mail list by default";
    // The pane is visible before its list is filled, so the list needs a wait of its own.
    ASSERT_TRUE(WaitUntil([&] { return window.Shown("UpcomingList", 100) != nullptr; }));
    std::vector<QString> days, items;
    for (auto* label : window.Shown("UpcomingList")->findChildren<QLabel*>("UpcomingDay")) days.push_back(label->text());
    for (auto* item : window.Shown("UpcomingList")->findChildren<QAbstractButton*>())
        if (!item->toolTip().isEmpty()) items.push_back(item->toolTip());
    EXPECT_EQ(days, (std::vector<QString>{"En cours", "Aujourd’hui", "Demain"}));
    EXPECT_EQ(items, (std::vector<QString>{"Sur ce PC · Salon", "Sur ce PC · Journée de fête", "Sur ce PC · Dentiste"}))
        << "the event at the 30-day end is left out";

    // A picture of the pane for review, where one is asked for (the demonstration binds no profile, so
    // "--view" never opens it).
    if (const char* shots = std::getenv("TARNWICK_CALENDAR_SHOTS"))
        for (const auto variant : {ThemeVariant::Light, ThemeVariant::Dark}) {
            inbox.SetVariant(variant);
            // Lets the new theme be painted before the picture is taken.
            QTest::qWait(150);
            inbox.grab().save(QString(shots) + (variant == ThemeVariant::Dark ? "/upcoming-dark.png" : "/upcoming-light.png"));
        }

    // Off the mail pages and on a narrow window, whatever the switch.
    inbox.Go(kCalendar);
    // isHidden reports the widget's own hidden state, whatever its parents do, so it tells the
    // pane's switch-off apart from a page that is simply not in front. The same pane widget is
    // kept through all these changes.
    EXPECT_TRUE(pane->isHidden());
    inbox.Go(kList);
    EXPECT_FALSE(pane->isHidden());
    inbox.resize(700, 900);
    EXPECT_TRUE(pane->isHidden());
    // When the width hides the pane, its toggle goes too. When the user folds it, as below, the
    // toggle stays so that the pane can be brought back.
    EXPECT_TRUE(window.Part("ToggleAgenda")->isHidden());
    inbox.resize(1360, 900);
    EXPECT_FALSE(pane->isHidden());

    window.Click("FoldAgenda");
    EXPECT_TRUE(pane->isHidden());
    // The write has to be in the store before the window is destroyed, or the restart below would
    // have nothing to read.
    EXPECT_TRUE(window.Stored("upcoming", 0));
    // The order matters: the window goes first, then its background work runs out, then the pooled
    // connections are dropped. Only then does a second window open the same profile, with nothing
    // but stored state to go by.
    window.inbox.reset();
    QThreadPool::globalInstance()->waitForDone();
    ConnectionPool::ClearAll();
    Inbox& again = window.Make();
    ASSERT_TRUE(window.Start());
    EXPECT_FALSE(again.Calendar().UpcomingShown);
    EXPECT_TRUE(window.Part("UpcomingPane")->isHidden()) << "kept hidden after a restart";
    // The visible toggle shows that the window is wide enough and that the stored switch alone
    // hides the pane.
    EXPECT_FALSE(window.Part("ToggleAgenda")->isHidden());
}

TEST(CalendarPage, ATileOpensTheEditorInPlaceOfTheBoardAndTheSaveShowsIt) {
    const QDate wednesday(2027, 1, 6);
    CalendarWindow window;
    Inbox& inbox = window.Open({Timed("a", "Atelier", wednesday, 9)}, {{"calendar.mode", 1}});
    inbox.resize(1360, 900);
    inbox.Calendar().ShownDate = wednesday;
    inbox.Go(kCalendar);
    QWidget* week = window.Board("WeekBoard");
    ASSERT_TRUE(week);
    auto tiles = week->findChildren<EventTile*>();
    // Stops here on an empty list, since front() below needs at least one tile.
    ASSERT_EQ(tiles.size(), 1u);
    QTest::mouseClick(tiles.front(), Qt::LeftButton);
    auto* heading = window.Shown<QLabel>("EventHeading");
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->text(), "Modifier l’événement");
    EXPECT_EQ(window.Shown<QLabel>("EventSourceName")->text(), "Sur ce PC");
    auto* title = window.Shown<QLineEdit>("EventTitle");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "Atelier");
    if (const char* shots = std::getenv("TARNWICK_CALENDAR_SHOTS")) inbox.grab().save(QString(shots) + "/editor-event.png");
    title->setText("Réunion");
    // Cleared just before the click, so the caption awaited next can only come from the save.
    window.ClearNotices();
    window.Click("SaveEvent");
    ASSERT_TRUE(WaitUntil([&] { return !window.Captions().empty(); }));
    EXPECT_EQ(window.Captions().back(), "Événement enregistré.");
    // The editor took the place of the board, so the earlier pointer is not used again; the board
    // is looked up anew once the save has closed the form.
    week = window.Board("WeekBoard");
    ASSERT_TRUE(week);
    EXPECT_EQ(window.Titles(week), std::vector<QString>{"Réunion"});
    EXPECT_EQ(inbox.Calendar().ShownDate, wednesday) << "the start did not move";

    // A new event from the side menu; Escape closes it, and so does another page.
    window.Click("NewEvent");
    heading = window.Shown<QLabel>("EventHeading");
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->text(), "Nouvel événement");
    // OpenDraft holds a value while the form is open and is empty otherwise, which is how the
    // closing checks below work. A new event made from the side menu starts at 09:00 here.
    EXPECT_EQ(inbox.EventEditor().OpenDraft->StartTime, "09:00");
    if (const char* shots = std::getenv("TARNWICK_CALENDAR_SHOTS")) inbox.grab().save(QString(shots) + "/editor-new.png");
    // The key goes to the window itself and not to a field, so Escape has to work at window level.
    QTest::keyClick(&inbox, Qt::Key_Escape);
    EXPECT_FALSE(inbox.EventEditor().OpenDraft);
    ASSERT_TRUE(window.Board("WeekBoard"));
    // An hour of a day column: a new event at that hour of that day.
    QWidget* columns = window.Board("WeekBoard")->findChild<QWidget*>("DayColumns");
    ASSERT_TRUE(columns);
    // Seven equal columns share the width to the right of the hour gutter. Two columns plus a half
    // lands in the middle of the third, Wednesday; 14.5 hour heights down lands in the middle of
    // hour 14, and the start is taken back to 14:00.
    const int column = (columns->width() - calendar_view::kGutter) / 7;
    QTest::mouseClick(columns, Qt::LeftButton, {},
                      QPoint(calendar_view::kGutter + column * 2 + column / 2, static_cast<int>(14.5 * calendar_view::kHourHeight)));
    ASSERT_TRUE(window.Shown<QLabel>("EventHeading"));
    EXPECT_EQ(inbox.EventEditor().OpenDraft->StartDate + " " + inbox.EventEditor().OpenDraft->StartTime, "06.01.2027 14:00");
    inbox.Go(kList);
    EXPECT_FALSE(inbox.EventEditor().OpenDraft);
}

TEST(CalendarPage, TheEditorOfASeriesOccurrenceAndOfAnInvitation) {
    const QDate wednesday(2027, 1, 6);
    CalendarWindow window;
    // The series falls on Mondays, so the shown week holds its occurrence of 4 January. The second
    // event differs from an ordinary one by its ATTENDEE line, and its form is expected to be
    // read-only.
    Inbox& inbox = window.Open({Event("w", "Point hebdo", "DTSTART:20270104T090000\nDTEND:20270104T100000\nRRULE:FREQ=WEEKLY\n"),
                                Event("i", "Invitation", "ATTENDEE:mailto:b@example.test\nDTSTART:20270106T140000\n"
                                                         "DTEND:20270106T150000\n")},
                               {{"calendar.mode", 1}});
    inbox.resize(1360, 900);
    inbox.Calendar().ShownDate = wednesday;
    inbox.Go(kCalendar);
    // Null when the variable is not set; the pictures are then skipped and every check still runs.
    const char* shots = std::getenv("TARNWICK_CALENDAR_SHOTS");
    // Returns right after the click, because the editor replaces the board and the remaining tiles
    // in the loop may be gone. endsWith allows a tile to show something before the title. A
    // failure leaves only this lambda, so the lookups after it fail in turn.
    const auto open = [&](const QString& title) {
        QWidget* week = window.Board("WeekBoard");
        ASSERT_TRUE(week);
        for (auto* tile : week->findChildren<EventTile*>())
            if (tile->TitleText().endsWith(title)) return QTest::mouseClick(tile, Qt::LeftButton);
        std::string seen;
        for (const QString& t : window.Titles(week)) seen += t.toStdString() + "|";
        FAIL() << title.toStdString() << " among " << seen;
    };
    open("Point hebdo");
    auto* scope = window.Shown<QComboBox>("EventScope");
    ASSERT_TRUE(scope);
    EXPECT_EQ(window.Shown<QLabel>("EventHeading")->text(), "Modifier la série");
    // Index 0 edits the whole series, as the heading above shows, and index 1 this occurrence
    // alone. The heading is then fetched by name on each round, as the form may be rebuilt for the
    // new scope.
    scope->setCurrentIndex(1);
    ASSERT_TRUE(WaitUntil([&] {
        auto* heading = window.Shown<QLabel>("EventHeading", 100);
        return heading && heading->text() == "Modifier cette occurrence";
    }));
    // One occurrence has no repetition of its own to edit, so the frequency field must be gone.
    EXPECT_FALSE(window.Shown<QComboBox>("EventFrequency", 100));
    if (shots) inbox.grab().save(QString(shots) + "/editor-occurrence.png");
    window.Click("CancelEvent");

    open("Invitation");
    auto* readOnly = window.Shown<QLabel>("EventReadOnly");
    ASSERT_TRUE(readOnly);
    EXPECT_FALSE(window.Shown<QAbstractButton>("SaveEvent", 100));
    // The title can still be seen but not changed. With nothing to save, the form is left through
    // CloseEvent, where the editable one above had CancelEvent.
    EXPECT_FALSE(window.Shown<QLineEdit>("EventTitle")->isEnabled());
    if (shots) inbox.grab().save(QString(shots) + "/editor-invitation.png");
    window.Click("CloseEvent");
    EXPECT_FALSE(inbox.EventEditor().OpenDraft);

    // Phone-wide: the form takes the width it has.
    inbox.resize(390, 844);
    // Opened by a direct call instead of a click; without an event to edit, the form is that of a
    // new one at the given start.
    inbox.EventEditor().EditEvent(std::nullopt, DateTime::Of(2027, 1, 6, 9, 0, 0, DateKind::Local), false);
    ASSERT_TRUE(window.Shown<QLabel>("EventHeading"));
    if (shots) inbox.grab().save(QString(shots) + "/editor-narrow.png");
}

}  // namespace
}  // namespace tarnwick
