#pragma once
// A store in memory for the synchronisation tests: it keeps what the transport hands it and counts the
// rows each merge writes, so a test can tell exactly what a run changed.
#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <mutex>

#include "mail/SyncStore.h"
#include "store/MessageKey.h"

namespace tarnwick::testing {

class MemoryStore : public MessageRefreshStore, public FolderOperationsStore, public OfflineCacheStore {
public:
    struct Row {
        CachedMail Mail;
        FolderSlot Folder = FolderSlot::Inbox;
        std::optional<std::string> Root;  // none until the run found one (an empty root counts)
        std::vector<FilePart> Attachments;
        bool operator==(const Row&) const = default;
    };

    explicit MemoryStore(Profile account) { accounts_.push_back(std::move(account)); }

    std::map<std::string, Row> Rows;                      // by key
    std::map<std::string, MailFolder> FolderRecords;      // by path
    std::vector<std::pair<std::string, std::optional<FolderSlot>>> Registered;  // every registration: path and kind claimed
    std::map<std::string, std::uint64_t> Threads;         // Gmail thread ids by key
    int Writes = 0, Merges = 0;
    bool Conversations = true;
    std::function<void(int)> AfterMerge;                  // given the merge count

    const std::vector<Profile>& Accounts() const override { return accounts_; }
    mutable int KeyReads = 0;                             // calls of Keys
    std::unordered_set<std::string> Keys(int) const override {
        const std::lock_guard guard(turns_.lock);
        ++KeyReads;
        std::unordered_set<std::string> keys;
        for (const auto& [key, row] : Rows) keys.insert(key);
        return keys;
    }
    std::vector<std::string> Unstored(int, const std::vector<std::string>& keys) const override {
        const std::lock_guard guard(turns_.lock);
        std::vector<std::string> out;
        for (const std::string& key : keys)
            if (!Rows.contains(key)) out.push_back(key);
        return out;
    }
    std::map<std::string, FolderSyncState> States;        // by path
    std::vector<std::string> FolderPaths(int) const override {
        const std::lock_guard guard(turns_.lock);
        std::vector<std::string> paths;
        for (const auto& [path, record] : FolderRecords) paths.push_back(path);
        return paths;
    }
    std::optional<FolderSyncState> SyncState(const MailFolder& folder) const override {
        const std::lock_guard guard(turns_.lock);
        auto at = States.find(folder.Path);
        return at != States.end() ? std::optional(at->second) : std::nullopt;
    }

