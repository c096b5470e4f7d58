// The smart merge (MergePreview.h). The temporary tables live in the connection's temporary schema until
// the preview is disposed; each key that a later statement looks up by has its own index, so that every
// mapping step is a join on an index instead of a scan per row.
#include "backup/MergePreview.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <limits>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "base/Errors.h"
#include "base/Files.h"
#include "base/Random.h"
#include "calendar/DavJson.h"
#include "contacts/ContactIndex.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "store/LocalVault.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// restore_key(kind, id): the fingerprint the store keeps in restore_exclusions_v1 for a deleted item.
void RestoreKey(sqlite3_context* context, int, sqlite3_value** values) {
    // The text is fetched before its byte count because sqlite3_value_text may convert the value
    // to UTF-8, and the count must describe that converted form. The explicit length also keeps
    // any NUL byte inside an id part of the fingerprint.
    const auto* kind = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    const int kindLength = sqlite3_value_bytes(values[0]);
    const auto* id = reinterpret_cast<const char*>(sqlite3_value_text(values[1]));
    const int idLength = sqlite3_value_bytes(values[1]);
    if (kind == nullptr || id == nullptr) {
        sqlite3_result_null(context);
        return;
    }
    const Sha256Digest digest = AccountCache::RemovalKey(std::string_view(kind, static_cast<std::size_t>(kindLength)),
                                                         std::string_view(id, static_cast<std::size_t>(idLength)));
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once; digest is a local that is gone when
    // this function returns.
    sqlite3_result_blob(context, digest.data(), static_cast<int>(digest.size()), SQLITE_TRANSIENT);
}

// SQLite changes this number when another connection commits to the main database, while commits
// made through this connection leave it as it is. Two equal readings on the same connection
// therefore mean that nobody else has written in between. Readings from different connections
// can't be compared.
std::int64_t DataVersion(SqliteConnection& connection) {
    return connection.ScalarInt("PRAGMA main.data_version").value_or(0);
}

// For use while another exception is in flight: the result code is dropped so that the first error
// is the one reported. sqlite3_free accepts null, which is what error holds when the statement
// succeeds.
void DetachQuietly(SqliteConnection& connection, const char* sql) noexcept {
    char* error = nullptr;
    sqlite3_exec(connection.handle(), sql, nullptr, nullptr, &error);
    sqlite3_free(error);
}

// Reads an endpoint from four columns starting at first: host, port, STARTTLS flag, login.
Endpoint ReadEndpoint(const SqliteStatement& row, int first) {
    return Endpoint{row.IsNull(first) ? std::string() : row.Text(first), row.Int32(first + 1),
                    row.Int64(first + 2) != 0, row.IsNull(first + 3) ? std::string() : row.Text(first + 3)};
}

constexpr const char* kExcluded = "SELECT fingerprint FROM main.restore_exclusions_v1";

