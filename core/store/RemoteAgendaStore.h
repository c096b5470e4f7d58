#pragma once
// The remote calendars ("agendas") of Google and Microsoft accounts: per account the ids the user
// chose to follow ("google_selection", under the selection key), and per account and calendar its
// name, colour, write permission and the events last read for it ("google_books"; both names predate
// Microsoft support and serve both providers). Both tables are made on first use. The calendar pages
// name a remote agenda by its row id + 1,000,000,000.
//
// Failures: ArgumentOutOfRangeException for an account id outside the list, OverflowException for a
// row id past the agenda id range, InvalidOperationException for events of a book that is gone or
// another account's, FormatException for stored JSON that does not read; SqliteException.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/Profile.h"
#include "accounts/RemoteAgenda.h"
#include "calendar/DavEntry.h"
#include "store/StoreJob.h"

namespace tarnwick {

// One remote calendar with its cached events and the id the calendar pages give it.
struct AgendaBook {
    RemoteAgenda Agenda;
    std::vector<DavEntry> Items;
    std::int32_t Id = 0;
};

class RemoteAgendaStore : private StoreJob {
public:
    static constexpr std::int32_t kAgendaIdBase = 1'000'000'000;
    // Also run by the backups when they restore a profile.
    static constexpr std::string_view kCreateBooks =
        "CREATE TABLE IF NOT EXISTS google_books(id INTEGER PRIMARY KEY AUTOINCREMENT,owner INTEGER NOT NULL,"
        "remote TEXT NOT NULL,label TEXT NOT NULL,color TEXT NOT NULL,writable INTEGER NOT NULL,"
        "items TEXT NOT NULL DEFAULT '[]',UNIQUE(owner,remote))";
    static constexpr std::string_view kCreateSelection =
        "CREATE TABLE IF NOT EXISTS google_selection(address TEXT PRIMARY KEY COLLATE NOCASE, selected TEXT NOT NULL)";

    // accounts: the store's account list, owned by the caller.
    RemoteAgendaStore(const ConnectionDescription& connection, const std::vector<Profile>& accounts)
        : StoreJob(connection), accounts_(accounts) {}

    // The account id for a Google account, its complement (-1 - id) for a Microsoft account, so the
    // two providers' books of one account index never mix.
    static std::int64_t OwnerKey(int account, bool microsoft) { return microsoft ? -1 - std::int64_t(account) : account; }

    // The address, with "graph:" in front for a Microsoft account.
    std::string SelectionKey(int account) const;
    // The chosen ids; with none saved, a Microsoft account follows its default calendar (the empty
    // id) and a Google account has no choice yet (none).
    std::optional<std::set<std::string>> AgendaSelection(int account) const;
    // Stores the distinct ids in first-seen order; none stores "[]": nothing followed.
    void SaveAgendaSelection(int account, std::span<const std::string> ids) const;
    // With a fresh calendar list from the provider, first brings the stored rows in line (rows written
    // only when they changed; calendars no longer listed lose their row and events). Returns the
    // books by label; their items only when asked for, no fresh list was given and, with a filter,
    // for the filtered ids.
    std::vector<AgendaBook> AgendaBooks(int account, const std::optional<std::vector<RemoteAgenda>>& fresh,
                                        bool withItems, const std::optional<std::set<std::string>>& filter) const;
    // Stores the events read for one agenda of the account.
    void SaveAgendaEvents(int account, std::int32_t agendaId, const std::vector<DavEntry>& items) const;

private:
    const Profile& Account(int account) const;
    const std::vector<Profile>& accounts_;
};

}  // namespace tarnwick
