// The profile database schema: the main script, the replication engine's own tables and the column
// upgrades, run on every opening. Every statement is idempotent, so a current database is unchanged.
#include "store/AccountCacheSchema.h"

#include <string>

#include "base/Errors.h"
#include "store/AccountCacheInstallers.h"
#include "store/ConversationIndex.h"
#include "store/MailTextIndex.h"

namespace tarnwick {
namespace {

constexpr std::string_view kCrLf = "\r\n";

// Column order matters: inserts that name no columns and "SELECT *" readers rely on it.
constexpr std::string_view kMainScript =
    "CREATE TABLE IF NOT EXISTS preferences(name TEXT PRIMARY KEY,value INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS accounts(id INTEGER PRIMARY KEY,address TEXT NOT NULL COLLATE NOCASE UNIQUE,"
    "pop INTEGER,ih TEXT,ip INTEGER,it INTEGER,iu TEXT,oh TEXT,op INTEGER,ot INTEGER,ou TEXT,label TEXT,color TEXT,"
    "protected BLOB);"
    "CREATE TABLE IF NOT EXISTS draft_recovery_v1(id TEXT PRIMARY KEY,address TEXT NOT NULL COLLATE NOCASE,"
    "subject TEXT NOT NULL,remote TEXT,uncertain INTEGER NOT NULL,changed INTEGER NOT NULL,content BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS graph_event_creates_v1(account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE "
    "CASCADE,fingerprint BLOB NOT NULL,operation TEXT UNIQUE NOT NULL,started INTEGER NOT NULL,"
    "PRIMARY KEY(account,fingerprint));"
    "CREATE TABLE IF NOT EXISTS graph_contact_folders_v1(account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE "
    "CASCADE,folder TEXT NOT NULL,label TEXT NOT NULL,PRIMARY KEY(account,folder));"
    "CREATE TABLE IF NOT EXISTS graph_contact_creates_v1(account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE "
    "CASCADE,fingerprint BLOB NOT NULL,operation TEXT UNIQUE NOT NULL,started INTEGER NOT NULL,"
    "PRIMARY KEY(account,fingerprint));"
    "CREATE TABLE IF NOT EXISTS favorite_contacts(account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    "url TEXT NOT NULL, PRIMARY KEY(account,url));"
    "CREATE TABLE IF NOT EXISTS local_calendars(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE, "
    "color TEXT NOT NULL);"
    "INSERT OR IGNORE INTO local_calendars VALUES(-1,'Sur ce PC','#2563EB');"
    "CREATE TABLE IF NOT EXISTS local_events(uid TEXT PRIMARY KEY,content TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS restore_exclusions_v1(fingerprint BLOB PRIMARY KEY NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS contact_trash(id INTEGER PRIMARY KEY AUTOINCREMENT,deleted INTEGER NOT NULL,"
    "account TEXT,original TEXT NOT NULL,card TEXT NOT NULL,favorite INTEGER NOT NULL,confirmed INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS contacts(id TEXT PRIMARY KEY,card TEXT NOT NULL,favorite INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS person_links_v1(\r\n  source TEXT PRIMARY KEY,anchor TEXT NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS dav(account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,\r\n"
    "  service INTEGER NOT NULL,enabled INTEGER NOT NULL,items TEXT NOT NULL DEFAULT '[]',PRIMARY KEY(account,service));"
    "CREATE TABLE IF NOT EXISTS signatures(account INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,"
    "plain TEXT NOT NULL,markup TEXT NOT NULL,use_html INTEGER NOT NULL,on_new INTEGER NOT NULL,"
    "on_reply INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS local_mail_v1(digest BLOB PRIMARY KEY NOT NULL CHECK(length(digest)=32),"
    "stamp INTEGER NOT NULL,sender TEXT NOT NULL,recipients TEXT NOT NULL,subject TEXT NOT NULL,body TEXT NOT NULL,"
    "raw BLOB NOT NULL CHECK(length(raw) BETWEEN 1 AND 67108864));"
    "CREATE INDEX IF NOT EXISTS local_mail_order_v1 ON local_mail_v1(stamp DESC,digest);"
    "CREATE TABLE IF NOT EXISTS messages(id INTEGER PRIMARY KEY AUTOINCREMENT,account INTEGER,remote TEXT,"
    "stamp INTEGER,sender TEXT,address TEXT,reply TEXT,mid TEXT,subject TEXT,attached INTEGER,unread INTEGER,"
    "star INTEGER,folder INTEGER,body TEXT,raw BLOB,UNIQUE(account,remote));"
    "CREATE TABLE IF NOT EXISTS attachment_index_v1(message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE "
    "CASCADE,ordinal INTEGER NOT NULL,name TEXT NOT NULL,media TEXT NOT NULL,PRIMARY KEY(message_id,ordinal)) "
    "WITHOUT ROWID;"
    "CREATE TRIGGER IF NOT EXISTS cleanup_attachments_v1 AFTER DELETE ON messages BEGIN "
    "DELETE FROM attachment_index_v1 WHERE message_id=OLD.id; END;"
    "CREATE INDEX IF NOT EXISTS attached_messages_v1 ON messages(stamp DESC,id DESC) WHERE attached=1;"
    "CREATE TABLE IF NOT EXISTS gmail_file_ids_v1(message_id INTEGER PRIMARY KEY REFERENCES messages(id) ON DELETE "
    "CASCADE,gmail_id TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS gmail_file_copies_v1 ON gmail_file_ids_v1(gmail_id);"
    "CREATE TRIGGER IF NOT EXISTS cleanup_gmail_file_ids_v1 AFTER DELETE ON messages BEGIN "
    "DELETE FROM gmail_file_ids_v1 WHERE message_id=OLD.id; END;"
    "CREATE TABLE IF NOT EXISTS reply_roots(message_id INTEGER PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE,"
    "root TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS gmail_threads(message_id INTEGER PRIMARY KEY REFERENCES messages(id) ON DELETE "
    "CASCADE,thread_id TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS mail_documents(message_id INTEGER PRIMARY KEY REFERENCES messages(id) ON DELETE "
    "CASCADE,html TEXT,images TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS imap_folders(id INTEGER PRIMARY KEY AUTOINCREMENT,account INTEGER NOT NULL,"
    "path TEXT NOT NULL,kind INTEGER NOT NULL,UNIQUE(account,path));"
    // The modification state of each folder after its last whole synchronisation, with the slot its
    // messages were in: a row of another slot is stale.
    "CREATE TABLE IF NOT EXISTS folder_modseq_v1(folder INTEGER PRIMARY KEY REFERENCES imap_folders(id) ON DELETE "
    "CASCADE,slot INTEGER NOT NULL,validity INTEGER NOT NULL,modseq INTEGER NOT NULL,uid_next INTEGER NOT NULL,"
    "messages INTEGER NOT NULL,last_uid INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS folder_styles(slot INTEGER PRIMARY KEY,color TEXT,pinned INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS remote_image_rules(account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    "domain TEXT NOT NULL,PRIMARY KEY(account,domain));"
    "CREATE TABLE IF NOT EXISTS remote_images_v1(account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    "digest BLOB NOT NULL,expires INTEGER NOT NULL,size INTEGER NOT NULL,data TEXT NOT NULL,UNIQUE(account,digest));"
    "CREATE INDEX IF NOT EXISTS inbox ON messages(folder,stamp DESC,id DESC);"
    "CREATE INDEX IF NOT EXISTS folder_counts ON messages(account,folder,unread);"
    // The list pages of an account that does not group its conversations.
    "CREATE INDEX IF NOT EXISTS account_pages_v1 ON messages(folder,account,stamp DESC,id DESC);"
    // Covers what the conversation grouping reads of every message of a folder slot, so a page is
    // computed from the index alone and only its own rows are read from the table.
    "CREATE INDEX IF NOT EXISTS conversation_order_v1 ON messages(folder,stamp DESC,id DESC,account,unread,star,mid);"
    // The unread and starred tabs' conversation lists walk only the rows they show, in list order; the
    // unread counts read the first one alone.
    "CREATE INDEX IF NOT EXISTS unread_pages_v1 ON messages(folder,stamp DESC,id DESC,account) WHERE unread;"
    "CREATE INDEX IF NOT EXISTS starred_pages_v1 ON messages(folder,stamp DESC,id DESC,account) WHERE star;";

