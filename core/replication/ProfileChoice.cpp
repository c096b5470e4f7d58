/*
 * Builds the answer to a conflict and finds, for a record key, the conflict that was answered. The
 * factories check their input first, so a refused selection throws before a choice exists. A group
 * keeps its conflicts by key, with the first one also as Item.
 */
#include "replication/ProfileChoice.h"

#include "base/Errors.h"

namespace tarnwick {

namespace {
constexpr std::string_view kFieldsRefused = "Sélection de champs incompatible.";
constexpr std::string_view kDeletionsRefused = "Sélection de suppressions incompatible.";
}  // namespace

// A key outside the group gets Item, whose Key may differ, so callers must compare it before
// relying on the answer.
const ProfileConflict& ProfileChoice::For(std::string_view key) const {
    if (Deletions)
        if (const auto found = Deletions->find(key); found != Deletions->end() && found->second) return *found->second;
    if (!Item) throw InvalidOperationException();
    return *Item;
}

ProfileChoice ProfileChoice::ForContact(const ConflictRef& conflict, const FamilySelection& selection) {
    if (!conflict) throw ArgumentException(std::string(kFieldsRefused));
    const std::vector<ContactDifference> differences = conflict->ContactDifferences();
    // Equal sizes plus every differing family found means the selection names no other family.
    bool fits = differences.size() > 1 && selection.size() == differences.size();
    for (const ContactDifference& difference : differences) fits = fits && selection.contains(difference.Family);
    if (!fits) throw ArgumentException(std::string(kFieldsRefused));
    return {conflict, true, std::make_shared<const FamilySelection>(selection), nullptr};
}

ProfileChoice ProfileChoice::ForDeletions(std::span<const ConflictRef> conflicts, bool restore) {
    if (conflicts.empty() || !conflicts.front() || !conflicts.front()->DeletionKind)
        throw ArgumentException(std::string(kDeletionsRefused));
    const ProfileConflict& first = *conflicts.front();
    const bool missingHere = !first.Local;
    auto deletions = std::make_shared<DeletionChoices>();
    for (const ConflictRef& conflict : conflicts) {
        if (!conflict || conflict->DeletionKind != first.DeletionKind || !conflict->Local != missingHere)
            throw ArgumentException(std::string(kDeletionsRefused));
        deletions->insert_or_assign(conflict->Key, conflict);
    }
    // KeepLocal names the side to keep. Deleted here and restored: true != true gives false, so
    // the vault's records stay. Deleted here and let go: true != false gives true.
    return {conflicts.front(), missingHere != restore, nullptr, std::move(deletions)};
}

std::string ProfileChoice::ToString() const {
    return std::string("ProfileChoice { Item = ") + (Item ? Item->ToString() : "null") +
           ", KeepLocal = " + (KeepLocal ? "True" : "False") + " }";
}

}  // namespace tarnwick
