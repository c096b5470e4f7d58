#pragma once
// The profile store as folder synchronisation, the mail check, the server folder operations and the
// offline cache see it: every call is one AccountCache operation (its own short connection). Written
// counts the rows the merges and puts of this object changed, so a caller can tell that a run wrote
// nothing.
#include "mail/SyncStore.h"
#include "store/AccountCache.h"

namespace tarnwick {

class AccountCacheSync final : public MessageRefreshStore, public FolderOperationsStore, public OfflineCacheStore {
public:
    explicit AccountCacheSync(AccountCache& store) : store_(store) {}

    std::int64_t Written = 0;

    const std::vector<Profile>& Accounts() const override { return store_.Accounts(); }
    std::unordered_set<std::string> Keys(int account) const override { return store_.Keys(account); }
    std::vector<std::string> Unstored(int account, const std::vector<std::string>& keys) const override {
        return store_.Unstored(account, keys);
    }
    std::vector<std::string> FolderPaths(int account) const override { return store_.FolderPaths(account); }
    std::optional<FolderSyncState> SyncState(const MailFolder& folder) const override { return store_.SyncState(folder); }
    bool FilesArrivals(int account, std::uint32_t validity) const override {
        return store_.FilesArrivals(account, validity);
    }
    MailFolder Register(int account, const std::string& path, std::optional<FolderSlot> kind, char16_t delimiter) override {
        return store_.Register(account, path, kind, delimiter);
    }
    void RemoveAbsentFolders(int account, const std::unordered_set<std::string>& present,
                             const std::unordered_map<std::string, std::vector<std::string>>& keysByPath) override {
        store_.RemoveAbsentFolders(account, present, keysByPath);
    }
    bool GroupsConversations(int account) const override { return store_.GroupsConversations(account); }
    std::string ReplyRoot(std::optional<std::string_view> references,
                          std::optional<std::string_view> inReplyTo) const override {
        return AccountCache::ReplyRoot(references, inReplyTo);
    }
    std::unordered_set<std::string> MissingRoots(int account, FolderSlot folder) const override {
        return store_.MissingRoots(account, folder);
    }
    std::unordered_set<std::string> MissingRecipients(const MailFolder& folder) const override {
        return store_.MissingRecipients(folder);
    }
    std::unordered_set<std::string> MissingAttachments(const MailFolder& folder) const override {
        return store_.MissingAttachments(folder);
    }
    std::unordered_set<std::string> MissingGmailFileIds(const MailFolder& folder) const override {
        return store_.MissingGmailFileIds(folder);
    }
    int Merge(const MailFolder& folder, const MergeBatch& batch) override {
        const int written = store_.Merge(folder, batch);
        Written += written;
        return written;
    }
    void Put(int account, const CachedMail& mail, FolderSlot folder) override { store_.Put(account, mail, folder); }
    void IndexPopReplies(int account) override { store_.IndexPopReplies(account); }
    InboxPlan PlanInbox(int account, std::uint32_t validity, std::uint32_t lastUid,
                        const std::vector<CachedMail>& mails) override {
        return store_.PlanInbox(account, validity, lastUid, mails);
    }
    void MoveRows(int account, FolderSlot from, FolderSlot to, const std::map<std::string, std::string>& keys) override {
        store_.MoveRows(account, from, to, keys);
    }
    std::vector<MailFolder> Folders() const override { return store_.Folders(); }
    void RemapFolder(const MailFolder& folder, const std::string& newPath, bool unpin) override {
        store_.RemapFolder(folder, newPath, unpin);
    }
    std::pair<std::int64_t, std::int64_t> DocumentProgress(int account) const override {
        return store_.DocumentProgress(account);
    }
    std::vector<std::pair<std::int64_t, std::string>> MissingDocuments(int account) const override {
        return store_.MissingDocuments(account);
    }
    std::unique_ptr<CacheVolume> CacheDrive() const override {
        struct Drive final : CacheVolume {
            explicit Drive(Volume volume) : volume(std::move(volume)) {}
            std::uint64_t AvailableFreeSpace() const override { return volume.AvailableFreeSpace(); }
            Volume volume;
        };
        return std::make_unique<Drive>(store_.CacheDrive());
    }
    int StoreDocuments(int account, const std::vector<DocumentItem>& items) override {
        return store_.StoreDocuments(account, items);
    }

private:
    AccountCache& store_;
};

}  // namespace tarnwick
