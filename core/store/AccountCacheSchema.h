#pragma once
// The schema of the profile database "accounts.sqlite3": the main script, the replication engine's own
// tables and triggers, the tables other parts of the program own (AccountCacheInstallers) and the column
// upgrades, all run on every opening so the schema is whole from the first one. Every statement is
// idempotent, so a current database is left unchanged. Failures are SqliteException; an account list
// with a gap in its ids is InvalidDataException, since every later account would land on another's rows.
#include <array>
#include <string_view>
#include <vector>

#include "accounts/Profile.h"
#include "store/Sqlite.h"

namespace tarnwick {

class AccountCacheSchema {
public:
    AccountCacheSchema() = delete;

    // Brings any database to the current schema and fills the (empty) account list from it.
    static void Initialize(SqliteConnection& connection, std::vector<Profile>& accounts);
    // Replication state: clock, base, calendar keys, filing rules and the clock triggers (only when the
    // clock table does not exist yet).
    static void InstallChangeTracking(SqliteConnection& connection);
    static void InstallWriteJournal(SqliteConnection& connection);
    static void InstallPages(SqliteConnection& connection);
    // Index tables and triggers; when any is missing the index is reset.
    static void InstallChangeIndex(SqliteConnection& connection);

    // Fixed lists read by profile replication.
    static const std::array<std::string_view, 12> SyncedTables;
    static const std::array<std::string_view, 9> ReplicatedPreferences;
    static const std::array<std::string_view, 8> ReplicatedMailSettings;
    // JSON [name, colour] texts of the untouched default local calendar.
    static const std::array<std::string_view, 2> DefaultCalendars;
};

}  // namespace tarnwick
