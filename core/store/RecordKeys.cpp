#include "store/RecordKeys.h"

#include <array>
#include <vector>

#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "cloud/VaultJson.h"

namespace tarnwick {
namespace {

struct KindBit {
    std::string_view Kind;
    std::int32_t Bit;
};

// The kinds whose category does not depend on their parts.
constexpr std::array<KindBit, 13> kFixedKinds{{
    {"account", Bits(SyncParts::Accounts)},
    {"signature", Bits(SyncParts::Signatures)},
    {"hidden", Bits(SyncParts::Hidden)},
    {"hiddenAccount", Bits(SyncParts::Hidden)},
    {"calendar", Bits(SyncParts::Calendars)},
    {"event", Bits(SyncParts::Calendars)},
    {"contact", Bits(SyncParts::Contacts)},
    {"trash", Bits(SyncParts::Contacts)},
    {"favorite", Bits(SyncParts::Contacts)},
    {"contactLink", Bits(SyncParts::Contacts)},
    {"rule", Bits(SyncParts::MailRules)},
    {"image", Bits(SyncParts::MailRules)},
    {"style", Bits(SyncParts::MailRules)},
}};

// The records that follow their account: without the account category they may change only while
// both sides hold the account itself.
constexpr std::array<std::string_view, 8> kAccountBound{"dav",    "rule",     "alert",     "image",
                                                        "folder", "favorite", "signature", "hiddenAccount"};

const std::string& Part(const TextList& parts, std::size_t index) {
    if (index >= parts.size()) throw ArgumentOutOfRangeException();
    return parts[index];
}

bool Has(const auto& names, std::string_view kind) {
    for (std::string_view name : names)
        if (name == kind) return true;
    return false;
}

}  // namespace

std::string RecordKeys::Key(const TextList& parts) { return VaultJson::Serialize(parts); }

TextList RecordKeys::Parts(std::string_view key) { return VaultJson::Parse<TextList>(key); }

std::int32_t RecordKeys::Category(const TextList& parts) {
    const std::string& kind = Part(parts, 0);
    if (kind == "dav") return Part(parts, 2) == "0" ? Bits(SyncParts::Contacts) : Bits(SyncParts::Calendars);
    if (kind == "pref") {
        const std::string& name = Part(parts, 1);
        if (name == "me_removed") return Bits(SyncParts::Contacts);
        return name == "theme" ? Bits(SyncParts::Theme) : Bits(SyncParts::Preferences);
    }
    if (kind == "alert") {
        const std::string& field = Part(parts, 2);
        return field == "rate" || field == "fullSyncMinutes" ? Bits(SyncParts::CheckFrequency)
                                                             : Bits(SyncParts::Notifications);
    }
    if (kind == "folder") return Bits(SyncParts::MailRules);
    for (const KindBit& entry : kFixedKinds)
        if (entry.Kind == kind) return entry.Bit;
    return 0;
}

std::string RecordKeys::TrashKey(std::string_view deleted, std::string_view account, std::string_view original,
                                 std::string_view card) {
    const Sha256Digest digest = Sha256(std::span(reinterpret_cast<const std::uint8_t*>(card.data()), card.size()));
    return Key({"trash", std::string(deleted), std::string(account), std::string(original), HexUpper(digest)});
}

KeySet RecordKeys::PausedKeys(std::int32_t mask, const TextMap& local, const TextMap& remote, const TextMap* base,
                              std::span<const std::string> further, const std::optional<AddressSet>& active) {
    KeySet keys;
    for (const auto& [key, value] : local) keys.insert(key);
    for (const auto& [key, value] : remote) keys.insert(key);
    if (base)
        for (const auto& [key, value] : *base) keys.insert(key);
    keys.insert(further.begin(), further.end());

    KeySet paused;
    for (const std::string& key : keys) {
        const TextList parts = Parts(key);
        const auto judge = [&]() {
            if (active && PausedAccounts::Scoped(parts) && !active->contains(parts[1])) return true;
            if ((Category(parts) & mask) == 0) return true;
            const std::string& kind = parts[0];
            if ((kind == "hidden" || kind == "hiddenAccount") && (mask & Bits(SyncParts::Calendars)) == 0) return true;
            if ((mask & Bits(SyncParts::Accounts)) != 0) return false;
            if (!Has(kAccountBound, kind)) return false;
            const std::string account = Key({"account", Part(parts, 1)});
            return !(local.contains(account) && remote.contains(account));
        };
        if (judge()) paused.insert(key);
    }
    return paused;
}

}  // namespace tarnwick
