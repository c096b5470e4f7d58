#pragma once
// The store object of one profile: the encrypted profile database "accounts.sqlite3". As an object it
// holds only the connection description and the account list; every operation opens its own
// short-lived connection (Open) and gives it back before returning.
//
// The operations are grouped by feature in several sources (AccountCache*.cpp); the tables that other
// parts of the program own are installed here too, so the schema is whole from the first opening.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/Crypto.h"
#include "store/AccountSecret.h"
#include "store/ConnectionDescription.h"
#include "store/Profile.h"
#include "store/Sqlite.h"

namespace tarnwick {

class AccountCache {
public:
    // Opens (creating when needed) the store of a profile directory, migrating a plaintext database
    // first, and installs or upgrades its schema and loads the account list.
    explicit AccountCache(const std::filesystem::path& directory);
    // A store over a prepared description: no schema step, no accounts loaded.
    explicit AccountCache(ConnectionDescription description);
    AccountCache(const AccountCache&) = delete;
    AccountCache& operator=(const AccountCache&) = delete;

    // A store over a directory's existing database, for backups: FileNotFoundException when the
    // database is missing or empty; nothing is created.
    static AccountCache ForBackup(const std::filesystem::path& directory);
    static AccountCache ForBackup(const std::filesystem::path& path, KeyText key);

    // A new open connection; the caller disposes it. Backups ask for unpooled ones.
    SqliteConnection Open(bool pooled = true) const;
    const ConnectionDescription& Description() const noexcept { return connection_; }
    const std::vector<Profile>& Accounts() const noexcept { return accounts_; }

    // ---- Schema (AccountCacheSchema.cpp) ----
    // Brings any database to the current schema and fills the (empty) account list from it.
    static void Initialize(SqliteConnection& connection, std::vector<Profile>& accounts);
    // Replication state: clock, base, calendar keys, filing rules and the clock triggers (only when the
    // clock table does not exist yet).
    static void InstallChangeTracking(SqliteConnection& connection);
    static void InstallWriteJournal(SqliteConnection& connection);
    static void InstallPages(SqliteConnection& connection);
    // Index tables and triggers; when any is missing the index is reset.
    static void InstallChangeIndex(SqliteConnection& connection);
    // ---- Organizer and filing tables (AccountCacheInstallers.cpp) ----
    static void InstallInboxRules(SqliteConnection& connection);
    static void InstallContactReplication(SqliteConnection& connection);
    static void InstallAvailability(SqliteConnection& connection);
    static void InstallBookAdditions(SqliteConnection& connection);

    // Fixed lists read by profile replication.
    static const std::array<std::string_view, 12> SyncedTables;
    static const std::array<std::string_view, 9> ReplicatedPreferences;
    static const std::array<std::string_view, 8> ReplicatedMailSettings;
    // JSON [name, colour] texts of the untouched default local calendar.
    static const std::array<std::string_view, 2> DefaultCalendars;

    // ---- Preferences and appearance (AccountCachePreferences.cpp) ----
    std::map<std::string, std::int32_t> LoadPreferences() const;
    void SetPreference(std::string_view name, std::int32_t value) const;
    static std::string MailboxRank(int account);
    // The side-bar order: every account index exactly once (ArgumentException otherwise).
    void SaveMailboxOrder(std::span<const int> order) const;
    // Seconds a shown message waits before it is marked read, -1..3600.
    void SetReadDelaySeconds(int value) const;
    void UpdateAppearance(int account, const std::string& label, const std::string& color);

    // ---- Accounts and credentials (AccountList.cpp) ----
    // The purpose an account's credentials are sealed under: address, POP flag and both servers.
    static Sha256Digest Binding(const Profile& profile);
    // Adds an account, or changes the one with this address (letter case ignored), and stores its
    // credentials (none clears them); returns its index. Without expectedIndex only the label and colour
    // of a stored account may change; with it the servers may too, but never the address or POP flag.
    // Runs on the transaction's connection when one is given.
    int Save(const Profile& profile, const AccountSecret* secret, std::optional<int> expectedIndex = std::nullopt,
             SqliteTransaction* transaction = nullptr);
    // After a successful connection test with changed servers: the same address (exact spelling) and POP
    // flag at index, saved with new servers and its credentials sealed under the new binding.
    int UpdateVerified(int index, const Profile& profile, const AccountSecret& secret);
    // The account's credentials; none when it has none or they cannot be read (sealed for other settings,
    // malformed, of a kind the account does not use). KeyStoreUnavailableException when the key store is
    // unreachable or locked: the credentials may well be fine.
    std::optional<AccountSecret> Unlock(int index) const;
    // Makes every token cache change of the session rewrite the account's stored credentials, as long
    // as the row still holds the blob this binding last wrote.
    AccountSecret BindMicrosoft(int index, const Profile& profile, Bytes blob,
                                std::shared_ptr<MicrosoftSession> session) const;
    // The message keys stored for an account.
    std::unordered_set<std::string> Keys(int account) const;

protected:
    ConnectionDescription connection_;
    std::vector<Profile> accounts_;
};

}  // namespace tarnwick
