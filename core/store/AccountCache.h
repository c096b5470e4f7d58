#pragma once
// The store object of one profile: the encrypted profile database "accounts.sqlite3". As an object it
// holds only the connection description and the account list; every operation opens its own
// short-lived connection (Open) and gives it back before returning.
//
// It is the entry point the rest of the program calls; the work is done by one job class per feature
// (FolderStore, MessageCache, ...), each over this object's description and list, and every operation
// below forwards to the job its group names, whose header holds the operation's contract. The schema,
// including the tables that other parts of the program own, is installed on the first opening
// (AccountCacheSchema), so it is whole from then on.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "accounts/AccountSecret.h"
#include "accounts/Profile.h"
#include "base/Crypto.h"
#include "base/Files.h"
#include "cloud/VaultJson.h"
#include "reader/MailDocument.h"
#include "store/AccountCacheInstallers.h"
#include "store/AccountCachePreferences.h"
#include "store/AccountCacheSchema.h"
#include "store/AccountList.h"
#include "store/AttachmentCopy.h"
#include "store/AvailabilityStore.h"
#include "store/BookAdditionStore.h"
#include "store/ConnectionDescription.h"
#include "store/ContactReplicationStore.h"
#include "store/ContactTrash.h"
#include "store/Conversations.h"
#include "store/DavStore.h"
#include "store/DocumentCache.h"
#include "store/DocumentItem.h"
#include "store/FilingRules.h"
#include "store/FolderStore.h"
#include "store/GraphContactStore.h"
#include "store/Header.h"
#include "store/ImageChoice.h"
#include "store/ImageRules.h"
#include "store/ListCursor.h"
#include "store/LocalArchive.h"
#include "store/LocalCalendarStore.h"
#include "store/LocalContactStore.h"
#include "store/MailFiles.h"
#include "store/MailFolder.h"
#include "store/MailRule.h"
#include "store/MailSearch.h"
#include "store/MergeBatch.h"
#include "store/MessageCache.h"
#include "store/MessageHeaders.h"
#include "store/PagedBase.h"
#include "store/PendingChanges.h"
#include "store/RecordKeys.h"
#include "store/SignatureStore.h"
#include "store/PersonLinks.h"
#include "store/ProfileApply.h"
#include "store/ProfileSnapshot.h"
#include "store/RemoteAgendaStore.h"
#include "store/Removals.h"
#include "store/SearchFunctions.h"
#include "store/Sqlite.h"
#include "store/SyncClock.h"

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

    // ---- Schema (AccountCacheSchema, AccountCacheInstallers) ----
    static void Initialize(SqliteConnection& connection, std::vector<Profile>& accounts) {
        AccountCacheSchema::Initialize(connection, accounts);
    }
    static void InstallChangeTracking(SqliteConnection& connection) {
        AccountCacheSchema::InstallChangeTracking(connection);
    }
    static void InstallWriteJournal(SqliteConnection& connection) {
        AccountCacheSchema::InstallWriteJournal(connection);
    }
    static void InstallPages(SqliteConnection& connection) { AccountCacheSchema::InstallPages(connection); }
    static void InstallChangeIndex(SqliteConnection& connection) {
        AccountCacheSchema::InstallChangeIndex(connection);
    }
    static void InstallInboxRules(SqliteConnection& connection) {
        AccountCacheInstallers::InstallInboxRules(connection);
    }
    static void InstallContactReplication(SqliteConnection& connection) {
        AccountCacheInstallers::InstallContactReplication(connection);
    }
    static void InstallAvailability(SqliteConnection& connection) {
        AccountCacheInstallers::InstallAvailability(connection);
    }
    static void InstallBookAdditions(SqliteConnection& connection) {
        AccountCacheInstallers::InstallBookAdditions(connection);
    }
    static constexpr const std::array<std::string_view, 12>& SyncedTables = AccountCacheSchema::SyncedTables;
    static constexpr const std::array<std::string_view, 9>& ReplicatedPreferences =
        AccountCacheSchema::ReplicatedPreferences;
    static constexpr const std::array<std::string_view, 8>& ReplicatedMailSettings =
        AccountCacheSchema::ReplicatedMailSettings;
    static constexpr const std::array<std::string_view, 2>& DefaultCalendars =
        AccountCacheSchema::DefaultCalendars;

    // ---- Preferences (AccountCachePreferences) ----
    std::map<std::string, std::int32_t> LoadPreferences() const { return preferences_.LoadPreferences(); }
    void SetPreference(std::string_view name, std::int32_t value) const {
        preferences_.SetPreference(name, value);
    }
    static std::string MailboxRank(int account) { return AccountCachePreferences::MailboxRank(account); }
    void SaveMailboxOrder(std::span<const int> order) const { preferences_.SaveMailboxOrder(order); }
    void SetReadDelaySeconds(int value) const { preferences_.SetReadDelaySeconds(value); }

    // ---- Signatures (SignatureStore) ----
    SignatureSettings GetSignature(int account) const { return signatures_.GetSignature(account); }
    void SaveSignature(int account, const SignatureSettings& settings) const {
        signatures_.SaveSignature(account, settings);
    }

    // ---- Server folders (FolderStore) ----
    std::vector<MailFolder> Folders() const { return folders_.Folders(); }
    MailFolder Register(int account, const std::string& path, std::optional<FolderSlot> kind, char16_t delimiter) const {
        return folders_.Register(account, path, kind, delimiter);
    }
    std::vector<std::string> FolderPaths(int account) const { return folders_.Paths(account); }
    std::optional<FolderSyncState> SyncState(const MailFolder& folder) const { return folders_.SyncState(folder); }
    void RemoveAbsentFolders(
        int account, const std::unordered_set<std::string>& present,
        const std::unordered_map<std::string, std::vector<std::string>>& keysByPath) const {
        folders_.RemoveAbsentFolders(account, present, keysByPath);
    }
    void RemapFolder(const MailFolder& folder, const std::string& newPath, bool unpin) const {
        folders_.RemapFolder(folder, newPath, unpin);
    }
    void MoveRows(int account, FolderSlot from, FolderSlot to, const std::map<std::string, std::string>& keys) const {
        folders_.MoveRows(account, from, to, keys);
    }
    std::pair<std::vector<std::string>, std::optional<int>> EmptyFolderSnapshot(
        const MailFolder& folder) const {
        return folders_.EmptyFolderSnapshot(folder);
    }
    std::map<FolderSlot, FolderStyle> FolderStyles() const { return folders_.FolderStyles(); }
    void SetFolderStyle(FolderSlot slot, const std::optional<std::string>& color, bool pinned) const {
        folders_.SetFolderStyle(slot, color, pinned);
    }

    // ---- Inbox filing rules (FilingRules) ----
    void SetRule(int account, const std::string& name, const std::string& field, const std::string& pattern,
                 const std::string& folder, bool enabled) const {
        filing_.SetRule(account, name, field, pattern, folder, enabled);
    }
    std::vector<MailRule> RulesFor(int account) const { return filing_.RulesFor(account); }
    static bool RuleDestination(const MailFolder& folder) { return FilingRules::RuleDestination(folder); }
    bool AllowRule(int account, const std::string& name, const std::string& field, const std::string& pattern,
                   const MailFolder& destination, bool allow) const {
        return filing_.AllowRule(account, name, field, pattern, destination, allow);
    }
    std::unordered_set<std::string> AllowedRules(int account) const { return filing_.AllowedRules(account); }
    InboxPlan PlanInbox(int account, std::uint32_t validity, std::uint32_t lastUid,
                        const std::vector<CachedMail>& mails) const {
        return filing_.PlanInbox(account, validity, lastUid, mails);
    }
    bool FilesArrivals(int account, std::uint32_t validity) const { return filing_.FilesArrivals(account, validity); }

    // ---- Remote-image rules and image cache (ImageRules) ----
    static std::string ProtectionKey(int account) { return tarnwick::ImageRules::ProtectionKey(account); }
    void SetProtection(int account, MailProtectionLevel level) const {
        images_.SetProtection(account, level);
    }
    static std::optional<std::string> SenderDomain(std::string_view address) {
        return tarnwick::ImageRules::SenderDomain(address);
    }
    std::vector<std::string> ImageRules(int account) const { return images_.AllowedDomains(account); }
    std::pair<MailProtectionLevel, ImageChoice> ImagePolicy(int account,
                                                            const std::optional<std::string>& domain) const {
        return images_.ImagePolicy(account, domain);
    }
    void SetImagePreference(int account, const std::optional<std::string>& domain, ImageChoice choice) const {
        images_.SetImagePreference(account, domain, choice);
    }
    static Sha256Digest ImageKey(std::string_view url) { return tarnwick::ImageRules::ImageKey(url); }
    using Clock = tarnwick::ImageRules::Clock;
    void ReadImages(int account, std::span<const std::string> urls, Clock::time_point now,
                    std::span<std::optional<std::string>> results, std::span<Clock::time_point> expires,
                    std::stop_token cancel) const {
        images_.ReadImages(account, urls, now, results, expires, std::move(cancel));
    }
    void WriteImages(int account, std::span<const std::string> urls, Clock::time_point now,
                     std::span<const std::pair<std::string, int>> images,
                     std::span<const Clock::time_point> expires, std::stop_token cancel) const {
        images_.WriteImages(account, urls, now, images, expires, std::move(cancel));
    }

    // ---- Accounts and credentials (AccountList) ----
    static Sha256Digest Binding(const Profile& profile) { return AccountList::Binding(profile); }
    int Save(const Profile& profile, const AccountSecret* secret,
             std::optional<int> expectedIndex = std::nullopt, SqliteTransaction* transaction = nullptr) {
        return accountList_.Save(profile, secret, expectedIndex, transaction);
    }
    int UpdateVerified(int index, const Profile& profile, const AccountSecret& secret) {
        return accountList_.UpdateVerified(index, profile, secret);
    }
    void UpdateAppearance(int account, const std::string& label, const std::string& color,
                          SqliteTransaction* transaction = nullptr) {
        accountList_.UpdateAppearance(account, label, color, transaction);
    }
    std::optional<AccountSecret> Unlock(int index) const { return accountList_.Unlock(index); }
    AccountSecret BindMicrosoft(int index, const Profile& profile, Bytes blob,
                                std::shared_ptr<MicrosoftSession> session) const {
        return accountList_.BindMicrosoft(index, profile, std::move(blob), std::move(session));
    }

    // ---- Message cache (MessageCache) ----
    void Put(int account, const CachedMail& mail, FolderSlot folder) const { messages_.Put(account, mail, folder); }
    static void Put(SqliteConnection& connection, SqliteTransaction* transaction, int account,
                    const CachedMail& mail, FolderSlot folder) {
        MessageCache::Put(connection, transaction, account, mail, folder);
    }
    bool Update(const Header& row, const std::optional<std::string>& body = std::nullopt) const {
        return messages_.Update(row, body);
    }
    std::vector<int> UnreadCounts(FolderSlot folder) const { return messages_.UnreadCounts(folder); }
    std::vector<int> MessageCounts(FolderSlot folder) const { return messages_.MessageCounts(folder); }

    // ---- Mail changes no server has confirmed yet (PendingChanges) ----
    std::vector<std::int64_t> KeepChanges(const std::vector<PendingChanges::Pair>& pairs) const {
        return pending_.Keep(pairs);
    }
    bool ConfirmChange(const Header& row) const { return pending_.Confirm(row); }
    void ForgetChanges(const std::vector<std::int64_t>& ids) const { pending_.Forget(ids); }
    std::vector<PendingChanges::Kept> WaitingChanges() const { return pending_.Waiting(); }

    Bytes LocalMessage(const Header& row) const { return messages_.LocalMessage(row); }
    std::vector<Bytes> LocalSentCopies(int account) const { return messages_.LocalSentCopies(account); }
    int DropFiledSentCopies(int account) const { return messages_.DropFiledSentCopies(account); }
    std::optional<MessageHeaders> LocalHeaders(const Header& row) const {
        return messages_.LocalHeaders(row);
    }
    int Merge(const MailFolder& folder, const MergeBatch& batch) const {
        return messages_.Merge(folder, batch);
    }
    std::unordered_set<std::string> MissingRecipients(const MailFolder& folder) const {
        return messages_.MissingRecipients(folder);
    }
    static void IndexAttachments(
        SqliteTransaction& transaction, int account,
        const std::map<std::string, std::vector<FilePart>>& parts,
        const std::unordered_map<std::string_view, std::int64_t>* attachedIds = nullptr) {
        MessageCache::IndexAttachments(transaction, account, parts, attachedIds);
    }
    std::unordered_set<std::string> Keys(int account) const { return messages_.Keys(account); }
    std::vector<std::string> Unstored(int account, const std::vector<std::string>& keys) const {
        return messages_.Unstored(account, keys);
    }

    // ---- Attachment and document caches (DocumentCache) ----
    using DocumentItem = tarnwick::DocumentItem;
    std::optional<MailDocument> GetDocument(const Header& row) const { return documents_.GetDocument(row); }
    int StoreDocument(const Header& row, const MailDocument& document) const {
        return documents_.StoreDocument(row, document);
    }
    int StoreDocuments(int account, const std::vector<DocumentItem>& items) const {
        return documents_.StoreDocuments(account, items);
    }
    std::vector<std::pair<std::int64_t, std::string>> MissingDocuments(int account) const {
        return documents_.MissingDocuments(account);
    }
    std::optional<std::string> EmbeddedLogo(const Header& row) const { return documents_.EmbeddedLogo(row); }
    Volume CacheDrive() const { return documents_.CacheDrive(); }
    std::pair<std::int64_t, std::int64_t> DocumentProgress(int account) const {
        return documents_.DocumentProgress(account);
    }
    std::unordered_set<std::string> MissingAttachments(const MailFolder& folder) const {
        return documents_.MissingAttachments(folder);
    }
    std::unordered_set<std::string> MissingGmailFileIds(const MailFolder& folder) const {
        return documents_.MissingGmailFileIds(folder);
    }

    // ---- Attachment index, listing and copies (MailFiles, AttachmentCopy) ----
    MailFileScope FileScope(const Header* header) const { return files_.FileScope(header); }
    void IndexMessageFiles(const Header* header, const AttachmentServer& server, std::stop_token stop) const {
        files_.IndexMessageFiles(header, server, std::move(stop));
    }
    int IndexLocalFiles(std::stop_token stop, const Header* header = nullptr) const {
        return files_.IndexLocalFiles(std::move(stop), header);
    }
    std::vector<MailFile> Files(int account, std::string_view text, const std::optional<AttachmentCursor>& cursor,
                                const Header* header, const MailFiles::LeftOut& leftOut = {}) const {
        return files_.Files(account, text, cursor, header, leftOut);
    }
    void CopyAttachment(const MailFile& file, std::ostream& target, const AttachmentServer* server,
                        std::stop_token stop, const AttachmentCopy::Progress& progress = {}) const {
        attachmentCopies_.CopyAttachment(file, target, server, std::move(stop), progress);
    }
    static void WriteAttachment(GMimeObject* entity, std::ostream& target, std::stop_token stop) {
        AttachmentCopy::WriteAttachment(entity, target, std::move(stop));
    }

    // ---- Mail search (MailSearch) ----
    static constexpr int kPageSize = MailSearch::kPageSize;
    static SearchFunctions RegisterSearch(SqliteConnection& connection, std::string_view text) {
        return MailSearch::RegisterSearch(connection, text);
    }
    std::vector<Header> Search(int account, std::string_view text, ListCursor cursor, FolderSlot folder, ListTab tab,
                               std::string_view sender, bool attachmentsOnly, int days) const {
        return search_.Search(account, text, cursor, folder, tab, sender, attachmentsOnly, days);
    }
    static std::string SearchSql(bool text) { return MailSearch::SearchSql(text); }

    // ---- Conversations (Conversations) ----
    static std::string ConversationSetting(int account) {
        return Conversations::ConversationSetting(account);
    }
    bool GroupsConversations(int account) const { return conversations_.GroupsConversations(account); }
    static std::string ReplyRoot(std::optional<std::string_view> references,
                                 std::optional<std::string_view> inReplyTo) {
        return Conversations::ReplyRoot(references, inReplyTo);
    }
    std::unordered_set<std::string> MissingRoots(int account, FolderSlot folder) const {
        return conversations_.MissingRoots(account, folder);
    }
    void IndexPopReplies(int account) const { conversations_.IndexPopReplies(account); }
    std::vector<Header> ConversationPage(int account, std::string_view text, ListCursor cursor, FolderSlot folder,
                                         ListTab tab, int expanded,
                                         ConversationGrouping grouping = ConversationGrouping::Kept) const {
        return conversations_.ConversationPage(account, text, cursor, folder, tab, expanded, grouping);
    }
    static std::string ConversationSql(bool text) { return Conversations::ConversationSql(text); }

    // ---- Remembered removals (Removals) ----
    static Sha256Digest RemovalKey(std::string_view kind, std::string_view key) {
        return Removals::RemovalKey(kind, key);
    }
    static void RememberRemoval(SqliteTransaction& transaction, std::string_view kind, std::string_view key) {
        Removals::RememberRemoval(transaction, kind, key);
    }

    // ---- Sync clock (SyncClock) ----
    std::int64_t SyncStamp() const { return clock_.SyncStamp(); }

    // ---- Record keys and sync categories (RecordKeys) ----
    static std::string Key(const TextList& parts) { return RecordKeys::Key(parts); }
    static TextList Parts(std::string_view key) { return RecordKeys::Parts(key); }
    static std::int32_t Category(const TextList& parts) { return RecordKeys::Category(parts); }
    static std::string TrashKey(std::string_view deleted, std::string_view account, std::string_view original,
                                std::string_view card) {
        return RecordKeys::TrashKey(deleted, account, original, card);
    }
    static KeySet PausedKeys(std::int32_t mask, const TextMap& local, const TextMap& remote, const TextMap* base,
                             std::span<const std::string> further, const std::optional<AddressSet>& active) {
        return RecordKeys::PausedKeys(mask, local, remote, base, further, active);
    }
    // A record value or record key read back through the vault JSON contract: the literal null is
    // InvalidDataException without a message, malformed JSON the reader's JsonException.
    template <class T>
    static T Parse(std::string_view text) {
        return VaultJson::Parse<T>(text);
    }

    // ---- The agreed base and its pages (PagedBase) ----
    using Baseline = PagedBase::Baseline;
    static Baseline SealBase(const CloudSettings& base, std::int64_t revision, std::span<const std::uint8_t> key) {
        return PagedBase::SealBase(base, revision, key);
    }
    static void StorePages(SqliteTransaction& transaction, std::string_view space, bool pending,
                           const Baseline& baseline) {
        PagedBase::StorePages(transaction, space, pending, baseline);
    }
    static CloudSettings LoadPages(SqliteTransaction& transaction, std::string_view space, std::int64_t revision,
                                   std::span<const std::uint8_t> key, std::span<const std::uint8_t> header,
                                   bool pending, const std::optional<std::string>& onlyKey, bool checkOnly) {
        return PagedBase::LoadPages(transaction, space, revision, key, header, pending, onlyKey, checkOnly);
    }
    static Bytes ReadHeader(SqliteConnection& connection, std::string_view space, std::int64_t& revision) {
        return PagedBase::ReadHeader(connection, space, revision);
    }
    std::optional<CloudSettings> ReadBase(std::string_view space, std::span<const std::uint8_t> key,
                                          std::int64_t& revision, const std::optional<std::string>& onlyKey) const {
        return base_.ReadBase(space, key, revision, onlyKey);
    }

    // ---- The profile as record maps (ProfileSnapshot) ----
    using ObjectScan = tarnwick::ObjectScan;
    CloudSettings CaptureCloudSettings(bool accounts, bool signatures, bool appearance,
                                       const std::optional<AddressSet>& active) const {
        return ProfileSnapshot::CaptureCloudSettings(*this, accounts, signatures, appearance, active);
    }
    std::vector<CloudAccount> PortableAccounts(bool signatures, const std::optional<AddressSet>& active) const {
        return ProfileSnapshot::PortableAccounts(*this, signatures, active);
    }
    CloudSettings Snapshot(std::int32_t parts, ObjectScan& scan, bool contactLinks,
                           const std::optional<AddressSet>& active) const {
        return ProfileSnapshot::Snapshot(*this, parts, scan, contactLinks, active);
    }
    static TextMap Flatten(const CloudSettings& settings) { return ProfileSnapshot::Flatten(settings); }
    static CloudSettings Pack(const TextMap& records, std::span<const CloudAccount> known) {
        return ProfileSnapshot::Pack(records, known);
    }
    // ---- Merged records written back (ProfileApply) ----
    std::int64_t Apply(const TextMap& local, const TextMap& merged, std::span<const std::string> keys,
                       const DeviceIdentity& identity, std::int64_t baseRevision, std::int64_t newRevision,
                       const Baseline& baseline, std::int64_t expectedStamp, std::int32_t parts) {
        return ProfileApply::Apply(*this, local, merged, keys, identity, baseRevision, newRevision, baseline,
                                   expectedStamp, parts);
    }
    void ApplyCloudAppearance(const CloudAppearance& appearance) const {
        ProfileApply::ApplyCloudAppearance(*this, appearance);
    }

    // ---- Organizer services and their cached items (DavStore) ----
    DavService GetDav(int account, int service) const { return dav_.GetDav(account, service); }
    void SetDav(int account, int service, bool enabled,
                const std::optional<std::vector<DavEntry>>& items) const {
        dav_.SetDav(account, service, enabled, items);
    }
    void UpdateCachedContact(int account, std::size_t position, const DavEntry& entry,
                             const std::optional<std::string>& expectedTag) const {
        dav_.UpdateCachedContact(account, position, entry, expectedTag);
    }

    // ---- Local calendars and events (LocalCalendarStore) ----
    std::vector<LocalCalendar> LocalCalendars() const { return calendars_.LocalCalendars(); }
    static bool ValidCalendar(std::string_view name, std::string_view color) {
        return LocalCalendarStore::ValidCalendar(name, color);
    }
    std::int32_t SaveCalendar(const std::optional<LocalCalendar>& seen, std::string_view name,
                              std::string_view color) const {
        return calendars_.SaveCalendar(seen, name, color);
    }
    std::vector<std::pair<CalendarFile, std::int32_t>> LocalCalendarEvents() const {
        return calendars_.LocalCalendarEvents();
    }
    void SaveEvent(const CalendarFile& file, const std::optional<CalendarFile>& previous,
                   std::int32_t calendar) const {
        calendars_.SaveEvent(file, previous, calendar);
    }
    void ApplyCalendarChanges(std::span<const std::pair<EventChange, std::int32_t>> changes,
                              std::optional<std::int32_t> destination) const {
        calendars_.ApplyCalendarChanges(changes, destination);
    }
    int ImportEvents(std::int32_t calendar, std::span<const CalendarFile> files) const {
        return calendars_.ImportEvents(calendar, files);
    }

    // ---- Remote calendars of Google and Microsoft accounts (RemoteAgendaStore) ----
    std::string SelectionKey(int account) const { return agendas_.SelectionKey(account); }
    std::optional<std::set<std::string>> AgendaSelection(int account) const {
        return agendas_.AgendaSelection(account);
    }
    void SaveAgendaSelection(int account, std::span<const std::string> ids) const {
        agendas_.SaveAgendaSelection(account, ids);
    }
    std::vector<AgendaBook> AgendaBooks(int account, const std::optional<std::vector<RemoteAgenda>>& fresh,
                                        bool withItems, const std::optional<std::set<std::string>>& filter) const {
        return agendas_.AgendaBooks(account, fresh, withItems, filter);
    }
    void SaveAgendaEvents(int account, std::int32_t agendaId, const std::vector<DavEntry>& items) const {
        agendas_.SaveAgendaEvents(account, agendaId, items);
    }

    // ---- Availability copies between calendars (AvailabilityStore) ----
    std::vector<AvailabilityRule> AvailabilityRules(std::string_view space, std::optional<int> source) const {
        return availability_.AvailabilityRules(space, source);
    }
    AvailabilityRule StartAvailability(std::string_view space, int source, int target, std::string_view from,
                                       std::string_view to, std::string_view label, bool includeDetails) const {
        return availability_.StartAvailability(space, source, target, from, to, label, includeDetails);
    }
    void StopAvailability(const AvailabilityRule& rule, bool pauseOnly) const {
        availability_.StopAvailability(rule, pauseOnly);
    }
    void ResumeAvailability(const AvailabilityRule& rule) const { availability_.ResumeAvailability(rule); }
    std::pair<std::vector<AvailabilityCopy>, std::int64_t> ReadCopies(const AvailabilityRule& rule) const {
        return availability_.ReadCopies(rule);
    }
    void WriteCopies(const AvailabilityRule& rule, std::int64_t expectedRevision,
                     const std::vector<AvailabilityCopy>& copies) const {
        availability_.WriteCopies(rule, expectedRevision, copies);
    }

    // ---- Local contacts and stars of server contacts (LocalContactStore) ----
    std::vector<LocalContact> LocalContacts() const { return contacts_.LocalContacts(); }
    void SaveLocalContact(std::string_view id, const ContactCard& card, bool favorite) const {
        contacts_.SaveLocalContact(id, card, favorite);
    }
    void SaveVerifiedContact(std::string_view id, const std::string& vcard, bool favorite) const {
        contacts_.SaveVerifiedContact(id, vcard, favorite);
    }
    void MergeLocalContacts(const std::optional<std::string>& keptId, const ContactCard& merged, bool favorite,
                            const std::optional<std::string>& removedId, const ContactCard& expectedKept,
                            const ContactCard& expectedRemoved) const {
        contacts_.MergeLocalContacts(keptId, merged, favorite, removedId, expectedKept, expectedRemoved);
    }
    void CommitContactDeletion(int account, const std::vector<DavEntry>& items,
                               std::span<const std::string> urls) const {
        contacts_.CommitContactDeletion(account, items, urls);
    }
    std::set<std::pair<int, std::string>> FavoriteContacts() const { return contacts_.FavoriteContacts(); }
    void SetFavoriteContact(int account, std::string_view url, bool favorite) const {
        contacts_.SetFavoriteContact(account, url, favorite);
    }

    // ---- Contact trash and backups of server contacts (ContactTrash) ----
    std::int32_t TrashCount() const { return trash_.TrashCount(); }
    std::vector<DeletedContact> DeletedContacts() const { return trash_.DeletedContacts(); }
    static std::int64_t ArchiveContact(SqliteTransaction& transaction, const std::optional<std::string>& account,
                                       std::string_view original, const ContactCard& card, bool favorite) {
        return ContactTrash::ArchiveContact(transaction, account, original, card, favorite);
    }
    void TrashLocalContacts(std::span<const LocalContact> contacts) const { trash_.TrashLocalContacts(contacts); }
    std::int64_t BackupRemoteContact(std::string_view account, const ContactCard& card, bool favorite) const {
        return trash_.BackupRemoteContact(account, card, favorite);
    }
    std::int64_t BackupGraphContact(const ContactCard& card, bool favorite) const {
        return trash_.BackupGraphContact(card, favorite);
    }
    void ConfirmRemoteDeletion(std::int64_t id) const { trash_.ConfirmRemoteDeletion(id); }
    static void RemoveBackup(SqliteTransaction& transaction, std::int64_t id) {
        ContactTrash::RemoveBackup(transaction, id);
    }
    void PurgeContacts(std::span<const std::int64_t> ids) const { trash_.PurgeContacts(ids); }
    void RestoreLocalContacts(std::span<const DeletedContact> entries) const { trash_.RestoreLocalContacts(entries); }

    // ---- Person grouping links (PersonLinks) ----
    std::vector<ContactGroup> GroupContacts(const std::vector<ContactSource>& sources) const {
        return persons_.GroupContacts(sources);
    }
    void SetContactGrouping(const ContactGroup& group, bool samePerson) const {
        persons_.SetContactGrouping(group, samePerson);
    }

    // ---- Book additions (BookAdditionStore) ----
    std::vector<BookAdditions> AdditionRules(std::string_view space) const { return additions_.AdditionRules(space); }
    BookAdditions EnableAdditions(std::string_view space, int source, int target, std::string_view from,
                                  std::string_view to, std::span<const ContactCard> cards) const {
        return additions_.EnableAdditions(space, source, target, from, to, cards);
    }
    void StopAdditions(const BookAdditions& rule) const { additions_.StopAdditions(rule); }
    bool HasNewCards(const BookAdditions& rule, std::span<const ContactCard> cards) const {
        return additions_.HasNewCards(rule, cards);
    }
    std::set<std::string> TakeAdditions(const BookAdditions& rule, std::span<const ContactCard> cards) const {
        return additions_.TakeAdditions(rule, cards);
    }
    void CompleteAddition(const BookAdditions& rule, std::string_view url, bool copied) const {
        additions_.CompleteAddition(rule, url, copied);
    }
    static std::set<std::string> ObserveCards(SqliteTransaction& transaction, const BookAdditions& rule,
                                              std::span<const ContactCard> cards) {
        return BookAdditionStore::ObserveCards(transaction, rule, cards);
    }

    // ---- Contact replication pairs (ContactReplicationStore) ----
    std::vector<ContactReplication> Replications(std::string_view space, std::optional<int> source) const {
        return replications_.Replications(space, source);
    }
    bool FollowContact(const ContactReplication& pair) const { return replications_.FollowContact(pair); }
    void StopFollowing(std::string_view id) const { replications_.StopFollowing(id); }
    void AdvanceReplication(const ContactReplication& pair) const { replications_.AdvanceReplication(pair); }

    // ---- Graph contact folders, creation reservations and the calendar guard (GraphContactStore) ----
    std::vector<MicrosoftContactFolder> ContactFolders(int account) const { return graph_.ContactFolders(account); }
    std::vector<DavEntry> SaveContactFolders(int account, std::span<const MicrosoftContactFolder> folders) const {
        return graph_.SaveContactFolders(account, folders);
    }
    std::pair<bool, Guid> ReserveGraphCreation(int account, std::string_view address,
                                               std::span<const std::uint8_t> fingerprint, bool existingOnly,
                                               int service) const {
        return graph_.ReserveGraphCreation(account, address, fingerprint, existingOnly, service);
    }
    void ConfirmGraphEvent(int account, const Guid& operation) const { graph_.ConfirmGraphEvent(account, operation); }
    bool MayRetryContactCreation(int account, const Guid& operation) const {
        return graph_.MayRetryContactCreation(account, operation);
    }
    void ReleaseContactCreation(int account, const Guid& operation) const {
        graph_.ReleaseContactCreation(account, operation);
    }
    std::vector<DavEntry> ConfirmContact(int account, const Guid& operation, const DavEntry& entry) const {
        return graph_.ConfirmContact(account, operation, entry);
    }
    bool ActiveGraphCalendar(int account, const Profile& profile, const std::optional<std::string>& calendar) const {
        return graph_.ActiveGraphCalendar(account, profile, calendar);
    }

    // ---- Local archive (LocalArchive) ----
    std::vector<ArchivedMail> LocalMail(std::string_view term, std::int64_t offset, std::int64_t limit,
                                        std::stop_token stop) const {
        return archive_.LocalMail(term, offset, limit, std::move(stop));
    }
    std::pair<std::string, bool> ArchivedPreview(std::string_view id) const { return archive_.ArchivedPreview(id); }
    Bytes ArchivedMessage(std::string_view id) const { return archive_.ArchivedMessage(id); }

