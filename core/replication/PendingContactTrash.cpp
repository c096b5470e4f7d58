/*
 * Keeps a contact's trash record in step with the deletion that caused it, working on the merged
 * records and open conflicts of a finished merge. A first pass pairs a contact whose deletion is
 * in conflict with the new trash record filed for it. A second pass walks the pairs, those carried
 * over in old included: pairs still held stay, the others leave the map and, when choice answered
 * them, change merged. The returned map has the form of old, so it can be passed back in.
 */
#include "replication/PendingContactTrash.h"

#include <charconv>
#include <cstdint>

#include "base/Errors.h"
#include "cloud/VaultJson.h"

namespace tarnwick {

namespace {

// The second key part is the deletion time. The whole text must be one number: "12x" stops before
// the end, and an empty or overflowing text fails as well.
std::int64_t Deleted(const std::string& trashKey) {
    const TextList parts = RecordKeys::Parts(trashKey);
    if (parts.size() < 2) throw FormatException();
    const std::string& text = parts[1];
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) throw FormatException();
    return value;
}

bool OneSided(const ProfileConflict* conflict) { return conflict && (!conflict->Local || !conflict->Remote); }

}  // namespace

std::optional<TextMap> PendingContactTrash::ReconcileContactTrash(const TextMap* base, const TextMap& local,
                                                                  const TextMap& remote, TextMap& merged,
                                                                  const TextMap* old, const KeySet& paused,
                                                                  const ConflictMap& conflicts,
                                                                  const ProfileChoice* choice) {
    if (!old && conflicts.empty()) return std::nullopt;
    TextMap pending = old ? *old : TextMap{};

    if (base && !conflicts.empty())
        for (const auto& [key, value] : merged) {
            if (base->contains(key)) continue;
            const TextList parts = RecordKeys::Parts(key);
            if (parts.size() != 5 || parts[0] != "trash" || !parts[2].empty()) continue;
            const std::string contact = RecordKeys::Key({"contact", parts[3]});
            const ProfileConflict* conflict = conflicts.Find(contact);
            if (!OneSided(conflict)) continue;
            // The side that deleted the contact filed it in its trash.
            const TextMap& deleting = conflict->Local ? remote : local;
            if (!deleting.contains(key)) continue;
            const auto [found, added] = pending.try_emplace(contact, key);
            // When several new trash records name one contact, the latest deletion wins: with
            // times 100 and 200, the key with 200 is remembered.
            if (!added && Deleted(key) > Deleted(found->second)) found->second = key;
        }

    for (auto entry = pending.begin(); entry != pending.end();) {
        const auto& [contact, trash] = *entry;
        const ProfileConflict* conflict = conflicts.Find(contact);
        if (paused.contains(contact) || (OneSided(conflict) && merged.contains(trash))) {
            ++entry;
            continue;
        }
        // Copies, because erasing the entry ends the life of the strings that trash and contact
        // refer to.
        const std::string trashKey = trash;
        const std::string contactKey = contact;
        entry = pending.erase(entry);
        if (!choice || !merged.contains(trashKey) || conflicts.Contains(trashKey)) continue;
        const ProfileConflict& answered = choice->For(contactKey);
        // For falls back to the choice's single item, which may concern another contact, hence the
        // key check.
        if (answered.Key != contactKey || !OneSided(&answered)) continue;
        merged.erase(trashKey);
        // The contact is back in merged, so it was restored and its trash record stays dropped.
        if (merged.contains(contactKey)) continue;
        // The deletion went through: the contact's last shown value is what the trash keeps.
        const std::optional<std::string>& shown = answered.ShownLocal ? answered.ShownLocal : answered.ShownRemote;
        if (!shown) continue;
        const TextList parts = RecordKeys::Parts(trashKey);
        const TextList record = VaultJson::Parse<TextList>(*shown);
        if (parts.size() != 5 || record.empty()) throw InvalidDataException();
        merged.insert_or_assign(RecordKeys::TrashKey(parts[1], "", parts[3], record.front()), *shown);
    }
    if (pending.empty()) return std::nullopt;
    return pending;
}

}  // namespace tarnwick
