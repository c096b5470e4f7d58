#pragma once
// The one job behind the availability panel's three buttons: a preview (both calendars read, the busy
// slots the target lacks over 30 days worked out on the thread pool, nothing written), a copy of the
// ticked slots (one verified event each) or the start of a follow rule (the rule stored, then mirrored
// at once). It is the window's one job while it runs, with its progress card, both accounts held busy
// and a 3-minute limit. A copy or follow writes only under the sync service's lease over both account
// addresses, confirmed before every write, and only while nothing it started from changed: the stop
// button, the limit, the panel's pair, both accounts and their unlocked credentials, and the day of the
// preview (a preview from yesterday copies nothing after midnight). A copy or follow compares the
// calendars again first and writes nothing when they no longer give the reviewed slots. What was
// written before a failure stays; a follow whose mirroring failed leaves its rule paused.
//
// Its diagnostic line ("calendar.availability") carries the failure's kind and place, never a
// password, a token or an event's title. UI thread only; reads, writes, lease calls and store work run
// on the thread pool, one step at a time.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "calendar/AvailabilityRecords.h"
#include "contacts/JobLease.h"

namespace tarnwick {

class InboxAvailability;

class AvailabilityCopyJob {
public:
    using Done = std::function<void(std::exception_ptr)>;

    // Installs the panel's job buttons.
    explicit AvailabilityCopyJob(InboxAvailability& panel);
    ~AvailabilityCopyJob();
    AvailabilityCopyJob(const AvailabilityCopyJob&) = delete;
    AvailabilityCopyJob& operator=(const AvailabilityCopyJob&) = delete;

    // done runs once the job has ended (its own notice says how); never with a failure.
    void CopyAvailability(CalendarPair pair, std::optional<AvailabilityReview> review, bool follow, Done done = {});

    // The lease over the given accounts comes from this coordinator (the sync service's in the window,
    // a test's own otherwise); none, or a throw, when this device cannot coordinate.
    std::function<std::unique_ptr<JobCoordinator>()> coordinator;

private:
    struct Copy;
    void Verify(const Copy& job) const;
    void CopyStep(const std::shared_ptr<Copy>& job, int step);
    void CopySlots(const std::shared_ptr<Copy>& job, std::size_t next);
    void StartFollow(const std::shared_ptr<Copy>& job);
    void CopyFailed(const std::shared_ptr<Copy>& job, std::exception_ptr failure);
    void CopyEnd(const std::shared_ptr<Copy>& job);

    InboxAvailability& panel_;
    std::stop_source closing_;
};

}  // namespace tarnwick
