#pragma once
// The single-writer lease an organizer job holds over its accounts across the user's devices, as the
// jobs see it: take it once, confirm it before each server write, release it on every way out. The real
// one is the sync service's (CloudDevice::Coordinate); tests hand in their own, which can refuse or lose
// the lease at a chosen confirmation, so the jobs' lease paths run without a sync server.
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "cloud/CloudDevice.h"
#include "cloud/DavKind.h"

namespace tarnwick {


class JobLease {
public:
    virtual ~JobLease() = default;
    // Throws when the lease can no longer be confirmed (the step that asked fails); it stays held.
    virtual void Verify(std::stop_token stop) = 0;
    // Releases once; never throws (a lost release only delays the service's own expiry).
    virtual void Release() noexcept = 0;
};

class JobCoordinator {
public:
    virtual ~JobCoordinator() = default;
    // The lease over the accounts (repeats allowed: the keys are made distinct); the service's refusal
    // is thrown as it is.
    virtual std::unique_ptr<JobLease> Coordinate(const std::vector<std::string>& accounts, DavKind kind,
                                                 std::stop_token stop) = 0;
};

// The lease first, then the coordinator that gave it (owned or shared); the release may talk to the
// sync service, so a worker thread calls it.
template <class Lease, class Coordinator>
void ReleaseLease(Lease& lease, Coordinator& coordinator) noexcept {
    if (lease) lease->Release();
    lease.reset();
    coordinator.reset();
}

// Over the sync service; owns the client, which lives until the coordinator is dropped (after every
// lease it gave was released).
std::unique_ptr<JobCoordinator> ServiceCoordinator(std::unique_ptr<CloudDevice> client);

}  // namespace tarnwick
