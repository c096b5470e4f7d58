#pragma once
// Holding back unusual bursts of deletions: when one side lost at least 10 contacts (or events) that
// are also at least 100 or a quarter of those the base had, each of them whose other side is still
// the base's value is guarded, so the merge makes it a conflict for the user instead of deleting it
// everywhere. A guard names the side that lost the record and the surviving value's digest; it lasts
// while the key stays under review and that value stays the same.
//
// Failures: a key of the base that is not a record key is the key reader's JsonException or
// InvalidDataException.
#include <string>
#include <string_view>

#include "cloud/CloudSettings.h"
#include "store/RecordKeys.h"

namespace tarnwick {

class DeletionGuards {
public:
    DeletionGuards() = delete;

    // Key to guard: the guards of `old` still true of the maps, and those of new bursts.
    static TextMap GuardDeletions(const TextMap* base, const TextMap& local, const TextMap& remote,
                                  const KeySet& pending, const KeySet& paused, const TextMap* old);
    // "L" (missing locally) or "R" (missing in the vault), then the Base64 SHA-256 of the surviving value.
    static std::string Fingerprint(bool localMissing, std::string_view value);
};

}  // namespace tarnwick
