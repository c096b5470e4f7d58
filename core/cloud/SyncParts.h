#pragma once
// The categories of the profile a device replicates, as bit flags; in the vault and the device state
// file the set is written as its number.
#include <cstdint>

namespace tarnwick {

enum class SyncParts : std::int32_t {
    None = 0,
    Preferences = 1,
    Theme = 2,
    Accounts = 4,
    MailRules = 8,  // mail rules and folder looks
    Contacts = 16,
    Calendars = 32,
    Notifications = 64,
    CheckFrequency = 128,
    Hidden = 256,  // hidden calendars and accounts
    Signatures = 512,
    Default = 4 | 8 | 16 | 32 | 512,
    All = 1023,
};

constexpr std::int32_t Bits(SyncParts parts) {
    return static_cast<std::int32_t>(parts);
}
constexpr SyncParts operator|(SyncParts a, SyncParts b) {
    return static_cast<SyncParts>(Bits(a) | Bits(b));
}
constexpr bool Has(SyncParts parts, SyncParts part) {
    return (Bits(parts) & Bits(part)) == Bits(part);
}

}  // namespace tarnwick
