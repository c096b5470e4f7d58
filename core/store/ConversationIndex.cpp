// The kept conversation grouping: conversation keys per message and heads per (slot, account, key),
// both written by triggers.
#include "store/ConversationIndex.h"

#include <string_view>

namespace tarnwick {
namespace {

// The conversation key of the message row whose id, account and Message-ID are the given expressions;
// the same the grouping query works out from the satellites at read time.
std::string Key(std::string_view id, std::string_view account, std::string_view mid) {
    const std::string i(id), a(account), m(mid);
    return "CASE WHEN (SELECT value FROM preferences WHERE name='mail.'||" + a + "||'.conversations') IS NOT 1 "
           "THEN 'single:'||" + i + " ELSE coalesce('google:'||(SELECT thread_id FROM gmail_threads WHERE message_id=" + i +
           "),'reply:'||coalesce(nullif((SELECT root FROM reply_roots WHERE message_id=" + i + "),''),nullif(trim(" + m +
           ",'<>'),'')),'single:'||" + i + ") END";
}

// Whether the account whose id is the given expression groups its messages; only those have members.
std::string Groups(std::string_view account) {
    return "(SELECT value FROM preferences WHERE name='mail.'||" + std::string(account) + "||'.conversations') IS 1";
}

// Whether the excluded (incoming) row of a head upsert is newer than the head row h.
constexpr std::string_view kNewer =
    "((excluded.stamp IS NOT NULL AND (h.stamp IS NULL OR excluded.stamp>h.stamp OR (excluded.stamp=h.stamp AND "
    "excluded.head>h.head))) OR (excluded.stamp IS NULL AND h.stamp IS NULL AND excluded.head>h.head))";

std::string Rooted(std::string_view id) {
    return "EXISTS(SELECT 1 FROM reply_roots WHERE message_id=" + std::string(id) + ")";
}

// Works the member row of a message out again (its satellites or its account's preference changed).
std::string Rekey(std::string_view id) {
    const std::string i(id);
    return "UPDATE conversation_members_v1 SET thread=(SELECT " + Key("m.id", "m.account", "m.mid") +
           " FROM messages m WHERE m.id=" + i + "),rooted=" + Rooted(i) + " WHERE message_id=" + i +
           " AND EXISTS(SELECT 1 FROM messages WHERE id=" + i + ");";
}

// The head row of one (slot, account, key) group from its members, or none once it has none. A head
// that stays is changed in place, so its index entries are written only when what they hold changes.
// Rows of no slot or no account are never listed, so they have no head.
std::string Refresh(std::string_view row) {
    const std::string r(row);
    const std::string group = "folder=" + r + ".folder AND account=" + r + ".account AND thread=" + r + ".thread";
    return "INSERT INTO conversation_heads_v1(folder,account,thread,head,stamp,size,unseen)"
           " SELECT folder,account,thread,message_id,stamp,"
           "(SELECT count(*) FROM conversation_members_v1 WHERE " + group + "),"
           "(SELECT sum(unread) FROM conversation_members_v1 WHERE " + group + ")"
           " FROM conversation_members_v1 WHERE " + group + " ORDER BY stamp DESC,message_id DESC LIMIT 1"
           " ON CONFLICT(folder,account,thread) DO UPDATE SET head=excluded.head,stamp=excluded.stamp,"
           "size=excluded.size,unseen=excluded.unseen WHERE head IS NOT excluded.head OR stamp IS NOT excluded.stamp"
           " OR size IS NOT excluded.size OR unseen IS NOT excluded.unseen;"
           "DELETE FROM conversation_heads_v1 WHERE " + group +
           " AND NOT EXISTS(SELECT 1 FROM conversation_members_v1 WHERE " + group + ");";
}

// The member row of a message whose account groups; a message of another account has none.
std::string Member(std::string_view row) {
    const std::string r(row);
    return "DELETE FROM conversation_members_v1 WHERE message_id=" + r + ".id AND NOT " + Groups(r + ".account") + ";"
           "INSERT INTO conversation_members_v1(message_id,account,folder,thread,stamp,unread,rooted) SELECT " + r + ".id," +
           r + ".account," + r + ".folder," + Key(r + ".id", r + ".account", r + ".mid") + "," + r + ".stamp," + r +
           ".unread," + Rooted(r + ".id") + " WHERE " + Groups(r + ".account") +
           " ON CONFLICT(message_id) DO UPDATE SET account=excluded.account,folder=excluded.folder,"
           "thread=excluded.thread,stamp=excluded.stamp,unread=excluded.unread,rooted=excluded.rooted;";
}

std::string SatelliteTriggers(std::string_view table, std::string_view column) {
    const std::string t(table), c(column);
    return "CREATE TRIGGER IF NOT EXISTS conversation_" + t + "_insert_v1 AFTER INSERT ON " + t + " BEGIN " +
           Rekey("NEW.message_id") + " END;" +
           "CREATE TRIGGER IF NOT EXISTS conversation_" + t + "_update_v1 AFTER UPDATE OF message_id," + c + " ON " + t +
           " BEGIN " + Rekey("OLD.message_id") + Rekey("NEW.message_id") + " END;" +
           "CREATE TRIGGER IF NOT EXISTS conversation_" + t + "_delete_v1 AFTER DELETE ON " + t + " BEGIN " +
           Rekey("OLD.message_id") + " END;";
}

// The members of the account named by a grouping preference's name, after the preference changed: all of
// its messages, keyed again, while it groups; none once it does not.
std::string Regroup(std::string_view name) {
    const std::string a = "CAST(substr(" + std::string(name) + ",6,length(" + std::string(name) + ")-19) AS INTEGER)";
    return "DELETE FROM conversation_members_v1 WHERE account=" + a + " AND NOT " + Groups(a) + ";"
           "INSERT INTO conversation_members_v1(message_id,account,folder,thread,stamp,unread,rooted) SELECT id,account,"
           "folder," + Key("id", "account", "mid") + ",stamp,unread," + Rooted("id") + " FROM messages WHERE account=" + a +
           " AND " + Groups(a) + " ON CONFLICT(message_id) DO UPDATE SET thread=excluded.thread,rooted=excluded.rooted"
           " WHERE thread IS NOT excluded.thread OR rooted IS NOT excluded.rooted;";
}

// A name that is no account's only costs the work of finding that nothing changes.
std::string PreferenceTrigger(std::string_view operation, std::string_view row) {
    const std::string o(operation), r(row);
    const std::string when = r + ".name GLOB 'mail.*.conversations'";
    return "CREATE TRIGGER IF NOT EXISTS conversation_preference_" + o + "_v1 AFTER " + o + " ON preferences WHEN " + when +
           " BEGIN " + Regroup(r + ".name") + " END;";
}

}  // namespace

void ConversationIndex::Install(SqliteConnection& connection) {
    const bool existed =
        connection.ScalarInt("SELECT count(*) FROM sqlite_master WHERE name='conversation_members_v1'").value_or(0) > 0;
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    const std::string rekeyed = "NEW.id IS NOT OLD.id OR NEW.account IS NOT OLD.account OR NEW.mid IS NOT OLD.mid";
    const std::string regrouped =
        "OLD.folder IS NOT NEW.folder OR OLD.account IS NOT NEW.account OR OLD.thread IS NOT NEW.thread";
    connection.Execute(
        "CREATE TABLE IF NOT EXISTS conversation_deferred_v1(id INTEGER PRIMARY KEY);"
        "CREATE TABLE IF NOT EXISTS conversation_members_v1(message_id INTEGER PRIMARY KEY,account INTEGER,"
        "folder INTEGER,thread TEXT NOT NULL,stamp INTEGER,unread INTEGER,rooted INTEGER NOT NULL);"
        "CREATE INDEX IF NOT EXISTS conversation_groups_v1 ON conversation_members_v1(folder,account,thread,"
        "stamp DESC,message_id DESC,unread);"
        // The rows a synchronisation still asks the reply root of, found without reading the folder's rows.
        "CREATE INDEX IF NOT EXISTS missing_roots_v1 ON conversation_members_v1(account,folder) WHERE rooted=0;"
        "CREATE TABLE IF NOT EXISTS conversation_heads_v1(folder INTEGER NOT NULL,account INTEGER NOT NULL,"
        "thread TEXT NOT NULL,head INTEGER NOT NULL,stamp INTEGER,size INTEGER NOT NULL,unseen INTEGER,"
        "PRIMARY KEY(folder,account,thread)) WITHOUT ROWID;"
        "CREATE INDEX IF NOT EXISTS conversation_account_pages_v1 ON conversation_heads_v1(folder,account,stamp DESC,"
        "head DESC,size,unseen);"
        "CREATE TRIGGER IF NOT EXISTS conversation_member_insert_v1 AFTER INSERT ON conversation_members_v1 "
        "WHEN NOT EXISTS(SELECT 1 FROM conversation_deferred_v1) BEGIN " + Refresh("NEW") + " END;"
        // A member that changed groups leaves one and joins another; one that stayed changes its own.
        "CREATE TRIGGER IF NOT EXISTS conversation_member_update_v1 AFTER UPDATE ON conversation_members_v1 WHEN " + regrouped +
        " BEGIN " + Refresh("OLD") + Refresh("NEW") + " END;"
        // A flag change moves the unread count alone; anything else within the group works its head out.
        "CREATE TRIGGER IF NOT EXISTS conversation_member_read_v1 AFTER UPDATE OF unread ON conversation_members_v1 "
        "WHEN NOT (" + regrouped + ") AND OLD.stamp IS NEW.stamp AND typeof(OLD.unread)='integer' AND "
        "typeof(NEW.unread)='integer' AND OLD.unread<>NEW.unread BEGIN UPDATE conversation_heads_v1 SET "
        "unseen=unseen+NEW.unread-OLD.unread WHERE folder=NEW.folder AND account=NEW.account AND thread=NEW.thread; END;"
        "CREATE TRIGGER IF NOT EXISTS conversation_member_change_v1 AFTER UPDATE OF stamp,unread ON conversation_members_v1 "
        "WHEN NOT (" + regrouped + ") AND (OLD.stamp IS NOT NEW.stamp OR OLD.unread IS NOT NEW.unread) AND NOT ("
        "OLD.stamp IS NEW.stamp AND typeof(OLD.unread)='integer' AND typeof(NEW.unread)='integer') BEGIN " +
        Refresh("NEW") + " END;"
        "CREATE TRIGGER IF NOT EXISTS conversation_member_delete_v1 AFTER DELETE ON conversation_members_v1 BEGIN " +
        Refresh("OLD") + " END;"
        // New messages join through WriteMembers, called by the one place that inserts them, once their
        // roots and threads are in (a trigger would key a reply alone first and move it a moment later).
        "CREATE TRIGGER IF NOT EXISTS conversation_message_update_v1 AFTER UPDATE OF id,account,mid "
        "ON messages WHEN " + rekeyed + " BEGIN DELETE FROM conversation_members_v1 WHERE message_id=OLD.id AND "
        "OLD.id IS NOT NEW.id;" + Member("NEW") + " END;"
        // A move or a flag change keeps the key: only the member's own columns change (a row written by
        // hand outside the store's insert joins here).
        "CREATE TRIGGER IF NOT EXISTS conversation_message_move_v1 AFTER UPDATE OF folder,stamp,unread ON messages "
        "WHEN NOT (" + rekeyed + ") AND (NEW.folder IS NOT OLD.folder OR NEW.stamp IS NOT OLD.stamp OR "
        "NEW.unread IS NOT OLD.unread) BEGIN UPDATE conversation_members_v1 SET folder=NEW.folder,stamp=NEW.stamp,"
        "unread=NEW.unread WHERE message_id=NEW.id;"
        "INSERT INTO conversation_members_v1(message_id,account,folder,thread,stamp,unread,rooted) SELECT NEW.id,"
        "NEW.account,NEW.folder," + Key("NEW.id", "NEW.account", "NEW.mid") + ",NEW.stamp,NEW.unread," +
        Rooted("NEW.id") + " WHERE " + Groups("NEW.account") + " AND NOT EXISTS(SELECT 1 FROM conversation_members_v1 WHERE "
        "message_id=NEW.id); END;"
        "CREATE TRIGGER IF NOT EXISTS conversation_message_delete_v1 AFTER DELETE ON messages BEGIN "
        "DELETE FROM conversation_members_v1 WHERE message_id=OLD.id; END;" +
        SatelliteTriggers("reply_roots", "root") + SatelliteTriggers("gmail_threads", "thread_id") +
        PreferenceTrigger("INSERT", "NEW") + PreferenceTrigger("DELETE", "OLD") +
        // An UPDATE of a name moves the grouping from one account to another: both are keyed again.
        PreferenceTrigger("UPDATE", "OLD") +
        "CREATE TRIGGER IF NOT EXISTS conversation_preference_renamed_v1 AFTER UPDATE ON preferences "
        "WHEN NEW.name GLOB 'mail.*.conversations' AND NEW.name IS NOT OLD.name BEGIN "
        + Regroup("NEW.name") + " END;");
    if (!existed)
        connection.Execute("INSERT INTO conversation_members_v1(message_id,account,folder,thread,stamp,unread,rooted) "
                           "SELECT id,account,folder," + Key("id", "account", "mid") + ",stamp,unread," + Rooted("id") +
                           " FROM messages WHERE " + Groups("account"));
    // Databases that kept members of every account keep only those of the accounts that group (once).
    if (existed && !connection.ScalarInt("SELECT count(*) FROM sqlite_master WHERE name='conversation_grouped_v1'").value_or(0))
        connection.Execute("DELETE FROM conversation_heads_v1 WHERE NOT " + Groups("account") + ";"
                           "DELETE FROM conversation_members_v1 WHERE NOT " + Groups("account") + ";");
    connection.Execute("CREATE TABLE IF NOT EXISTS conversation_grouped_v1(id INTEGER PRIMARY KEY)");
    transaction.Commit();
}

void ConversationIndex::WriteMembers(SqliteConnection& connection, int account, const std::vector<std::int64_t>& ids) {
    // Set-based: one statement keys the rows, one adds each to its group's head row (size, unread count,
    // and the head when it is the newer), without a trigger program or a read of the group per row: a
    // first synchronisation merges tens of thousands of rows. The mark that holds the members' own
    // trigger back lives in a savepoint: no other connection ever sees it.
    if (ids.empty()) return;
    // An account that does not group keeps no members: its list reads its messages' own page index.
    SqliteStatement groups = connection.Prepare("SELECT " + Groups("$account"));
    groups.Bind("$account", account);
    if (!groups.Step() || groups.Int64(0) != 1) return;
    std::string list = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) list += (i ? "," : "") + std::to_string(ids[i]);
    list += "]";
    connection.Execute("SAVEPOINT conversation_members;INSERT OR IGNORE INTO conversation_deferred_v1 VALUES(1)");
    try {
        // Only rows that have no member yet are added, so a head never counts a row twice.
        connection.Execute("CREATE TEMP TABLE IF NOT EXISTS conversation_joining(message_id INTEGER PRIMARY KEY)");
        SqliteStatement fresh = connection.Prepare(
            "INSERT OR IGNORE INTO temp.conversation_joining SELECT value FROM json_each($ids) WHERE NOT EXISTS"
            "(SELECT 1 FROM main.conversation_members_v1 WHERE message_id=value)");
        fresh.Bind("$ids", list);
        fresh.Run();
        connection.Execute(
            "INSERT INTO main.conversation_members_v1(message_id,account,folder,thread,stamp,unread,rooted) SELECT id,"
            "account,folder," + Key("id", "account", "mid") + ",stamp,unread," + Rooted("id") +
            " FROM main.messages WHERE id IN (SELECT message_id FROM temp.conversation_joining)"
            " ON CONFLICT(message_id) DO NOTHING;"
            // The newer of two rows: the later stamp, rows without one last, the higher id between equals.
            "INSERT INTO main.conversation_heads_v1 AS h(folder,account,thread,head,stamp,size,unseen)"
            " SELECT folder,account,thread,message_id,stamp,1,unread FROM main.conversation_members_v1"
            " WHERE message_id IN (SELECT message_id FROM temp.conversation_joining) AND folder IS NOT NULL"
            " AND account IS NOT NULL"
            " ON CONFLICT(folder,account,thread) DO UPDATE SET size=h.size+1,"
            "unseen=CASE WHEN h.unseen IS NULL THEN excluded.unseen WHEN excluded.unseen IS NULL THEN h.unseen"
            " ELSE h.unseen+excluded.unseen END,"
            "head=CASE WHEN " + std::string(kNewer) + " THEN excluded.head ELSE h.head END,"
            "stamp=CASE WHEN " + std::string(kNewer) + " THEN excluded.stamp ELSE h.stamp END;"
            "DELETE FROM temp.conversation_joining;"
            "DELETE FROM main.conversation_deferred_v1;RELEASE conversation_members");
    } catch (...) {
        connection.Execute("ROLLBACK TO conversation_members;RELEASE conversation_members");
        throw;
    }
}

