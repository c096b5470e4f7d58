#pragma once
// What a split of a recurring series takes, and what it leaves. The scope's name goes into the text
// from which a cut-off series' UID is derived, so the same split always gives the same UID.
#include <optional>
#include <string_view>

#include "calendar/CalendarFile.h"

namespace tarnwick {

enum class EventScope { Occurrence = 0, Following = 1, Series = 2 };

std::string_view ScopeName(EventScope scope);

struct EventChange {
    CalendarFile Original;                  // the file as given
    std::optional<CalendarFile> Remaining;  // what stays in the original resource; none: delete it
    CalendarFile Transfer;                  // what is moved or deleted

    friend bool operator==(const EventChange&, const EventChange&) = default;
};

}  // namespace tarnwick
