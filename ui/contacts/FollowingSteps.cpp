/*
 * Answers the questions a running step asks before it goes on or gives up, from the state of the
 * window, the sync and a caught failure, and hands back the step's lease. It keeps no state of its
 * own.
 */
#include "contacts/FollowingSteps.h"

#include "accounts/AccountSecret.h"
#include "base/Errors.h"
#include "contacts/JobLease.h"
#include "shell/JobsView.h"
#include "shell/OrganizerSources.h"
#include "shell/OrganizerView.h"
#include "shell/ServiceState.h"

namespace tarnwick::following {

bool Held(const AccountSecret* now, const AccountSecret* held, const AccountSecret& copy) {
    // The null test comes first because the contents are read through now; held is compared by
    // address alone and never dereferenced.
    return now && now == held && organizer::SamePasswords(*now, copy);
}

bool EventBusy(const JobsView& jobs, const OrganizerView& services) {
    return jobs.SavingEvent || services.EventBusy();
}

bool Syncing(const OrganizerView& services, int book) {
    // A book without a known state counts as not syncing.
    const auto state = services.Sources().State(book, organizer::kBooks);
    return state && state->Running;
}

bool Doubtful(std::exception_ptr failure) {
    try {
        // Rethrowing needs a non-null pointer, so callers pass a failure they really caught.
        std::rethrow_exception(failure);
    } catch (const InvalidDataException&) {
        return true;
    } catch (const NotSupportedException&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::optional<int> HttpStatus(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HttpRequestException& e) {
        return e.StatusCode();
    } catch (...) {
        return std::nullopt;
    }
}

void Release(std::shared_ptr<JobLease>& lease, std::shared_ptr<JobCoordinator>& coordinator) {
    ReleaseLease(lease, coordinator);
}

}  // namespace tarnwick::following
