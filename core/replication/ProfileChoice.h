#pragma once
// The user's answer to one open conflict, carried into the next reconciliation run, which applies it
// only to a conflict that is still exactly the same (ProfileConflict::Matches): keep this device's
// version, keep the vault's, pick a contact's field families one by one, or restore or let go a group
// of held deletions together. Equality compares KeepLocal by value and the other members by identity.
//
// Failures: ForContact with a selection that does not name exactly the differing families (or for a
// contact that differs in one family only) is ArgumentException "Sélection de champs incompatible.";
// ForDeletions of an empty group, of something not held, or of mixed kinds or sides is
// ArgumentException "Sélection de suppressions incompatible.".
#include <map>
#include <memory>
#include <span>
#include <string>

#include "replication/ProfileConflict.h"
#include "text/Ordinal.h"

namespace tarnwick {

using ConflictRef = std::shared_ptr<const ProfileConflict>;
// Held deletions answered together, by record key.
using DeletionChoices = std::map<std::string, ConflictRef, OrdinalLess>;

struct ProfileChoice {
    ConflictRef Item;
    bool KeepLocal = false;
    std::shared_ptr<const FamilySelection> Fields;
    std::shared_ptr<const DeletionChoices> Deletions;

    // The conflict this choice answers for `key`: its entry among the deletions, else its item.
    const ProfileConflict& For(std::string_view key) const;

    static ProfileChoice ForContact(const ConflictRef& conflict, const FamilySelection& selection);
    // `restore` keeps the side that still has the records; letting go keeps the side that deleted them.
    static ProfileChoice ForDeletions(std::span<const ConflictRef> conflicts, bool restore);

    bool operator==(const ProfileChoice&) const = default;
    std::string ToString() const;
};

}  // namespace tarnwick