// Only the few rows still waiting for their recipients: a synchronisation asks
// for them in every folder, and finds them without reading the folder's rows. Made after the column
// upgrades, which add the columns they name to older databases.
constexpr const char* kUpgradedIndexes =
    "CREATE INDEX IF NOT EXISTS missing_recipients_v1 ON messages(account,folder,stamp DESC) "
    "WHERE recipients IS NULL OR cc IS NULL;"
    // The attached rows still waiting for their names are kept in their own table now (below).
    "DROP INDEX IF EXISTS missing_attachments_v1;";

// The attached rows whose attachment names are still to be found, kept by triggers on every write that
// can change that, so that the passes asking for them read only them instead of every attached row:
// "attachments_wanted_v1" holds those without a stored source, which a synchronisation's check of a
// folder asks the server about; "local_attachments_wanted_v1" the downloaded ones outside trash and
// junk, whose names the mail files page reads from their source (without it, a pass with nothing left
// to name walked every attached row and read each one's source column: 1.7 s at 200,000).
struct WantedSet {
    std::string prefix;         // of the table, its order index and its triggers
    std::string columns;        // kept besides the id, as "messages" names them
    std::string order;          // the order index's columns
    std::string rows;           // which attached rows without index rows it keeps
    std::string insertWhen;     // the insert trigger's condition
    std::string updateOf;       // the columns whose change refreshes a row
    std::string changed;        // the update trigger's condition

