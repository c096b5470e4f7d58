#pragma once
// The server folders of every account ("imap_folders") with their counters, the re-keying of cached
// messages that follows a rename, move or removal on the server, and the user's colour and pin of each
// folder slot ("folder_styles"). An ordinary folder's slot is 100 plus its row id, so a row keeps its
// slot (and with it its messages, style and filing permissions) for as long as the path is known. The
// re-keying writes run in one transaction each and are all or nothing; failures are SqliteException,
// a stored row that is not what the call expects InvalidDataException or InvalidOperationException.
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "store/FolderSyncState.h"
#include "store/MailFolder.h"
#include "store/MessageCache.h"
#include "store/StoreJob.h"

namespace tarnwick {

class FolderStore : private StoreJob {
public:
    // messages: the store's message job, which drops the cached messages of a vanished folder.
    FolderStore(const ConnectionDescription& connection, const MessageCache& messages)
        : StoreJob(connection), messages_(messages) {}

    // Every account's folders with their counters, by account then path (letter case ignored).
    std::vector<MailFolder> Folders() const;
    // The folder row of (account, path), created or given the new kind and delimiter; a known path
    // keeps its row id, so an ordinary folder keeps its slot.
    MailFolder Register(int account, const std::string& path, std::optional<FolderSlot> kind, char16_t delimiter) const;
    // Drops the account's folders whose path the server no longer lists, with their cached messages
    // (keysByPath: the account's stored keys grouped by folder path; only the groups of absent paths
    // are read).
    void RemoveAbsentFolders(
        int account, const std::unordered_set<std::string>& present,
        const std::unordered_map<std::string, std::vector<std::string>>& keysByPath) const;
    // The paths of the account's folder rows.
    std::vector<std::string> Paths(int account) const;
    // The folder's modification state as a synchronisation kept it; none when never kept, kept for
    // another slot, or forgotten.
    std::optional<FolderSyncState> SyncState(const MailFolder& folder) const;
    // Follows a rename or move on the server: the folder (as it was) and everything below it get the
    // new path and their messages the new key suffix; slots, and so styles, stay. All or nothing.
    void RemapFolder(const MailFolder& folder, const std::string& newPath, bool unpin) const;
    // Re-keys moved messages (old key to new key) from one slot to another, all or nothing.
    void MoveRows(int account, FolderSlot from, FolderSlot to, const std::map<std::string, std::string>& keys) const;
    // The keys of a trash or junk folder before it is emptied, and its number of Gmail conversations
    // when every message has a thread.
    std::pair<std::vector<std::string>, std::optional<int>> EmptyFolderSnapshot(
        const MailFolder& folder) const;
    std::map<FolderSlot, FolderStyle> FolderStyles() const;
    void SetFolderStyle(FolderSlot slot, const std::optional<std::string>& color, bool pinned) const;

private:
    const MessageCache& messages_;
};

}  // namespace tarnwick
