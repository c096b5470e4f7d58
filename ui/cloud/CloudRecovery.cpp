#include "cloud/CloudRecovery.h"

#include <QNetworkInformation>
#include <QObject>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

#include "base/Errors.h"

namespace tarnwick {

BootClock::time_point BootClock::now() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(duration(static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec));
}

namespace {

// Availability from the loaded QNetworkInformation backend (none loads without NetworkManager or a
// system bus: then nothing comes from there), address changes from a netlink socket read on the
// subscribing thread's event loop.
class SystemNotices final : public NetworkNotices {
public:
    ~SystemNotices() override { Unsubscribe(); }

    void Subscribe(std::function<void(bool)> availability, std::function<void()> address) override {
        Unsubscribe();
        context_.emplace();
        if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
            if (QNetworkInformation* info = QNetworkInformation::instance())
                QObject::connect(info, &QNetworkInformation::reachabilityChanged, &*context_,
                                 [availability](QNetworkInformation::Reachability now) {
                                     using R = QNetworkInformation::Reachability;
                                     availability(now == R::Online || now == R::Site || now == R::Local);
                                 });
        }
        socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (socket_ < 0) throw NotSupportedException();
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_LINK;
        if (::bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            Unsubscribe();
            throw NotSupportedException();
        }
        notifier_ = new QSocketNotifier(socket_, QSocketNotifier::Read, &*context_);
        QObject::connect(notifier_, &QSocketNotifier::activated, &*context_, [this, address] {
            // The messages themselves do not matter: any of them is a change of address or link.
            char buffer[8192];
            bool any = false;
            for (;;) {
                const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
                if (n > 0) {
                    any = true;
                    continue;
                }
                // ENOBUFS: the kernel dropped messages for us, which still means something changed.
                if (n < 0 && errno == ENOBUFS) {
                    any = true;
                    continue;
                }
                break;
            }
            if (any) address();
        });
    }

    void Unsubscribe() override {
        context_.reset();  // deletes the notifier and drops every connection
        notifier_ = nullptr;
        if (socket_ >= 0) ::close(socket_);
        socket_ = -1;
    }

private:
    std::optional<QObject> context_;
    QSocketNotifier* notifier_ = nullptr;
    int socket_ = -1;
};

}  // namespace

std::unique_ptr<NetworkNotices> NetworkNotices::System() { return std::make_unique<SystemNotices>(); }

CloudRecovery::CloudRecovery(Time now, std::unique_ptr<NetworkNotices> notices)
    : LastPoll(now), notices_(std::move(notices)) {}

void CloudRecovery::Start() {
    if (!notices_) return;
    try {
        notices_->Subscribe([this](bool available) { AvailabilityChanged(available); },
                            [this] { AddressChanged(); });
    } catch (...) {
        // Any failure to subscribe: the tick gap and the feed alone.
        notices_->Unsubscribe();
        notices_.reset();
    }
}

void CloudRecovery::Dispose() {
    if (notices_) notices_->Unsubscribe();
    notices_.reset();
}

void CloudRecovery::AvailabilityChanged(bool available) {
    if (available) NetworkSignal.exchange(1);
}

void CloudRecovery::AddressChanged() { NetworkSignal.exchange(1); }

bool CloudRecovery::Poll(Time now, bool busy) {
    const auto gap = now - LastPoll;
    LastPoll = now;
    if (gap >= kSleepGap) NetworkSignal.exchange(1);
    if (busy) return false;
    if (NetworkSignal.exchange(0) == 0) return false;
    // Notifications come in bursts (a link and its addresses): recoveries closer than 2 s are one.
    if (gap < kSleepGap && RetryAt == Time{} && now - LastRecovery < kMergeWindow) return false;
    LastRecovery = now;
    RetryAt = Time{};
    RetryDelay = 1;
    return true;
}

void CloudRecovery::Interrupted(Time now) {
    RetryAt = now + std::chrono::seconds(RetryDelay);
    RetryDelay = std::min(std::max(2 * RetryDelay, 15), 300);
}

}  // namespace tarnwick
