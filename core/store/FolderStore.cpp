// The server folders the store knows, with their counters, and the re-keying that follows folder
// changes on the server. A user folder's slot is 100 plus its row id; ids are never reused
// (AUTOINCREMENT), so a deleted folder's slot, style and message rows never pass to another folder.
#include "store/FolderStore.h"

#include <set>

#include "base/Encoding.h"
#include "base/Errors.h"
#include "store/MessageKey.h"

namespace tarnwick {
namespace {

constexpr std::string_view kFolders =
    "SELECT f.account,f.path,CASE WHEN f.kind<0 THEN 100+f.id ELSE f.kind END AS slot,\r\n"
    "  count(m.id),coalesce(sum(m.unread),0),f.delimiter,\r\n"
    "  CASE WHEN count(m.id)>0 AND count(t.thread_id)=count(m.id) THEN count(DISTINCT t.thread_id) END\r\n"
    "FROM imap_folders f\r\n"
    "LEFT JOIN messages m ON m.account=f.account AND m.folder=CASE WHEN f.kind<0 THEN 100+f.id ELSE f.kind END\r\n"
    "LEFT JOIN gmail_threads t ON t.message_id=m.id\r\n"
    "GROUP BY f.id ORDER BY f.account,f.path COLLATE NOCASE";

constexpr std::string_view kFindFolder =
    "SELECT id FROM imap_folders WHERE account=$a AND path=$p AND kind=$k AND delimiter=$delimiter";

std::string Suffix(const std::string& path) { return ":" + Base64Encode(ToBytes(path)); }

std::optional<std::int64_t> FindFolder(SqliteConnection& connection, int account, const std::string& path, int kind,
                                       char16_t delimiter) {
    SqliteStatement find = connection.Prepare(kFindFolder);
    find.Bind("$a", account).Bind("$p", path).Bind("$k", kind).Bind("$delimiter", static_cast<int>(delimiter));
    if (!find.Step()) return std::nullopt;
    return find.Int64(0);
}

}  // namespace

std::vector<MailFolder> FolderStore::Folders() const {
    SqliteConnection connection = Open();
    SqliteStatement rows = connection.Prepare(kFolders);
    std::vector<MailFolder> folders;
    while (rows.Step()) {
        MailFolder folder;
        folder.Account = rows.Int32(0);
        folder.Path = rows.Text(1);
        folder.View = FolderSlot{rows.Int32(2)};
        folder.Total = rows.Int32(3);
        folder.Unread = rows.Int32(4);
        folder.Delimiter = static_cast<char16_t>(rows.Int32(5));
        if (!rows.IsNull(6)) folder.Conversations = rows.Int32(6);
        folders.push_back(std::move(folder));
    }
    return folders;
}

MailFolder FolderStore::Register(int account, const std::string& path, std::optional<FolderSlot> kind, char16_t delimiter) const {
    SqliteConnection connection = Open();
    // A user folder is stored with kind -1.
    const int stored = kind ? SlotNumber(*kind) : -1;
    std::optional<std::int64_t> id = FindFolder(connection, account, path, stored, delimiter);
    if (!id) {
        SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
        // An upsert, never a replace: the row keeps its id, and with it its slot, its messages and the
        // filing permissions that point at it.
        connection
            .Prepare("INSERT INTO imap_folders(account,path,kind,delimiter) VALUES($a,$p,$k,$delimiter)\r\n"
                     "ON CONFLICT(account,path) DO UPDATE SET kind=excluded.kind,delimiter=excluded.delimiter")
            .Bind("$a", account)
            .Bind("$p", path)
            .Bind("$k", stored)
            .Bind("$delimiter", static_cast<int>(delimiter))
            .Run();
        id = FindFolder(connection, account, path, stored, delimiter);
        if (!id) throw InvalidOperationException("Missing IMAP folder");
        transaction.Commit();
    }
    MailFolder folder;
    folder.Account = account;
    folder.Path = path;
    folder.View = kind ? *kind : UserSlot(*id);
    folder.Delimiter = delimiter;
    return folder;
}

std::vector<std::string> FolderStore::Paths(int account) const {
    SqliteConnection connection = Open();
    SqliteStatement rows = connection.Prepare("SELECT path FROM imap_folders WHERE account=$a");
    rows.Bind("$a", account);
    std::vector<std::string> paths;
    while (rows.Step()) paths.push_back(rows.Text(0));
    return paths;
}

std::optional<FolderSyncState> FolderStore::SyncState(const MailFolder& folder) const {
    SqliteConnection connection = Open();
    SqliteStatement row = connection.Prepare(
        "SELECT s.validity,s.modseq,s.uid_next,s.messages,s.last_uid FROM folder_modseq_v1 s\r\n"
        "JOIN imap_folders f ON f.id=s.folder WHERE f.account=$a AND f.path=$p AND s.slot=$slot");
    row.Bind("$a", folder.Account).Bind("$p", folder.Path).Bind("$slot", SlotNumber(folder.View));
    if (!row.Step()) return std::nullopt;
    return FolderSyncState{static_cast<std::uint32_t>(row.Int64(0)), static_cast<std::uint64_t>(row.Int64(1)),
                           static_cast<std::uint32_t>(row.Int64(2)), static_cast<std::uint32_t>(row.Int64(3)),
                           static_cast<std::uint32_t>(row.Int64(4))};
}

void FolderStore::RemoveAbsentFolders(
    int account, const std::unordered_set<std::string>& present,
    const std::unordered_map<std::string, std::vector<std::string>>& keysByPath) const {
    // The folder records carry counters that cost a pass over the messages: they are read only when
    // some folder is really gone, which a synchronisation of an unchanged account never meets.
    bool absent = false;
    {
        SqliteConnection connection = Open();
        SqliteStatement paths = connection.Prepare("SELECT path FROM imap_folders WHERE account=$a");
        paths.Bind("$a", account);
        while (!absent && paths.Step()) absent = !present.contains(paths.Text(0));
    }
    if (!absent) return;
    for (const MailFolder& folder : Folders()) {
        if (folder.Account != account || present.contains(folder.Path)) continue;
        // The folder's messages first (only server keys go), then its row, in two transactions: a stop
        // in between leaves an empty folder row that the next synchronisation removes.
        MergeBatch vanished;
        if (auto group = keysByPath.find(folder.Path); group != keysByPath.end()) vanished.Removed = group->second;
        messages_.Merge(folder, vanished);
        SqliteConnection connection = Open();
        connection.Prepare("DELETE FROM imap_folders WHERE account=$a AND path=$path")
            .Bind("$a", account)
            .Bind("$path", folder.Path)
            .Run();
    }
}

void FolderStore::RemapFolder(const MailFolder& folder, const std::string& newPath, bool unpin) const {
    std::vector<MailFolder> selected;
    for (MailFolder& known : Folders())
        if (known.SameFolder(folder) || known.IsBelow(folder))
            selected.push_back(std::move(known));

    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    SqliteStatement path = connection.Prepare("UPDATE imap_folders SET path=$path WHERE account=$account AND path=$old");
    // The suffix is compared as a whole at the end of the key: a sibling "Projets 2" has another
    // Base64 text, not a longer one, so it is never rewritten with "Projets".
    SqliteStatement keys = connection.Prepare(
        "UPDATE messages SET remote=substr(remote,1,length(remote)-length($suffix)) || $newSuffix\r\n"
        "  WHERE account=$account AND folder=$view AND substr(remote,-length($suffix))=$suffix");
    SqliteStatement style = connection.Prepare("UPDATE folder_styles SET pinned=0 WHERE slot=$view AND $unpin");
    // A folder's kept modification state speaks of its old path: the next synchronisation reads it whole.
    SqliteStatement state = connection.Prepare("DELETE FROM folder_modseq_v1 WHERE slot=$view");
    for (const MailFolder& known : selected) {
        if (known.View < FolderSlot::User) throw InvalidOperationException();
        const std::string moved = newPath + known.Path.substr(folder.Path.size());
        path.Reset();
        path.Bind("$path", moved).Bind("$account", folder.Account).Bind("$old", known.Path).Run();
        keys.Reset();
        keys.Bind("$suffix", Suffix(known.Path))
            .Bind("$newSuffix", Suffix(moved))
            .Bind("$account", folder.Account)
            .Bind("$view", known.View)
            .Run();
        style.Reset();
        style.Bind("$view", known.View).Bind("$unpin", unpin).Run();
        state.Reset();
        state.Bind("$view", known.View).Run();
    }
    transaction.Commit();
}

void FolderStore::MoveRows(int account, FolderSlot from, FolderSlot to, const std::map<std::string, std::string>& keys) const {
    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    SqliteStatement move = connection.Prepare(
        "UPDATE messages SET remote=$new,folder=$to WHERE account=$a AND folder=$from AND remote=$old");
    for (const auto& [old, renamed] : keys) {
        move.Reset();
        move.Bind("$new", renamed).Bind("$to", to).Bind("$a", account).Bind("$from", from).Bind("$old", old);
        if (move.Run() != 1) throw InvalidDataException();
    }
    transaction.Commit();
}

std::pair<std::vector<std::string>, std::optional<int>> FolderStore::EmptyFolderSnapshot(
    const MailFolder& folder) const {
    if (folder.View != FolderSlot::Trash && folder.View != FolderSlot::Junk) throw ArgumentException("folder");
    SqliteConnection connection = Open();
    SqliteStatement rows = connection.Prepare(
        "SELECT m.remote, t.thread_id FROM messages m\r\n"
        "LEFT JOIN gmail_threads t ON t.message_id=m.id\r\n"
        "WHERE m.account=$a AND m.folder=$slot");
    rows.Bind("$a", folder.Account).Bind("$slot", folder.View);
    std::vector<std::string> keys;
    std::optional<std::set<std::string>> threads{std::in_place};
    while (rows.Step()) {
        std::string key = rows.Text(0);
        // Emptying deletes on the server what the snapshot lists: only this folder's own server messages.
        bool own = false;
        if (MessageKey::Server(key)) {
            try {
                own = MessageKey::PathOf(key) == folder.Path;
            } catch (const FormatException&) {
            }
        }
        if (!own) throw InvalidDataException();
        keys.push_back(std::move(key));
        if (rows.IsNull(1))
            threads.reset();
        else if (threads)
            threads->insert(rows.Text(1));
    }
    std::optional<int> conversations;
    if (threads) conversations = static_cast<int>(threads->size());
    return {std::move(keys), conversations};
}

std::map<FolderSlot, FolderStyle> FolderStore::FolderStyles() const {
    SqliteConnection connection = Open();
    SqliteStatement rows = connection.Prepare("SELECT slot,color,pinned FROM folder_styles");
    std::map<FolderSlot, FolderStyle> styles;
    while (rows.Step()) styles[FolderSlot{rows.Int32(0)}] = FolderStyle{rows.OptionalText(1), rows.Int64(2) != 0};
    return styles;
}

void FolderStore::SetFolderStyle(FolderSlot slot, const std::optional<std::string>& color, bool pinned) const {
    SqliteConnection connection = Open();
    connection.Prepare("INSERT OR REPLACE INTO folder_styles VALUES($view,$color,$pin)")
        .Bind("$view", slot)
        .Bind("$color", color)
        .Bind("$pin", pinned)
        .Run();
}

}  // namespace tarnwick