    std::string Table() const { return prefix + "attachments_wanted_v1"; }
    std::string Refresh(std::string_view id) const {
        const std::string i(id);
        return "DELETE FROM " + Table() + " WHERE message_id=" + i + ";"
               "INSERT INTO " + Table() + "(message_id," + columns + ") SELECT id," + columns + " FROM messages "
               "WHERE id=" + i + " AND attached=1 AND " + rows + " AND NOT EXISTS(SELECT 1 FROM attachment_index_v1 WHERE "
               "message_id=" + i + ");";
    }
};

void InstallAttachmentWants(SqliteConnection& connection, const WantedSet& set) {
    const std::string table = set.Table();
    const bool existed =
        connection.ScalarInt("SELECT count(*) FROM sqlite_master WHERE name='" + table + "'").value_or(0) > 0;
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    std::string definitions;
    for (std::size_t at = 0; at <= set.columns.size();) {
        const std::size_t comma = std::min(set.columns.find(',', at), set.columns.size());
        definitions += "," + set.columns.substr(at, comma - at) + " INTEGER";
        at = comma + 1;
    }
    const std::string& p = set.prefix;
    connection.Execute(
        "CREATE TABLE IF NOT EXISTS " + table + "(message_id INTEGER PRIMARY KEY" + definitions + ");"
        "CREATE INDEX IF NOT EXISTS " + p + "attachments_wanted_order_v1 ON " + table + "(" + set.order + ");"
        "CREATE TRIGGER IF NOT EXISTS " + p + "attachments_wanted_insert_v1 AFTER INSERT ON messages WHEN " +
        set.insertWhen + " BEGIN " + set.Refresh("NEW.id") + " END;"
        "CREATE TRIGGER IF NOT EXISTS " + p + "attachments_wanted_update_v1 AFTER UPDATE OF " + set.updateOf +
        " ON messages WHEN " + set.changed + " BEGIN " + set.Refresh("OLD.id") + set.Refresh("NEW.id") + " END;"
        "CREATE TRIGGER IF NOT EXISTS " + p + "attachments_wanted_delete_v1 AFTER DELETE ON messages BEGIN "
        "DELETE FROM " + table + " WHERE message_id=OLD.id; END;"
        "CREATE TRIGGER IF NOT EXISTS " + p + "attachments_indexed_v1 AFTER INSERT ON attachment_index_v1 BEGIN "
        "DELETE FROM " + table + " WHERE message_id=NEW.message_id; END;"
        "CREATE TRIGGER IF NOT EXISTS " + p + "attachments_unindexed_v1 AFTER DELETE ON attachment_index_v1 BEGIN " +
        set.Refresh("OLD.message_id") + " END;"
        "CREATE TRIGGER IF NOT EXISTS " + p + "attachments_reindexed_v1 AFTER UPDATE OF message_id ON attachment_index_v1 "
        "WHEN NEW.message_id IS NOT OLD.message_id BEGIN " + set.Refresh("OLD.message_id") +
        set.Refresh("NEW.message_id") + " END;");
    if (!existed)
        connection.Execute("INSERT OR IGNORE INTO " + table + "(message_id," + set.columns + ") SELECT id," + set.columns +
                           " FROM messages m WHERE attached=1 AND " + set.rows + " AND NOT EXISTS(SELECT 1 FROM "
                           "attachment_index_v1 WHERE message_id=m.id)");
    transaction.Commit();
}

