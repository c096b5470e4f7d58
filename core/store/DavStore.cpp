#include "store/DavStore.h"

#include "accounts/MicrosoftMail.h"
#include "calendar/DavJson.h"
#include "store/RemoteAgendaStore.h"

namespace tarnwick {

DavService DavStore::GetDav(int account, int service) const {
    SqliteConnection connection = Open();
    SqliteStatement row = connection.Prepare("SELECT enabled,items FROM dav WHERE account=$id AND service=$kind");
    row.Bind("$id", account).Bind("$kind", service);
    if (!row.Step()) return {};
    return {true, row.Int64(0) != 0, DavJson::ReadEntries(row.TextView(1))};
}

void DavStore::SetDav(int account, int service, bool enabled,
                      const std::optional<std::vector<DavEntry>>& items) const {
    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    connection
        .Prepare("INSERT INTO dav(account,service,enabled,items) VALUES($id,$kind,$on,$items)\r\n"
                 "ON CONFLICT(account,service) DO UPDATE SET enabled=$on,items=$items")
        .Bind("$id", account)
        .Bind("$kind", service)
        .Bind("$on", enabled)
        .Bind("$items", enabled && items ? DavJson::Write(*items) : std::string("[]"))
        .Run();
    const bool microsoft = account >= 0 && static_cast<std::size_t>(account) < accounts_.size() &&
                           MicrosoftMail::Matches(accounts_[static_cast<std::size_t>(account)]);
    if (!enabled && service == 1 && microsoft &&
        connection.ScalarInt("SELECT 1 FROM sqlite_master WHERE type='table' AND name='google_books'"))
        connection.Prepare("DELETE FROM google_books WHERE owner=$owner")
            .Bind("$owner", RemoteAgendaStore::OwnerKey(account, true))
            .Run();
    transaction.Commit();
}

void DavStore::UpdateCachedContact(int account, std::size_t position, const DavEntry& entry,
                                   const std::optional<std::string>& expectedTag) const {
    if (!entry.Contact || !entry.Contact->Url) throw InvalidOperationException();
    const std::string path = "$[" + std::to_string(position) + "]";
    SqliteConnection connection = Open();
    const int changed =
        connection
            .Prepare("UPDATE dav SET items=json_set(items,$path,json($entry))\r\n"
                     "WHERE account=$id AND service=$kind AND enabled=1\r\n"
                     "  AND json_extract(items,$path || '.Contact.Url')=$url\r\n"
                     "  AND ($tag IS NULL OR json_extract(items,$path || '.Contact.ETag')=$tag)")
            .Bind("$path", path)
            .Bind("$tag", expectedTag)
            .Bind("$entry", DavJson::Write(entry))
            .Bind("$id", account)
            .Bind("$kind", 0)
            .Bind("$url", *entry.Contact->Url)
            .Run();
    if (changed != 1) throw InvalidOperationException();
}

void DavStore::ReplaceItems(SqliteConnection& connection, int account, int service,
                            const std::vector<DavEntry>& items) {
    const int changed = connection.Prepare("UPDATE dav SET items=$items WHERE account=$id AND service=$kind AND enabled=1")
                            .Bind("$items", DavJson::Write(items))
                            .Bind("$id", account)
                            .Bind("$kind", service)
                            .Run();
    if (changed != 1) throw InvalidOperationException();
}

}  // namespace tarnwick
