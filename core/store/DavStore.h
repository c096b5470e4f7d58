#pragma once
// Per account and organizer service (0 address books, 1 calendars) the user's switch and the items
// last read from the server ("dav"), so the contacts and calendar pages show them at once and
// offline. The sync replaces a whole list (last writer wins); the contact editor patches one cached
// card with a compare-and-set on its URL and entity tag. Switching a service off drops its items, and
// through the schema's triggers the rules that depend on it (availability copies, book additions,
// contact replication). Failures: InvalidOperationException for a patch that finds another card, tag or
// a service off; FormatException for stored items that do not read; SqliteException (a foreign-key
// error for an account that is not stored).
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "accounts/Profile.h"
#include "calendar/DavEntry.h"
#include "store/StoreJob.h"

namespace tarnwick {

struct DavService {
    bool Found = false;    // a row exists
    bool Enabled = false;  // the user switched the service on
    std::vector<DavEntry> Items;
};

class DavStore : private StoreJob {
public:
    // accounts: the store's account list, owned by the caller.
    DavStore(const ConnectionDescription& connection, const std::vector<Profile>& accounts)
        : StoreJob(connection), accounts_(accounts) {}

    // A missing row, or a stored null list, gives no items.
    DavService GetDav(int account, int service) const;
    // Stores the switch and, when on, the list ("[]" when off or none). Switching the calendars of a
    // Microsoft account off also drops its remote calendar list and their cached events.
    void SetDav(int account, int service, bool enabled, const std::optional<std::vector<DavEntry>>& items) const;
    // Replaces the cached entry at that position of the account's address-book list with a new entry
    // for the same card: only while that position still holds the card with the entry's URL and, when
    // expected, the expected entity tag. Nothing else in the list changes.
    void UpdateCachedContact(int account, std::size_t position, const DavEntry& entry,
                             const std::optional<std::string>& expectedTag) const;

    // Inside the caller's transaction: replaces the cached list of the account's service while the
    // service is on; InvalidOperationException when it is off or has no row.
    static void ReplaceItems(SqliteConnection& connection, int account, int service, const std::vector<DavEntry>& items);

private:
    const std::vector<Profile>& accounts_;
};

}  // namespace tarnwick
