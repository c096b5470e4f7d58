// PortableBackup::Verify and its organizer rules. The table-wide rules are single queries that stop at
// the first offending row; only the columns that need a parser or a digest are read row by row, and a
// raw message (up to 64 MiB) is hashed in pieces through an incremental blob read, never loaded whole.
#include <openssl/evp.h>
#include <sqlite3.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "backup/BackupRows.h"
#include "base/Errors.h"
#include "store/LocalCalendarStore.h"
#include "store/PortableBackup.h"
#include "store/SqlCipherCatalog.h"

namespace tarnwick {
namespace {

// Unix seconds of the first second of year 1 and the last of year 9999 (UTC).
#define TWK_TIME_RANGE "BETWEEN -62135596800 AND 253402300799"
// SQLite's trim() takes only spaces by default; blank here is Unicode white space.
#define TWK_BLANK                                                                                          \
    "' '||char(9,10,11,12,13,133,160,5760,8192,8193,8194,8195,8196,8197,8198,8199,8200,8201,8202,8232,8233," \
    "8239,8287,12288)"

// Polled between rows and between blob pieces, when no SQLite call is running that Verify's
// interrupt callback could stop. A default token never reports a stop, so it passes.
void ThrowIfCancelled(const std::stop_token& token) {
    if (token.stop_requested()) throw OperationCanceledException();
}

// Runs one table-wide rule: any row it gives is a violation. A file whose table lacks a column the
// rule reads has the wrong shape, which is invalid data as well; an interruption stays what it is.
void Rule(SqliteConnection& connection, const std::string& sql) {
    bool violated;
    try {
        // LIMIT 1 is appended to the rule's text and bounds a whole UNION ALL chain, so a rule
        // must not end in a LIMIT of its own.
        SqliteStatement query = connection.Prepare(sql + " LIMIT 1");
        violated = query.Step();
    } catch (const SqliteException& e) {
        // SQLITE_ERROR is the code a missing table or column gives at prepare time. Interrupts,
        // I/O and other failures keep their own code, so the caller can tell a cancelled or
        // unreadable file from an invalid one.
        if (e.Code() != SQLITE_ERROR) throw;
        throw InvalidDataException(std::string(), std::current_exception());
    }
    if (violated) throw InvalidDataException();
}

// The name is bound and compared exactly, and only real tables count: a view of the same name does
// not.
bool HasTable(SqliteConnection& connection, std::string_view name) {
    SqliteStatement query = connection.Prepare("SELECT 1 FROM main.sqlite_schema WHERE type='table' AND name=$name");
    query.Bind("$name", name);
    return query.Step();
}

// For tables a backup must have. The optional ones are tested with HasTable and skipped when
// absent.
void RequireTable(SqliteConnection& connection, std::string_view name) {
    if (!HasTable(connection, name)) throw InvalidDataException();
}

// Steps through the rows of a per-row rule, checking the token between rows.
void EachRow(SqliteConnection& connection, std::string_view sql, const std::stop_token& token,
             const std::function<void(SqliteStatement&)>& check) {
    // An empty table passes without a call to check, which rejects a row by throwing. SQLite
    // errors are not translated here, so a Rule naming the same columns runs before each use and
    // turns a missing column into invalid data first.
    SqliteStatement rows = connection.Prepare(sql);
    while (rows.Step()) {
        ThrowIfCancelled(token);
        check(rows);
    }
}

// Streams one raw message through SHA-256 and compares the result with the stored digest. The
// digest is a view into the caller's current row, so that statement must not be stepped until this
// returns.
void HashMatches(SqliteConnection& connection, std::int64_t rowid, std::span<const std::uint8_t> digest,
                 const std::stop_token& token) {
    sqlite3_blob* opened = nullptr;
    int rc = sqlite3_blob_open(connection.handle(), "main", "local_mail_v1", "raw", rowid, 0, &opened);
    // Owned before rc is looked at, so the handle is closed on every way out, including the throws
    // in the read loop.
    std::unique_ptr<sqlite3_blob, int (*)(sqlite3_blob*)> blob(opened, sqlite3_blob_close);
    if (rc != SQLITE_OK) ThrowSqlite(connection.handle(), rc);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) throw CryptographicException();
    const int size = sqlite3_blob_bytes(blob.get());
    // The buffer never exceeds 1 MiB: a 4096-byte message gets 4096 bytes, a 64 MiB one is read in
    // 64 pieces.
    std::vector<std::uint8_t> piece(std::min(size, 1 << 20));
    for (int offset = 0; offset < size;) {
        ThrowIfCancelled(token);
        // The last piece is the remainder: 2,500,000 bytes are read as 1,048,576, again 1,048,576
        // and then 402,848.
        const int n = std::min(size - offset, static_cast<int>(piece.size()));
        rc = sqlite3_blob_read(blob.get(), piece.data(), n, offset);
        if (rc != SQLITE_OK) ThrowSqlite(connection.handle(), rc);
        if (EVP_DigestUpdate(context.get(), piece.data(), static_cast<std::size_t>(n)) != 1)
            throw CryptographicException();
        offset += n;
    }
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> computed{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), computed.data(), &length) != 1) throw CryptographicException();
    // The length is compared first, so std::equal never runs past the computed bytes when the
    // stored digest has another size.
    if (length != digest.size() || !std::equal(digest.begin(), digest.end(), computed.begin()))
        throw InvalidDataException();
}

