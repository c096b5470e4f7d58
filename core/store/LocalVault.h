#pragma once
// The database key of a profile: 32 random bytes made on first use, kept only wrapped by
// DeviceProtection in the side file "accounts.sqlite3.key", and turned into SQLCipher's raw-key text.
#include <filesystem>

#include "store/ConnectionDescription.h"

namespace tarnwick {

class LocalVault {
public:
    static constexpr const char* kDatabaseFile = "accounts.sqlite3";

    // The description of the database in a profile directory, after checking the database and key files
    // and migrating a plaintext database. One process-wide lock serialises this for every profile.
    // PlatformNotSupportedException "Coffre système indisponible." without device protection.
    static ConnectionDescription Connection(const std::filesystem::path& directory);
    // The checks of Connection for the database at path (called under its lock).
    static ConnectionDescription Prepare(const std::filesystem::path& path, ConnectionDescription description);
    // The key text of a key side file; with create, makes the key file when it is missing. A key file
    // written meanwhile by another process wins: its key is read and used, never replaced.
    static KeyText Password(const std::filesystem::path& keyFile, bool create);
    // "x'" + 64 upper-case hex digits + "'".
    static KeyText KeyTextOf(std::span<const std::uint8_t> key);
};

}  // namespace tarnwick
