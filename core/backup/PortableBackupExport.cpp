// The backup key, the table copier and the two export entry points of PortableBackup (declared with the
// profile selection in store/PortableBackup.h).
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <vector>

#include "base/Encoding.h"
#include "base/Errors.h"
#include "base/Guid.h"
#include "base/Random.h"
#include "store/AccountCache.h"
#include "store/PortableBackup.h"
#include "text/WhiteSpace.h"

namespace tarnwick {
namespace {

// Copies the profile's tables into an encrypted database file, or back out of one, over a single
// connection that has both databases open. An export goes from the typed key, through its engine
// form, to a newly created file that is filled and then verified; the stream variant does this in
// a scratch file and copies the bytes on. Both directions share one table loop in one transaction.
// The order is fixed: attach, copy, end the transaction, detach.
void ThrowIfCancelled(const std::stop_token& token) {
    if (token.stop_requested()) throw OperationCanceledException();
}

// The quoted column list of a profile table, without the columns that never leave the device; empty
// when the profile has no such table.
std::string Columns(SqliteConnection& connection, std::string_view table) {
    // Reads the live profile in both directions, so the profile, not the backup, decides which
    // columns are copied.
    SqliteStatement info = connection.Prepare("PRAGMA main.table_info(" + QuoteIdentifier(table) + ")");
    std::string columns;
    while (info.Step()) {
        std::string name = info.Text(1);
        // These columns are left out of restores too, where the insert does not name them and the
        // new rows get the column defaults.
        bool excluded = (table == "accounts" && name == "protected") ||
                        (table == "draft_recovery_v1" &&
                         (name == "remote" || name == "imap_pending" || name == "restored"));
        if (excluded) continue;
        if (!columns.empty()) columns += ',';
        columns += QuoteIdentifier(name);
    }
    return columns;
}

// Used while an exception is already on its way out, so a failed detach is swallowed and the first
// error reaches the caller.
void Detach(SqliteConnection& connection) noexcept {
    char* error = nullptr;
    sqlite3_exec(connection.handle(), "DETACH DATABASE portable", nullptr, nullptr, &error);
    sqlite3_free(error);
}

void CopyTables(SqliteConnection& connection, bool restore, const std::stop_token& token) {
    // Leaving early, by an exception or a stop, undoes the work in both databases.
    SqliteTransaction transaction(connection);
    if (restore) {
        // A new profile lacks the tables the store makes only when first needed, and has its default
        // calendar, which the backup brings back with its own row.
        connection.Execute(
            "CREATE TABLE IF NOT EXISTS google_selection(address TEXT PRIMARY KEY COLLATE NOCASE,selected TEXT NOT NULL);"
            "CREATE TABLE IF NOT EXISTS google_books(id INTEGER PRIMARY KEY AUTOINCREMENT,owner INTEGER NOT NULL,"
            "remote TEXT NOT NULL,label TEXT NOT NULL,color TEXT NOT NULL,writable INTEGER NOT NULL,"
            "items TEXT NOT NULL DEFAULT '[]',UNIQUE(owner,remote));"
            "CREATE TABLE IF NOT EXISTS cloud_ids(account INTEGER PRIMARY KEY,portable TEXT UNIQUE NOT NULL);"
            "DELETE FROM main.local_calendars");
    } else {
        connection.Execute("PRAGMA portable.application_id=" + std::to_string(PortableBackup::kApplicationId));
    }
    for (std::string_view name : PortableBackup::kTables) {
        // The interrupt set in Transfer reaches just a statement that is running; this check
        // catches a stop that falls between two tables.
        ThrowIfCancelled(token);
        const std::string columns = Columns(connection, name);
        // A table the profile lacks is skipped without an error, which is why a restore creates
        // its late tables before this loop.
        if (columns.empty()) continue;
        const std::string table = QuoteIdentifier(name);
        if (restore) {
            if (PortableBackup::Optional(name)) {
                // An optional table absent from the backup is passed over; any other absent table
                // makes the SELECT fail and the whole restore roll back.
                SqliteStatement present = connection.Prepare("SELECT count(*) FROM portable.sqlite_schema WHERE name=$name");
                present.Bind("$name", name);
                if (present.Step() && present.Int64(0) == 0) continue;
            }
            // Columns leaves "restored" out, so it can be added here once, with the constant 1 for
            // every draft brought back.
            if (name == "draft_recovery_v1")
                connection.Execute("INSERT INTO main." + table + " (" + columns + ",\"restored\") SELECT " + columns +
                                   ",1 FROM portable." + table);
            else
                connection.Execute("INSERT INTO main." + table + " (" + columns + ") SELECT " + columns +
                                   " FROM portable." + table);
        } else {
            // The copy carries column names and values but no keys, constraints or indexes; a
            // restore inserts into the profile's own tables, which have them. A preference named
            // "cloud.x" stays behind, while "cloudy" is copied.
            connection.Execute("CREATE TABLE portable." + table + " AS SELECT " + columns + " FROM main." + table +
                               (name == "preferences" ? " WHERE name NOT LIKE 'cloud.%'" : ""));
        }
    }
    transaction.Commit();
}

// Removes a file when it goes, whatever happened meanwhile.
class ScratchFile {
public:
    explicit ScratchFile(std::filesystem::path path) : path_(std::move(path)) {}
    // A copy would delete the file while the first object still needs it.
    ScratchFile(const ScratchFile&) = delete;
    ~ScratchFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace

bool PortableBackup::Optional(std::string_view table) {
    static constexpr std::array<std::string_view, 9> kOptional{
        "graph_contact_folders_v1", "attachment_index_v1", "gmail_file_ids_v1", "google_books", "google_selection",
        "cloud_ids", "draft_recovery_v1", "restore_exclusions_v1", "local_mail_v1"};
    return std::find(kOptional.begin(), kOptional.end(), table) != kOptional.end();
}

std::string PortableBackup::NewKey() {
    SecretBytes key(32);
    RandomFill(key.data(), key.size());
    std::string digits = HexUpper(key.span());
    std::string shown;
    // 32 bytes give 64 digits, shown as eight groups of eight with seven dashes, 71 characters in
    // all.
    for (std::size_t i = 0; i < digits.size(); i += 8) {
        if (i != 0) shown += '-';
        shown.append(digits, i, 8);
    }
    Wipe(digits);
    return shown;
}

KeyText PortableBackup::Password(std::string_view userKey) {
    std::string typed = TrimWhiteSpace(userKey);
    std::string text = "x'";
    bool valid = true;
    for (char c : typed) {
        if (c == '-' || c == ' ') continue;
        // 66 is the two characters of "x'" plus 64 digits, so a 65th digit is refused here and a
        // short key after the loop. Dashes and spaces are skipped first and never count.
        if (!std::isxdigit(static_cast<unsigned char>(c)) || text.size() == 66) {
            valid = false;
            break;
        }
        text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    Wipe(typed);
    if (!valid || text.size() != 66) {
        Wipe(text);
        throw InvalidDataException("Clé incorrecte.");
    }
    // The closing quote completes SQLCipher's raw key form, which is used directly as the key and
    // not stretched as a passphrase.
    text += '\'';
    return KeyText(std::move(text));
}

void PortableBackup::Transfer(SqliteConnection& connection, const std::filesystem::path& file, const KeyText& key,
                              bool restore, std::stop_token token) {
    if (!connection.ScalarText("PRAGMA cipher_version")) throw PlatformNotSupportedException();
    // A cancellation that comes while a table is copied stops the engine at once; the copy then ends
    // with its interrupted error and the transaction takes back every table already made.
    std::stop_callback interrupt(token, [db = connection.handle()] { sqlite3_interrupt(db); });
    connection.Execute("PRAGMA trusted_schema=OFF");
    {
        SqliteStatement attach = connection.Prepare("ATTACH DATABASE $file AS portable KEY $key");
        attach.Bind("$file", file.string()).Bind("$key", key.view());
        attach.Run();
    }
    try {
        CopyTables(connection, restore, token);
    } catch (...) {
        // CopyTables has unwound by now and its transaction is over; a database still in use by
        // one cannot be detached.
        Detach(connection);
        throw;
    }
    connection.Execute("DETACH DATABASE portable");
}

void PortableBackup::ExportFile(const AccountCache& cache, const std::filesystem::path& target,
                                std::string_view userKey, std::stop_token token) {
    // Parsed first, so a mistyped key fails before any file is created.
    const KeyText key = Password(userKey);
    ThrowIfCancelled(token);
    // O_EXCL refuses an existing file, and mode 0600 applies before any data arrives. SQLite takes
    // the empty file as a new database.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw IOException();
    ::close(fd);
    {
        SqliteConnection connection = cache.Open(false);
        Transfer(connection, target, key, false, token);
    }
    ThrowIfCancelled(token);
    Verify(target, key, token);
}

void PortableBackup::Export(const AccountCache& cache, std::ostream& target, std::string_view userKey) {
    // Nothing the stream holds is ever overwritten: a stream that already has data is refused before a
    // byte is written (a stream that cannot tell its position is taken as it is).
    const std::ostream::pos_type start = target.tellp();
    if (start != std::ostream::pos_type(-1)) {
        target.seekp(0, std::ios::end);
        const std::ostream::pos_type end = target.tellp();
        target.seekp(start);
        // A stream at 0 holding 10 bytes has end 10 and is refused; one at 5 of 5 is refused by
        // the second test.
        if (end != start || start != std::ostream::pos_type(0))
            throw InvalidOperationException("Aucun fichier ne sera remplacé.");
    }
    const std::string id = Guid::Parse(NewGuidHex())->ToString();
    ScratchFile scratch(std::filesystem::temp_directory_path() / (id + ".twkak"));
    ExportFile(cache, scratch.path(), userKey);
    std::ifstream source(scratch.path(), std::ios::binary);
    if (!source) throw IOException();
    std::vector<char> buffer(1 << 20);
    while (source) {
        source.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and sets the fail state, yet its bytes still count:
        // 2.5 MiB arrives as 1, 1 and 0.5.
        if (source.gcount() > 0) target.write(buffer.data(), source.gcount());
        if (!target) throw IOException();
    }
    if (source.bad()) throw IOException();
    // Pushes out buffered bytes so that a late write error shows in the check below.
    target.flush();
    if (!target) throw IOException();
}

}  // namespace tarnwick