// The mapping tables, in the order each one needs the ones before it.
constexpr const char* kMapping =
    // Backup account -> profile account: the same address, POP flag, incoming host and login; a new
    // address continues the profile's dense numbering in backup-id order.
    "CREATE TEMP TABLE boxes(old INTEGER NOT NULL,dest INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX temp.boxes_old ON boxes(old);"
    "INSERT INTO boxes SELECT s.id,p.id FROM src.accounts s JOIN main.accounts p ON p.address=s.address COLLATE NOCASE "
    " AND p.pop IS s.pop AND lower(p.ih) IS lower(s.ih) AND lower(p.iu) IS lower(s.iu);"
    "INSERT INTO boxes SELECT s.id,(SELECT count(*) FROM main.accounts)+row_number() OVER (ORDER BY s.id)-1 "
    " FROM src.accounts s WHERE NOT EXISTS(SELECT 1 FROM main.accounts p WHERE p.address=s.address COLLATE NOCASE);"
    // Backup folder -> profile folder of the target account: the same path and kind; a path of another
    // kind maps to nothing; a new path gets an id above every profile folder.
    "CREATE TEMP TABLE folders(old INTEGER NOT NULL,account INTEGER NOT NULL,dest INTEGER NOT NULL,kind INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX temp.folders_old ON folders(old);"
    "INSERT INTO folders SELECT f.id,b.dest,coalesce(p.id,(SELECT coalesce(max(id),0) FROM main.imap_folders)+f.id),f.kind "
    " FROM src.imap_folders f JOIN boxes b ON b.old=f.account "
    " LEFT JOIN main.imap_folders p ON p.account=b.dest AND p.path=f.path WHERE p.id IS NULL OR p.kind=f.kind;"
    "CREATE TEMP TABLE known(account INTEGER,folder INTEGER,mid TEXT,stamp INTEGER,address TEXT);"
    "INSERT INTO known SELECT account,folder,mid,stamp,address FROM main.messages WHERE mid IS NOT NULL AND mid<>'';"
    "CREATE INDEX temp.known_all ON known(account,folder,mid,stamp,address);"
    // Backup messages to add, with their target slot: never one the profile holds under the same
    // remote key, nor the same mail kept under another key (same id, date, sender and slot).
    "CREATE TEMP TABLE incoming(old INTEGER NOT NULL,account INTEGER NOT NULL,folder INTEGER NOT NULL);"
    "INSERT INTO incoming SELECT old,account,slot FROM (SELECT m.id AS old,b.dest AS account,m.mid AS mid,m.stamp AS stamp,"
    "  m.address AS address,m.remote AS remote,CASE WHEN m.folder<100 THEN m.folder ELSE f.dest+100 END AS slot "
    "  FROM src.messages m JOIN boxes b ON b.old=m.account LEFT JOIN folders f ON m.folder>=100 AND f.old=m.folder-100 "
    "  WHERE m.remote IS NOT NULL AND m.remote<>'' AND (m.folder<100 OR f.old IS NOT NULL)) c "
    " WHERE NOT EXISTS(SELECT 1 FROM main.messages p WHERE p.account=c.account AND p.remote=c.remote) "
    " AND NOT EXISTS(SELECT 1 FROM known k WHERE k.account=c.account AND k.folder=c.slot AND k.mid=c.mid "
    "  AND k.stamp IS c.stamp AND k.address IS c.address);"
    "CREATE INDEX temp.incoming_old ON incoming(old);"
    // Backup calendar -> portable key and profile calendar. The built-in one always pairs; another pairs
    // only by the portable key of a calendar the profile still has; without one, a name the profile
    // already uses (in any case) leaves it out.
    "CREATE TEMP TABLE calendars(old INTEGER NOT NULL,portable TEXT NOT NULL,dest INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX temp.calendars_old ON calendars(old);"
    "CREATE UNIQUE INDEX temp.calendars_portable ON calendars(portable);"
    "INSERT INTO calendars SELECT -1,'default',-1 FROM src.local_calendars WHERE id=-1;"
    "INSERT INTO calendars "
    " WITH s AS (SELECT c.id AS old,k.portable AS portable,(SELECT p.id FROM main.calendar_keys p "
    "   JOIN main.local_calendars l ON l.id=p.id WHERE p.portable=k.portable) AS matched FROM src.local_calendars c LEFT JOIN src.calendar_keys k ON k.id=c.id WHERE c.id<>-1), "
    " kept AS (SELECT s.* FROM s JOIN src.local_calendars c ON c.id=s.old WHERE s.matched IS NOT NULL "
    "   OR NOT EXISTS(SELECT 1 FROM main.local_calendars p WHERE p.name=c.name COLLATE NOCASE)) "
    " SELECT old,coalesce(portable,lower(hex(randomblob(16)))),CASE WHEN matched IS NOT NULL THEN matched "
    "   ELSE (SELECT min(-2,coalesce(min(id),-2)) FROM main.local_calendars)-row_number() OVER "
    "   (PARTITION BY matched IS NULL ORDER BY old) END FROM kept;"
    // Backup contacts the user deleted since: an exclusion, a confirmed local trash entry, or "me".
    "CREATE TEMP TABLE skipped_contacts(id TEXT PRIMARY KEY) WITHOUT ROWID;"
    "INSERT INTO skipped_contacts SELECT s.id FROM src.contacts s "
    " WHERE NOT EXISTS(SELECT 1 FROM main.contacts p WHERE p.id=s.id) "
    " AND (restore_key('contact',s.id) IN (SELECT fingerprint FROM main.restore_exclusions_v1) "
    "  OR s.id IN (SELECT original FROM main.contact_trash WHERE confirmed=1 AND account IS NULL) "
    "  OR (s.id='me' AND EXISTS(SELECT 1 FROM main.preferences WHERE name='me_removed' AND value=1)));"
    "CREATE TEMP TABLE event_plan(uid TEXT PRIMARY KEY,dest INTEGER NOT NULL,removed INTEGER NOT NULL) WITHOUT ROWID;"
    "INSERT INTO event_plan SELECT e.uid,c.dest,restore_key('event',e.uid) IN "
    " (SELECT fingerprint FROM main.restore_exclusions_v1) FROM src.local_events e JOIN calendars c ON c.old=e.calendar "
    " WHERE NOT EXISTS(SELECT 1 FROM main.local_events p WHERE p.uid=e.uid);"
    "CREATE TEMP TABLE additions(id TEXT PRIMARY KEY,card TEXT NOT NULL,favorite INTEGER NOT NULL,"
    " enriched INTEGER NOT NULL);";