void VerifyLocalMail(SqliteConnection& connection, const std::stop_token& token) {
    // SQLite columns may hold values of another type than declared, hence the typeof tests. They
    // also catch NULL, for which the comparisons alone would give NULL and let the row pass. Both
    // size limits are inclusive: 67108864 bytes pass, one more does not.
    Rule(connection,
         "SELECT 1 FROM local_mail_v1 WHERE typeof(digest)!='blob' OR length(digest)!=32 OR "
         "typeof(stamp)!='integer' OR stamp NOT " TWK_TIME_RANGE " OR typeof(sender)!='text' OR "
         "typeof(recipients)!='text' OR typeof(subject)!='text' OR typeof(body)!='text' OR "
         "typeof(raw)!='blob' OR length(raw) NOT BETWEEN 1 AND 67108864");
    // Runs after the rule above, so each digest is a 32-byte blob and each raw is a non-empty blob
    // whose size fits an int.
    EachRow(connection, "SELECT rowid,digest FROM local_mail_v1", token, [&](SqliteStatement& row) {
        HashMatches(connection, row.Int64(0), row.BlobView(1), token);
    });
}

void VerifyAttachments(SqliteConnection& connection, const std::stop_token& token) {
    // Ordinal -1 is a row without an attachment, with name and media both empty; ordinals from 0
    // need both. The rows (1,-1,'','') and (1,0,'facture.pdf','application/pdf') pass, while
    // (1,0,'','application/pdf') does not.
    Rule(connection,
         "SELECT 1 FROM attachment_index_v1 WHERE typeof(message_id)!='integer' OR typeof(ordinal)!='integer' OR "
         "ordinal NOT BETWEEN -1 AND 2147483647 OR typeof(name)!='text' OR typeof(media)!='text' OR "
         "(ordinal=-1 AND (name!='' OR media!='')) OR "
         "(ordinal>=0 AND (length(name) NOT BETWEEN 1 AND 161 OR media=''))");
    // The rows at -1 are left out because their name is empty by rule.
    EachRow(connection, "SELECT name FROM attachment_index_v1 WHERE ordinal>=0", token,
            [](SqliteStatement& row) { BackupRows::AttachmentName(row.TextView(0)); });
}

void VerifyGmailIds(SqliteConnection& connection) {
    // Twenty digits compare as text in the order of their values: the id must fit 64 unsigned bits.
    Rule(connection,
         "SELECT 1 FROM gmail_file_ids_v1 WHERE typeof(message_id)!='integer' OR typeof(gmail_id)!='text' OR "
         "length(CAST(gmail_id AS BLOB)) NOT BETWEEN 1 AND 20 OR gmail_id GLOB '*[^0-9]*' OR gmail_id GLOB '0*' OR "
         "(length(CAST(gmail_id AS BLOB))=20 AND CAST(gmail_id AS BLOB)>CAST('18446744073709551615' AS BLOB))");
}

