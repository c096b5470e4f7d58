#include "store/LocalContactStore.h"

#include "calendar/DavJson.h"
#include "store/DavStore.h"
#include "store/Removals.h"

namespace tarnwick {
namespace {

constexpr const char* kCardChanged = "Fiche modifiée.";

}  // namespace

std::vector<LocalContact> LocalContactStore::LocalContacts() const {
    SqliteConnection connection = Open();
    SqliteStatement rows = connection.Prepare("SELECT id,card,favorite FROM contacts ORDER BY rowid");
    std::vector<LocalContact> contacts;
    while (rows.Step()) contacts.emplace_back(rows.Text(0), DavJson::ReadCard(rows.TextView(1)), rows.Int64(2) != 0);
    return contacts;
}

void LocalContactStore::SaveLocalContact(std::string_view id, const ContactCard& card, bool favorite) const {
    Open()
        .Prepare("INSERT INTO contacts VALUES($id,$card,$star) ON CONFLICT(id) DO UPDATE SET card=$card,favorite=$star")
        .Bind("$id", id)
        .Bind("$card", DavJson::Write(card))
        .Bind("$star", favorite)
        .Run();
}

void LocalContactStore::SaveVerifiedContact(std::string_view id, const std::string& vcard, bool favorite) const {
    const ContactCard card = ContactCard::Parse(vcard);
    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    SqliteStatement insert = connection.Prepare("INSERT INTO contacts VALUES($id,$card,$star) RETURNING card");
    insert.Bind("$id", id).Bind("$card", DavJson::Write(card)).Bind("$star", favorite);
    if (!insert.Step()) throw InvalidDataException();
    std::optional<ContactCard> stored;
    try {
        stored = DavJson::ReadCard(insert.TextView(0));
    } catch (const FormatException&) {
        throw InvalidDataException();
    }
    insert.Reset();
    if (stored->Original != vcard) throw InvalidDataException();
    transaction.Commit();
}

void LocalContactStore::MergeLocalContacts(const std::optional<std::string>& keptId, const ContactCard& merged,
                                           bool favorite, const std::optional<std::string>& removedId,
                                           const ContactCard& expectedKept, const ContactCard& expectedRemoved) const {
    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    if (keptId) {
        const int changed = connection
                                .Prepare("UPDATE contacts SET card=$card, favorite=$star WHERE id=$id AND card=$expected")
                                .Bind("$id", *keptId)
                                .Bind("$expected", DavJson::Write(expectedKept))
                                .Bind("$card", DavJson::Write(merged))
                                .Bind("$star", favorite)
                                .Run();
        if (changed != 1) throw InvalidOperationException(kCardChanged);
    }
    if (removedId) {
        SqliteStatement remove =
            connection.Prepare("DELETE FROM contacts WHERE id=$id AND card=$expected RETURNING favorite");
        remove.Bind("$id", *removedId).Bind("$expected", DavJson::Write(expectedRemoved));
        if (!remove.Step() || remove.IsNull(0)) throw InvalidOperationException(kCardChanged);
        const bool starred = remove.Int64(0) != 0;
        remove.Reset();
        ContactTrash::ArchiveContact(transaction, std::nullopt, *removedId, expectedRemoved, starred);
        Removals::RememberRemoval(transaction, "contact", *removedId);
    }
    transaction.Commit();
}

void LocalContactStore::CommitContactDeletion(int account, const std::vector<DavEntry>& items,
                                              std::span<const std::string> urls) const {
    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    DavStore::ReplaceItems(connection, account, 0, items);
    SqliteStatement unstar = connection.Prepare("DELETE FROM favorite_contacts WHERE account=$id AND url=$url");
    for (const std::string& url : urls) {
        unstar.Reset();
        unstar.Bind("$id", account).Bind("$url", url).Run();
    }
    transaction.Commit();
}

std::set<std::pair<int, std::string>> LocalContactStore::FavoriteContacts() const {
    SqliteConnection connection = Open();
    SqliteStatement rows = connection.Prepare("SELECT account,url FROM favorite_contacts");
    std::set<std::pair<int, std::string>> marks;
    while (rows.Step()) marks.emplace(rows.Int32(0), rows.Text(1));
    return marks;
}

void LocalContactStore::SetFavoriteContact(int account, std::string_view url, bool favorite) const {
    Open()
        .Prepare(favorite ? "INSERT OR IGNORE INTO favorite_contacts VALUES($account,$url)"
                          : "DELETE FROM favorite_contacts WHERE account=$account AND url=$url")
        .Bind("$account", account)
        .Bind("$url", url)
        .Run();
}

}  // namespace tarnwick