// Kept apart from kMapping because it names src.draft_recovery_v1, and the batch would fail on a
// backup without that table. It joins boxes, so kMapping has to run first. A draft is taken only
// if an account with its address was mapped and the profile has no draft of the same id; removed
// marks those the user deleted since.
constexpr const char* kDrafts =
    "CREATE TEMP TABLE draft_import(id TEXT PRIMARY KEY,removed INTEGER NOT NULL) WITHOUT ROWID;"
    "INSERT INTO draft_import SELECT d.id,restore_key('draft',d.id) IN (SELECT fingerprint FROM main.restore_exclusions_v1) "
    " FROM src.draft_recovery_v1 d "
    " WHERE EXISTS(SELECT 1 FROM src.accounts a JOIN boxes b ON b.old=a.id WHERE a.address=d.address COLLATE NOCASE) "
    " AND NOT EXISTS(SELECT 1 FROM main.draft_recovery_v1 p WHERE p.id=d.id);";

// What the merge writes, in one transaction, after the new accounts and their folders exist.
constexpr const char* kMerge =
    "INSERT INTO main.accounts(id,address,pop,ih,ip,it,iu,oh,op,ot,ou,label,color) "
    " SELECT b.dest,a.address,a.pop,a.ih,a.ip,a.it,a.iu,a.oh,a.op,a.ot,a.ou,a.label,a.color "
    " FROM boxes b JOIN src.accounts a ON a.id=b.old WHERE b.dest NOT IN (SELECT id FROM main.accounts) ORDER BY b.dest;"
    "INSERT OR IGNORE INTO main.imap_folders(id,account,path,kind,delimiter) "
    " SELECT f.dest,f.account,s.path,s.kind,s.delimiter FROM folders f JOIN src.imap_folders s ON s.id=f.old ORDER BY f.dest;"
    "INSERT INTO main.messages(account,remote,stamp,sender,address,reply,mid,subject,attached,unread,star,folder,body,raw,"
    " recipients,cc) SELECT i.account,m.remote,m.stamp,m.sender,m.address,m.reply,m.mid,m.subject,m.attached,m.unread,"
    " m.star,i.folder,m.body,m.raw,m.recipients,m.cc FROM incoming i JOIN src.messages m ON m.id=i.old ORDER BY i.old;"
    "CREATE TEMP TABLE links(old INTEGER PRIMARY KEY,id INTEGER NOT NULL);"
    "INSERT INTO links SELECT i.old,p.id FROM incoming i JOIN src.messages m ON m.id=i.old "
    " JOIN main.messages p ON p.account=i.account AND p.remote=m.remote;"
    "INSERT INTO main.gmail_threads(message_id,thread_id) SELECT l.id,g.thread_id FROM links l "
    " JOIN src.gmail_threads g ON g.message_id=l.old;"
    "INSERT INTO main.reply_roots(message_id,root) SELECT l.id,r.root FROM links l JOIN src.reply_roots r ON r.message_id=l.old;"
    "INSERT INTO main.mail_documents(message_id,html,images) SELECT l.id,d.html,d.images FROM links l "
    " JOIN src.mail_documents d ON d.message_id=l.old;"
    "INSERT INTO main.local_calendars(id,name,color) SELECT c.dest,s.name,s.color FROM calendars c "
    " JOIN src.local_calendars s ON s.id=c.old WHERE c.dest NOT IN (SELECT id FROM main.local_calendars) ORDER BY c.old;"
    // The built-in calendar keeps having no stored key.
    "INSERT OR IGNORE INTO main.calendar_keys(id,portable) SELECT dest,portable FROM calendars WHERE old<>-1;"
    "INSERT INTO main.local_events(uid,content,calendar) SELECT e.uid,s.content,e.dest FROM event_plan e "
    " JOIN src.local_events s ON s.uid=e.uid WHERE e.removed=0;"
    "INSERT INTO main.contacts(id,card,favorite) SELECT id,card,favorite FROM additions WHERE true "
    " ON CONFLICT(id) DO UPDATE SET card=excluded.card,favorite=excluded.favorite;";

