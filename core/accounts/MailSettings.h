#pragma once
// Server settings proposed by the account form or by discovery.
#include <optional>
#include <string>

#include "accounts/Endpoint.h"

namespace tarnwick {

enum class DiscoverySource { Autoconfig = 0, Dns = 1 };

struct MailSettings {
    Endpoint Incoming;
    Endpoint Outgoing;
    DiscoverySource Source = DiscoverySource::Autoconfig;
    // Host of a mailcow server when the settings point to one.
    std::optional<std::string> MailcowHost;

    std::string ToString() const;
    bool operator==(const MailSettings&) const = default;
};

}  // namespace tarnwick
