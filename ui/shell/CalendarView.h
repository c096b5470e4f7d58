#pragma once
// What the calendar's features and the window's tests use of the calendar page: its sources, the
// calendars shown or hidden, the occurrences of the visible calendars, the upcoming pane's refresh, the
// event picker of the last drawing, the page's remembered state (the day, the mode, the local
// calendars), its clocks and the hooks the window sets. The calendar page (`InboxCalendar`) is it; a
// source that takes this view instead of the page is not rebuilt when the page's drawing, tabs or side
// menu change. UI thread only.
#include <QDate>
#include <QDateTime>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "calendar/Appointment.h"
#include "calendar/DateTime.h"
#include "store/LocalCalendarStore.h"

class QMenu;
class QWidget;

namespace tarnwick {

class CalendarSources;
class EventPicker;
struct AppointmentList;
struct DeviceState;

class CalendarView {
public:
    virtual ~CalendarView() = default;

    // The occurrences of the visible calendars over [from, to) and the count of files that failed.
    virtual void Appointments(DateTime from, DateTime to, std::stop_token token,
                              std::function<void(AppointmentList)> done,
                              std::function<void(std::exception_ptr)> failed) = 0;
    virtual CalendarSources Sources() const = 0;
    // The side menu of the calendar page (its mini calendar and one row per calendar).
    virtual QWidget* OrganizerNavigation() = 0;
    virtual void SetCalendarVisible(int id, bool visible) = 0;
    virtual void FocusSource(int id) = 0;
    virtual std::optional<std::string> CalendarSpace() const = 0;
    virtual void RefreshUpcoming() = 0;
    virtual bool UpcomingVisible() const = 0;
    // The event picker of the last drawing (none before the first).
    virtual EventPicker* Picker() const = 0;

    QDate ShownDate;
    int CalendarMode = 2;
    std::set<int> HiddenCalendars;
    bool UpcomingShown = true;
    std::vector<LocalCalendar> LocalCalendarTable;

    // The local clock (tests move it).
    std::function<QDateTime()> localNow;
    // Whether the pane and its "ToggleAgenda" button may show: a profile bound, a mail list page, a
    // window that is not narrow. Column layout tests without a profile replace it.
    std::function<bool()> upcomingPossible;
    struct Hooks {
        std::function<void(QDateTime start)> EditEvent;
        // A plain click on an event tile, an action on picked events (remove: a deletion), and the
        // editor's form while a draft is open (none otherwise).
        std::function<void(const Appointment& appointment)> OpenEvent;
        // Further entries of an event's menu.
        std::function<void(QMenu& menu, const Appointment& appointment)> EventMenu;
        std::function<void(std::vector<Appointment> appointments, bool remove)> ConfirmEventAction;
        std::function<QWidget*()> Editor;
        std::function<void(std::optional<int> calendar)> EditCalendar;
        std::function<void(int source)> PurgeCalendar, ChooseAgendas;
        std::function<void(bool import)> OpenTransfer;
        std::function<std::optional<tarnwick::DeviceState>()> Device;
        // The cloud reported this device revoked, its identity unreadable or from another server.
        std::function<bool()> CloudTrouble;
    } hooks;

protected:
    CalendarView() = default;
    CalendarView(const CalendarView&) = delete;
    CalendarView& operator=(const CalendarView&) = delete;
};

}  // namespace tarnwick
