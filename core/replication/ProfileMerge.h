#pragma once
// The three-way merge of the profile's records (local), the vault's (remote) and the last agreed base,
// record by record: the side that changed a record wins, calendars, events and contacts changed on
// both sides merge field by field, and what cannot be settled becomes a ProfileConflict for which the
// vault keeps its value (and the profile its own: conflict keys are not applied locally). A choice of
// the user is applied to the conflict it was made for when that conflict is still the same.
//
// Records of accounts, calendars and signatures are never deleted by the merge once agreed: a removal
// against a present value is a conflict that can only keep the value, because the store's apply
// refuses to drop them (an account kept as a conflict on one device would keep its signature there).
//
// Failures: a "contactLink" record whose key is not the canonical key of a valid pairing digest, or
// whose vault value is neither "1" nor "-1", is InvalidDataException and nothing of the merge is used;
// a key that is not a record key is the key reader's JsonException or InvalidDataException; a record
// value that the rules must read and cannot is the vault JSON reader's failure.
#include <string>
#include <string_view>

#include "cloud/CloudSettings.h"
#include "replication/ConflictMap.h"
#include "replication/ProfileChoice.h"
#include "store/RecordKeys.h"

namespace tarnwick {

struct MergeResult {
    TextMap Merged;
    bool ChoiceApplied = false;
};

class ProfileMerge {
public:
    ProfileMerge() = delete;

    // `base` is none on a first run. `publish`: this device's preferences win a first run. Conflicts
    // are added to `conflicts` in key order of the walk (local keys, then remote, then base); `origins`
    // keeps, per open field-wise conflict, the base value its merge started from.
    static MergeResult Merge(const TextMap* base, const TextMap& local, const TextMap& remote, bool publish,
                             const KeySet& pending, const KeySet& paused, ConflictMap& conflicts, TextMap& origins,
                             const TextMap& guards, const ProfileChoice* choice);
    // Whether the vault's version of an account may replace this device's: the same address and
    // protocol, and no password of this device lost.
    static bool CanReplaceAccount(std::string_view local, std::string_view remote);
};

}  // namespace tarnwick
