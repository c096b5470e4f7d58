#pragma once
// The tables and triggers of the inbox filing rules (FilingRules), of the mail changes the window has not
// seen confirmed yet (PendingChanges) and of the organizer (contact replication, availability copies,
// book additions), installed with the rest of the schema on every
// opening ("IF NOT EXISTS"). Their triggers withdraw what depends on a rule, a folder, an account or a
// service when it changes under it (a rule edited, a folder renamed, the account's address or incoming
// server changed, a DAV service turned off), so nothing acts for what it was not set up for. Failures
// are SqliteException.
#include "store/Sqlite.h"

namespace tarnwick {

class AccountCacheInstallers {
public:
    AccountCacheInstallers() = delete;

    static void InstallInboxRules(SqliteConnection& connection);
    static void InstallPendingChanges(SqliteConnection& connection);
    static void InstallContactReplication(SqliteConnection& connection);
    static void InstallAvailability(SqliteConnection& connection);
    static void InstallBookAdditions(SqliteConnection& connection);
};

}  // namespace tarnwick
