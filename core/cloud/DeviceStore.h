#pragma once
// The protected device state file ("cloud-device.dat" for a local server, "cloud-hosted-device.dat"
// for the hosted service, in the profile directory): the DeviceProtection blob of the state's vault
// JSON. It can hold the only copy of the vault key, so every save replaces the file in one step after
// the new one is on disk, and a failed save leaves the old file and no temporary file.
#include <filesystem>
#include <optional>
#include <string_view>

#include "cloud/DeviceState.h"

namespace tarnwick {

class DeviceStore {
public:
    static constexpr const char* kLocalFile = "cloud-device.dat";
    static constexpr const char* kHostedFile = "cloud-hosted-device.dat";

    // nullopt when no file exists. InvalidDataException "Identité Cloud invalide." for a state that
    // fails Validate; InvalidDataException without message for null or an unknown selection version;
    // the protection's failure for a file it cannot open; JsonException for other text.
    static std::optional<DeviceState> Load(const std::filesystem::path& path);
    // The state of a file's JSON once unprotected, with Load's failures but the protection's.
    static DeviceState Read(std::string_view json);
    // InvalidDataException "Identité Cloud invalide." (nothing written) for an invalid state.
    static void Save(const std::filesystem::path& path, const DeviceState& state);
    static bool Validate(const DeviceState& state);
    // The file of a server kind in a profile directory.
    static std::filesystem::path PathFor(const std::filesystem::path& profileDirectory, CloudServer server);
};

}  // namespace tarnwick
