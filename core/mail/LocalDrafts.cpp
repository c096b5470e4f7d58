/*
 * Keeps drafts in the SQLite table draft_recovery_v1, and the WHERE clauses of its statements act
 * as the state machine. Save writes a copy, BeginUpload puts a marker in imap_pending, then
 * ConfirmUpload or AbandonUpload clears it by presenting the same marker. A statement whose
 * conditions don't hold changes zero rows, which ExpectOneRow turns into an exception. No state is
 * held in memory between calls, so the row alone decides which step may come next.
 */
#include "mail/LocalDrafts.h"

#include <chrono>

#include "base/Errors.h"
#include "store/MessageKey.h"

namespace tarnwick {
namespace {

// Accepts exactly 32 lower-case hexadecimal digits: upper-case letters, or a GUID written with
// dashes (36 characters), fail.
bool IsDraftId(std::string_view id) {
    if (id.size() != 32) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Guards the way into the table. The other methods bind the id unchecked, since a malformed one
// simply matches no row that Save wrote.
void CheckId(std::string_view id) {
    if (!IsDraftId(id)) throw ArgumentException();
}

// A compare-and-set statement must have moved exactly one row.
void ExpectOneRow(int changed) {
    if (changed != 1) throw InvalidOperationException();
}

// Wall-clock time since the epoch, stored in changed, which Headers sorts by. Setting the system
// clock back can therefore list a newer save below an older one.
std::int64_t NowMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::vector<DraftHeader> LocalDrafts::Headers(const std::function<void(std::exception_ptr)>& skipped) const {
    SqliteConnection connection = cache_.Open();
    SqliteStatement rows = connection.Prepare(
        "SELECT d.id,a.id,d.subject,d.remote,d.uncertain,d.imap_pending,d.restored FROM draft_recovery_v1 d\r\n"
        "JOIN accounts a ON a.address=d.address ORDER BY d.changed DESC,d.id");
    std::vector<DraftHeader> headers;
    while (rows.Step()) {
        // The try covers one row's decoding only; a failure in Step itself leaves the loop and
        // ends the listing.
        try {
            DraftHeader h;
            h.Id = rows.Text(0);
            if (!IsDraftId(h.Id)) throw InvalidDataException();
            h.Account = rows.Int32(1);
            h.Subject = rows.Text(2);
            h.RemoteKey = rows.OptionalText(3);
            h.Uncertain = rows.Int64(4) != 0;
            if (!rows.IsNull(5)) h.Upload = DraftJson::ParseUpload(rows.TextView(5));
            h.Restored = rows.Int64(6) != 0;
            // Appended last, so a row that fails halfway leaves no partly filled header in the
            // result.
            headers.push_back(std::move(h));
        } catch (const Exception&) {
            if (skipped) skipped(std::current_exception());
        }
    }
    return headers;
}

DraftContent LocalDrafts::Read(const std::string& id, int account) const {
    SqliteConnection connection = cache_.Open();
    // An unknown account makes the subquery NULL, and a comparison with NULL is never true, so it
    // ends like a missing draft.
    SqliteStatement row = connection.Prepare(
        "SELECT content FROM draft_recovery_v1 WHERE id=$id\r\n"
        "AND address=(SELECT address FROM accounts WHERE id=$account)");
    row.Bind("$id", id).Bind("$account", account);
    if (!row.Step()) throw InvalidDataException();
    auto blob = row.BlobView(0);
    return DraftContent::Read(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
}

void LocalDrafts::Save(const DraftHeader& header, const DraftContent& content) const {
    CheckId(header.Id);
    if (header.Restored && header.RemoteKey) throw InvalidOperationException();
    // Serialised before the database is opened, so a failure here leaves the stored copy as it
    // was. The blob binding below views this buffer, which must live until Run.
    const std::string bytes = DraftJson::ContentBytes(content);
    SqliteConnection connection = cache_.Open();
    // In the conflict branch, bare column names are the stored row and excluded is the new one. IS
    // rather than = lets two NULL remote keys count as equal. With a marker set, stored remote
    // NULL and new remote NULL passes; stored NULL and a new key updates nothing, and the call
    // throws.
    SqliteStatement save = connection.Prepare(
        "INSERT INTO draft_recovery_v1(id,address,subject,remote,uncertain,changed,content,restored)\r\n"
        "VALUES($id,(SELECT address FROM accounts WHERE id=$account),$subject,$remote,$uncertain,$changed,"
        "$content,$restored)\r\n"
        "ON CONFLICT(id) DO UPDATE SET address=excluded.address,subject=excluded.subject,remote=excluded.remote,\r\n"
        "    uncertain=excluded.uncertain,changed=excluded.changed,content=excluded.content\r\n"
        "WHERE (imap_pending IS NULL OR (address=excluded.address AND remote IS excluded.remote))\r\n"
        "    AND (restored=0 OR excluded.remote IS NULL)");
    // header.Upload is deliberately not bound: a marker changes only through the upload methods.
    save.Bind("$id", header.Id)
        .Bind("$account", header.Account)
        .Bind("$subject", header.Subject)
        .Bind("$remote", header.RemoteKey)
        .Bind("$uncertain", header.Uncertain)
        .Bind("$changed", NowMilliseconds())
        .BindBlob("$content", std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
        .Bind("$restored", header.Restored);
    ExpectOneRow(save.Run());
}

void LocalDrafts::BeginUpload(const std::string& id, int account, const std::optional<std::string>& previous,
                              const DraftUpload& upload) const {
    SqliteConnection connection = cache_.Open();
    // Requiring imap_pending to be NULL lets only one of two competing uploads start; the other
    // changes zero rows.
    SqliteStatement begin = connection.Prepare(
        "UPDATE draft_recovery_v1 SET imap_pending=$upload\r\n"
        "WHERE id=$id AND address=(SELECT address FROM accounts WHERE id=$account)\r\n"
        "    AND remote IS $previous AND imap_pending IS NULL AND uncertain=0 AND restored=0");
    begin.Bind("$upload", DraftJson::UploadText(upload))
        .Bind("$id", id)
        .Bind("$account", account)
        .Bind("$previous", previous);
    ExpectOneRow(begin.Run());
}

void LocalDrafts::ConfirmUpload(const std::string& id, const DraftUpload& upload, const std::string& key) const {
    bool ours = false;
    try {
        // The colon belongs to the comparison: with Validity 12 the prefix is "12:", so a key
        // starting "123:" is rejected. A key PathOf cannot parse leaves ours false.
        ours = MessageKey::PathOf(key) == upload.Folder && key.starts_with(std::to_string(upload.Validity) + ":");
    } catch (const FormatException&) {
    }
    if (!ours) throw InvalidDataException();
    SqliteConnection connection = cache_.Open();
    // The key is stored and the marker cleared in one statement, so an interruption cannot leave
    // one without the other. The marker is matched as text, so UploadText must yield the same
    // string for the same upload.
    SqliteStatement confirm = connection.Prepare(
        "UPDATE draft_recovery_v1 SET remote=$key,imap_pending=NULL\r\n"
        "WHERE id=$id AND imap_pending=$upload");
    confirm.Bind("$key", key).Bind("$id", id).Bind("$upload", DraftJson::UploadText(upload));
    ExpectOneRow(confirm.Run());
}

void LocalDrafts::AbandonUpload(const std::string& id, const DraftUpload& upload) const {
    SqliteConnection connection = cache_.Open();
    SqliteStatement abandon =
        connection.Prepare("UPDATE draft_recovery_v1 SET imap_pending=NULL WHERE id=$id AND imap_pending=$upload");
    abandon.Bind("$id", id).Bind("$upload", DraftJson::UploadText(upload));
    ExpectOneRow(abandon.Run());
}

void LocalDrafts::SetSubmissionPending(const std::string& id) const {
    SqliteConnection connection = cache_.Open();
    // No earlier state is required: SQLite counts a matched row as changed even if the value was
    // already 1, so repeating the call succeeds. Only a missing row fails.
    SqliteStatement mark = connection.Prepare("UPDATE draft_recovery_v1 SET uncertain=1 WHERE id=$id");
    mark.Bind("$id", id);
    ExpectOneRow(mark.Run());
}

void LocalDrafts::Delete(const std::string& id) const {
    SqliteConnection connection = cache_.Open();
    // The deletion and its removal record share one transaction, so neither is committed without
    // the other.
    SqliteTransaction transaction(connection);
    SqliteStatement remove = connection.Prepare("DELETE FROM draft_recovery_v1 WHERE id=$id");
    remove.Bind("$id", id);
    if (remove.Run() == 1) AccountCache::RememberRemoval(transaction, "draft", id);
    transaction.Commit();
}

void LocalDrafts::UpdateCachedList(const MailFolder& drafts, const std::optional<std::string>& removedKey,
                                   const std::optional<CachedMail>& row) const {
    if (drafts.View != FolderSlot::Drafts) throw InvalidOperationException();
    // Unlike in ConfirmUpload, a FormatException from PathOf is not caught here and reaches the
    // caller.
    if (removedKey && MessageKey::PathOf(*removedKey) != drafts.Path) throw InvalidOperationException();
    // Replacing a server draft passes the old key and the new row in a single batch, so the list
    // is merged once.
    MergeBatch batch;
    if (row) batch.Added.push_back(*row);
    if (removedKey) batch.Removed.push_back(*removedKey);
    cache_.Merge(drafts, batch);
}

}  // namespace tarnwick
