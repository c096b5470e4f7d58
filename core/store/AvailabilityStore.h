#pragma once
// The followed availability copies ("availability_rules_v1", with the triggers of
// AccountCacheInstallers::InstallAvailability): which calendar's busy time goes into which other
// account's calendar, and per rule the list of copies written so far with a revision. Every operation
// reads and changes only the rules of one sync space.
//
// Runs of one rule on several devices or threads meet through the revision: a run reads the copies
// and their revision, and writes its new list only while the revision is still the one it read (and
// raises it); pausing and resuming also raise it, so a run that read before a pause cannot write after
// the resumption. A run that lost that race, or whose rule was paused or removed, ends with
// OperationCanceledException and leaves the stored list as it is.
//
// Failures: ArgumentException (blank space or label, equal or negative accounts, equal calendars, a
// calendar that is not a plain https address), InvalidOperationException (a rule that cannot be made:
// a calendar service off, or the two accounts already linked), InvalidDataException (a copies list
// stored as null), FormatException (copies that do not read); SqliteException.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calendar/AvailabilityCopy.h"
#include "calendar/AvailabilityRule.h"
#include "store/StoreJob.h"

namespace tarnwick {

class AvailabilityStore : private StoreJob {
public:
    explicit AvailabilityStore(const ConnectionDescription& connection) : StoreJob(connection) {}

    // The rules of the space, of one source account when given, paused ones included.
    std::vector<AvailabilityRule> AvailabilityRules(std::string_view space, std::optional<int> source) const;
    // A new active rule; only while both accounts have their calendar service on and no rule links the
    // same two accounts yet.
    AvailabilityRule StartAvailability(std::string_view space, int source, int target, std::string_view from,
                                       std::string_view to, std::string_view label, bool includeDetails) const;
    // Pauses the rule, or removes it; a rule that is gone is not an error.
    void StopAvailability(const AvailabilityRule& rule, bool pauseOnly) const;
    // Resumes a paused rule and raises its revision; an active rule stays as it is.
    void ResumeAvailability(const AvailabilityRule& rule) const;
    // The copies of an active rule and their revision.
    std::pair<std::vector<AvailabilityCopy>, std::int64_t> ReadCopies(const AvailabilityRule& rule) const;
    // Replaces the copies of the active rule while its revision is still the expected one.
    void WriteCopies(const AvailabilityRule& rule, std::int64_t expectedRevision,
                     const std::vector<AvailabilityCopy>& copies) const;
};

}  // namespace tarnwick
