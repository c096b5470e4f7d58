#include "cloud/PausedAccounts.h"

#include <algorithm>
#include <array>

#include "base/Errors.h"
#include "cloud/VaultJson.h"
#include "text/WhiteSpace.h"

namespace tarnwick {
namespace {

constexpr std::array<std::string_view, 9> kScopedKinds{"dav",     "rule",     "alert",     "image",        "folder",
                                                      "account", "favorite", "signature", "hiddenAccount"};

bool Contains(const AddressSet& set, std::string_view address) { return set.find(std::string(address)) != set.end(); }

// Rules 1 to 5 of a paused-accounts record against the settings that carry it.
void RequireConsistent(const PausedAccounts& record, const CloudSettings& settings) {
    if (!record.Active || !record.Accounts || !record.Records) throw InvalidDataException();
    AddressSet active;
    for (const std::string& address : *record.Active)
        if (IsWhiteSpace(address) || !active.insert(address).second) throw InvalidDataException();
    if (settings.Accounts)
        for (const CloudAccount& account : *settings.Accounts)
            if (!Contains(active, account.Address)) throw InvalidDataException();
    AddressSet paused;
    for (const CloudAccount& account : *record.Accounts)
        if (Contains(active, account.Address) || !paused.insert(account.Address).second)
            throw InvalidDataException();
    for (const auto& [key, value] : *record.Records) {
        const TextList parts = VaultJson::Parse<TextList>(key);
        if (!PausedAccounts::Scoped(parts) || Contains(active, parts[1])) throw InvalidDataException();
        if (settings.Records && settings.Records->contains(key)) throw InvalidDataException();
    }
}

}  // namespace

bool PausedAccounts::Scoped(const TextList& parts) {
    return parts.size() >= 2 && std::find(kScopedKinds.begin(), kScopedKinds.end(), parts[0]) != kScopedKinds.end();
}

std::optional<PausedAccounts> PausedAccounts::Read(const CloudSettings& settings) {
    if (!settings.Records) return std::nullopt;
    const auto entry = settings.Records->find(std::string(kKey));
    if (entry == settings.Records->end()) return std::nullopt;
    std::optional<PausedAccounts> record = VaultJson::Deserialize<PausedAccounts>(entry->second);
    if (!record) throw InvalidDataException();
    RequireConsistent(*record, settings);
    return record;
}

CloudSettings PausedAccounts::Expand(const CloudSettings& settings) { return Expand(CloudSettings(settings)); }

CloudSettings PausedAccounts::Expand(CloudSettings&& settings) {
    const std::optional<PausedAccounts> record = Read(settings);
    CloudSettings expanded = std::move(settings);
    if (!record) return expanded;
    TextMap& records = *expanded.Records;
    records.erase(std::string(kKey));
    for (const auto& [key, value] : *record->Records) records.emplace(key, value);
    std::vector<CloudAccount> accounts = expanded.Accounts.value_or(std::vector<CloudAccount>{});
    accounts.insert(accounts.end(), record->Accounts->begin(), record->Accounts->end());
    expanded.Accounts = std::move(accounts);
    return expanded;
}

CloudSettings PausedAccounts::Select(const CloudSettings& settings, const std::optional<AddressSet>& active) {
    if (!active) return settings;
    TextMap kept = settings.Records.value_or(TextMap{});
    TextMap paused;
    for (auto entry = kept.begin(); entry != kept.end();) {
        const TextList parts = VaultJson::Parse<TextList>(entry->first);
        if (Scoped(parts) && !Contains(*active, parts[1])) {
            paused.insert(kept.extract(entry++));
        } else {
            ++entry;
        }
    }
    PausedAccounts record;
    record.Active = TextList(active->begin(), active->end());
    std::sort(record.Active->begin(), record.Active->end(), OrdinalLess{});
    std::vector<CloudAccount> activeAccounts;
    record.Accounts.emplace();
    if (settings.Accounts)
        for (const CloudAccount& account : *settings.Accounts)
            (Contains(*active, account.Address) ? activeAccounts : *record.Accounts).push_back(account);
    record.Records = std::move(paused);
    if (!kept.emplace(std::string(kKey), VaultJson::Serialize(record)).second)
        throw ArgumentException();
    CloudSettings selected = settings;
    selected.Accounts = std::move(activeAccounts);
    selected.Records = std::move(kept);
    return selected;
}

}  // namespace tarnwick
