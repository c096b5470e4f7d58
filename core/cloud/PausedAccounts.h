#pragma once
// The paused-accounts record: the value of the record `["pausedAccounts","1"]` of CloudSettings.Records.
// It holds the accounts a device chose not to replicate and their records, moved out of the normal
// Accounts and Records. Each member is null when absent from the JSON, which the record's reader
// refuses: all three are required.
#include <optional>
#include <vector>

#include "cloud/CloudSettings.h"

namespace tarnwick {

struct PausedAccounts {
    // Addresses of the active accounts, sorted ordinally when written.
    std::optional<TextList> Active;
    // The paused accounts, complete, in their order among the settings' accounts.
    std::optional<std::vector<CloudAccount>> Accounts;
    // Their records, by record key, unchanged.
    std::optional<TextMap> Records;

    bool operator==(const PausedAccounts&) const = default;
};

}  // namespace tarnwick
