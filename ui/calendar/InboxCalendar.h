#pragma once
// The calendar page (page 31) with its four modes, the calendar half of the organizer side menu (mini
// calendar, one row per calendar to show or hide it, refresh and status lines) and the upcoming-events
// pane beside the mail list. An owned feature: the window hands out its view (`CalendarView`) as `Calendar()`.
//
// Every drawing loads its occurrences on the thread pool (`Appointments`) with the router's render
// token, so a late answer for a page or mode left meanwhile never draws; the upcoming pane's refresh
// has its own stop source, which the next refresh stops. The calendar index keeps what it worked out
// per file between drawings. The mode, the hidden calendars and the pane's switch are preferences
// ("calendar.mode", "calendar.hidden.N", "upcoming") read back by the appearance restore.
//
// Hooks reach the features made after this one (the event editor, the local calendar dialog, the
// purge, the import and export page, and the cloud's device state); the window sets them. UI thread
// only.
#include <QDate>
#include <QPointer>
#include <QString>
#include <Qt>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "calendar/CalendarFile.h"
#include "calendar/DateTime.h"
#include "shell/CalendarView.h"
#include "store/LocalCalendarStore.h"

class QAbstractButton;
class QTimer;
class QWidget;

namespace tarnwick {

class CalendarIndex;
class CalendarSources;
class EventPicker;
class InboxServices;
class WindowServices;
struct AppearanceState;
struct AppointmentList;

namespace calendar_view {
struct Range;
}

struct CalendarFeatures {
    InboxServices& services;
    // The window's five-minute timer of the upcoming pane (stopped when the window leaves the screen).
    QTimer& upcomingTimer;
    // The router's token of the page being drawn (cancelled before the next drawing).
    std::function<std::stop_token()> renderToken;
    std::function<void()> layoutPanels;
    std::function<void(bool open)> setDrawerOpen;
    // Saves one preference through the window's appearance saver.
    std::function<void(const std::string& key, int value)> remember;
    // The side bar stays beside the content (no drawer button needed).
    std::function<bool()> fixedSidebar;
    // The reader replaces the list and no message is open in it ("ListAgenda" shows).
    std::function<bool()> listReplaced;
};

class InboxCalendar : public CalendarView {
public:
    InboxCalendar(WindowServices& window, CalendarFeatures features);
    ~InboxCalendar() override;

    // Takes the restored preferences (mode, hidden calendars, the pane's switch).
    void Restore(const AppearanceState& state);

    QWidget* CalendarPage();
    std::vector<QString> Modes() const;
    void ShowDate(QDate day);
    // Sets the mode; stored only when the user picked it on a tab.
    void SetMode(int mode, bool store);
    void Move(int steps);
    QWidget* MiniCalendar();

    void Appointments(DateTime from, DateTime to, std::stop_token token, std::function<void(AppointmentList)> done,
                      std::function<void(std::exception_ptr)> failed) override;

    CalendarSources Sources() const override;
    QWidget* OrganizerNavigation() override;
    // Puts a new side menu into the organizer host while the calendar page shows.
    void RebuildNavigation();
    QWidget* DrawerButton();
    void SetCalendarVisible(int id, bool visible) override;
    void FocusSource(int id) override;
    std::optional<std::string> CalendarSpace() const override;

    void ToggleUpcoming();
    void LayoutUpcoming();
    void RefreshUpcoming() override;
    bool UpcomingVisible() const override;

    // The page's selection keys.
    EventPicker* Picker() const override { return picker_.get(); }
    bool PickerKey(int key, Qt::KeyboardModifiers modifiers);

    // Reads the local calendars from the bound store again (a profile sync changed them) on the thread
    // pool; done runs on the UI thread, also when the read failed (the table shown stays).
    void ReloadLocalCalendars(std::function<void()> done);

private:
    QWidget* Tabs();
    QWidget* SourceRow(const CalendarSources& sources, int id);
    void Display(QPointer<QWidget> host, int mode, calendar_view::Range range, std::stop_token token);
    std::vector<std::pair<CalendarFile, int>> RemoteFiles() const;
    void KeepLocalCalendars(std::vector<LocalCalendar> calendars);
    QDate Today() const { return localNow().date(); }

    WindowServices& window_;
    CalendarFeatures features_;
    std::shared_ptr<CalendarIndex> index_;
    std::shared_ptr<std::stop_source> upcoming_;
    QPointer<QWidget> headerHost_;
    QPointer<QAbstractButton> select_;
    std::unique_ptr<EventPicker> picker_;
};

}  // namespace tarnwick
