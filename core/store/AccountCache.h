#pragma once
// The store object of one profile: the encrypted profile database "accounts.sqlite3". As an object it
// holds only the connection description and the account list; every operation opens its own
// short-lived connection (Open) and gives it back before returning.
//
// The operations are grouped by feature in several sources (AccountCache*.cpp); the tables that other
// parts of the program own are installed here too, so the schema is whole from the first opening.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "accounts/AccountSecret.h"
#include "accounts/Profile.h"
#include "base/Crypto.h"
#include "base/Files.h"
#include "reader/MailDocument.h"
#include "store/ConnectionDescription.h"
#include "store/DocumentItem.h"
#include "store/Header.h"
#include "store/ImageChoice.h"
#include "store/ListCursor.h"
#include "store/MailFolder.h"
#include "store/MailRule.h"
#include "store/MergeBatch.h"
#include "store/MessageHeaders.h"
#include "store/SearchFunctions.h"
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

    // ---- Server folders (FolderStore.cpp) ----
    // Every account's folders with their counters, by account then path (letter case ignored).
    std::vector<MailFolder> Folders() const;
    // The folder row of (account, path), created or given the new kind and delimiter; a known path
    // keeps its row id, so an ordinary folder keeps its slot.
    MailFolder Register(int account, const std::string& path, int kind, char16_t delimiter) const;
    // Drops the account's folders whose path the server no longer lists, with their cached messages
    // (keysByPath: the account's stored keys grouped by folder path; only the groups of absent paths
    // are read).
    void RemoveAbsentFolders(int account, const std::unordered_set<std::string>& present,
                             const std::unordered_map<std::string, std::vector<std::string>>& keysByPath) const;
    // Follows a rename or move on the server: the folder (as it was) and everything below it get the
    // new path and their messages the new key suffix; slots, and so styles, stay. All or nothing.
    void RemapFolder(const MailFolder& folder, const std::string& newPath, bool unpin) const;
    // Re-keys moved messages (old key to new key) from one slot to another, all or nothing.
    void MoveRows(int account, int from, int to, const std::map<std::string, std::string>& keys) const;
    // The keys of a trash or junk folder before it is emptied, and its number of Gmail conversations
    // when every message has a thread.
    std::pair<std::vector<std::string>, std::optional<int>> EmptyFolderSnapshot(const MailFolder& folder) const;
    std::map<int, FolderStyle> FolderStyles() const;
    void SetFolderStyle(int slot, const std::optional<std::string>& color, bool pinned) const;

    // ---- Inbox filing rules (InboxRules.cpp) ----
    void SetRule(int account, const std::string& name, const std::string& field, const std::string& pattern,
                 const std::string& folder, bool enabled) const;
    std::vector<MailRule> RulesFor(int account) const;
    // Whether filed mail may go to the folder: an ordinary folder outside Gmail's system folders, not the inbox.
    static bool RuleDestination(const MailFolder& folder);
    // Lets a rule act on this device (or stops it); false when the rule, as the user saw it, may not act.
    bool AllowRule(int account, const std::string& name, const std::string& field, const std::string& pattern,
                   const MailFolder& destination, bool allow) const;
    std::unordered_set<std::string> AllowedRules(int account) const;
    // The new unread inbox messages above the filing cursor that an allowed rule files, by destination.
    // The first call for an inbox only sets the cursor, so mail already there is never filed.
    InboxPlan PlanInbox(int account, std::uint32_t validity, std::uint32_t lastUid,
                        const std::vector<CachedMail>& mails) const;

    // ---- Remote-image rules and image cache (ImageRules.cpp) ----
    static std::string ProtectionKey(int account);
    // ArgumentOutOfRangeException "level" for a value that is not a level.
    void SetProtection(int account, MailProtectionLevel level) const;
    // The sender's domain in ASCII lower case when the text is exactly one address on a DNS host name.
    static std::optional<std::string> SenderDomain(std::string_view address);
    // The account's allowed domains, "*" for every sender, sorted.
    std::vector<std::string> ImageRules(int account) const;
    // The account's level and the rule that applies to the sender's domain (none under strict protection).
    std::pair<MailProtectionLevel, ImageChoice> ImagePolicy(int account, const std::optional<std::string>& domain) const;
    // ArgumentException "domain" for a missing (Domain needs one) or non-normalised domain.
    void SetImagePreference(int account, const std::optional<std::string>& domain, ImageChoice choice) const;
    // SHA-256 of the URL without its fragment.
    static Sha256Digest ImageKey(std::string_view url);
    using Clock = std::chrono::system_clock;
    // Fills results[i] and expires[i] for every url[i] cached and unexpired, within a budget of
    // 24,000,000 characters for the call.
    void ReadImages(int account, std::span<const std::string> urls, Clock::time_point now,
                    std::span<std::optional<std::string>> results, std::span<Clock::time_point> expires,
                    std::stop_token cancel) const;
    // Caches (image text, url index) pairs whose expiry (expires[index]) is later than now, then trims
    // the whole cache to its newest rows within 64 Mi characters and 2000 rows.
    void WriteImages(int account, std::span<const std::string> urls, Clock::time_point now,
                     std::span<const std::pair<std::string, int>> images, std::span<const Clock::time_point> expires,
                     std::stop_token cancel) const;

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

    // ---- Message cache (MessageCache.cpp) ----
    // Inserts one message; a key the account already has is left as it is (never overwritten).
    void Put(int account, const CachedMail& mail, int folder) const;
    static void Put(SqliteConnection& connection, SqliteTransaction* transaction, int account, const CachedMail& mail,
                    int folder);
    // Writes the row's flags and folder, or with a body only the body; a row whose id now holds another
    // key is not touched.
    void Update(const Header& row, const std::optional<std::string>& body = std::nullopt) const;
    // Unread messages of the slot, one entry per account of the list.
    std::vector<int> UnreadCounts(int folder) const;
    // The cached raw message of the row; InvalidDataException when there is none.
    Bytes LocalMessage(const Header& row) const;
    std::optional<MessageHeaders> LocalHeaders(const Header& row) const;
    // Applies a folder's batch all or nothing; returns the number of rows written.
    int Merge(const MailFolder& folder, const MergeBatch& batch) const;
    // Keys of at most 50 messages of the folder whose recipients are not known yet, newest first.
    std::unordered_set<std::string> MissingRecipients(const MailFolder& folder) const;
    // Attachment index rows of messages marked attached, inside the caller's transaction (no commit).
    // attachedIds, when given, holds the ids of rows known to be attached (just inserted), by key.
    static void IndexAttachments(SqliteTransaction& transaction, int account,
                                 const std::map<std::string, std::vector<FilePart>>& parts,
                                 const std::unordered_map<std::string_view, std::int64_t>* attachedIds = nullptr);

    // ---- Attachment and document caches (DocumentCache.cpp) ----
    using DocumentItem = tarnwick::DocumentItem;
    // The stored document of the row (its id, account and key must all still match); for a POP3 row
    // without one, the document of its source, made anew and not stored.
    std::optional<MailDocument> GetDocument(const Header& row) const;
    // Stores the documents (and their text as the rows' body) in one transaction, skipping messages
    // deleted or re-keyed meanwhile; returns how many were stored.
    int StoreDocument(const Header& row, const MailDocument& document) const;
    int StoreDocuments(int account, const std::vector<DocumentItem>& items) const;
    // (message id, key) of the account's server messages without a document, in fetching order: folder
    // slot by slot, newest first.
    std::vector<std::pair<std::int64_t, std::string>> MissingDocuments(int account) const;
    // The data URL of an image of the row's document named like a logo or favicon, within size limits.
    std::optional<std::string> EmbeddedLogo(const Header& row) const;
    // The volume that holds the database, for the free space the offline cache must leave.
    Volume CacheDrive() const;
    // (server messages with a stored document, all server messages) of the account.
    std::pair<std::int64_t, std::int64_t> DocumentProgress(int account) const;
    // At most 50 keys, newest first, of the folder's messages with attachments that have neither their
    // source nor an index row; none for trash and junk.
    std::unordered_set<std::string> MissingAttachments(const MailFolder& folder) const;
    // Keys of the folder's messages with attachments that have no Gmail message id yet.
    std::unordered_set<std::string> MissingGmailFileIds(const MailFolder& folder) const;

    // ---- Mail search (MailSearch.cpp) ----
    static constexpr int kPageSize = 50;
    // The text functions of one query on this connection (see SearchFunctions).
    static SearchFunctions RegisterSearch(SqliteConnection& connection, std::string_view text);
    // One page of at most 50 rows, newest first. account -1 is every account; tab 0 all, 1 unread,
    // 2 starred; sender filter: text within "name address", letter case ignored; days >= 1 keeps mail of
    // the last days only.
    std::vector<Header> Search(int account, std::string_view text, ListCursor cursor, int folder, int tab,
                               std::string_view sender, bool attachmentsOnly, int days) const;
    // The statement Search runs, with or without the text filter (for query plans).
    static std::string SearchSql(bool text);

    // ---- Conversations (Conversations.cpp) ----
    static std::string ConversationSetting(int account);
    bool GroupsConversations(int account) const;
    static std::string ReplyRoot(std::optional<std::string_view> references, std::optional<std::string_view> inReplyTo);
    std::unordered_set<std::string> MissingRoots(int account, int folder) const;
    // Derives the roots of a POP3 account's cached raw messages that have none yet.
    void IndexPopReplies(int account) const;
    // One row per conversation (50 at most) after the cursor head, the expanded conversation's rows
    // right after its head, Gmail INBOX threads folded under their head for archiving.
    std::vector<Header> ConversationPage(int account, std::string_view text, ListCursor cursor, int folder, int tab,
                                         int expanded) const;
    static std::string ConversationSql(bool text);

protected:
    ConnectionDescription connection_;
    std::vector<Profile> accounts_;
};

}  // namespace tarnwick
