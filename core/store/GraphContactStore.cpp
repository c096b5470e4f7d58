#include "store/GraphContactStore.h"

#include <algorithm>
#include <map>

#include "accounts/MicrosoftMail.h"
#include "base/Encoding.h"
#include "base/Random.h"
#include "calendar/DavJson.h"
#include "store/DavStore.h"
#include "text/Case.h"
#include "text/Utf16.h"
#include "text/WhiteSpace.h"

namespace tarnwick {
namespace {

std::string OperationText(const Guid& operation) { return HexLower(operation.Bytes); }

Guid Operation(std::string_view text) {
    const auto bytes = HexDecode(text);
    if (text.size() != 32 || !bytes || bytes->size() != 16) throw FormatException();
    Guid id;
    std::copy(bytes->begin(), bytes->end(), id.Bytes.begin());
    return id;
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, "\xC2\x80" to "\xC2\x9F" in UTF-8).
bool HasControl(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80)
            return true;
    }
    return false;
}

// A folder id goes into Graph request paths: no empty or dot segment, no controls, of bounded length.
bool ValidFolder(const MicrosoftContactFolder& folder) {
    return !folder.Id.empty() && folder.Id != "." && folder.Id != ".." && Utf16Length(folder.Id) <= 2048 &&
           !HasControl(folder.Id) && !IsWhiteSpace(folder.Name);
}

// A stored list that is null was never filled: there is no list to change.
std::vector<DavEntry> StoredItems(std::string_view text) {
    if (TrimWhiteSpace(text) == "null") throw InvalidOperationException();
    return DavJson::ReadEntries(text);
}

// Whether the account at that id still has that address and the service on.
bool ServiceOn(SqliteConnection& connection, int account, std::string_view address, int service) {
    SqliteStatement on = connection.Prepare(
        "SELECT 1 FROM accounts a JOIN dav d ON a.id=d.account\r\n"
        "WHERE a.id=$id AND a.address=$address AND d.service=$kind AND d.enabled=1");
    on.Bind("$id", account).Bind("$address", address).Bind("$kind", service);
    return on.Step();
}

}  // namespace

const Profile& GraphContactStore::MicrosoftAccount(int account) const {
    if (account < 0 || static_cast<std::size_t>(account) >= accounts_.size()) throw InvalidOperationException();
    const Profile& profile = accounts_[static_cast<std::size_t>(account)];
    if (!MicrosoftMail::Matches(profile)) throw InvalidOperationException();
    return profile;
}

std::vector<MicrosoftContactFolder> GraphContactStore::ContactFolders(int account) const {
    MicrosoftAccount(account);
    SqliteConnection connection = Open();
    SqliteStatement rows =
        connection.Prepare("SELECT folder,label FROM graph_contact_folders_v1 WHERE account=$id ORDER BY folder");
    rows.Bind("$id", account);
    std::vector<MicrosoftContactFolder> folders;
    while (rows.Step()) folders.push_back({rows.Text(0), rows.Text(1)});
    return folders;
}

std::vector<DavEntry> GraphContactStore::SaveContactFolders(int account,
                                                            std::span<const MicrosoftContactFolder> folders) const {
    const Profile& profile = MicrosoftAccount(account);
    if (folders.size() > kMaxFolders) throw InvalidOperationException();
    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    std::vector<DavEntry> items;
    {
        SqliteStatement read = connection.Prepare(
            "SELECT d.items FROM dav d JOIN accounts a ON a.id=d.account\r\n"
            "WHERE d.account=$id AND d.service=$kind AND d.enabled=1 AND a.address=$address");
        read.Bind("$id", account).Bind("$kind", 0).Bind("$address", profile.Address);
        if (!read.Step() || read.IsNull(0)) throw InvalidOperationException();
        items = StoredItems(read.TextView(0));
    }
    std::map<std::string, const MicrosoftContactFolder*> byId;
    for (const MicrosoftContactFolder& folder : folders)
        if (!byId.emplace(folder.Id, &folder).second) throw ArgumentException();
    connection.Prepare("DELETE FROM graph_contact_folders_v1 WHERE account=$id").Bind("$id", account).Run();
    SqliteStatement insert =
        connection.Prepare("INSERT INTO graph_contact_folders_v1(account,folder,label) VALUES($id,$folder,$label)");
    for (const MicrosoftContactFolder& folder : folders) {
        if (!ValidFolder(folder)) throw InvalidDataException();
        insert.Reset();
        insert.Bind("$id", account).Bind("$folder", folder.Id).Bind("$label", folder.Name).Run();
    }
    std::erase_if(items, [&](const DavEntry& entry) { return entry.GraphFolder && !byId.contains(entry.GraphFolder->Id); });
    for (DavEntry& entry : items)
        if (entry.GraphFolder) entry.GraphFolder = *byId.at(entry.GraphFolder->Id);
    DavStore::ReplaceItems(connection, account, 0, items);
    transaction.Commit();
    return items;
}

