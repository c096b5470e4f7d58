// Tables and triggers of the filing rules, of the pending mail changes and of the organizer (availability copies, book additions,
// contact replication). Their operations live with their own features; only the schema is here, run on
// every opening with "IF NOT EXISTS".
#include "store/AccountCacheInstallers.h"

namespace tarnwick {

// The accounts, mail_rules and imap_folders tables must exist first, because SQLite refuses to
// create a trigger on a missing table. An edited trigger body also needs a new name: IF NOT EXISTS
// keeps the old trigger in a database that already has one.
void AccountCacheInstallers::InstallInboxRules(SqliteConnection& connection) {
    // A permission is tied to the exact rule that received it, so changing the rule's field,
    // pattern, folder, account or name deletes it, as does changing the destination folder's path
    // or kind. The cursor is kept per account and survives rule edits; it goes when the account's
    // row is deleted or its mailbox columns change. IS NOT is used because <> yields NULL when one
    // side is NULL, and a change from NULL to a value would then not fire the trigger.
    connection.Execute(
        "CREATE TABLE IF NOT EXISTS rule_permission_v1(account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE "
        "CASCADE,name TEXT NOT NULL,destination INTEGER NOT NULL REFERENCES imap_folders(id) ON DELETE CASCADE,"
        "PRIMARY KEY(account,name));"
        "CREATE TABLE IF NOT EXISTS rule_cursor_v1(account INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE "
        "CASCADE,validity INTEGER,uid INTEGER);"
        "CREATE TRIGGER IF NOT EXISTS rule_forget_v1 AFTER DELETE ON mail_rules BEGIN "
        "DELETE FROM rule_permission_v1 WHERE account=OLD.account AND name=OLD.name; END;"
        // Disabling withdraws the permission; enabling again does not bring it back.
        "CREATE TRIGGER IF NOT EXISTS rule_change_v1 AFTER UPDATE ON mail_rules WHEN NEW.field IS NOT OLD.field OR "
        "NEW.pattern IS NOT OLD.pattern OR NEW.folder IS NOT OLD.folder OR NEW.account IS NOT OLD.account OR "
        "NEW.name IS NOT OLD.name OR NEW.enabled=0 BEGIN "
        "DELETE FROM rule_permission_v1 WHERE account=OLD.account AND name=OLD.name; END;"
        // Another mailbox behind the same account index must not inherit its filing.
        "CREATE TRIGGER IF NOT EXISTS rule_mailbox_v1 AFTER UPDATE OF address,pop,ih,ip,iu ON accounts WHEN "
        "NEW.address IS NOT OLD.address OR NEW.pop IS NOT OLD.pop OR NEW.ih IS NOT OLD.ih OR NEW.ip IS NOT OLD.ip OR "
        "NEW.iu IS NOT OLD.iu BEGIN DELETE FROM rule_permission_v1 WHERE account=OLD.id; "
        "DELETE FROM rule_cursor_v1 WHERE account=OLD.id; END;"
        "CREATE TRIGGER IF NOT EXISTS rule_destination_v1 AFTER UPDATE OF path,kind ON imap_folders WHEN "
        "NEW.path IS NOT OLD.path OR NEW.kind IS NOT OLD.kind BEGIN "
        "DELETE FROM rule_permission_v1 WHERE destination=OLD.id; END;");
}

// UNIQUE on message allows one waiting row per message, so a second change has to update or
// replace the first; a plain insert fails.
void AccountCacheInstallers::InstallPendingChanges(SqliteConnection& connection) {
    // Both triggers find the row by message id. A change meant to outlive a new remote value must
    // therefore be written after the message is updated, or the rekeying trigger deletes it.
    // Folder and target carry no foreign key, so deleting a folder does not by itself remove the
    // row.
    connection.Execute(
        "CREATE TABLE IF NOT EXISTS pending_mail_changes_v1(id INTEGER PRIMARY KEY AUTOINCREMENT,"
        "message INTEGER NOT NULL UNIQUE REFERENCES messages(id) ON DELETE CASCADE,remote TEXT NOT NULL,"
        "folder INTEGER NOT NULL,target INTEGER NOT NULL,unread INTEGER NOT NULL,star INTEGER NOT NULL);"
        // A message that leaves the store or takes another key (the move the server confirmed, a folder
        // read again under a new UIDVALIDITY) has nothing left to change under the key the change named.
        "CREATE TRIGGER IF NOT EXISTS pending_mail_changes_gone_v1 AFTER DELETE ON messages BEGIN "
        "DELETE FROM pending_mail_changes_v1 WHERE message=OLD.id; END;"
        "CREATE TRIGGER IF NOT EXISTS pending_mail_changes_rekeyed_v1 AFTER UPDATE OF remote ON messages "
        "WHEN NEW.remote IS NOT OLD.remote BEGIN DELETE FROM pending_mail_changes_v1 WHERE message=OLD.id; END;");
}

// Source and target may be NULL here, unlike in the availability and book addition tables, and
// nothing stops both from naming the same account.
void AccountCacheInstallers::InstallContactReplication(SqliteConnection& connection) {
    // Switching off a dav row with service 0 clears the links on either side of that account: for
    // account 3, rows with source 3 or target 3 go, while availability rules, which react to
    // service 1, stay. UPDATE OF fires even when a column is rewritten with its old value, so the
    // WHEN clause keeps an unchanged save from dropping links.
    connection.Execute(
        "CREATE TABLE IF NOT EXISTS contact_replication_v1(id TEXT PRIMARY KEY,space TEXT NOT NULL,"
        "source INTEGER REFERENCES accounts(id) ON DELETE CASCADE,source_url TEXT,source_uid TEXT,source_tag TEXT,"
        "target INTEGER REFERENCES accounts(id) ON DELETE CASCADE,target_url TEXT,target_uid TEXT,target_tag TEXT);"
        "CREATE TRIGGER IF NOT EXISTS remove_replication_v1 AFTER UPDATE OF enabled ON dav "
        "WHEN NEW.enabled=0 AND NEW.service=0 BEGIN "
        "DELETE FROM contact_replication_v1 WHERE source=NEW.account OR target=NEW.account; END;"
        "CREATE TRIGGER IF NOT EXISTS change_replication_v1 AFTER UPDATE OF address,ih,ip,iu ON accounts "
        "WHEN NEW.address IS NOT OLD.address OR NEW.ih IS NOT OLD.ih OR NEW.ip IS NOT OLD.ip OR NEW.iu IS NOT OLD.iu "
        "BEGIN DELETE FROM contact_replication_v1 WHERE source=OLD.id OR target=OLD.id; END;");
}

// Creating the table has to come before the column check, since ALTER TABLE fails if the table is
// missing.
void AccountCacheInstallers::InstallAvailability(SqliteConnection& connection) {
    // UNIQUE(source,target) is directional: 1 to 2 and 2 to 1 can coexist, a second 1 to 2 is
    // refused, and the CHECK refuses 1 to 1. A trigger that deletes a rule takes its revision and
    // copies with it.
    connection.Execute(
        "CREATE TABLE IF NOT EXISTS availability_rules_v1(id TEXT PRIMARY KEY,space TEXT NOT NULL,"
        "source INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
        "target INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,origin TEXT NOT NULL,"
        "destination TEXT NOT NULL,label TEXT NOT NULL,paused INTEGER NOT NULL DEFAULT 0,"
        "revision INTEGER NOT NULL DEFAULT 0,copies TEXT NOT NULL DEFAULT '[]',UNIQUE(source,target),"
        "CHECK(source<>target));"
        "CREATE TRIGGER IF NOT EXISTS disable_availability_v1 AFTER UPDATE OF enabled ON dav "
        "WHEN NEW.enabled=0 AND NEW.service=1 BEGIN "
        "DELETE FROM availability_rules_v1 WHERE source=NEW.account OR target=NEW.account; END;"
        "CREATE TRIGGER IF NOT EXISTS change_availability_v1 AFTER UPDATE OF address,ih,ip,iu ON accounts "
        "WHEN NEW.address IS NOT OLD.address OR NEW.ih IS NOT OLD.ih OR NEW.ip IS NOT OLD.ip OR NEW.iu IS NOT OLD.iu "
        "BEGIN DELETE FROM availability_rules_v1 WHERE source=OLD.id OR target=OLD.id; END;");
    // CREATE TABLE IF NOT EXISTS never alters an existing table, and SQLite has no IF NOT EXISTS
    // for ADD COLUMN, so the column is looked up first; adding it twice would fail. A new database
    // also gets it here. NOT NULL needs the default, and existing rows read 0.
    if (connection.ScalarInt(
            "SELECT count(*) FROM pragma_table_info('availability_rules_v1') WHERE name='include_details'") == 0)
        connection.Execute("ALTER TABLE availability_rules_v1 ADD COLUMN include_details INTEGER NOT NULL DEFAULT 0");
}

// An account can be the source of one rule but the target of several: 1 to 2 and 3 to 2 fit
// together, while adding 1 to 3 is refused.
void AccountCacheInstallers::InstallBookAdditions(SqliteConnection& connection) {
    // The triggers delete just the rule; its observed tokens and pending urls follow through ON
    // DELETE CASCADE, which SQLite applies while foreign_keys is on for the connection. The rule
    // must be inserted before its child rows, and claimed has no default, so an insert has to
    // supply it.
    connection.Execute(
        "CREATE TABLE IF NOT EXISTS book_additions_v1(id TEXT PRIMARY KEY,space TEXT NOT NULL,"
        "source INTEGER NOT NULL UNIQUE REFERENCES accounts(id) ON DELETE CASCADE,"
        "target INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,origin TEXT NOT NULL,"
        "destination TEXT NOT NULL,CHECK(source<>target));"
        "CREATE TABLE IF NOT EXISTS observed_contacts_v1(rule TEXT NOT NULL REFERENCES book_additions_v1(id) "
        "ON DELETE CASCADE,token BLOB NOT NULL,PRIMARY KEY(rule,token)) WITHOUT ROWID;"
        "CREATE TABLE IF NOT EXISTS pending_additions_v1(rule TEXT NOT NULL REFERENCES book_additions_v1(id) "
        "ON DELETE CASCADE,url TEXT NOT NULL,claimed INTEGER NOT NULL,PRIMARY KEY(rule,url)) WITHOUT ROWID;"
        "CREATE TRIGGER IF NOT EXISTS stop_additions_v1 AFTER UPDATE OF enabled ON dav "
        "WHEN NEW.enabled=0 AND NEW.service=0 BEGIN "
        "DELETE FROM book_additions_v1 WHERE source=NEW.account OR target=NEW.account; END;"
        "CREATE TRIGGER IF NOT EXISTS replace_additions_v1 AFTER UPDATE OF address,ih,ip,iu ON accounts "
        "WHEN NEW.address IS NOT OLD.address OR NEW.ih IS NOT OLD.ih OR NEW.ip IS NOT OLD.ip OR NEW.iu IS NOT OLD.iu "
        "BEGIN DELETE FROM book_additions_v1 WHERE source=OLD.id OR target=OLD.id; END;");
}

}  // namespace tarnwick
