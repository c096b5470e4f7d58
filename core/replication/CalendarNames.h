#pragma once
// Local calendar names are unique without regard to letter case (the store's index says so), and two
// devices may each create or rename a calendar to the same name. After the merge, the calendars not in
// conflict that share a name with another are renamed " (2)", " (3)", ...: the one the vault already
// knows by that name keeps it, then the one with the smaller key; a name in conflict on either side
// is taken. A name cut to make room for its suffix is cut between characters as the user sees them.
//
// Failures: a calendar value that is not an array of texts is the vault JSON reader's failure.
#include "cloud/CloudSettings.h"
#include "replication/ConflictMap.h"

namespace tarnwick {

class CalendarNames {
public:
    CalendarNames() = delete;

    static constexpr std::size_t kLongest = 64;  // UTF-16 code units, suffix included

    static void SeparateCalendarNames(TextMap& merged, const TextMap& local, const TextMap& remote,
                                      const ConflictMap& conflicts);
    // `name` cut to leave room for `suffix` and the suffix appended.
    static std::string WithSuffix(std::string_view name, std::string_view suffix);
};

}  // namespace tarnwick
