#pragma once
// The calendar feature on the organizer's window stand-in: the preferences it saves are recorded, the
// column layout and the drawer are no-ops, and the render token is the test's own.
#include <QTimer>
#include <string>
#include <utility>
#include <vector>

#include "calendar/InboxCalendar.h"
#include "calendar/tests/OrganizerWindow.h"

namespace tarnwick::testing {

struct CalendarStandIn {
    OrganizerWindow window;
    QTimer timer;
    std::stop_source render;
    std::vector<std::pair<std::string, int>> remembered;
    InboxCalendar calendar{window, CalendarFeatures{window.ServicesFeature(), timer, [this] { return render.get_token(); },
                                                    [] {}, [](bool) {},
                                                    [this](const std::string& key, int value) {
                                                        remembered.emplace_back(key, value);
                                                    },
                                                    [] { return true; }, [] { return false; }}};

    // A calendar service of a source, switched on or not.
    std::shared_ptr<ServiceState> Service(int source, bool enabled = true) {
        auto state = std::make_shared<ServiceState>();
        state->Enabled = enabled;
        window.Services().Sources().Services[{source, organizer::kCalendars}] = state;
        return state;
    }
};

}  // namespace tarnwick::testing
