#pragma once
// The two pieces of window state the availability panel is drawn from: the pair of calendars the user
// chose and the last preview of what one would copy into the other. Both live in memory only.
//
// A review's slots and selection are shared, and compared by identity: ticking a box changes the
// selection in place, so a button drawn before the tick still names the review now shown.
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "accounts/Profile.h"
#include "calendar/CalendarFile.h"
#include "calendar/DateTime.h"

namespace tarnwick {

struct CalendarPair {
    std::string Space;  // the calendar space the pair was chosen in
    int A = 0;          // account index of the source calendar
    int B = 0;          // account index of the target calendar
    Profile From;       // the two account records as they were when chosen
    Profile To;
    bool Details = false;  // copy the title and place of eligible busy times

    bool operator==(const CalendarPair&) const = default;
    std::string ToString() const;
};

struct AvailabilityReview {
    CalendarPair Pair;
    DateTime Start;      // local midnight of the window's first day
    std::string Source;  // the two collections as the preview read them
    std::string Target;
    std::shared_ptr<const std::vector<CalendarFile::BusySlot>> Slots;
    // Positions in Slots of the ticked slots.
    std::shared_ptr<std::set<std::size_t>> Selected;

    friend bool operator==(const AvailabilityReview& a, const AvailabilityReview& b) {
        return a.Pair == b.Pair && a.Start == b.Start && a.Start.Kind() == b.Start.Kind() && a.Source == b.Source &&
               a.Target == b.Target && a.Slots == b.Slots && a.Selected == b.Selected;
    }
    // The ticked slots, in the order of Slots.
    std::vector<CalendarFile::BusySlot> Chosen() const;
    std::string ToString() const;
};

}  // namespace tarnwick
