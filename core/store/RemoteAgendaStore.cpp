#include "store/RemoteAgendaStore.h"

#include <limits>
#include <unordered_set>

#include "accounts/MicrosoftMail.h"
#include "calendar/DavJson.h"

namespace tarnwick {

const Profile& RemoteAgendaStore::Account(int account) const {
    if (account < 0 || static_cast<std::size_t>(account) >= accounts_.size()) throw ArgumentOutOfRangeException();
    return accounts_[static_cast<std::size_t>(account)];
}

std::string RemoteAgendaStore::SelectionKey(int account) const {
    const Profile& profile = Account(account);
    return MicrosoftMail::Matches(profile) ? "graph:" + profile.Address : profile.Address;
}

std::optional<std::set<std::string>> RemoteAgendaStore::AgendaSelection(int account) const {
    const std::string key = SelectionKey(account);
    SqliteConnection connection = Open();
    connection.Execute(kCreateSelection);
    SqliteStatement row = connection.Prepare("SELECT selected FROM google_selection WHERE address=$address");
    row.Bind("$address", key);
    if (row.Step()) {
        const auto ids = DavJson::ReadStrings(row.TextView(0));
        return std::set<std::string>(ids.begin(), ids.end());
    }
    if (MicrosoftMail::Matches(Account(account))) return std::set<std::string>{""};
    return std::nullopt;
}

void RemoteAgendaStore::SaveAgendaSelection(int account, std::span<const std::string> ids) const {
    const std::string key = SelectionKey(account);
    std::vector<std::string> distinct;
    std::unordered_set<std::string_view> seen;
    for (const std::string& id : ids)
        if (seen.insert(id).second) distinct.push_back(id);
    SqliteConnection connection = Open();
    connection.Execute(kCreateSelection);
    connection
        .Prepare("INSERT INTO google_selection(address,selected) VALUES($address,$ids)\r\n"
                 "ON CONFLICT(address) DO UPDATE SET selected=excluded.selected")
        .Bind("$address", key)
        .Bind("$ids", DavJson::WriteStrings(distinct))
        .Run();
}

std::vector<AgendaBook> RemoteAgendaStore::AgendaBooks(int account,
                                                       const std::optional<std::vector<RemoteAgenda>>& fresh,
                                                       bool withItems,
                                                       const std::optional<std::set<std::string>>& filter) const {
    const std::int64_t owner = OwnerKey(account, MicrosoftMail::Matches(Account(account)));
    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    connection.Execute(kCreateBooks);
    if (fresh) {
        std::set<std::string> gone;
        {
            SqliteStatement stored = connection.Prepare("SELECT remote FROM google_books WHERE owner=$owner");
            stored.Bind("$owner", owner);
            while (stored.Step()) gone.insert(stored.Text(0));
        }
        SqliteStatement upsert = connection.Prepare(
            "INSERT INTO google_books(owner,remote,label,color,writable) VALUES($owner,$remote,$name,$color,$write)\r\n"
            "ON CONFLICT(owner,remote) DO UPDATE SET label=$name,color=$color,writable=$write\r\n"
            "WHERE label<>$name OR color<>$color OR writable<>$write");
        for (const RemoteAgenda& agenda : *fresh) {
            gone.erase(agenda.Id);
            upsert.Reset();
            upsert.Bind("$owner", owner)
                .Bind("$remote", agenda.Id)
                .Bind("$name", agenda.Name)
                .Bind("$color", agenda.Color)
                .Bind("$write", agenda.Writable)
                .Run();
        }
        SqliteStatement drop = connection.Prepare("DELETE FROM google_books WHERE owner=$owner AND remote=$remote");
        for (const std::string& remote : gone) {
            drop.Reset();
            drop.Bind("$owner", owner).Bind("$remote", remote).Run();
        }
    }
    const bool items = !fresh && withItems;
    std::vector<AgendaBook> books;
    {
        SqliteStatement rows = connection.Prepare(
            items ? "SELECT id,remote,label,color,writable,items FROM google_books WHERE owner=$owner ORDER BY label"
                  : "SELECT id,remote,label,color,writable FROM google_books WHERE owner=$owner ORDER BY label");
        rows.Bind("$owner", owner);
        while (rows.Step()) {
            const std::int64_t id = rows.Int64(0);
            if (id > std::numeric_limits<std::int32_t>::max() - kAgendaIdBase) throw OverflowException();
            AgendaBook book{{rows.Text(1), rows.Text(2), rows.Text(3), rows.Int64(4) != 0}, {},
                            static_cast<std::int32_t>(id + kAgendaIdBase)};
            if (items && (!filter || filter->contains(book.Agenda.Id)))
                book.Items = DavJson::ReadEntries(rows.TextView(5));
            books.push_back(std::move(book));
        }
    }
    transaction.Commit();
    return books;
}

void RemoteAgendaStore::SaveAgendaEvents(int account, std::int32_t agendaId,
                                         const std::vector<DavEntry>& items) const {
    const std::int64_t owner = OwnerKey(account, MicrosoftMail::Matches(Account(account)));
    SqliteConnection connection = Open();
    // Before the first book list there is no table, and so no such book.
    if (!connection.ScalarInt("SELECT 1 FROM sqlite_master WHERE type='table' AND name='google_books'"))
        throw InvalidOperationException();
    const int changed = connection.Prepare("UPDATE google_books SET items=$items WHERE owner=$owner AND id=$id")
                            .Bind("$items", DavJson::Write(items))
                            .Bind("$owner", owner)
                            .Bind("$id", std::int64_t(agendaId) - kAgendaIdBase)
                            .Run();
    if (changed != 1) throw InvalidOperationException();
}

}  // namespace tarnwick
