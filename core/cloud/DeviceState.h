#pragma once
// This device's sync progress and choices with one server, with its identity: the content of the
// protected device state file (DeviceStore).
#include <cstdint>
#include <optional>
#include <string>

#include "cloud/CloudSettings.h"
#include "cloud/DeviceIdentity.h"
#include "cloud/SyncParts.h"

namespace tarnwick {

struct DeviceState {
    static constexpr std::int32_t kSelectionVersion = 2;

    // Required in a stored state.
    std::optional<DeviceIdentity> Identity;
    bool Automatic = false;
    // The vault revision last synchronised with; 0 before the first synchronisation.
    std::int64_t Revision = 0;
    // The appearance last agreed with the vault: the base of the three-way appearance decision.
    std::optional<CloudAppearance> Baseline;
    bool Publish = false;
    bool Signatures = false;
    bool AwaitingSelection = false;
    // Accounts, rules and looks, contacts, calendars and signatures unless chosen otherwise.
    SyncParts Parts = SyncParts::Default;
    // 0 marks a file of the first category scheme, upgraded on reading; written files carry 2.
    std::int32_t SelectionVersion = 0;
    bool CompleteBackup = false;
    std::optional<std::string> BaseAddress;

    bool operator==(const DeviceState&) const = default;

    // Whether the state belongs to the server at that base address. A state from before base
    // addresses were recorded matches its hosted service, or a local server on the default port.
    bool Matches(std::string_view address) const;
};

}  // namespace tarnwick
