#include "store/PendingChanges.h"

#include "store/MessageCache.h"
#include "store/MessageRows.h"

namespace tarnwick {

std::vector<std::int64_t> PendingChanges::Keep(const std::vector<Pair>& pairs) const {
    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    SqliteStatement replace = connection.Prepare("DELETE FROM pending_mail_changes_v1 WHERE message=$id");
    SqliteStatement keep = connection.Prepare(
        "INSERT INTO pending_mail_changes_v1(message,remote,folder,target,unread,star)\r\n"
        "SELECT id,remote,folder,$t,$u,$s FROM messages WHERE id=$id AND account=$a AND remote=$k");
    std::vector<std::int64_t> ids;
    for (const auto& [old, changed] : pairs) {
        if (!old.Real) continue;
        replace.Reset();
        replace.Bind("$id", old.Id).Run();
        keep.Reset();
        keep.Bind("$t", changed.Folder)
            .Bind("$u", changed.Unread)
            .Bind("$s", changed.Favorite)
            .Bind("$id", old.Id)
            .Bind("$a", old.Account)
            .Bind("$k", old.Real->Key);
        if (keep.Run() == 1) ids.push_back(connection.LastInsertRowId());
    }
    transaction.Commit();
    return ids;
}

bool PendingChanges::Confirm(const Header& row) const {
    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    if (!MessageCache::Update(connection, row)) return false;
    connection.Prepare("DELETE FROM pending_mail_changes_v1 WHERE message=$id").Bind("$id", row.Id).Run();
    transaction.Commit();
    return true;
}

void PendingChanges::Forget(const std::vector<std::int64_t>& ids) const {
    if (ids.empty()) return;
    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    SqliteStatement forget = connection.Prepare("DELETE FROM pending_mail_changes_v1 WHERE id=$id");
    for (const std::int64_t id : ids) {
        forget.Reset();
        forget.Bind("$id", id).Run();
    }
    transaction.Commit();
}

std::vector<PendingChanges::Kept> PendingChanges::Waiting() const {
    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    // The list row's columns first (MessageRows), then the change.
    SqliteStatement rows = connection.Prepare(
        "SELECT m.account,m.id,m.sender,m.subject,m.unread,m.star,m.remote,m.stamp,m.address,m.reply,m.mid,m.attached,"
        "m.body,m.recipients,m.cc,p.id,p.folder,p.target,p.unread,p.star,m.folder\r\n"
        "FROM pending_mail_changes_v1 p JOIN messages m ON m.id=p.message AND m.remote=p.remote ORDER BY p.id");
    std::vector<Kept> waiting;
    std::vector<std::int64_t> ended;
    while (rows.Step()) {
        const std::int64_t id = rows.Int64(15);
        const FolderSlot from{rows.Int32(16)};
        std::optional<Header> old = rows.Int32(20) == SlotNumber(from) ? ListRow(rows, accounts_, from)
                                                                                       : std::nullopt;
        if (!old) {
            ended.push_back(id);
            continue;
        }
        Header changed = *old;
        changed.Folder = FolderSlot{rows.Int32(17)};
        changed.Unread = rows.Int64(18) != 0;
        changed.Favorite = rows.Int64(19) != 0;
        if (changed == *old) ended.push_back(id);
        else waiting.push_back({id, {std::move(*old), std::move(changed)}});
    }
    rows.Reset();
    // Changes whose row is gone or holds another key (where a trigger could not end them: written by
    // hand, or before the triggers existed).
    connection.Execute(
        "DELETE FROM pending_mail_changes_v1 WHERE NOT EXISTS(SELECT 1 FROM messages m WHERE "
        "m.id=pending_mail_changes_v1.message AND m.remote=pending_mail_changes_v1.remote)");
    SqliteStatement end = connection.Prepare("DELETE FROM pending_mail_changes_v1 WHERE id=$id");
    for (const std::int64_t id : ended) {
        end.Reset();
        end.Bind("$id", id).Run();
    }
    transaction.Commit();
    return waiting;
}

}  // namespace tarnwick
