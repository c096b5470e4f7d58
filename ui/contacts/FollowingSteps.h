#pragma once
// What the following runs of pairs and of additions both check and release. UI thread, unless a
// function says otherwise.
#include <exception>
#include <memory>
#include <optional>

#include "contacts/JobLease.h"

namespace tarnwick {

class JobsView;
class OrganizerView;
struct AccountSecret;

namespace following {

// Whether the window still holds the very credentials a step took (the slot and its contents: unlocking
// again can reuse the slot).
bool Held(const AccountSecret* now, const AccountSecret* held, const AccountSecret& copy);
// An event being saved, by the event editor or a job.
bool EventBusy(const JobsView& jobs, const OrganizerView& services);
// The book's sync is running.
bool Syncing(const OrganizerView& services, int book);
// The books or cards no longer look as the rule or pair says: InvalidDataException or
// NotSupportedException (or a kind derived from either).
bool Doubtful(std::exception_ptr failure);
// The status of an HttpRequestException (0 when no answer came); none for any other failure.
std::optional<int> HttpStatus(std::exception_ptr failure);
// The lease first, then the coordinator that gave it. Worker thread.
void Release(std::shared_ptr<JobLease>& lease, std::shared_ptr<JobCoordinator>& coordinator);

}  // namespace following
}  // namespace tarnwick
