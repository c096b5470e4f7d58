/*
 * Checks the backup file from its key to its return into a profile: which typed keys are accepted,
 * what an export contains and leaves out, and what remains after a refusal, a cancellation or a
 * failure. Files are written from a seeded profile and read back by the shell under the engine
 * form of the key, so the contents are not judged by the code that wrote them. Transfer is also
 * run directly in both directions, with a SQLite trace callback that requests a stop at a chosen
 * statement. Failures are checked for what they leave behind: tables, temporary files or an
 * attached database.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "backup/tests/BackupFixtures.h"
#include "base/Errors.h"
#include "store/PortableBackup.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::SeededProfile;
using testing::Shell;

// The same 64 hex digits as in kEngine, in the form a user sees; the two constants have to change
// together.
const std::string kShown = "0123ABCD-4567EF01-89ABCDEF-01234567-89ABCDEF-01234567-89ABCDEF-0123ABCD";
// SQLCipher takes 64 hex digits inside x'..' as the raw key itself, without deriving one from a
// passphrase.
const std::string kEngine = "x'0123ABCD4567EF0189ABCDEF0123456789ABCDEF0123456789ABCDEF0123ABCD'";

TEST(PortableBackupKey, NewKeysAreFreshUserFormsThatReadBack) {
    const std::string a = PortableBackup::NewKey(), b = PortableBackup::NewKey();
    EXPECT_NE(a, b);
    // Eight groups of eight digits make 64, which is 32 bytes of key.
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9A-F]{8}(-[0-9A-F]{8}){7}"))) << a;
    EXPECT_EQ(PortableBackup::Password(a).view(), "x'" + std::regex_replace(a, std::regex("-"), "") + "'");
}

// Hyphens and spaces may stand anywhere between digits, and letter case doesn't matter. At the
// ends, tabs, newlines, no-break spaces and ideographic spaces are dropped too.
TEST(PortableBackupKey, TypedFormsAreReadLikeTheShownOneAndOthersRefused) {
    std::string lower = kShown;
    // tolower is defined only for values of unsigned char and EOF, hence the cast before the call.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string spaced = std::regex_replace(kShown, std::regex("-"), " ");
    std::string digits = std::regex_replace(kShown, std::regex("-"), "");
    for (const std::string& typed : {kShown, "  " + kShown + " \t\n", "\u00a0" + kShown + "\u3000", lower, spaced, digits.substr(0, 5) + "-" +
                                     digits.substr(5, 1) + " " + digits.substr(6)})
        EXPECT_EQ(PortableBackup::Password(typed).view(), kEngine) << typed;
    // In turn: 63 digits, 65 digits, 64 characters with one that is not hex, a tab between digits,
    // which is accepted only at the ends, and an empty text.
    for (const std::string& bad : {digits.substr(1), digits + "0", "G" + digits.substr(1),
                                   digits.substr(0, 10) + "\t" + digits.substr(10), std::string()}) {
        try {
            PortableBackup::Password(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const InvalidDataException& e) {
            EXPECT_EQ(e.Message(), "Clé incorrecte.");
        }
    }
}

TEST(PortableBackupExport, FileHoldsTheProfileTablesInOrderWithoutCredentialsOrCloudSettings) {
    SeededProfile seeded;
    TempDirectory out;
    const fs::path file = out.path() / "profil.twkak";
    PortableBackup::ExportFile(*seeded.profile.cache, file, kShown);

    EXPECT_EQ(Shell(file, kEngine, "PRAGMA application_id;"), "1415006977\n");
    // A rollback journal, not the profile's write-ahead log: the file stands alone once written.
    EXPECT_EQ(Shell(file, kEngine, "PRAGMA journal_mode;"), "delete\n");
    // Only tables, in the list's order; the profile never used Google, so neither Google table is there.
    std::string expected;
    for (std::string_view table : PortableBackup::kTables)
        if (table != "google_books" && table != "google_selection" && table != "cloud_ids")
            expected += "table|" + std::string(table) + "\n";
    // No type is filtered out, so an index, a trigger or a view in the file would appear as an
    // extra line. Sorting by rowid shows the order of creation.
    EXPECT_EQ(Shell(file, kEngine, "SELECT type,name FROM sqlite_schema ORDER BY rowid;"), expected);

    SqliteConnection profile = seeded.profile.cache->Open();
    // Runs the same query on the profile and on the file for each table and compares the texts.
    // Columns are read from the profile's schema, so one added there later is compared as well
    // unless it is skipped below.
    for (std::string_view table : PortableBackup::kTables) {
        if (table == "google_books" || table == "google_selection" || table == "cloud_ids") continue;
        const std::string name(table);
        std::string columns, dump;
        {
            SqliteStatement info = profile.Prepare("SELECT name FROM pragma_table_info($t)");
            info.Bind("$t", name);
            while (info.Step()) {
                const std::string column = info.Text(0);
                // These columns don't go into the file, so asking the file for them would fail the
                // query.
                if ((name == "accounts" && column == "protected") ||
                    (name == "draft_recovery_v1" && (column == "remote" || column == "imap_pending" || column == "restored")))
                    continue;
                // Gives an expression such as quote("id")||','||quote("address"). quote turns NULL
                // into the word NULL and a blob into a hex literal, so no column can make the
                // whole row NULL and values of different types stay apart.
                columns += (columns.empty() ? "" : "||','||") + ("quote(\"" + column + "\")");
            }
        }
        const std::string where = name == "preferences" ? " WHERE name NOT LIKE 'cloud.%'" : "";
        // Sorting by the joined text orders whole rows, so the order in which they were stored
        // doesn't matter.
        SqliteStatement rows = profile.Prepare("SELECT " + columns + " FROM " + name + where + " ORDER BY 1");
        while (rows.Step()) dump += rows.Text(0) + "\n";
        EXPECT_EQ(Shell(file, kEngine, "SELECT " + columns + " FROM " + name + " ORDER BY 1;"), dump) << name;
        // Two empty dumps would be equal and prove nothing, so an empty table fails here unless it
        // is one of those named.
        EXPECT_FALSE(dump.empty() && name != "preferences" && name != "graph_contact_folders_v1" && name != "dav" &&
                     name != "favorite_contacts" && name != "signatures" && name != "reply_roots" &&
                     name != "gmail_threads" && name != "mail_documents" && name != "imap_folders" &&
                     name != "folder_styles" && name != "remote_image_rules" && name != "mail_rules")
            << name << " was not seeded";
    }
    EXPECT_EQ(Shell(file, kEngine, "SELECT group_concat(name) FROM pragma_table_info('accounts');"),
              "id,address,pop,ih,ip,it,iu,oh,op,ot,ou,label,color\n");
    EXPECT_EQ(Shell(file, kEngine, "SELECT group_concat(name) FROM pragma_table_info('draft_recovery_v1');"),
              "id,address,subject,uncertain,changed,content\n");
    EXPECT_EQ(Shell(file, kEngine, "SELECT group_concat(name) FROM preferences WHERE name IN ('cloud.server','mail.twoColumns');"),
              "mail.twoColumns\n");
    EXPECT_EQ(Shell(file, kEngine, "SELECT count(*) FROM local_mail_v1;"), "1\n");
}

TEST(PortableBackupExport, ExistingTargetIsRefusedAndLeftAsItWas) {
    SeededProfile seeded;
    TempDirectory out;
    const fs::path file = out.path() / "profil.twkak";
    WriteAllText(file, "déjà là");
    EXPECT_THROW(PortableBackup::ExportFile(*seeded.profile.cache, file, kShown), IOException);
    EXPECT_EQ(ReadAllText(file), "déjà là");
    // A malformed key fails before any file is made.
    EXPECT_THROW(PortableBackup::ExportFile(*seeded.profile.cache, out.path() / "autre.twkak", "0123"),
                 InvalidDataException);
    EXPECT_FALSE(fs::exists(out.path() / "autre.twkak"));
    std::stop_source stopped;
    // The stop is requested before the call, so the export must end without leaving a file.
    stopped.request_stop();
    EXPECT_THROW(PortableBackup::ExportFile(*seeded.profile.cache, out.path() / "autre.twkak", kShown, stopped.get_token()),
                 OperationCanceledException);
    EXPECT_FALSE(fs::exists(out.path() / "autre.twkak"));
}

// Stops the token when the engine starts (SQLITE_TRACE_STMT) or ends (SQLITE_TRACE_PROFILE) the
// statement that holds the marker.
struct StopAtTable {
    std::stop_source stop;
    std::string marker;
    // For both event kinds used here SQLite passes the statement as the third argument; the second
    // is the pointer given at registration, so the StopAtTable must live as long as the trace can
    // fire.
    static int Traced(unsigned, void* self, void* statement, void*) {
        auto* s = static_cast<StopAtTable*>(self);
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        // sqlite3_sql may return null, and a string_view must not be built from a null pointer.
        if (sql != nullptr && std::string_view(sql).find(s->marker) != std::string_view::npos) s->stop.request_stop();
        return 0;
    }
};

TEST(PortableBackupExport, CancellationDuringACopyInterruptsItAndLeavesNoTable) {
    SeededProfile seeded;
    TempDirectory out;
    const fs::path file = out.path() / "profil.twkak";
    { std::ofstream(file).flush(); }
    StopAtTable stopper;
    stopper.marker = "CREATE TABLE portable.\"messages\"";
    SqliteConnection connection = seeded.profile.cache->Open(false);
    // This event fires as the statement starts, so the stop arrives while the copy of messages is
    // running. It surfaces as SQLITE_INTERRUPT from the engine and not as a cancellation.
    sqlite3_trace_v2(connection.handle(), SQLITE_TRACE_STMT, &StopAtTable::Traced, &stopper);
    try {
        PortableBackup::Transfer(connection, file, KeyText(kEngine), false, stopper.stop.get_token());
        ADD_FAILURE() << "the copy was not interrupted";
    } catch (const SqliteException& e) {
        EXPECT_EQ(e.Code(), SQLITE_INTERRUPT);
    }
    connection.Close();
    // Tables copied ahead of messages must be gone too, so the copy takes effect as a whole or not
    // at all.
    EXPECT_EQ(Shell(file, kEngine, "SELECT count(*) FROM sqlite_schema;"), "0\n");

    // Once a table's copy is done, the copy ends with a cancellation before the next one.
    stopper.stop = std::stop_source();
    stopper.marker = "CREATE TABLE portable.\"signatures\"";
    SqliteConnection again = seeded.profile.cache->Open(false);
    // This event fires when the statement has finished, so there is nothing left to interrupt and
    // the stop is noticed between two tables.
    sqlite3_trace_v2(again.handle(), SQLITE_TRACE_PROFILE, &StopAtTable::Traced, &stopper);
    EXPECT_THROW(PortableBackup::Transfer(again, file, KeyText(kEngine), false, stopper.stop.get_token()),
                 OperationCanceledException);
    again.Close();
    EXPECT_EQ(Shell(file, kEngine, "SELECT count(*) FROM sqlite_schema;"), "0\n");
}

// Counts by extension, because the tests don't know the names of the temporary files.
std::size_t ScratchFiles() {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
        if (entry.path().extension() == ".twkak") ++n;
    return n;
}

TEST(PortableBackupExport, StreamReceivesAVerifiedFileAndOnlyAnEmptyStreamIsWritten) {
    SeededProfile seeded;
    const std::size_t before = ScratchFiles();

    std::stringstream full("contenu de l'utilisateur");
    // The refusal must come before the first byte is written, as the text already in the stream
    // has to survive.
    EXPECT_THROW(PortableBackup::Export(*seeded.profile.cache, full, kShown), InvalidOperationException);
    EXPECT_EQ(full.str(), "contenu de l'utilisateur");

    std::stringstream empty;
    PortableBackup::Export(*seeded.profile.cache, empty, kShown);
    TempDirectory out;
    // Verify takes a path, so the bytes of the stream are first written to a file.
    WriteAllText(out.path() / "copie.twkak", empty.str());
    EXPECT_NO_THROW(PortableBackup::Verify(out.path() / "copie.twkak", KeyText(kEngine)));
    EXPECT_EQ(ScratchFiles(), before);

    // A backup that fails its check reaches nothing, and its temporary file goes as well.
    seeded.profile.cache->Open().Execute("UPDATE contacts SET card='{'");
    // A lone brace is not valid JSON, so the contact just changed makes the check fail. The stream
    // must still be empty, which means that bytes reach it only after the check.
    std::stringstream refused;
    EXPECT_THROW(PortableBackup::Export(*seeded.profile.cache, refused, kShown), InvalidDataException);
    EXPECT_TRUE(refused.str().empty());
    EXPECT_EQ(ScratchFiles(), before);
}

TEST(PortableBackupTransfer, RestoreFillsANewProfileWithTheFileAndMarksItsDrafts) {
    SeededProfile seeded;
    TempDirectory out;
    const fs::path file = out.path() / "profil.twkak";
    PortableBackup::ExportFile(*seeded.profile.cache, file, kShown);

    testing::ProfileStore fresh{testing::BackupAccount()};
    SqliteConnection connection = fresh.cache->Open(false);
    // The new profile's own account is removed so that the accounts of the file arrive in an empty
    // table.
    connection.Execute("DELETE FROM accounts");
    // With true as the fourth argument the copy runs from the file into the profile; the tests
    // above pass false for the other way.
    PortableBackup::Transfer(connection, file, KeyText(kEngine), true);
    EXPECT_EQ(connection.ScalarText("SELECT group_concat(id||name,'|') FROM (SELECT * FROM local_calendars ORDER BY id)"),
              "-3Travail|-1Sur ce PC");
    EXPECT_EQ(connection.ScalarInt("SELECT restored FROM draft_recovery_v1"), 1);
    EXPECT_EQ(connection.ScalarInt("SELECT count(*) FROM local_mail_v1"), 1);
    // The file has none of these three tables, but the new profile must still have them after the
    // restore.
    EXPECT_EQ(connection.ScalarInt("SELECT count(*) FROM sqlite_schema WHERE name IN ('google_books','google_selection','cloud_ids')"), 3);
    EXPECT_EQ(connection.ScalarInt("SELECT count(*) FROM pragma_database_list WHERE name='portable'"), 0);

    // A file without a mandatory table fails at its statement, and nothing of it stays.
    Shell(file, kEngine, "DROP TABLE mail_rules;");
    testing::ProfileStore other{testing::BackupAccount()};
    SqliteConnection second = other.cache->Open(false);
    second.Execute("DELETE FROM accounts");
    EXPECT_THROW(PortableBackup::Transfer(second, file, KeyText(kEngine), true), SqliteException);
    // Only the calendar of a new profile is left: -3 from the file is gone, although the failure
    // came from a different table.
    EXPECT_EQ(second.ScalarText("SELECT group_concat(id) FROM local_calendars"), "-1");
    EXPECT_EQ(second.ScalarInt("SELECT count(*) FROM messages"), 0);
    // The file must be detached after a failure too, or it would stay attached to the connection
    // under that name.
    EXPECT_EQ(second.ScalarInt("SELECT count(*) FROM pragma_database_list WHERE name='portable'"), 0);
}

}  // namespace
}  // namespace tarnwick