    MailFolder Register(int account, const std::string& path, std::optional<FolderSlot> kind, char16_t delimiter) override {
        const std::lock_guard guard(turns_.lock);
        auto [at, added] = FolderRecords.try_emplace(path);
        if (added) at->second = MailFolder{account, path, kind ? *kind : UserSlot(next_++), 0, 0, delimiter, {}};
        Registered.emplace_back(path, kind);
        return at->second;
    }
    void RemoveAbsentFolders(int, const std::unordered_set<std::string>& present,
                             const std::unordered_map<std::string, std::vector<std::string>>& keysByPath) override {
        const std::lock_guard guard(turns_.lock);
        for (auto it = FolderRecords.begin(); it != FolderRecords.end();) {
            if (present.contains(it->first)) {
                ++it;
                continue;
            }
            if (auto keys = keysByPath.find(it->first); keys != keysByPath.end())
                for (const std::string& key : keys->second) Rows.erase(key);
            States.erase(it->first);
            it = FolderRecords.erase(it);
        }
    }
    bool GroupsConversations(int) const override { return Conversations; }
    std::string ReplyRoot(std::optional<std::string_view> references,
                          std::optional<std::string_view> inReplyTo) const override {
        std::optional<std::string_view> id = references ? references : inReplyTo;
        if (!id) return {};
        std::string root(*id);
        if (root.size() >= 2 && root.front() == '<' && root.back() == '>') root = root.substr(1, root.size() - 2);
        return root;
    }
    std::unordered_set<std::string> MissingRoots(int, FolderSlot folder) const override {
        const std::lock_guard guard(turns_.lock);
        std::unordered_set<std::string> keys;
        for (const auto& [key, row] : Rows)
            if (row.Folder == folder && !row.Root) keys.insert(key);
        return keys;
    }
    std::unordered_set<std::string> MissingRecipients(const MailFolder&) const override { return {}; }
    std::unordered_set<std::string> MissingAttachments(const MailFolder&) const override { return {}; }
    std::unordered_set<std::string> MissingGmailFileIds(const MailFolder&) const override { return {}; }
    int Merge(const MailFolder& folder, const MergeBatch& batch) override {
        const std::lock_guard guard(turns_.lock);
        int written = 0;
        for (const std::string& key : batch.Removed) written += static_cast<int>(Rows.erase(key));
        for (const auto& [key, flags] : batch.Flags) {
            auto at = Rows.find(key);
            if (at == Rows.end()) continue;
            Row& row = at->second;
            if (row.Mail.Unread == flags.first && row.Mail.Starred == flags.second && row.Folder == folder.View) continue;
            row.Mail.Unread = flags.first;
            row.Mail.Starred = flags.second;
            row.Folder = folder.View;
            ++written;
        }
        for (const CachedMail& mail : batch.Added)
            if (Rows.try_emplace(mail.Info.Key, Row{mail, folder.View, {}, {}}).second) ++written;
        for (const auto& [key, root] : batch.Roots)
            if (auto at = Rows.find(key); at != Rows.end() && !at->second.Root) {  // never replaced, as stored
                at->second.Root = root;
                ++written;
            }
        for (const auto& [key, thread] : batch.Threads) Threads[key] = thread;
        for (const auto& [key, parts] : batch.Attachments)
            if (auto at = Rows.find(key); at != Rows.end() && at->second.Attachments != parts) {
                at->second.Attachments = parts;
                ++written;
            }
        if (batch.WritesSyncState && batch.SyncState) States[folder.Path] = *batch.SyncState;
        else if (batch.WritesSyncState) States.erase(folder.Path);
        Writes += written;
        ++Merges;
        if (AfterMerge) AfterMerge(Merges);
        return written;
    }
    void Put(int, const CachedMail& mail, FolderSlot folder) override {
        if (Rows.try_emplace(mail.Info.Key, Row{mail, folder, {}, {}}).second) ++Writes;
    }
    void IndexPopReplies(int) override {}
    InboxPlan PlanInbox(int, std::uint32_t, std::uint32_t, const std::vector<CachedMail>&) override { return Plan; }
    // All or nothing, as the profile store: every old key must be a row of the source slot.
    void MoveRows(int, FolderSlot from, FolderSlot to, const std::map<std::string, std::string>& keys) override {
        for (const auto& [old, key] : keys)
            if (auto at = Rows.find(old); at == Rows.end() || at->second.Folder != from) throw InvalidDataException();
        for (const auto& [old, key] : keys) Rekey(old, key, to);
        ++Moves;
    }
    int Moves = 0;  // MoveRows calls that moved