void InstallAttachmentWants(SqliteConnection& connection) {
    InstallAttachmentWants(connection,
                           {"", "account,folder,stamp", "account,folder,stamp DESC,message_id DESC", "raw IS NULL",
                            "NEW.attached=1 AND NEW.raw IS NULL", "id,attached,raw,account,folder,stamp",
                            "NEW.id IS NOT OLD.id OR NEW.attached IS NOT OLD.attached OR (NEW.raw IS NULL)<>(OLD.raw IS "
                            "NULL) OR NEW.account IS NOT OLD.account OR NEW.folder IS NOT OLD.folder OR NEW.stamp IS NOT "
                            "OLD.stamp"});
    InstallAttachmentWants(connection,
                           {"local_", "stamp", "stamp DESC,message_id DESC", "raw IS NOT NULL AND folder NOT IN (4,5)",
                            "NEW.attached=1 AND NEW.raw IS NOT NULL", "id,attached,raw,folder,stamp",
                            "NEW.id IS NOT OLD.id OR NEW.attached IS NOT OLD.attached OR (NEW.raw IS NULL)<>(OLD.raw IS "
                            "NULL) OR NEW.folder IS NOT OLD.folder OR NEW.stamp IS NOT OLD.stamp"});
}

struct ColumnUpgrade {
    std::string_view table, column, definition;
};

// Added at the end of their tables, in this order, so new and upgraded databases share one column order.
constexpr ColumnUpgrade kColumnUpgrades[] = {
    {"draft_recovery_v1", "imap_pending", "TEXT"},
    {"draft_recovery_v1", "restored", "INTEGER NOT NULL DEFAULT 0"},
    {"messages", "recipients", "TEXT"},
    {"messages", "cc", "TEXT"},
    {"imap_folders", "delimiter", "INTEGER NOT NULL DEFAULT 47"},
    {"local_events", "calendar", "INTEGER NOT NULL DEFAULT -1"},
};

std::string ClockTrigger(std::string_view table, std::string_view operation) {
    bool davEnabled = table == "dav" && operation == "UPDATE";
    std::string event = davEnabled ? "UPDATE OF enabled" : std::string(operation);
    std::string when = davEnabled ? "WHEN NEW.enabled<>OLD.enabled" : "";
    return "CREATE TRIGGER IF NOT EXISTS sync_" + std::string(table) + "_" + std::string(operation) + " AFTER " +
           event + " ON " + std::string(table) + " " + when + " BEGIN UPDATE sync_clock SET stamp=stamp+1 WHERE id=1; END";
}

std::string MarkDirty(std::string_view row, std::string_view column, std::string_view kind) {
    return "INSERT INTO sync_dirty_v1(space,kind,item)" + std::string(kCrLf) + "SELECT space,kind," + std::string(row) +
           "." + std::string(column) + " FROM sync_index_v1 WHERE kind='" + std::string(kind) + "'" +
           std::string(kCrLf) + "ON CONFLICT DO NOTHING;";
}

constexpr std::string_view kOperations[] = {"INSERT", "UPDATE", "DELETE"};

}  // namespace

const std::array<std::string_view, 12> AccountCacheSchema::SyncedTables = {
    "accounts",       "preferences",       "signatures",      "dav",          "contacts",           "contact_trash",
    "favorite_contacts", "local_calendars", "local_events",   "folder_styles", "remote_image_rules", "mail_rules"};
const std::array<std::string_view, 9> AccountCacheSchema::ReplicatedPreferences = {
    "compact", "noPreview", "noAvatar", "read_delay", "theme", "textSize", "calendar.mode", "upcoming", "me_removed"};
const std::array<std::string_view, 8> AccountCacheSchema::ReplicatedMailSettings = {
    "alerts", "private", "quiet", "sound", "from", "until", "rate", "fullSyncMinutes"};
