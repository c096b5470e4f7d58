#pragma once
// A single-writer lease of the sync service over the accounts of one organizer job: while a device
// holds it, no other device is granted a lease over any of those accounts for that kind of job. The
// service sees only keyed hashes of the accounts under the vault key. The lease keeps no clock: how long
// an unconfirmed lease lives is the service's matter.
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/Guid.h"
#include "cloud/CloudDevice.h"

namespace tarnwick {

namespace cloud_device {

// The body of POST "leases": the key set, and none to ask for a new lease or the held identifier to
// confirm it.
struct LeaseRequest {
    std::vector<std::string> Keys;
    std::optional<Guid> Generation;
    nlohmann::json ToJson() const;
};

}  // namespace cloud_device

// Made only by CloudDevice::Coordinate; used by one job at a time, and it must not outlive its client.
class CloudDevice::ServiceLease {
public:
    // How long a release waits for the service.
    static constexpr std::chrono::milliseconds kReleaseLimit{2000};

    ServiceLease(CloudDevice& client, std::vector<std::string> keys, Guid id)
        : client_(&client), keys_(std::move(keys)), id_(id) {}

    const std::vector<std::string>& Keys() const noexcept { return keys_; }
    const Guid& Id() const noexcept { return id_; }
    bool Released() const noexcept { return released_; }

    // Confirms the lease is still this one's: ObjectDisposedException once released (nothing sent), and
    // every failure of Reserve as it is. A failed confirmation does not release the lease.
    void Verify(std::stop_token stop = {});
    // Releases once (DELETE "leases/<32 lower-case digits>"), given up after kReleaseLimit; transport
    // failures, throttling, cancellation and any answer status are swallowed.
    void DisposeAsync();

private:
    CloudDevice* client_;
    std::vector<std::string> keys_;
    bool released_ = false;
    Guid id_;
};

}  // namespace tarnwick
