#pragma once
// What merging a backup into the profile in use would do, as counts (see MergePreview.h for the rules
// that decide each one). Conflicts and skipped items are told apart from changes: only what the merge
// would write counts in Changes.
#include <cstdint>
#include <ostream>
#include <string>

namespace tarnwick {

struct MergeSummary {
    std::int32_t Accounts = 0;
    std::int32_t Messages = 0;
    std::int32_t Contacts = 0;
    std::int32_t Enriched = 0;
    std::int32_t Calendars = 0;
    std::int32_t Events = 0;
    std::int32_t Conflicts = 0;
    std::int32_t Drafts = 0;
    std::int32_t RemovedContacts = 0;
    std::int32_t RemovedEvents = 0;
    std::int32_t AmbiguousCalendars = 0;
    std::int32_t RemovedDrafts = 0;

    std::int64_t Changes() const {
        return std::int64_t{Accounts} + Messages + Contacts + Enriched + Calendars + Events + Drafts;
    }
    // "MergeSummary { Accounts = 1, ..., RemovedDrafts = 0, Changes = 1 }".
    std::string ToString() const;
    bool operator==(const MergeSummary&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const MergeSummary& summary) { return out << summary.ToString(); }

}  // namespace tarnwick
