#pragma once
// The calendar feature on the organizer's window stand-in: the preferences it saves are recorded, the
// column layout and the drawer are no-ops, and the render token is the test's own. The feature is made
// in OrganizerWindow.cpp, so the tests that hold it see only its view.
#include <QTimer>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "calendar/tests/OrganizerWindow.h"
#include "shell/CalendarView.h"

namespace tarnwick {
class InboxCalendar;
}

namespace tarnwick::testing {

struct CalendarStandIn {
    CalendarStandIn();
    ~CalendarStandIn();
    CalendarStandIn(const CalendarStandIn&) = delete;
    CalendarStandIn& operator=(const CalendarStandIn&) = delete;

    OrganizerWindow window;
    QTimer timer;
    std::stop_source render;
    std::vector<std::pair<std::string, int>> remembered;

private:
    std::unique_ptr<InboxCalendar> feature_;

public:
    CalendarView& calendar;

    // A calendar service of a source, switched on or not.
    std::shared_ptr<ServiceState> Service(int source, bool enabled = true) {
        auto state = std::make_shared<ServiceState>();
        state->Enabled = enabled;
        window.Services().Sources().Services[{source, organizer::kCalendars}] = state;
        return state;
    }
};

}  // namespace tarnwick::testing