// Sets the field values of card over base's, keeping every value base already has.
ContactCard Enrich(const ContactCard& base, const ContactCard& extra) {
    ContactFields fields = *base.Fields;
    for (const auto& [key, value] : *extra.Fields)
        if (!fields.Contains(key)) fields.Set(key, value);
    return ContactCard(std::move(fields), base.Url, base.ETag, base.Original);
}

bool Blank(const std::string* value) {
    return value == nullptr || value->find_first_not_of(" \t\r\n") == std::string::npos;
}

// Folds ASCII letters: the index's own e-mail keys are compared the same way.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// A card without a field dictionary is refused here because Contacts and Enrich dereference Fields
// without a further test.
ContactCard ReadStoredCard(std::string_view text) {
    ContactCard card = DavJson::ReadCard(text);
    if (!card.Fields) throw InvalidDataException();
    return card;
}

}  // namespace

std::string MergeSummary::ToString() const {
    return "MergeSummary { Accounts = " + std::to_string(Accounts) + ", Messages = " + std::to_string(Messages) +
           ", Contacts = " + std::to_string(Contacts) + ", Enriched = " + std::to_string(Enriched) +
           ", Calendars = " + std::to_string(Calendars) + ", Events = " + std::to_string(Events) +
           ", Conflicts = " + std::to_string(Conflicts) + ", Drafts = " + std::to_string(Drafts) +
           ", RemovedContacts = " + std::to_string(RemovedContacts) + ", RemovedEvents = " +
           std::to_string(RemovedEvents) + ", AmbiguousCalendars = " + std::to_string(AmbiguousCalendars) +
           ", RemovedDrafts = " + std::to_string(RemovedDrafts) + ", Changes = " + std::to_string(Changes()) + " }";
}

// SQL functions belong to a single connection, so restore_key has to be registered on this one
// before Prepare runs kMapping, which calls it.
MergePreview::MergePreview(const AccountCache& cache, fs::path backup)
    : cache_(cache), backup_(std::move(backup)), connection_(cache.Open(false)) {
    RegisterRestoreKey(connection_);
}

