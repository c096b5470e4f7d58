#pragma once
// Follow rules at work. `FollowCalendars` runs the active rules of one source account after each sync
// of its calendar (the services' follow hook): one rule after the other, each under its own lease over
// both account addresses and only while the window still holds what the run started from (no job, no
// event being saved, both accounts and their unlocked credentials, the day, the stored rule); a target
// that is busy is skipped without a word and runs at a later sync. A run that meets calendars that no
// longer fit the rule (inconsistent data, an unsupported calendar, a refused conditional write) pauses
// the rule and says so once; a cancelled run leaves it active; any other failure writes one
// "calendar.follow" line and leaves it active. The mirroring decides what happens to copies written
// before a failure.
//
// `ResumeRule` ("Réessayer") clears a pause and syncs the source at once, so the rule mirrors
// immediately; `StopRule` ("Arrêter le suivi") removes the rule and keeps every copy written.
//
// UI thread only; reads, writes, lease calls and store work run on the thread pool.
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

#include "calendar/AvailabilityRule.h"
#include "contacts/JobLease.h"

namespace tarnwick {

class InboxAvailability;

class CalendarFollow {
public:
    using Done = std::function<void(std::exception_ptr)>;

    // Installs the rule rows' buttons.
    explicit CalendarFollow(InboxAvailability& panel);
    ~CalendarFollow();
    CalendarFollow(const CalendarFollow&) = delete;
    CalendarFollow& operator=(const CalendarFollow&) = delete;

    // next runs once the run has ended, whatever happened.
    void FollowCalendars(int source, std::stop_token token, std::function<void()> next = {});
    // done gets the failure of the store write, for the runner to report.
    void ResumeRule(AvailabilityRule rule, Done done = {});
    void StopRule(const AvailabilityRule& rule);

    // As AvailabilityCopyJob's.
    std::function<std::unique_ptr<JobCoordinator>()> coordinator;

private:
    struct Follow;
    struct Run;
    void Verify(const Run& run) const;
    void NextRule(const std::shared_ptr<Follow>& follow);
    void RuleStep(const std::shared_ptr<Follow>& follow, const std::shared_ptr<Run>& run, int step);
    void RuleFailed(const std::shared_ptr<Follow>& follow, const std::shared_ptr<Run>& run, std::exception_ptr failure);
    void RuleEnd(const std::shared_ptr<Follow>& follow, const std::shared_ptr<Run>& run);

    InboxAvailability& panel_;
    std::stop_source closing_;
};

}  // namespace tarnwick