const std::array<std::string_view, 2> AccountCacheSchema::DefaultCalendars = {R"(["Sur ce PC","#2563EB"])",
                                                                              R"(["Sur ce PC","#FF4146"])"};

void AccountCacheSchema::InstallChangeTracking(SqliteConnection& connection) {
    // An existing database is never changed here, even when one of its triggers is missing.
    if (connection.ScalarInt("SELECT 1 FROM sqlite_master WHERE type='table' AND name='sync_clock'")) return;
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    connection.Execute(
        "CREATE TABLE IF NOT EXISTS sync_clock(id INTEGER PRIMARY KEY, stamp INTEGER NOT NULL);\r\n"
        "INSERT OR IGNORE INTO sync_clock VALUES(1,0);\r\n"
        "CREATE TABLE IF NOT EXISTS sync_base(space TEXT PRIMARY KEY,revision INTEGER NOT NULL, payload BLOB NOT NULL);\r\n"
        "CREATE TABLE IF NOT EXISTS calendar_keys(id INTEGER PRIMARY KEY,portable TEXT UNIQUE NOT NULL);\r\n"
        "CREATE TABLE IF NOT EXISTS mail_rules(account INTEGER,name TEXT,field TEXT,pattern TEXT,folder TEXT,"
        "enabled INTEGER,PRIMARY KEY(account,name));");
    for (std::string_view table : SyncedTables)
        for (std::string_view operation : kOperations) connection.Execute(ClockTrigger(table, operation));
    transaction.Commit();
}

void AccountCacheSchema::InstallWriteJournal(SqliteConnection& connection) {
    connection.Execute(
        "CREATE TABLE IF NOT EXISTS sync_intent_v1(space TEXT PRIMARY KEY,operation TEXT NOT NULL,"
        "base INTEGER NOT NULL,digest BLOB NOT NULL,candidate BLOB NOT NULL);\r\n"
        "CREATE TABLE IF NOT EXISTS sync_outgoing_v1(space TEXT PRIMARY KEY,operation TEXT NOT NULL,"
        "device TEXT NOT NULL,stamp INTEGER NOT NULL,parts INTEGER NOT NULL,payload BLOB NOT NULL);\r\n"
        "CREATE TRIGGER IF NOT EXISTS clear_pending_blocks AFTER DELETE ON sync_intent_v1 BEGIN\r\n"
        "    DELETE FROM sync_outgoing_v1 WHERE space=OLD.space;\r\n"
        "END;\r\n"
        "CREATE TABLE IF NOT EXISTS sync_incoming_v1(space TEXT NOT NULL,op TEXT NOT NULL,part INTEGER NOT NULL,"
        "data BLOB NOT NULL,PRIMARY KEY(space,part)) WITHOUT ROWID;");
}

void AccountCacheSchema::InstallPages(SqliteConnection& connection) {
    connection.Execute(
        "CREATE TABLE IF NOT EXISTS sync_pages_v1(\r\n"
        "    space TEXT NOT NULL,pending INTEGER NOT NULL CHECK(pending IN (0,1)),\r\n"
        "    part INTEGER NOT NULL,data BLOB NOT NULL,PRIMARY KEY(space,pending,part)) WITHOUT ROWID;\r\n"
        "CREATE TRIGGER IF NOT EXISTS drop_base_pages_v1 AFTER DELETE ON sync_base BEGIN\r\n"
        "    DELETE FROM sync_pages_v1 WHERE space=OLD.space AND pending=0;\r\n"
        "END;\r\n"
        "CREATE TRIGGER IF NOT EXISTS drop_intent_pages_v1 AFTER DELETE ON sync_intent_v1 BEGIN\r\n"
        "    DELETE FROM sync_pages_v1 WHERE space=OLD.space AND pending=1;\r\n"
        "END;");
}

void AccountCacheSchema::InstallChangeIndex(SqliteConnection& connection) {
    auto present = connection.ScalarInt(
        "SELECT count(*) FROM sqlite_schema WHERE\r\n"
        "  (type='table' AND name IN ('sync_index_v1','sync_dirty_v1')) OR\r\n"
        "  (type='trigger' AND name GLOB 'twk_index_v1_*')");
    if (present == 14) return;
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    // An incomplete index may have missed changes: empty it, so every space scans fully next time.
    connection.Execute(
        "CREATE TABLE IF NOT EXISTS sync_index_v1(space TEXT NOT NULL,kind TEXT NOT NULL,revision INTEGER NOT NULL,"
        "PRIMARY KEY(space,kind)) WITHOUT ROWID;\r\n"
        "CREATE TABLE IF NOT EXISTS sync_dirty_v1(space TEXT NOT NULL,kind TEXT NOT NULL,item TEXT NOT NULL,"
        "PRIMARY KEY(space,kind,item)) WITHOUT ROWID;\r\n"
        "DELETE FROM sync_index_v1;\r\n"
        "DELETE FROM sync_dirty_v1;");
    const std::string crlf(kCrLf);
    for (std::string_view op : kOperations) {
        const std::string o(op);
        const std::string row = op == "DELETE" ? "OLD" : "NEW";
        struct Tracked {
            std::string_view table, column, kind;
        };
        for (Tracked t : {Tracked{"contacts", "id", "contact"}, Tracked{"local_events", "uid", "event"}}) {
            connection.Execute("CREATE TRIGGER IF NOT EXISTS twk_index_v1_" + std::string(t.table) + "_" + o +
                               " AFTER " + o + " ON " + std::string(t.table) + " BEGIN" + crlf + "    " +
                               MarkDirty(row, t.column, t.kind) + crlf + "    " +
                               (op == "UPDATE" ? MarkDirty("OLD", t.column, t.kind) : std::string()) + crlf + "END;");
        }
        connection.Execute("CREATE TRIGGER IF NOT EXISTS twk_index_v1_base_" + o + " AFTER " + o +
                           " ON sync_base BEGIN" + crlf + "    DELETE FROM sync_dirty_v1 WHERE space=" + row +
                           ".space;" + crlf + "    DELETE FROM sync_index_v1 WHERE space=" + row + ".space;" + crlf +
                           "END;" + crlf + "CREATE TRIGGER IF NOT EXISTS twk_index_v1_calendar_" + o + " AFTER " + o +
                           " ON calendar_keys BEGIN" + crlf + "    DELETE FROM sync_dirty_v1 WHERE kind='event';" + crlf +
                           "    DELETE FROM sync_index_v1 WHERE kind='event';" + crlf + "END;");
    }
    transaction.Commit();
}

void AccountCacheSchema::Initialize(SqliteConnection& connection, std::vector<Profile>& accounts) {
    // A write-ahead log: the window's reads never wait behind a synchronisation's writes, and a
    // commit appends to one file instead of journaling every page it changes. The mode is kept in the
    // database itself; its "-wal" file is encrypted like the database.
    connection.Execute("PRAGMA journal_mode=WAL");
    connection.Execute(kMainScript);

    InstallChangeTracking(connection);
    AccountCacheInstallers::InstallInboxRules(connection);
    AccountCacheInstallers::InstallPendingChanges(connection);
    AccountCacheInstallers::InstallContactReplication(connection);
    AccountCacheInstallers::InstallAvailability(connection);
    AccountCacheInstallers::InstallBookAdditions(connection);
    InstallWriteJournal(connection);
    InstallPages(connection);
    InstallChangeIndex(connection);

    // Calendars made by replication or restores before they had portable keys get one now; the
    // built-in calendars -1 and -2 never do here.
    connection.Execute(
        "INSERT INTO calendar_keys(id,portable) SELECT id,lower(hex(randomblob(16))) FROM local_calendars "
        "WHERE id<-2 AND id NOT IN (SELECT id FROM calendar_keys)");

    for (const ColumnUpgrade& upgrade : kColumnUpgrades) {
        SqliteStatement count = connection.Prepare("SELECT count(*) FROM pragma_table_info($table) WHERE name=$column");
        count.Bind("$table", upgrade.table).Bind("$column", upgrade.column);
        if (count.Step() && count.Int64(0) == 0)
            connection.Execute("ALTER TABLE " + std::string(upgrade.table) + " ADD COLUMN " +
                               std::string(upgrade.column) + " " + std::string(upgrade.definition));
    }
    connection.Execute(kUpgradedIndexes);
    MailTextIndex::Install(connection);
    ConversationIndex::Install(connection);
    InstallAttachmentWants(connection);

    SqliteStatement rows = connection.Prepare("SELECT * FROM accounts ORDER BY id");
    while (rows.Step()) {
        // Account ids are list indexes: a gap would shift every later account onto another's rows.
        if (rows.Int64(0) != static_cast<std::int64_t>(accounts.size()))
            throw InvalidDataException("Catalogue des comptes incomplet.");
        Profile profile;
        profile.Address = rows.Text(1);
        profile.Pop = rows.Int64(2) != 0;
        profile.Incoming = Endpoint{rows.Text(3), rows.Int32(4), rows.Int64(5) != 0, rows.Text(6)};
        profile.Outgoing = Endpoint{rows.Text(7), rows.Int32(8), rows.Int64(9) != 0, rows.Text(10)};
        profile.Label = rows.Text(11);
        profile.Color = rows.Text(12);
        profile.Validate();
        accounts.push_back(std::move(profile));
    }
}

}  // namespace tarnwick
