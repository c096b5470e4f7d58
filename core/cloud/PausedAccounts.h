#pragma once
// The paused-accounts record: the value of the record `["pausedAccounts","1"]` of CloudSettings.Records.
// It holds the accounts a device chose not to replicate and their records, moved out of the normal
// Accounts and Records. Each member is null when absent from the JSON, which the record's reader
// refuses: all three are required.
//
// The operations keep the vault consistent for every device: Read checks a record before anything
// trusts it (an inconsistent one is InvalidDataException without a message, and nothing is changed),
// Expand puts every paused account and record back, and Select pauses every account outside a chosen
// set. Addresses compare without regard to case (each code point upper-cased, no culture); kinds and
// the record key compare exactly.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/CloudSettings.h"
#include "text/Case.h"
#include "text/Ordinal.h"

namespace tarnwick {

// Account addresses as a set that ignores letter case.
struct AddressLess {
    bool operator()(std::string_view a, std::string_view b) const {
        return CompareOrdinal(UpperInvariant(a), UpperInvariant(b)) < 0;
    }
};
using AddressSet = std::set<std::string, AddressLess>;

struct PausedAccounts {
    // The key of the record among the settings' records.
    static constexpr std::string_view kKey = R"(["pausedAccounts","1"])";
    // Addresses of the active accounts, sorted ordinally when written.
    std::optional<TextList> Active;
    // The paused accounts, complete, in their order among the settings' accounts.
    std::optional<std::vector<CloudAccount>> Accounts;
    // Their records, by record key, unchanged.
    std::optional<TextMap> Records;

    bool operator==(const PausedAccounts&) const = default;

    // True when a parsed record key names an account in its second part: at least two parts, the
    // first exactly one of "dav", "rule", "alert", "image", "folder", "account", "favorite",
    // "signature", "hiddenAccount".
    static bool Scoped(const TextList& parts);
    // The checked record of the settings; none without records or without the record. A key that is
    // not JSON is the JSON reader's JsonException.
    static std::optional<PausedAccounts> Read(const CloudSettings& settings);
    // The settings with the paused accounts after the active ones and their records back in Records.
    static CloudSettings Expand(const CloudSettings& settings);
    // The same, taking the settings over instead of copying them (a vault read is most of what an
    // export holds).
    static CloudSettings Expand(CloudSettings&& settings);
    // The settings with every account outside `active` paused, and the record that says so; none
    // means no selection. The settings must not hold the record already (callers pass an expanded
    // value): adding it again is ArgumentException.
    static CloudSettings Select(const CloudSettings& settings, const std::optional<AddressSet>& active);
};

}  // namespace tarnwick
