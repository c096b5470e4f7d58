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

// What folder synchronisation needs: the stored keys, the folder records, what stored rows lack, and
// one merge per batch.
class FolderSyncStore {
public:
    virtual ~FolderSyncStore() = default;

    virtual const std::vector<Profile>& Accounts() const = 0;
    // The message keys stored for an account.
    virtual std::unordered_set<std::string> Keys(int account) const = 0;
    // The paths of the account's folder records.
    virtual std::vector<std::string> FolderPaths(int account) const = 0;
    // The folder's modification state as the last whole run kept it (none: read the folder whole), and
    // its keeping once a run has merged all it read (none: forgets it).
    virtual std::optional<FolderSyncState> SyncState(const MailFolder& folder) const = 0;
    virtual void KeepSyncState(const MailFolder& folder, const std::optional<FolderSyncState>& state) = 0;
    // The store's record of a server folder, created when new; kind is the slot to claim (none: ordinary).
    virtual MailFolder Register(int account, const std::string& path, std::optional<FolderSlot> kind, char16_t delimiter) = 0;
    // Drops the folders whose path the server no longer lists, with their messages (keysByPath: the
    // stored keys by folder path; only the groups of absent paths are read).
    virtual void RemoveAbsentFolders(int account, const std::unordered_set<std::string>& present,
                                     const std::unordered_map<std::string, std::vector<std::string>>& keysByPath) = 0;
    virtual bool GroupsConversations(int account) const = 0;
    // The conversation root of a message from its first References id and its In-Reply-To.
    virtual std::string ReplyRoot(std::optional<std::string_view> references,
                                  std::optional<std::string_view> inReplyTo) const = 0;
    virtual std::unordered_set<std::string> MissingRoots(int account, FolderSlot folder) const = 0;
    virtual std::unordered_set<std::string> MissingRecipients(const MailFolder& folder) const = 0;
    virtual std::unordered_set<std::string> MissingAttachments(const MailFolder& folder) const = 0;
    virtual std::unordered_set<std::string> MissingGmailFileIds(const MailFolder& folder) const = 0;
    // Applies one batch of a folder in one transaction; returns the rows written.
    virtual int Merge(const MailFolder& folder, const MergeBatch& batch) = 0;
};

// What a batch of message changes needs: the rows of moved messages follow their new keys.
class MessageChangesStore {
public:
    virtual ~MessageChangesStore() = default;

    virtual const std::vector<Profile>& Accounts() const = 0;
    // Re-keys moved messages (old key to new key) from one slot to another, all or nothing.
    virtual void MoveRows(int account, FolderSlot from, FolderSlot to, const std::map<std::string, std::string>& keys) = 0;
};

// What the mail check needs: a folder synchronisation for IMAP, the stored POP3 messages, and the
// inbox filing rules with the moves they make.
class MessageRefreshStore : public FolderSyncStore, public MessageChangesStore {
public:
    const std::vector<Profile>& Accounts() const override = 0;
    virtual void Put(int account, const CachedMail& mail, FolderSlot folder) = 0;
    virtual void IndexPopReplies(int account) = 0;
    // The new INBOX messages the account's filing rules move, by destination folder.
    virtual InboxPlan PlanInbox(int account, std::uint32_t validity, std::uint32_t lastUid,
                                const std::vector<CachedMail>& mails) = 0;
};

// What the offline document cache needs.
class OfflineCacheStore {
public:
    virtual ~OfflineCacheStore() = default;

    virtual const std::vector<Profile>& Accounts() const = 0;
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
