#include "store/ContactTrash.h"

#include <set>

#include "base/Random.h"
#include "calendar/DavJson.h"
#include "store/Removals.h"

namespace tarnwick {

std::int32_t ContactTrash::TrashCount() const {
    return static_cast<std::int32_t>(Open().ScalarInt("SELECT count(*) FROM contact_trash").value_or(0));
}

std::vector<DeletedContact> ContactTrash::DeletedContacts() const {
    SqliteConnection connection = Open();
    SqliteStatement rows = connection.Prepare(
        "SELECT id,deleted,account,original,card,favorite,confirmed FROM contact_trash ORDER BY id DESC");
    std::vector<DeletedContact> entries;
    while (rows.Step()) {
        DeletedContact entry;
        entry.Id = rows.Int64(0);
        entry.Deleted = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::seconds(rows.Int64(1)));
        entry.Account = rows.OptionalText(2);
        entry.Original = rows.Text(3);
        entry.Card = DavJson::ReadCard(rows.TextView(4));
        entry.Favorite = rows.Int64(5) != 0;
        entry.Confirmed = rows.Int64(6) != 0;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::int64_t ContactTrash::ArchiveContact(SqliteTransaction& transaction, const std::optional<std::string>& account,
                                          std::string_view original, const ContactCard& card, bool favorite) {
    SqliteStatement insert = transaction.connection().Prepare(
        "INSERT INTO contact_trash(deleted,account,original,card,favorite,confirmed)\r\n"
        "VALUES(unixepoch(),$account,$original,$card,$star,$account IS NULL) RETURNING id");
    insert.Bind("$account", account).Bind("$original", original).Bind("$card", DavJson::Write(card)).Bind("$star", favorite);
    if (!insert.Step()) throw InvalidOperationException();
    const std::int64_t id = insert.Int64(0);
    insert.Reset();
    return id;
}

void ContactTrash::TrashLocalContacts(std::span<const LocalContact> contacts) const {
    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    SqliteStatement remove = connection.Prepare("DELETE FROM contacts WHERE id=$id AND card=$card AND favorite=$star");
    SqliteStatement count = connection.Prepare("SELECT count(*) FROM contacts WHERE id=$id");
    for (const auto& [id, card, favorite] : contacts) {
        remove.Reset();
        remove.Bind("$id", id).Bind("$card", DavJson::Write(card)).Bind("$star", favorite);
        if (remove.Run() != 1) {
            // Only the built-in own card may be missing: it is shown until removed, without a row.
            count.Reset();
            count.Bind("$id", id);
            if (!count.Step() || id != "me" || count.Int64(0) != 0) throw InvalidOperationException();
        }
        if (id == "me") connection.Execute("INSERT OR REPLACE INTO preferences(name,value) VALUES('me_removed',1)");
        ArchiveContact(transaction, std::nullopt, id, card, favorite);
        Removals::RememberRemoval(transaction, "contact", id);
    }
    transaction.Commit();
}

std::int64_t ContactTrash::BackupRemoteContact(std::string_view account, const ContactCard& card, bool favorite) const {
    if (!card.Url || !card.Original) throw InvalidDataException();
    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    const std::int64_t id = ArchiveContact(transaction, std::string(account), *card.Url, card, favorite);
    transaction.Commit();
    return id;
}

std::int64_t ContactTrash::BackupGraphContact(const ContactCard& card, bool favorite) const {
    const ContactCard fields(*card.Fields);
    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    const std::int64_t id = ArchiveContact(transaction, std::nullopt, NewGuidHex(), fields, favorite);
    // Without an account the entry was made confirmed; the Graph deletion has yet to happen.
    if (connection.Prepare("UPDATE contact_trash SET confirmed=0 WHERE id=$id").Bind("$id", id).Run() != 1)
        throw InvalidOperationException();
    transaction.Commit();
    return id;
}

void ContactTrash::ConfirmRemoteDeletion(std::int64_t id) const {
    Open().Prepare("UPDATE contact_trash SET confirmed=1 WHERE id=$id").Bind("$id", id).Run();
}

void ContactTrash::RemoveBackup(SqliteTransaction& transaction, std::int64_t id) {
    if (transaction.connection().Prepare("DELETE FROM contact_trash WHERE id=$id").Bind("$id", id).Run() != 1)
        throw InvalidOperationException();
}

void ContactTrash::PurgeContacts(std::span<const std::int64_t> ids) const {
    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    SqliteStatement local = connection.Prepare(
        "SELECT original FROM contact_trash WHERE id=$id AND account IS NULL AND confirmed=1");
    std::set<std::int64_t> seen;
    for (std::int64_t id : ids) {
        if (!seen.insert(id).second) continue;
        local.Reset();
        local.Bind("$id", id);
        if (local.Step()) Removals::RememberRemoval(transaction, "contact", local.TextView(0));
        local.Reset();
        RemoveBackup(transaction, id);
    }
    transaction.Commit();
}

void ContactTrash::RestoreLocalContacts(std::span<const DeletedContact> entries) const {
    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    SqliteStatement insert = connection.Prepare("INSERT INTO contacts(id,card,favorite) VALUES($id,$card,$star)");
    for (const DeletedContact& entry : entries) {
        // Server contacts come back through their sync client, which then purges the entry.
        if (entry.Account || !entry.Original) throw InvalidOperationException();
        insert.Reset();
        insert.Bind("$id", *entry.Original).Bind("$card", DavJson::Write(entry.Card)).Bind("$star", entry.Favorite);
        insert.Run();
        RemoveBackup(transaction, entry.Id);
        Removals::ForgetRemoval(transaction, "contact", *entry.Original);
    }
    transaction.Commit();
}

}  // namespace tarnwick
