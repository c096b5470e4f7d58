#pragma once
// This device's registration with one sync server, and its sync progress and choices.
#include <cstdint>
#include <optional>
#include <string>

#include "base/Bytes.h"
#include "cloud/CloudServer.h"
#include "cloud/CloudSettings.h"

namespace tarnwick {

struct DeviceIdentity {
    // The vault (the user's shared space) and this device on the service.
    std::string Space;
    std::string Id;
    // The account name the service returned at registration; may be empty.
    std::string Name;
    // Bearer secret of this device (the service keeps only its SHA-256).
    SecretBytes Token;
    // The vault key: root of every key of the vault; never sent in the clear.
    SecretBytes Key;
    CloudServer Server = CloudServer::Local;
    bool operator==(const DeviceIdentity&) const = default;
};

}  // namespace tarnwick
