#pragma once
// The one way secrets are protected at rest: bytes are sealed with AES-256-GCM under a 32-byte master
// key held by the platform key store, for a named purpose (the associated data), and opened again.
//
// Blob layout: nonce (12) | tag (16) | ciphertext (n). No version, no key id, no purpose stored.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/Bytes.h"
#include "base/Errors.h"

namespace tarnwick {

// The key store cannot be reached or is locked right now: unlike a blob that fails to open, this says
// nothing about the secret itself, and a later attempt may succeed.
TARNWICK_EXCEPTION(KeyStoreUnavailableException, CryptographicException);

using KeyProvider = std::function<SecretBytes(bool create)>;

class KeychainProtector {
public:
    explicit KeychainProtector(KeyProvider provider) : provider_(std::move(provider)) {}
    // Asks for the master key with create = true.
    Bytes Protect(std::span<const std::uint8_t> data, std::span<const std::uint8_t> purpose) const;
    // Asks with create = false: the master key is never created by an unprotect.
    Bytes Unprotect(std::span<const std::uint8_t> blob, std::span<const std::uint8_t> purpose) const;

private:
    KeyProvider provider_;
};

// The platform key store item holding the master key: a Secret Service item (libsecret) with the
// fixed service name and account "device". Failures keep the key store's status numbers
// (-25300 not found, -25299 duplicate, -25291 store unavailable, -25308 store locked).
class MacKeychain {
public:
    static constexpr int kNotFound = -25300;
    static constexpr int kDuplicate = -25299;
    static constexpr int kNotAvailable = -25291;
    static constexpr int kLocked = -25308;

    // The 32-byte master key; creates it on first use when create is true and no probe is running.
    // Creation is serialised between processes by a lock file in the data root and the key is read
    // back after storing, so racing processes always end with one key.
    static SecretBytes Get(bool create);
    // Runs body with a throwaway probe item standing in for the master key, on this thread only.
    static bool Check(const std::function<bool()>& body);
    // The probe service of the current thread, when a Check is running on it.
    static const std::optional<std::string>& ProbeService();
};

class DeviceProtection {
public:
    // True when a Secret Service answers on the session bus.
    static bool Available();
    // The protector; PlatformNotSupportedException "Coffre système indisponible." when none.
    static const KeychainProtector& Native();
    static Bytes Protect(std::span<const std::uint8_t> data, std::span<const std::uint8_t> purpose = {});
    static Bytes Unprotect(std::span<const std::uint8_t> blob, std::span<const std::uint8_t> purpose = {});
};

}  // namespace tarnwick
