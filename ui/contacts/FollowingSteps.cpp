#include "contacts/FollowingSteps.h"

#include "accounts/AccountSecret.h"
#include "calendar/InboxJobs.h"
#include "calendar/InboxServices.h"
#include "calendar/ServiceState.h"

namespace tarnwick::following {

bool Held(const AccountSecret* now, const AccountSecret* held, const AccountSecret& copy) {
    return now && now == held && organizer::SamePasswords(*now, copy);
}

bool EventBusy(const InboxJobs& jobs, const InboxServices& services) {
    return jobs.SavingEvent || (services.hooks.EventBusy && services.hooks.EventBusy());
}

bool Syncing(const InboxServices& services, int book) {
    const auto state = services.Sources().State(book, organizer::kBooks);
    return state && state->Running;
}

void Release(std::shared_ptr<JobLease>& lease, std::shared_ptr<JobCoordinator>& coordinator) {
    if (lease) lease->Release();
    lease.reset();
    coordinator.reset();
}

}  // namespace tarnwick::following
