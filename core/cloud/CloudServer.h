#pragma once
// The two kinds of sync server, stored as a number (device state file, vault JSON).
#include <cstdint>

namespace tarnwick {

enum class CloudServer : std::int32_t {
    // A sync server on this computer: plain HTTP to 127.0.0.1 at a port the user chose.
    Local = 0,
    // The maker's hosted service over HTTPS at ReleaseChannel::Host().
    Hosted = 1,
};

inline bool IsCloudServer(std::int64_t value) { return value == 0 || value == 1; }

}  // namespace tarnwick