void VerifyDrafts(SqliteConnection& connection, const std::stop_token& token) {
    // The id must be 32 lowercase hex digits, so the same id in capitals is refused. Only the type
    // of content is tested here; its form is left to BackupRows::Draft below.
    Rule(connection,
         "SELECT 1 FROM draft_recovery_v1 WHERE typeof(id)!='text' OR length(CAST(id AS BLOB))!=32 OR "
         "id GLOB '*[^0-9a-f]*' OR typeof(subject)!='text' OR typeof(address)!='text' OR "
         "typeof(uncertain)!='integer' OR uncertain NOT IN (0,1) OR typeof(changed)!='integer' OR "
         "typeof(content)!='blob'");
    EachRow(connection, "SELECT content FROM draft_recovery_v1", token,
            [](SqliteStatement& row) { BackupRows::Draft(row.BlobView(0)); });
}

}  // namespace

// Works on a connection that is already open and keyed. Calendars are checked first, since the
// rules for keys and events refer to their ids.
void PortableBackup::VerifyOrganizer(SqliteConnection& connection, std::stop_token token) {
    for (std::string_view table : {"local_calendars", "calendar_keys", "local_events", "contacts", "contact_trash"})
        RequireTable(connection, table);

    // Names compare ignoring case the way the store's own table does (COLLATE NOCASE).
    Rule(connection,
         "SELECT 1 FROM local_calendars WHERE typeof(id)!='integer' OR id NOT BETWEEN -2147483648 AND -1 OR id=-2 OR "
         "typeof(name)!='text' OR typeof(color)!='text' "
         "UNION ALL SELECT 1 WHERE NOT EXISTS(SELECT 1 FROM local_calendars WHERE id=-1) "
         "UNION ALL SELECT 1 FROM local_calendars GROUP BY id HAVING count(*)>1 "
         "UNION ALL SELECT 1 FROM local_calendars GROUP BY name COLLATE NOCASE HAVING count(*)>1");
    // SQL has settled types, ids and duplicates by now; which names and colours are acceptable is
    // decided by the store's own check.
    EachRow(connection, "SELECT name,color FROM local_calendars", token, [](SqliteStatement& row) {
        if (!LocalCalendarStore::ValidCalendar(row.TextView(0), row.TextView(1))) throw InvalidDataException();
    });

    // Calendar -1 has the fixed key 'default', any other 32 lowercase hex digits, such as -3 with
    // '0123456789abcdef0123456789abcdef'. A key without its calendar is refused, but a calendar
    // without a key passes. Keys are grouped as blobs, so a collation on the column cannot merge
    // two different ones.
    Rule(connection,
         "SELECT 1 FROM calendar_keys WHERE typeof(id)!='integer' OR typeof(portable)!='text' OR "
         "id NOT IN (SELECT id FROM local_calendars) OR (id=-1 AND portable!='default') OR "
         "(id!=-1 AND (length(CAST(portable AS BLOB))!=32 OR portable GLOB '*[^0-9a-f]*')) "
         "UNION ALL SELECT 1 FROM calendar_keys GROUP BY id HAVING count(*)>1 "
         "UNION ALL SELECT 1 FROM calendar_keys GROUP BY CAST(portable AS BLOB) HAVING count(*)>1");

    // Uids are compared byte by byte: two that differ only in case are two events, while an exact
    // repeat is refused.
    Rule(connection,
         "SELECT 1 FROM local_events WHERE typeof(uid)!='text' OR typeof(content)!='text' OR "
         "typeof(calendar)!='integer' OR calendar NOT IN (SELECT id FROM local_calendars) "
         "UNION ALL SELECT 1 FROM local_events GROUP BY CAST(uid AS BLOB) HAVING count(*)>1");
    EachRow(connection, "SELECT uid,content FROM local_events", token,
            [](SqliteStatement& row) { BackupRows::Event(row.TextView(0), row.TextView(1)); });

    // An id made only of blanks counts as empty, even when the blanks are no-break spaces (160),
    // which a plain trim() would keep.
    Rule(connection,
         "SELECT 1 FROM contacts WHERE typeof(id)!='text' OR trim(id," TWK_BLANK ")='' OR typeof(card)!='text' OR "
         "typeof(favorite)!='integer' OR favorite NOT IN (0,1) "
         "UNION ALL SELECT 1 FROM contacts GROUP BY CAST(id AS BLOB) HAVING count(*)>1");
    // Unlike the other columns, account may be NULL, hence its own test. Several trashed rows may
    // share one original; only id must be unique.
    Rule(connection,
         "SELECT 1 FROM contact_trash WHERE typeof(id)!='integer' OR typeof(deleted)!='integer' OR "
         "deleted NOT " TWK_TIME_RANGE " OR (account IS NOT NULL AND typeof(account)!='text') OR "
         "typeof(original)!='text' OR trim(original," TWK_BLANK ")='' OR typeof(card)!='text' OR "
         "typeof(favorite)!='integer' OR favorite NOT IN (0,1) OR typeof(confirmed)!='integer' OR "
         "confirmed NOT IN (0,1) "
         "UNION ALL SELECT 1 FROM contact_trash GROUP BY id HAVING count(*)>1");
    // Live and trashed cards go through the same parser. UNION ALL hands over repeated cards too,
    // without the sorting a UNION would need.
    EachRow(connection, "SELECT card FROM contacts UNION ALL SELECT card FROM contact_trash", token,
            [](SqliteStatement& row) { BackupRows::Card(row.TextView(0)); });

    if (HasTable(connection, "restore_exclusions_v1"))
        Rule(connection,
             "SELECT 1 FROM restore_exclusions_v1 WHERE typeof(fingerprint)!='blob' OR length(fingerprint)!=32 "
             "UNION ALL SELECT 1 FROM restore_exclusions_v1 GROUP BY fingerprint HAVING count(*)>1");
}

