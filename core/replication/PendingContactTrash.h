#pragma once
// The contact trash follows the contacts' held deletions. A device that deletes a contact also files it
// in its trash; while that deletion is held for review (a conflict with one side missing), the new
// trash record is remembered against the contact instead of being settled on its own. Once the user
// answers, the trash record goes with the answer: restoring the contact drops it, letting the deletion
// go files the contact's last shown value in the trash under its own key.
//
// Failures: a trash key whose deletion time is not a decimal number is FormatException; a key or value
// that is not a record is the readers' failure.
#include <optional>

#include "cloud/CloudSettings.h"
#include "replication/ConflictMap.h"
#include "replication/ProfileChoice.h"
#include "store/RecordKeys.h"

namespace tarnwick {

class PendingContactTrash {
public:
    PendingContactTrash() = delete;

    // Contact key to the trash key of its held deletion; none when nothing is held. `choice` only when
    // the merge applied it.
    static std::optional<TextMap> ReconcileContactTrash(const TextMap* base, const TextMap& local, const TextMap& remote,
                                                        TextMap& merged, const TextMap* old, const KeySet& paused,
                                                        const ConflictMap& conflicts, const ProfileChoice* choice);
};

}  // namespace tarnwick
