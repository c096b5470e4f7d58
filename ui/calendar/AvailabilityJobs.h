#pragma once
// The work behind the availability panel and its rule rows.
//
// `CopyAvailability` is the one job of the panel's three buttons: a preview (both calendars read, the
// busy slots the target lacks over 30 days worked out on the thread pool, nothing written), a copy of
// the ticked slots (one verified event each) or the start of a follow rule (the rule stored, then
// mirrored at once). It is the window's one job while it runs, with its progress card, both accounts
// held busy and a 3-minute limit. A copy or follow writes only under the sync service's lease over both
// account addresses, confirmed before every write, and only while nothing it started from changed: the
// stop button, the limit, the panel's pair, both accounts and their unlocked credentials, and the day
// of the preview (a preview from yesterday copies nothing after midnight). A copy or follow compares
// the calendars again first and writes nothing when they no longer give the reviewed slots.
//
// `FollowCalendars` runs the active rules of one source account after each sync of its calendar (the
// services' follow hook): one rule after the other, each under its own lease and the same checks, a
// target that is busy skipped without a word. A run that meets calendars that no longer fit the rule
// (inconsistent data, an unsupported calendar, a refused conditional write) pauses the rule and says so
// once; a cancelled run leaves it active; any other failure writes one "calendar.follow" line and leaves
// it active. The mirroring decides what happens to copies written before a failure.
//
// `ResumeRule` ("Réessayer") clears a pause and syncs the source at once, so the rule mirrors
// immediately; `StopRule` ("Arrêter le suivi") removes the rule and keeps every copy written.
//
// Diagnostic lines ("calendar.availability", "calendar.follow") carry the failure's kind and place,
// never a password, a token or an event's title. UI thread only; reads, writes, lease calls and store
// work run on the thread pool, one step at a time.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "calendar/AvailabilityRecords.h"
#include "calendar/AvailabilityRule.h"
#include "contacts/JobLease.h"

namespace tarnwick {

class InboxAvailability;

class AvailabilityJobs {
public:
    using Done = std::function<void(std::exception_ptr)>;

    // Installs the panel's actions.
    explicit AvailabilityJobs(InboxAvailability& panel);
    ~AvailabilityJobs();
    AvailabilityJobs(const AvailabilityJobs&) = delete;
    AvailabilityJobs& operator=(const AvailabilityJobs&) = delete;

    // done runs once the job has ended (its own notice says how); never with a failure.
    void CopyAvailability(CalendarPair pair, std::optional<AvailabilityReview> review, bool follow, Done done = {});
    // next runs once the run has ended, whatever happened.
    void FollowCalendars(int source, std::stop_token token, std::function<void()> next = {});
    // done gets the failure of the store write, for the runner to report.
    void ResumeRule(AvailabilityRule rule, Done done = {});
    void StopRule(const AvailabilityRule& rule);

    // The lease over the given accounts comes from this coordinator (the sync service's in the window,
    // a test's own otherwise); none, or a throw, when this device cannot coordinate.
    std::function<std::unique_ptr<JobCoordinator>()> coordinator;

private:
    struct Copy;
    struct Follow;
    struct Run;
    void Verify(const Copy& job) const;
    void CopyStep(const std::shared_ptr<Copy>& job, int step);
    void CopySlots(const std::shared_ptr<Copy>& job, std::size_t next);
    void StartFollow(const std::shared_ptr<Copy>& job);
    void CopyFailed(const std::shared_ptr<Copy>& job, std::exception_ptr failure);
    void CopyEnd(const std::shared_ptr<Copy>& job);

    void Verify(const Run& run) const;
    void NextRule(const std::shared_ptr<Follow>& follow);
    void RuleStep(const std::shared_ptr<Follow>& follow, const std::shared_ptr<Run>& run, int step);
    void RuleFailed(const std::shared_ptr<Follow>& follow, const std::shared_ptr<Run>& run, std::exception_ptr failure);
    void RuleEnd(const std::shared_ptr<Follow>& follow, const std::shared_ptr<Run>& run);

    InboxAvailability& panel_;
    std::stop_source closing_;
};

}  // namespace tarnwick