void MergePreview::RegisterRestoreKey(SqliteConnection& connection) {
    // SQLITE_DIRECTONLY keeps the function out of reach of views and triggers, including those
    // that an attached backup brings along; only statements run directly on the connection can
    // call it. SQLITE_DETERMINISTIC holds because the key depends on the two arguments alone.
    const int rc = sqlite3_create_function_v2(connection.handle(), "restore_key", 2,
                                              SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                              RestoreKey, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw SqliteException(rc, sqlite3_errmsg(connection.handle()));
}

// The connection is closed before the file is deleted, since the backup is still attached to it as
// src; closing also drops the temporary tables. The preview owns the backup file it was given.
// Clearing the path makes a second call skip the removal, and a failed removal is ignored because
// nothing may be thrown from here.
void MergePreview::Dispose() noexcept {
    connection_.Close();
    if (!backup_.empty()) {
        std::error_code ignored;
        fs::remove(backup_, ignored);
        backup_.clear();
    }
}

// The argument is pasted after FROM and may carry joins and a WHERE clause, so it must be SQL text
// written in this code and never a value from the backup. A count above the 32-bit range throws
// instead of wrapping.
std::int32_t MergePreview::Count(const std::string& tableExpression) {
    const std::int64_t n = connection_.ScalarInt("SELECT count(*) FROM " + tableExpression).value_or(0);
    if (n > std::numeric_limits<std::int32_t>::max()) throw OverflowException();
    return static_cast<std::int32_t>(n);
}

// Guards the tables that a backup may lack. The name is bound as a value, and count(*) gives a row
// even when nothing matches, so an absent table yields 0 and false.
bool MergePreview::SourceHas(const std::string& table) {
    SqliteStatement present = connection_.Prepare("SELECT count(*) FROM src.sqlite_schema WHERE type='table' AND name=$name");
    present.Bind("$name", table);
    return present.Step() && present.Int64(0) > 0;
}

// Attaches the backup, builds the mapping tables and fills summary_, all without changing the
// profile's own tables. Apply later relies on the temporary tables, summary_ and dataVersion_ left
// here, so it must run on the same connection.
void MergePreview::Prepare(const KeyText& key) {
    // Set before the attach, so that the backup's schema is already treated as untrusted when its
    // tables are first read: its views and triggers can't use functions that aren't marked
    // innocuous.
    connection_.Execute("PRAGMA trusted_schema=OFF");
    {
        // The path and the password are bound, so quotes in them can't break the statement and the
        // password doesn't appear in the SQL text. The block ends the statement before the
        // transaction begins.
        SqliteStatement attach = connection_.Prepare("ATTACH DATABASE $path AS src KEY $password");
        attach.Bind("$path", backup_.string()).Bind("$password", key.view());
        attach.Run();
    }
    // Read before the transaction on purpose. If another connection commits between this line and
    // the first read of the mapping, the number recorded is the older one and Apply refuses; read
    // the other way round, such a commit would go unnoticed.
    dataVersion_ = DataVersion(connection_);
    // One transaction lets the mapping and all counts see the same state of the profile. The
    // temporary tables outlive its commit and are what Merge reads.
    SqliteTransaction transaction(connection_);
    connection_.Execute(kMapping);
    ValidateNewAccounts();

    MergeSummary s;
    const bool drafts = SourceHas("draft_recovery_v1");
    if (drafts) connection_.Execute(kDrafts);
    s.Accounts = Count("boxes WHERE dest NOT IN (SELECT id FROM main.accounts)");
    s.Messages = Count("incoming");
    // Locally archived mail is identified by its digest rather than by account and remote key, so
    // it doesn't pass through incoming and is added to the message count separately.
    if (SourceHas("local_mail_v1"))
        s.Messages += Count("src.local_mail_v1 s WHERE NOT EXISTS(SELECT 1 FROM main.local_mail_v1 p WHERE p.digest=s.digest)");
    s.Calendars = Count("calendars WHERE dest NOT IN (SELECT id FROM main.local_calendars)");
    s.Events = Count("event_plan WHERE removed=0");
    s.RemovedEvents = Count("event_plan WHERE removed=1");
    if (drafts) {
        s.Drafts = Count("draft_import WHERE removed=0");
        s.RemovedDrafts = Count("draft_import WHERE removed=1");
    }
    s.RemovedContacts = Count("skipped_contacts");
    // Calendars without a row in the mapping were left out because the profile already uses their
    // name. With 5 in the backup and 4 mapped this gives 1, which also goes into the conflicts
    // below.
    s.AmbiguousCalendars = Count("src.local_calendars") - Count("calendars");

    // Accounts with the profile's address but another host, login or POP flag get no row in boxes:
    // the first insert wants all of them equal, the second wants the address to be new. With 3
    // accounts and 2 rows this starts at 1. The sum is kept in 64 bits so that it can be checked
    // against the 32-bit limit once, at the end.
    std::int64_t conflicts = std::int64_t{Count("src.accounts")} - Count("boxes");
    conflicts += s.AmbiguousCalendars;
    // The same UID on both sides is a conflict only if the content or the mapped calendar differs;
    // identical events are silently left alone. IS NOT also compares NULL properly, where <> would
    // give NULL and hide the row.
    conflicts += Count(
        "src.local_events e JOIN calendars c ON c.old=e.calendar JOIN main.local_events p ON p.uid=e.uid "
        "WHERE p.content IS NOT e.content OR p.calendar IS NOT c.dest");
    // The same remote key with another message id: incoming leaves such a message out, so it has
    // to be reported here.
    conflicts += Count(
        "src.messages m JOIN boxes b ON b.old=m.account JOIN main.messages p ON p.account=b.dest AND p.remote=m.remote "
        "WHERE m.remote<>'' AND p.mid IS NOT m.mid");
    // Slots from 100 up stand for a folder row, 100 plus its id: slot 107 is folder 7. Such a
    // folder is missing from folders when its path exists in the profile with another kind, and
    // each of its messages counts once.
    conflicts += Count(
        "src.messages m JOIN boxes b ON b.old=m.account WHERE m.folder>=100 "
        "AND NOT EXISTS(SELECT 1 FROM folders f WHERE f.old=m.folder-100)");
    // Covers drafts that weren't imported, either because their address has no mapped account or
    // because their id is already in the profile. An identical draft in the profile is no
    // conflict. The test on drafts is needed because draft_import exists only after kDrafts has
    // run.
    if (drafts)
        conflicts += Count(
            "src.draft_recovery_v1 d WHERE d.id NOT IN (SELECT id FROM draft_import) AND NOT EXISTS(SELECT 1 FROM "
            "main.draft_recovery_v1 p WHERE p.id=d.id AND p.address=d.address COLLATE NOCASE AND p.subject IS d.subject "
            "AND p.uncertain IS d.uncertain AND p.content IS d.content)");
    // Contacts fills additions as it goes, so it has to run before the two counts that read that
    // table.
    conflicts += Contacts();
    s.Contacts = Count("additions WHERE enriched=0");
    s.Enriched = Count("additions WHERE enriched=1");
    if (conflicts > std::numeric_limits<std::int32_t>::max()) throw OverflowException();
    s.Conflicts = static_cast<std::int32_t>(conflicts);
    summary_ = s;
    transaction.Commit();
}

// Checks only the accounts that Merge would insert; a paired account keeps the profile's own
// settings, so the backup's are of no concern. It runs right after the mapping, so an exception
// from Validate ends the preview before anything is counted.
void MergePreview::ValidateNewAccounts() {
    SqliteStatement rows = connection_.Prepare(
        "SELECT a.address,a.pop,a.ih,a.ip,a.it,a.iu,a.oh,a.op,a.ot,a.ou,a.label,a.color FROM boxes b "
        "JOIN src.accounts a ON a.id=b.old WHERE b.dest NOT IN (SELECT id FROM main.accounts) ORDER BY b.dest");
    while (rows.Step()) {
        Profile profile;
        profile.Address = rows.Text(0);
        profile.Pop = rows.Int64(1) != 0;
        profile.Incoming = ReadEndpoint(rows, 2);
        profile.Outgoing = ReadEndpoint(rows, 6);
        profile.Label = rows.IsNull(10) ? std::string() : rows.Text(10);
        profile.Color = rows.IsNull(11) ? std::string() : rows.Text(11);
        profile.Validate();
    }
}

// Decides for each backup contact whether it is new, enriches a profile contact, changes nothing
// or conflicts. The first two go into additions, and the conflicts are returned. A contact is
// paired by id first, then through the index. Only a temporary table is written; kMerge later
// copies additions into the profile.
std::int32_t MergePreview::Contacts() {
    struct Entry {
        std::string Id;
        ContactCard Card;
        bool Favorite;
    };
    std::vector<Entry> entries;
    // positions maps an id to its place in entries, and the index numbers cards in the order they
    // are added. Each card must therefore be added to index and entries together and in the same
    // order, or Matches would point at the wrong contact.
    std::map<std::string, std::size_t, std::less<>> positions;
    ContactIndex index;
    {
        SqliteStatement rows = connection_.Prepare("SELECT id,card,favorite FROM main.contacts ORDER BY rowid");
        while (rows.Step()) {
            ContactCard card = ReadStoredCard(rows.TextView(1));
            positions.emplace(rows.Text(0), entries.size());
            index.Add(card);
            entries.push_back(Entry{rows.Text(0), std::move(card), rows.Int64(2) != 0});
        }
    }
    SqliteStatement insert = connection_.Prepare("INSERT INTO additions VALUES($id,$card,$favorite,$enriched)");
    std::set<std::string, std::less<>> written;
    std::int32_t conflicts = 0;
    SqliteStatement rows = connection_.Prepare(
        "SELECT id,card,favorite FROM src.contacts WHERE id NOT IN (SELECT id FROM skipped_contacts) ORDER BY rowid");
    while (rows.Step()) {
        std::string id = rows.Text(0);
        ContactCard card = ReadStoredCard(rows.TextView(1));
        const bool favorite = rows.Int64(2) != 0;

        const Entry* counterpart = nullptr;
        if (const auto found = positions.find(id); found != positions.end()) {
            counterpart = &entries[found->second];
        } else {
            const std::vector<std::size_t> matches = index.Matches(card);
            // Several candidates leave no way to tell which one is meant, so the contact is
            // counted as a conflict and neither added nor merged.
            if (matches.size() >= 2) {
                ++conflicts;
                continue;
            }
            if (matches.size() == 1) {
                // Paired only on sure ground: the same address and the same name, and no note whose
                // content the profile's contact could contradict.
                const Entry& candidate = entries[matches.front()];
                const std::string* email = card.Fields->Find("EMAIL");
                const std::string* name = card.Fields->Find("FN");
                const std::string* theirEmail = candidate.Card.Fields->Find("EMAIL");
                const std::string* theirName = candidate.Card.Fields->Find("FN");
                const bool sure = !Blank(email) && theirEmail != nullptr && SameIgnoringCase(*email, *theirEmail) &&
                                  !Blank(name) && theirName != nullptr && *name == *theirName &&
                                  !card.Fields->Contains("NOTE");
                if (!sure) {
                    ++conflicts;
                    continue;
                }
                // This points into entries, so it is valid only while the vector doesn't grow. The
                // push_back at the end of the loop runs only when counterpart is null, which keeps
                // that rule.
                counterpart = &candidate;
                // Taking over the profile contact's id makes the upsert in kMerge update the
                // existing row; under the backup's id the person would be stored twice.
                id = candidate.Id;
            }
        }

        std::string json;
        bool starred = favorite;
        bool enriched = false;
        if (counterpart != nullptr) {
            bool differs = card.Original != counterpart->Card.Original || card.Url != counterpart->Card.Url;
            bool adds = false;
            // A field missing from the profile adds something, while a field with another value
            // differs. With FN equal on both sides, a backup TEL of 1 enriches a contact that has
            // no TEL but conflicts with one whose TEL is 2. Fields that only the profile has
            // aren't looked at and stay.
            for (const auto& [key, value] : *card.Fields) {
                const std::string* theirs = counterpart->Card.Fields->Find(key);
                if (theirs == nullptr)
                    adds = true;
                else if (*theirs != value)
                    differs = true;
            }
            if (differs) {
                ++conflicts;
                continue;
            }
            // Nothing to add and no star to gain: the contact is skipped without counting as a
            // conflict. If only the star is new, the card is written again unchanged, with
            // favorite set.
            if (!adds && (!favorite || counterpart->Favorite)) continue;
            json = DavJson::Write(Enrich(counterpart->Card, card));
            // A star on either side is kept, so the merge can set one but never clears it.
            starred = favorite || counterpart->Favorite;
            enriched = true;
        } else {
            json = DavJson::Write(card);
        }
        // Two backup contacts can end up at one id, for example when both pair with the same
        // profile contact. The first one wins and the next counts as a conflict; a second insert
        // would break the primary key of additions.
        if (!written.insert(id).second) {
            ++conflicts;
            continue;
        }
        insert.Bind("$id", id).Bind("$card", json).Bind("$favorite", starred).Bind("$enriched", enriched);
        insert.Run();
        insert.Reset();
        // A new contact joins the lookup structures, so that a later backup contact resembling it
        // is compared with it instead of being added beside it. The card is moved last because the
        // index still needs it.
        if (counterpart == nullptr) {
            positions[id] = entries.size();
            index.Add(card);
            entries.push_back(Entry{id, std::move(card), favorite});
        }
    }
    return conflicts;
}

// Returns the id in the name of the folder "restore-<id>" that holds the copy made before the
// merge, or nothing if there was nothing to change. The preview is used up by the first call, even
// one that fails or changes nothing; another attempt needs a new preview.
std::optional<std::string> MergePreview::Apply(const fs::path& root) {
    if (applied_) throw InvalidOperationException();
    applied_ = true;
    if (summary_.Changes() == 0) return std::nullopt;
    // An early test that spares the copying when the profile has already changed. The one that
    // decides comes after the write lock is taken.
    if (DataVersion(connection_) != dataVersion_) throw InvalidOperationException("Profil modifié.");

    const std::string id = NewGuidHex();
    CreatePrivateDirectories(root);
    const fs::path directory = root / ("restore-" + id);
    // mkdir fails if the name already exists, so a copy never lands in a folder that is already
    // there. Mode 0700 leaves it to the owner alone.
    if (::mkdir(directory.c_str(), 0700) != 0) throw IOException();
    SaveCopy(directory);

    // Immediate mode takes the write lock at once, so after the second version check nobody else
    // can commit until the merge is done. That check also catches a commit made during SaveCopy,
    // which would make both the plan and the copy doubtful.
    SqliteTransaction transaction(connection_, SqliteTransaction::Mode::Immediate);
    if (DataVersion(connection_) != dataVersion_) throw InvalidOperationException("Profil modifié.");
    Merge();
    transaction.Commit();
    return id;
}

// Exports the profile, as it is before the merge, into an encrypted database in directory and
// checks it. The marker "restored" is written last, so a folder without it holds an unfinished
// copy.
void MergePreview::SaveCopy(const fs::path& directory) {
    const ConnectionDescription target = LocalVault::Connection(directory);
    {
        SqliteStatement attach = connection_.Prepare("ATTACH DATABASE $path AS previous KEY $key");
        attach.Bind("$path", target.DataSource.string()).Bind("$key", target.Key.view());
        attach.Run();
    }
    // The connection lives on after a failure, so previous has to be detached on that path too.
    // The original exception is then passed on.
    try {
        connection_.ScalarText("SELECT sqlcipher_export('previous','main')");
        // integrity_check answers with the single row "ok" when it finds nothing; any other first
        // row is a description of damage.
        if (connection_.ScalarText("PRAGMA previous.integrity_check") != "ok") throw InvalidDataException();
    } catch (...) {
        DetachQuietly(connection_, "DETACH DATABASE previous");
        throw;
    }
    connection_.Execute("DETACH DATABASE previous");
    {
        // Opened once as the window opens a profile, so the copy is known to be usable before its
        // marker says so; its pooled handles are closed again so the copy stands alone.
        AccountCache saved(directory);
        saved.Open(false);
    }
    ConnectionPool::Clear(fs::absolute(target.DataSource).lexically_normal());
    WriteAtomic(directory / "restored", "");
}

// Runs inside the transaction opened by Apply, so the rows are committed together. kMerge comes
// first because it adds the messages and builds links, the map from backup message ids to new ones
// that the attachment and Gmail statements join on.
void MergePreview::Merge() {
    connection_.Execute(kMerge);
    // The digest identifies a mail, so OR IGNORE passes over those the profile already has, in
    // line with the count made in Prepare.
    if (SourceHas("local_mail_v1"))
        connection_.Execute(
            "INSERT OR IGNORE INTO main.local_mail_v1(digest,stamp,sender,recipients,subject,body,raw) "
            "SELECT digest,stamp,sender,recipients,subject,body,raw FROM src.local_mail_v1");
    if (SourceHas("attachment_index_v1"))
        connection_.Execute(
            "INSERT INTO main.attachment_index_v1(message_id,ordinal,name,media) SELECT l.id,a.ordinal,a.name,a.media "
            "FROM links l JOIN src.attachment_index_v1 a ON a.message_id=l.old");
    if (SourceHas("gmail_file_ids_v1"))
        connection_.Execute(
            "INSERT INTO main.gmail_file_ids_v1(message_id,gmail_id) SELECT l.id,g.gmail_id FROM links l "
            "JOIN src.gmail_file_ids_v1 g ON g.message_id=l.old");
    // A count above zero also proves that draft_import exists, since Prepare creates it only for a
    // backup that has the drafts table. The drafts go in with restored set to 1.
    if (summary_.Drafts > 0)
        connection_.Execute(
            "INSERT INTO main.draft_recovery_v1(id,address,subject,uncertain,changed,content,restored) "
            "SELECT d.id,d.address,d.subject,d.uncertain,d.changed,d.content,1 FROM draft_import i "
            "JOIN src.draft_recovery_v1 d ON d.id=i.id WHERE i.removed=0");
}

}  // namespace tarnwick