    std::vector<MailFolder> Folders() const override {
        std::vector<MailFolder> folders;
        for (const auto& [path, folder] : FolderRecords) folders.push_back(folder);
        return folders;
    }
    struct Remap {
        std::string From, To;
        bool Unpin = false;
        bool operator==(const Remap&) const = default;
    };
    std::vector<Remap> Remaps;
    // The folder and those below it take the new path, their rows the new keys.
    void RemapFolder(const MailFolder& folder, const std::string& newPath, bool unpin) override {
        Remaps.push_back({folder.Path, newPath, unpin});
        std::map<std::string, MailFolder> records;
        for (const auto& [path, record] : FolderRecords) {
            MailFolder renamed = record;
            if (record.Account == folder.Account && (path == folder.Path || record.IsBelow(folder))) {
                renamed.Path = newPath + path.substr(folder.Path.size());
                std::vector<std::string> keys;
                for (const auto& [key, row] : Rows)
                    if (row.Folder == record.View) keys.push_back(key);
                for (const std::string& key : keys)
                    if (auto parsed = MessageKey::Parse(key)) {
                        parsed->Path = renamed.Path;
                        Rekey(key, parsed->Text(), record.View);
                    }
            }
            records[renamed.Path] = renamed;
        }
        FolderRecords = std::move(records);
    }
    void Rekey(const std::string& old, const std::string& key, FolderSlot folder) {
        auto node = Rows.extract(old);
        node.key() = key;
        node.mapped().Folder = folder;
        node.mapped().Mail.Info.Key = key;
        Rows.insert(std::move(node));
    }
    InboxPlan Plan;  // what PlanInbox answers

    // The offline cache: documents by key; rows get their ids in key order when first asked for.
    std::map<std::string, MailDocument> Documents;
    std::vector<std::vector<std::string>> StoredBatches;  // the keys of each StoreDocuments call
    std::uint64_t FreeSpace = std::numeric_limits<std::uint64_t>::max();  // what CacheDrive reports

    std::int64_t IdOf(const std::string& key) const {
        auto [at, added] = ids_.try_emplace(key, static_cast<std::int64_t>(ids_.size()) + 1);
        return at->second;
    }
    std::pair<std::int64_t, std::int64_t> DocumentProgress(int) const override {
        std::int64_t stored = 0, total = 0;
        for (const auto& [key, row] : Rows)
            if (MessageKey::Server(key)) {
                ++total;
                stored += Documents.contains(key) ? 1 : 0;
            }
        return {stored, total};
    }
    std::vector<std::pair<std::int64_t, std::string>> MissingDocuments(int) const override {
        std::vector<std::pair<std::int64_t, std::string>> missing;
        for (const auto& [key, row] : Rows)
            if (MessageKey::Server(key) && !Documents.contains(key)) missing.emplace_back(IdOf(key), key);
        std::sort(missing.begin(), missing.end(), [&](const auto& a, const auto& b) {
            const Row& x = Rows.at(a.second);
            const Row& y = Rows.at(b.second);
            if (x.Folder != y.Folder) return x.Folder < y.Folder;
            if (x.Mail.Info.Date != y.Mail.Info.Date) return x.Mail.Info.Date > y.Mail.Info.Date;
            return a.first > b.first;
        });
        return missing;
    }
    std::unique_ptr<CacheVolume> CacheDrive() const override {
        struct Drive final : CacheVolume {
            const MemoryStore& store;
            explicit Drive(const MemoryStore& s) : store(s) {}
            std::uint64_t AvailableFreeSpace() const override { return store.FreeSpace; }
        };
        return std::make_unique<Drive>(*this);
    }
    int StoreDocuments(int, const std::vector<DocumentItem>& items) override {
        int stored = 0;
        StoredBatches.emplace_back();
        for (const DocumentItem& item : items) {
            StoredBatches.back().push_back(item.Key);
            auto id = ids_.find(item.Key);
            if (!Rows.contains(item.Key) || id == ids_.end() || id->second != item.Id) continue;
            Documents.insert_or_assign(item.Key, item.Document);
            Rows[item.Key].Mail.Info.Body = item.Document.Text;
            ++stored;
        }
        return stored;
    }

private:
    std::vector<Profile> accounts_;
    // A folder's last merge may run on a thread of its own while the next folder is read: the calls a
    // synchronisation makes take turns.
    // A copy has a lock of its own.
    struct Turns {
        std::recursive_mutex lock;
        Turns() = default;
        Turns(const Turns&) {}
        Turns& operator=(const Turns&) { return *this; }
    };
    mutable Turns turns_;
    int next_ = 1;
    mutable std::map<std::string, std::int64_t> ids_;
};

}  // namespace tarnwick::testing
