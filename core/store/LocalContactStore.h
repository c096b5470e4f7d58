#pragma once
// The profile's own address book ("contacts": id, card as organizer JSON, star) beside the accounts'
// books, and the stars of server contacts ("favorite_contacts": account and card URL; they go with
// the account). Local contacts are listed in insertion order; an upsert keeps a contact's place.
//
// Cards are compared by their JSON text, which is canonical (DavJson): a merge of duplicates is a
// compare-and-set on the exact texts of both cards the caller read, so a card edited meanwhile by
// another window makes the merge fail with InvalidOperationException "Fiche modifiée." and change
// nothing (no update, no trash entry, no remembered removal). The plain save overwrites unchecked.
//
// Other failures: the engine's uniqueness error (SqliteException) for a verified save onto an id in
// use; InvalidDataException when a verified save does not read back intact; InvalidOperationException
// for a deletion commit on an account without an enabled address-book service; FormatException for a
// stored card that does not read.
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calendar/DavEntry.h"
#include "store/ContactTrash.h"
#include "store/StoreJob.h"

namespace tarnwick {

class LocalContactStore : private StoreJob {
public:
    explicit LocalContactStore(const ConnectionDescription& connection) : StoreJob(connection) {}

    std::vector<LocalContact> LocalContacts() const;
    void SaveLocalContact(std::string_view id, const ContactCard& card, bool favorite) const;
    // A new local contact from a vCard text that must arrive intact (a move into the local book).
    void SaveVerifiedContact(std::string_view id, const std::string& vcard, bool favorite) const;
    // Keeps one contact with the merged card and trashes the other; either may be absent (a server
    // contact kept or dropped).
    void MergeLocalContacts(const std::optional<std::string>& keptId, const ContactCard& merged, bool favorite,
                            const std::optional<std::string>& removedId, const ContactCard& expectedKept,
                            const ContactCard& expectedRemoved) const;
    // After contacts were deleted on the account's server: the new cached list, and their stars go.
    void CommitContactDeletion(int account, const std::vector<DavEntry>& items,
                               std::span<const std::string> urls) const;
    std::set<std::pair<int, std::string>> FavoriteContacts() const;
    void SetFavoriteContact(int account, std::string_view url, bool favorite) const;
};

}  // namespace tarnwick
