#pragma once
// The cached list item of a calendar: the few values lists and views need next to the whole event.
// The contact members of the organizer's cached entries join this record with the contact model.
#include <optional>
#include <string>

#include "calendar/CalendarFile.h"
#include "calendar/DateTime.h"

namespace tarnwick {

struct DavEntry {
    std::string Title;
    std::string Detail;
    std::optional<DateTime> Start;
    std::optional<DateTime> End;
    bool AllDay = false;
    std::optional<CalendarFile> Event;
    std::optional<std::string> GraphContactId;

    friend bool operator==(const DavEntry&, const DavEntry&) = default;
};

}  // namespace tarnwick
