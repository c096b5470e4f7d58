#pragma once
// A coordinator without a sync server for the jobs' lease paths: it records what was asked, can refuse
// the lease, and loses it at a chosen confirmation (the n-th Verify throws, and every one after it).
#include <memory>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "contacts/JobLease.h"

namespace tarnwick::testing {

struct LeaseLog {
    std::vector<std::vector<std::string>> Asked;  // accounts of each Coordinate
    std::vector<DavKind> Kinds;
    int Verified = 0;  // confirmations that passed
    int Released = 0;
    bool Refuse = false;
    int LoseAt = 0;  // 1-based confirmation that fails; 0: never
};

class TestCoordinator final : public JobCoordinator {
public:
    explicit TestCoordinator(std::shared_ptr<LeaseLog> log) : log_(std::move(log)) {}
    std::unique_ptr<JobLease> Coordinate(const std::vector<std::string>& accounts, DavKind kind,
                                         std::stop_token) override {
        log_->Asked.push_back(accounts);
        log_->Kinds.push_back(kind);
        if (log_->Refuse) throw InvalidOperationException("lease refused");
        return std::make_unique<Lease>(log_);
    }

private:
    class Lease final : public JobLease {
    public:
        explicit Lease(std::shared_ptr<LeaseLog> log) : log_(std::move(log)) {}
        void Verify(std::stop_token) override {
            if (log_->LoseAt > 0 && ++asked_ >= log_->LoseAt) throw InvalidOperationException("lease lost");
            if (log_->LoseAt == 0) ++asked_;
            ++log_->Verified;
        }
        void Release() noexcept override {
            if (!released_) ++log_->Released;
            released_ = true;
        }
        ~Lease() override { Release(); }

    private:
        std::shared_ptr<LeaseLog> log_;
        int asked_ = 0;
        bool released_ = false;
    };
    std::shared_ptr<LeaseLog> log_;
};

}  // namespace tarnwick::testing