void PortableBackup::Verify(const std::filesystem::path& file, const KeyText& key, std::stop_token token) {
    // Refused before the file is opened.
    if (key.empty()) throw ArgumentException();
    SqliteConnection connection = SqlCipherCatalog::Connect(file, &key, true);
    // Stops a long statement from another thread, or at once if the stop came earlier. Declared
    // after connection, so it is destroyed first; its destructor waits for a callback running on
    // another thread, and the handle is still open while that runs.
    std::stop_callback interrupt(token, [db = connection.handle()] { sqlite3_interrupt(db); });
    // An interrupt sent while no statement runs has no effect, so a stop requested before this
    // point has to be checked by hand.
    ThrowIfCancelled(token);

    if (connection.ScalarInt("PRAGMA application_id").value_or(0) != kApplicationId) throw InvalidDataException();
    // Only plain tables may be present: an index, trigger, view or virtual table refuses the file.
    // The index SQLite makes for a UNIQUE constraint is a row here too, which is why duplicates
    // are looked for with GROUP BY. A count that gives no value is taken as a violation.
    if (connection.ScalarInt("SELECT count(*) FROM sqlite_schema WHERE type!='table' OR sql LIKE 'CREATE VIRTUAL%'")
            .value_or(1) != 0)
        throw InvalidDataException();
    SqlCipherCatalog::Integrity(connection);
    VerifyOrganizer(connection, token);
    // From here on the tables are optional: a backup without them passes, but one that is present
    // must keep all its rules.
    if (HasTable(connection, "local_mail_v1")) VerifyLocalMail(connection, token);
    if (HasTable(connection, "attachment_index_v1")) VerifyAttachments(connection, token);
    if (HasTable(connection, "gmail_file_ids_v1")) VerifyGmailIds(connection);
    if (HasTable(connection, "draft_recovery_v1")) VerifyDrafts(connection, token);
}

}  // namespace tarnwick