std::pair<bool, Guid> GraphContactStore::ReserveGraphCreation(int account, std::string_view address,
                                                              std::span<const std::uint8_t> fingerprint,
                                                              bool existingOnly, int service) const {
    if (service != 0 && service != 1) throw ArgumentOutOfRangeException("service");
    const std::string table = service == 1 ? "graph_event_creates_v1" : "graph_contact_creates_v1";
    if (!EqualsIgnoreCase(MicrosoftAccount(account).Address, address)) throw InvalidOperationException();
    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    if (!ServiceOn(connection, account, address, service)) throw InvalidOperationException();
    const std::string operation = NewGuidHex();
    bool reserved = false;
    if (!existingOnly)
        reserved = connection
                       .Prepare("INSERT INTO " + table +
                                "(account,fingerprint,operation,started) VALUES($id,$key,$op,unixepoch())\r\n"
                                "ON CONFLICT(account,fingerprint) DO NOTHING")
                       .Bind("$id", account)
                       .BindBlob("$key", fingerprint)
                       .Bind("$op", operation)
                       .Run() == 1;
    Guid id;
    if (reserved) {
        id = Operation(operation);
    } else {
        SqliteStatement earlier =
            connection.Prepare("SELECT operation FROM " + table + " WHERE account=$id AND fingerprint=$key");
        earlier.Bind("$id", account).BindBlob("$key", fingerprint);
        if (!earlier.Step() || earlier.IsNull(0)) throw InvalidOperationException();
        id = Operation(earlier.TextView(0));
    }
    transaction.Commit();
    return {reserved, id};
}

void GraphContactStore::ConfirmGraphEvent(int account, const Guid& operation) const {
    Open()
        .Prepare("DELETE FROM graph_event_creates_v1 WHERE account=$id AND operation=$op")
        .Bind("$id", account)
        .Bind("$op", OperationText(operation))
        .Run();
}

bool GraphContactStore::MayRetryContactCreation(int account, const Guid& operation) const {
    SqliteConnection connection = Open();
    SqliteStatement old = connection.Prepare(
        "SELECT 1 FROM graph_contact_creates_v1 WHERE account=$id AND operation=$op AND started<=unixepoch()-$age");
    old.Bind("$id", account).Bind("$op", OperationText(operation)).Bind("$age", kRetrySeconds);
    return old.Step();
}

void GraphContactStore::ReleaseContactCreation(int account, const Guid& operation) const {
    if (Open()
            .Prepare("DELETE FROM graph_contact_creates_v1 WHERE account=$id AND operation=$op")
            .Bind("$id", account)
            .Bind("$op", OperationText(operation))
            .Run() != 1)
        throw InvalidOperationException();
}

std::vector<DavEntry> GraphContactStore::ConfirmContact(int account, const Guid& operation,
                                                        const DavEntry& entry) const {
    if (!entry.Contact || !entry.Contact->Url) throw InvalidDataException();
    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    if (entry.GraphFolder) {
        SqliteStatement followed =
            connection.Prepare("SELECT 1 FROM graph_contact_folders_v1 WHERE account=$id AND folder=$folder");
        followed.Bind("$id", account).Bind("$folder", entry.GraphFolder->Id);
        if (!followed.Step()) throw InvalidOperationException();
    }
    if (connection.Prepare("DELETE FROM graph_contact_creates_v1 WHERE account=$id AND operation=$op")
            .Bind("$id", account)
            .Bind("$op", OperationText(operation))
            .Run() != 1)
        throw InvalidOperationException();
    std::vector<DavEntry> items;
    {
        SqliteStatement read =
            connection.Prepare("SELECT items FROM dav WHERE account=$id AND service=$kind AND enabled=1");
        read.Bind("$id", account).Bind("$kind", 0);
        if (!read.Step() || read.IsNull(0)) throw InvalidOperationException();
        items = StoredItems(read.TextView(0));
    }
    const bool cached = std::any_of(items.begin(), items.end(), [&](const DavEntry& item) {
        return item.Contact && item.Contact->Url == entry.Contact->Url;
    });
    if (!cached) {
        if (connection
                .Prepare("UPDATE dav SET items=json_insert(items,'$[#]',json($entry))\r\n"
                         "WHERE account=$id AND service=$kind AND enabled=1")
                .Bind("$entry", DavJson::Write(entry))
                .Bind("$id", account)
                .Bind("$kind", 0)
                .Run() != 1)
            throw InvalidOperationException();
        items.push_back(entry);
    }
    transaction.Commit();
    return items;
}

bool GraphContactStore::ActiveGraphCalendar(int account, const Profile& profile,
                                            const std::optional<std::string>& calendar) const {
    if (account < 0 || static_cast<std::size_t>(account) >= accounts_.size()) return false;
    if (!(accounts_[static_cast<std::size_t>(account)] == profile) || !MicrosoftMail::Matches(profile)) return false;
    const auto selection = agendas_.AgendaSelection(account);
    if (!selection || !selection->contains(calendar.value_or(""))) return false;
    {
        SqliteConnection connection = Open();
        if (!ServiceOn(connection, account, profile.Address, 1)) return false;
    }
    if (!calendar) return true;
    for (const AgendaBook& book : agendas_.AgendaBooks(account, std::nullopt, false, std::nullopt))
        if (book.Agenda.Id == *calendar && book.Agenda.Writable) return true;
    return false;
}

}  // namespace tarnwick