std::string ConversationIndex::PageSql(const std::vector<bool>& groups, int account) {
    // The heads are read along each account's page index and stop after 50 per account; the page is the
    // first 50 of those. Only the expanded conversation's members, and the Gmail INBOX threads' (folded
    // under their head for archiving), are read besides.
    // An account that does not group keeps no heads: each of its messages is a conversation of its own,
    // read along the messages' page index of its slot and account. Which of the two an account reads is
    // decided here: a condition on the preference inside the statement left SQLite walking every row of
    // the index (and reading each from the table) for an account that groups.
    auto heads = [](const std::string& account, bool grouping) {
        if (grouping)
            return "SELECT * FROM (SELECT account,thread,head,stamp,size,unseen FROM conversation_heads_v1 INDEXED BY "
                   "conversation_account_pages_v1 WHERE folder=$folder AND account=" + account +
                   " AND (stamp,head)<($stamp,$before) ORDER BY stamp DESC,head DESC LIMIT 50)";
        return "SELECT * FROM (SELECT account,'single:'||id AS thread,id AS head,stamp,1 AS size,unread AS unseen FROM messages INDEXED BY "
               "account_pages_v1 WHERE folder=$folder AND account=" + account +
               " AND (stamp,id)<($stamp,$before) ORDER BY stamp DESC,id DESC LIMIT 50)";
    };
    auto grouping = [&](int a) { return a >= 0 && a < static_cast<int>(groups.size()) && groups[static_cast<std::size_t>(a)]; };
    std::string sources;
    if (account != -1) {
        sources = "SELECT * FROM (" + heads("$account", grouping(account)) + ") WHERE account BETWEEN 0 AND $last";
    } else {
        for (int a = 0; a < static_cast<int>(groups.size()); ++a)
            sources += (a ? "\r\n    UNION ALL " : "") + heads(std::to_string(a), grouping(a));
        if (groups.empty()) sources = "SELECT NULL,NULL,NULL,NULL,NULL,NULL WHERE false";
    }
    return "WITH page AS (\r\n"
           "    SELECT account,thread,head,stamp,size,unseen,thread GLOB 'google:*' AS gmail FROM (\r\n    " + sources +
           ")\r\n    ORDER BY stamp DESC,head DESC LIMIT 50\r\n"
           "), shown AS (\r\n"
           "    SELECT head AS id,stamp,head,stamp AS top,size,unseen,gmail FROM page\r\n"
           "    UNION ALL\r\n"
           "    SELECT c.message_id,c.stamp,p.head,p.stamp,p.size,p.unseen,p.gmail\r\n"
           "    FROM page p CROSS JOIN conversation_members_v1 c INDEXED BY conversation_groups_v1\r\n"
           "        ON c.folder=$folder AND c.account=p.account AND c.thread=p.thread\r\n"
           "    WHERE (p.head=$expanded OR ($folder=0 AND p.gmail)) AND c.message_id<>p.head\r\n"
           ")\r\n"
           "SELECT m.account,m.id,m.sender,m.subject,m.unread,m.star,m.remote,m.stamp,m.address,m.reply,m.mid,m.attached,\r\n"
           "       CASE WHEN s.id=s.head OR s.head=$expanded THEN m.body END,\r\n"
           "       s.head,s.size,s.unseen,m.recipients,m.cc,s.gmail\r\n"
           "FROM shown s CROSS JOIN messages m ON m.id=s.id\r\n"
           "ORDER BY s.top DESC,s.head DESC,s.stamp DESC,s.id DESC";
}

}  // namespace tarnwick
