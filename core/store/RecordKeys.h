#pragma once
// Record keys and sync categories of the replicated profile. A record key is the compact JSON text of
// an array of texts, written by the vault JSON writer so that every device writes one text per item
// (its escaping is fixed); the first part is the kind, the others name the item. Keys compare as text,
// in ordinal (UTF-16) order. A kind's category is the SyncParts bit that decides whether a device's
// choice of categories covers it; kinds compare exactly, so "Account" is no kind and has category 0.
//
// Failures: a key that is not a JSON array of texts is the JSON reader's JsonException, the literal
// null InvalidDataException; a key that lacks a part its kind needs is ArgumentOutOfRangeException.
// Nothing here writes anywhere.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "cloud/CloudSettings.h"
#include "cloud/PausedAccounts.h"
#include "cloud/SyncParts.h"
#include "text/Ordinal.h"

namespace tarnwick {

using KeySet = std::set<std::string, OrdinalLess>;

class RecordKeys {
public:
    RecordKeys() = delete;

    static std::string Key(const TextList& parts);
    static TextList Parts(std::string_view key);
    // The one bit of the kind, or 0 for a kind outside the table.
    static std::int32_t Category(const TextList& parts);
    // The key of a confirmed contact-trash entry: "trash", the row's columns as text, and the
    // upper-case hexadecimal SHA-256 of the UTF-8 card text.
    static std::string TrashKey(std::string_view deleted, std::string_view account, std::string_view original,
                                std::string_view card);
    // The keys a reconciliation must leave as they are: those of a category outside `mask`, of an account
    // outside `active` (when given), hidden calendars without the calendar category, and, without the
    // account category, the records of an account the local and the remote map do not both hold.
    // Every key of the three maps and the further keys is judged.
    static KeySet PausedKeys(std::int32_t mask, const TextMap& local, const TextMap& remote, const TextMap* base,
                             std::span<const std::string> further, const std::optional<AddressSet>& active);
};

}  // namespace tarnwick
