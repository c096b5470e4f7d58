#include "archive/LocalArchiveCopy.h"

#include <algorithm>

#include "archive/LocalMailWriter.h"
#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "store/AccountCache.h"

namespace tarnwick {
namespace {

void StopIfAsked(const std::stop_token& stop) {
    if (stop.stop_requested()) throw OperationCanceledException();
}

}  // namespace

std::optional<Bytes> LocalArchiveCopy::ArchiveSource(const AccountCache& store, const Header& header, bool fetch) {
    const std::vector<Profile>& accounts = store.Accounts();
    if (header.Account < 0 || static_cast<std::size_t>(header.Account) >= accounts.size() || !header.Real ||
        !header.Mailbox || !(accounts[static_cast<std::size_t>(header.Account)] == *header.Mailbox))
        throw InvalidDataException();
    SqliteConnection connection = store.Open();
    // One read: the row that matched is the row whose bytes are taken.
    SqliteTransaction read(connection, SqliteTransaction::Mode::Deferred);
    SqliteStatement match = connection.Prepare(
        // length() of a blob reads its size alone, not the message.
        "SELECT typeof(m.raw)<>'null',length(m.raw) FROM messages m JOIN accounts a ON a.id=m.account "
        "WHERE m.account=$account AND a.address=$address AND m.remote=$key AND m.folder=$folder AND m.id=$id "
        "AND m.stamp=$stamp AND coalesce(m.mid,'')=$mid");
    match.Bind("$account", header.Account)
        .Bind("$address", header.Mailbox->Address)
        .Bind("$key", header.Real->Key)
        .Bind("$folder", header.Folder)
        .Bind("$id", header.Id)
        .Bind("$stamp", header.Real->Date)
        .Bind("$mid", header.Real->MessageId);
    if (!match.Step()) throw InvalidDataException();
    const bool present = match.Int64(0) != 0;
    const std::int64_t size = present ? match.Int64(1) : 0;
    match.Reset();
    if (!present) return std::nullopt;
    if (size < 1 || size > static_cast<std::int64_t>(LocalArchive::MaxMessage)) throw InvalidDataException();
    if (!fetch) return std::nullopt;
    SqliteStatement raw = connection.Prepare("SELECT raw FROM messages WHERE id=$id");
    raw.Bind("$id", header.Id);
    if (!raw.Step()) throw InvalidDataException();
    Bytes bytes = raw.Blob(0);
    if (bytes.size() != static_cast<std::size_t>(size)) throw InvalidDataException();
    return bytes;
}

bool LocalArchiveCopy::CopyToLocalArchive(const AccountCache& store, const Header& header,
                                          MailTransport::ArchiveReader* reader, std::stop_token stop) {
    StopIfAsked(stop);
    std::optional<Bytes> raw = ArchiveSource(store, header, true);
    if (!raw) {
        if (reader == nullptr) throw InvalidOperationException();
        raw = reader->Read(header, stop);
        ArchiveSource(store, header, false);
    }
    StopIfAsked(stop);
    bool added = false;
    {
        SqliteConnection connection = store.Open();
        SqliteStatement command = connection.Prepare(LocalArchive::InsertSql);
        added = LocalMailWriter::StoreLocalMail(command, *raw, stop, false);
    }
    const Sha256Digest digest = Sha256(*raw);
    const Bytes stored = store.ArchivedMessage(HexUpper(digest));
    if (stored.size() != raw->size() || !std::equal(stored.begin(), stored.end(), raw->begin()))
        throw InvalidDataException();
    return added;
}

}  // namespace tarnwick