protected:
    // An apply puts the list back as it was when its transaction does not commit.
    friend class ProfileApply;
    ConnectionDescription connection_;
    std::vector<Profile> accounts_;

private:
    // The jobs work on the description and the list above, which are declared first and so made first.
    AccountCachePreferences preferences_{connection_, accounts_};
    MessageCache messages_{connection_, accounts_};
    PendingChanges pending_{connection_, accounts_};
    FolderStore folders_{connection_, messages_};
    FilingRules filing_{connection_, accounts_};
    tarnwick::ImageRules images_{connection_, preferences_};
    DocumentCache documents_{connection_};
    MailSearch search_{connection_, accounts_};
    MailFiles files_{connection_, accounts_};
    AttachmentCopy attachmentCopies_{connection_, accounts_};
    Conversations conversations_{connection_, accounts_};
    AccountList accountList_{connection_, accounts_};
    DavStore dav_{connection_, accounts_};
    LocalCalendarStore calendars_{connection_};
    RemoteAgendaStore agendas_{connection_, accounts_};
    AvailabilityStore availability_{connection_};
    LocalContactStore contacts_{connection_};
    ContactTrash trash_{connection_};
    PersonLinks persons_{connection_, preferences_};
    BookAdditionStore additions_{connection_};
    ContactReplicationStore replications_{connection_};
    GraphContactStore graph_{connection_, accounts_, agendas_};
    SignatureStore signatures_{connection_};
    LocalArchive archive_{connection_};
    SyncClock clock_{connection_};
    PagedBase base_{connection_};
};

}  // namespace tarnwick
