#pragma once
// What each mail job needs of the store, one narrow interface per job: the jobs are tested against them
// with the real servers, and AccountCacheSync binds them to the profile store. Every call is one short
// store operation of its own (no transaction spans network calls).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "accounts/Profile.h"
#include "store/DocumentItem.h"
#include "store/FolderSyncState.h"
#include "store/MailFolder.h"
#include "store/MailRule.h"
#include "store/MergeBatch.h"
#include "store/MessageInfo.h"

namespace tarnwick {

// The free space of the volume that holds the store, read anew on each call so a long job can watch it.
class CacheVolume {
public:
    virtual ~CacheVolume() = default;
    // Bytes this user may still write; IOException when the volume cannot be read.
    virtual std::uint64_t AvailableFreeSpace() const = 0;
};

// The interfaces below share their bases virtually: one store object (AccountCacheSync, the tests'
// MemoryStore) serves several jobs through one account list and one merge.

// The account list: every job writes only when the store's account at its index is the transport's,
// so that a stale index never writes into another account's rows.
class StoreAccounts {
public:
    virtual ~StoreAccounts() = default;
    virtual const std::vector<Profile>& Accounts() const = 0;
    // The store's account at this index is the given one.
    bool Holds(int account, const Profile& profile) const {
        const auto& accounts = Accounts();
        return account >= 0 && account < static_cast<int>(accounts.size()) &&
               accounts[static_cast<std::size_t>(account)] == profile;
    }
};

// One batch of a folder's server state applied in one transaction (the synchronisation's merges, the
// messages a Gmail archive took out of the INBOX).
class FolderMerges : public virtual StoreAccounts {
public:
    // Returns the rows written.
    virtual int Merge(const MailFolder& folder, const MergeBatch& batch) = 0;
};

// What folder synchronisation needs: the stored keys, the folder records, what stored rows lack, and
// one merge per batch.
class FolderSyncStore : public virtual FolderMerges {
public:
    // The message keys stored for an account.
    virtual std::unordered_set<std::string> Keys(int account) const = 0;
    // Those of the keys that have no stored row of the account, in their order (a few keys: each is
    // looked up, the account's keys are not read).
    virtual std::vector<std::string> Unstored(int account, const std::vector<std::string>& keys) const = 0;
    // The paths of the account's folder records.
    virtual std::vector<std::string> FolderPaths(int account) const = 0;
    // The folder's modification state as the last whole run kept it (none: read the folder whole); a
    // run keeps the new one in its last merge (MergeBatch::SyncState).
    virtual std::optional<FolderSyncState> SyncState(const MailFolder& folder) const = 0;
    // Whether the inbox's arrivals would be filed after this run (see FilingRules): when not, as after a
    // first synchronisation, the run counts them without keeping them.
    virtual bool FilesArrivals(int, std::uint32_t) const { return true; }
    // The store's record of a server folder, created when new; kind is the slot to claim (none: ordinary).
    virtual MailFolder Register(int account, const std::string& path, std::optional<FolderSlot> kind,
                                char16_t delimiter) = 0;
    // Drops the folders whose path the server no longer lists, with their messages (keysByPath: the
    // stored keys by folder path; only the groups of absent paths are read).
    virtual void RemoveAbsentFolders(int account, const std::unordered_set<std::string>& present,
                                     const std::unordered_map<std::string, std::vector<std::string>>& keysByPath) = 0;
    virtual bool GroupsConversations(int account) const = 0;
    // The conversation root of a message from its first References id and its In-Reply-To.
    virtual std::string ReplyRoot(std::optional<std::string_view> references,
                                  std::optional<std::string_view> inReplyTo) const = 0;
    // The messages still without a root, while the account groups its conversations.
    virtual std::unordered_set<std::string> MissingRoots(int account, FolderSlot folder) const = 0;
    virtual std::unordered_set<std::string> MissingRecipients(const MailFolder& folder) const = 0;
    virtual std::unordered_set<std::string> MissingAttachments(const MailFolder& folder) const = 0;
    virtual std::unordered_set<std::string> MissingGmailFileIds(const MailFolder& folder) const = 0;
};

// What a batch of message changes needs: the rows of moved messages follow their new keys, and a
// Gmail archive drops the archived rows from the INBOX (Merge).
class MessageChangesStore : public virtual FolderMerges {
public:
    // Re-keys moved messages (old key to new key) from one slot to another, all or nothing:
    // InvalidDataException, and nothing written, when a row is not where the map says.
    virtual void MoveRows(int account, FolderSlot from, FolderSlot to,
                          const std::map<std::string, std::string>& keys) = 0;
};

// What the mail check needs: a folder synchronisation for IMAP, the stored POP3 messages, and the
// inbox filing rules with the moves they make.
class MessageRefreshStore : public virtual FolderSyncStore, public virtual MessageChangesStore {
public:
    virtual void Put(int account, const CachedMail& mail, FolderSlot folder) = 0;
    virtual void IndexPopReplies(int account) = 0;
    // The new INBOX messages the account's filing rules move, by destination folder.
    virtual InboxPlan PlanInbox(int account, std::uint32_t validity, std::uint32_t lastUid,
                                const std::vector<CachedMail>& mails) = 0;
};

// What the server folder operations need: the folder list they check against, the re-keying of a
// renamed or moved folder and of junk moved to the trash, and a folder refresh when the server did
// not say where the junk went.
class FolderOperationsStore : public virtual FolderSyncStore, public virtual MessageChangesStore {
public:
    // Every account's folders, by account then path.
    virtual std::vector<MailFolder> Folders() const = 0;
    // The folder (as it was) and everything below it take the new path, their messages the new keys;
    // unpin clears their pins. All or nothing.
    virtual void RemapFolder(const MailFolder& folder, const std::string& newPath, bool unpin) = 0;
};

// What the offline document cache needs.
class OfflineCacheStore : public virtual StoreAccounts {
public:
    // (server messages with a stored document, all server messages) of the account.
    virtual std::pair<std::int64_t, std::int64_t> DocumentProgress(int account) const = 0;
    // (message id, key) of the account's server messages without a document: folder slot by slot,
    // newest first.
    virtual std::vector<std::pair<std::int64_t, std::string>> MissingDocuments(int account) const = 0;
    // The volume that holds the store.
    virtual std::unique_ptr<CacheVolume> CacheDrive() const = 0;
    // Stores the documents in one transaction, skipping rows deleted or re-keyed meanwhile; returns how
    // many were stored.
    virtual int StoreDocuments(int account, const std::vector<DocumentItem>& items) = 0;
};

}  // namespace tarnwick
