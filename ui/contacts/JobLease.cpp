/*
 * Adapts the sync client to the lease interfaces the jobs use. The coordinator owns the client and
 * wraps the lease it obtains; its destructor disposes of the client, so leases have to be released
 * before it goes.
 */
#include "contacts/JobLease.h"

#include <optional>

#include "cloud/ServiceLease.h"

namespace tarnwick {
namespace {

class ServiceJobLease final : public JobLease {
public:
    explicit ServiceJobLease(CloudDevice::ServiceLease lease) : lease_(std::move(lease)) {}
    ~ServiceJobLease() override { Release(); }
    void Verify(std::stop_token stop) override { lease_.Verify(stop); }
    void Release() noexcept override {
        // A lease already marked released is skipped, so the destructor can call this again after
        // a job has released explicitly.
        if (!lease_.Released()) lease_.DisposeAsync();
    }

private:
    CloudDevice::ServiceLease lease_;
};

class CloudJobCoordinator final : public JobCoordinator {
public:
    explicit CloudJobCoordinator(std::unique_ptr<CloudDevice> client) : client_(std::move(client)) {}
    ~CloudJobCoordinator() override { client_->Dispose(); }
    std::unique_ptr<JobLease> Coordinate(const std::vector<std::string>& accounts, DavKind kind,
                                         std::stop_token stop) override {
        return std::make_unique<ServiceJobLease>(client_->Coordinate(accounts, kind, stop));
    }

private:
    std::unique_ptr<CloudDevice> client_;
};

}  // namespace

std::unique_ptr<JobCoordinator> ServiceCoordinator(std::unique_ptr<CloudDevice> client) {
    return std::make_unique<CloudJobCoordinator>(std::move(client));
}

}  // namespace tarnwick
