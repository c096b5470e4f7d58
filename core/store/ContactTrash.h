#pragma once
// The contact trash ("contact_trash"): every contact the user deletes, merges away or moves out of a
// book goes here first, so it can be restored or purged for good. Local contacts enter in the same
// transaction that removes them, already confirmed. Server contacts (CardDAV, Google, Graph) are backed
// up unconfirmed before the server deletion starts and confirmed by id once the server deleted them,
// so a failed or interrupted deletion never loses a card. Graph backups keep only the card's fields,
// under a new random id, and are restored like local contacts once confirmed.
//
// Removals of local contacts are remembered with the replication engine (Removals) in the same
// transaction; restoring one withdraws that memory again, so a later restore or merge of a backup
// does not leave the restored contact out.
//
// Failures: InvalidOperationException for a local contact changed or gone since it was read (the
// whole batch rolls back), an id not in the trash, a restore of a server entry; InvalidDataException
// for a server card without URL or vCard text; the engine's uniqueness error (SqliteException) for a
// restore onto a local id in use; FormatException for a stored card that does not read.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "contacts/ContactCard.h"
#include "contacts/DeletedContact.h"
#include "store/StoreJob.h"

namespace tarnwick {

// A contact of the local book: its id, card and star.
using LocalContact = std::tuple<std::string, ContactCard, bool>;

class ContactTrash : private StoreJob {
public:
    explicit ContactTrash(const ConnectionDescription& connection) : StoreJob(connection) {}

    std::int32_t TrashCount() const;
    // Newest first.
    std::vector<DeletedContact> DeletedContacts() const;
    // Inside the caller's transaction: a new entry, confirmed exactly when no account is given.
    static std::int64_t ArchiveContact(SqliteTransaction& transaction, const std::optional<std::string>& account,
                                       std::string_view original, const ContactCard& card, bool favorite);
    // Removes each local contact as the caller last read it (card and star) and trashes it. The own
    // card "me" may be trashed without a stored row (the built-in card); either way "me_removed" is set.
    void TrashLocalContacts(std::span<const LocalContact> contacts) const;
    // An unconfirmed backup of a server card (which needs its URL and vCard text); its id.
    std::int64_t BackupRemoteContact(std::string_view account, const ContactCard& card, bool favorite) const;
    // An unconfirmed backup of a Graph contact's fields under a new id; its entry id.
    std::int64_t BackupGraphContact(const ContactCard& card, bool favorite) const;
    // A missing id is not an error.
    void ConfirmRemoteDeletion(std::int64_t id) const;
    // Inside the caller's transaction; exactly one entry must go.
    static void RemoveBackup(SqliteTransaction& transaction, std::int64_t id);
    // Removes the entries for good (each id once); confirmed local entries are remembered as removed.
    void PurgeContacts(std::span<const std::int64_t> ids) const;
    // Puts local entries back into the local book under their original id and withdraws their
    // remembered removal.
    void RestoreLocalContacts(std::span<const DeletedContact> entries) const;
};

}  // namespace tarnwick
