/*
 * Holds PortableBackup::Verify to its rules: a backup as exported passes, and copies altered by
 * SQL are refused with InvalidDataException unless the change stays within a limit. One seeded
 * profile is exported once for the fixture, and its tests work on that file or on fresh copies, so
 * no alteration reaches another case. The remaining tests pin how other failures are reported,
 * check the digest of a very large mail, and call the BackupRows readers directly, without a
 * database.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <optional>

#include "backup/BackupRows.h"
#include "backup/tests/BackupFixtures.h"
#include "base/Errors.h"
#include "store/PortableBackup.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::Shell;

const std::string kShown = "0123ABCD-4567EF01-89ABCDEF-01234567-89ABCDEF-01234567-89ABCDEF-0123ABCD";
// The same 64 hex digits as kShown without the hyphens, in SQLCipher's raw key form x'...'. The
// export takes the grouped form, while Verify and the shell take this one, so the two constants
// must change together.
const std::string kEngine = "x'0123ABCD4567EF0189ABCDEF0123456789ABCDEF0123456789ABCDEF0123ABCD'";

// One backup of the seeded profile, written once; each case alters a copy of it with the shell.
class BackupVerify : public ::testing::Test {
protected:
    // folder_ must be set before Original() is called, since that path is built from it. The
    // seeded profile ends with this function; the tests need only the exported file.
    static void SetUpTestSuite() {
        folder_ = new TempDirectory("Tarnwick-backup-");
        testing::SeededProfile seeded;
        PortableBackup::ExportFile(*seeded.profile.cache, Original(), kShown);
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static fs::path Original() { return folder_->path() / "original.twkak"; }

    // The counter gives each copy its own name, because copy_file fails when the target exists.
    // The shell opens the copy under the backup's own key, so a refusal comes from the altered
    // content and not from the encryption. Empty SQL leaves a plain byte copy.
    fs::path Altered(const std::string& sql) {
        const fs::path copy = scratch_.path() / ("copy" + std::to_string(++copies_) + ".twkak");
        fs::copy_file(Original(), copy);
        if (!sql.empty()) Shell(copy, kEngine, sql);
        return copy;
    }

    TempDirectory scratch_;
    int copies_ = 0;
    // Static because the suite's setup runs before any fixture object exists. scratch_ belongs to
    // one test instead, as GoogleTest builds a new fixture for each.
    static TempDirectory* folder_;
};
TempDirectory* BackupVerify::folder_ = nullptr;

// A case is expected to be refused unless it sets passes, so the rows that must be accepted stand
// out in the table.
struct Case {
    const char* what;
    std::string sql;
    bool passes = false;
};

TEST_F(BackupVerify, EachBrokenRuleIsInvalidDataAndTheirLimitsPass) {
    const std::string event = testing::EventText("event-1@example.test");
    // Cuts the seeded event before its closing line, adds a second VEVENT and closes the calendar
    // again. The new one has the same UID and no RECURRENCE-ID, so it counts as another master and
    // not as a changed occurrence.
    const std::string twoMasters = event.substr(0, event.find("END:VCALENDAR")) +
                                   "BEGIN:VEVENT\r\nUID:event-1@example.test\r\nDTSTART:20260103T090000Z\r\nEND:VEVENT\r\n"
                                   "END:VCALENDAR\r\n";
    // Several values sit just past a limit: 253402300800 is 10000-01-01T00:00:00Z in Unix seconds,
    // and 18446744073709551616 is 2^64, which still has 20 digits, so its length alone does not
    // rule it out. x'3132' holds the bytes of "12" and fails for being a blob. The passing
    // 64-character name also shows that a colour may mix letter case. Dropping the five optional
    // tables passes, while dropping local_calendars or contact_trash does not.
    const std::vector<Case> cases = {
        {"the export as written", "", true},
        {"an added index", "CREATE INDEX extra ON contacts(id);"},
        {"a view", "CREATE VIEW extra AS SELECT 1;"},
        {"another application id", "PRAGMA application_id=1;"},
        {"no local_calendars", "DROP TABLE local_calendars;"},
        {"no contact_trash", "DROP TABLE contact_trash;"},
        {"a table without a column the rules read", "ALTER TABLE contacts DROP COLUMN favorite;"},
        {"a calendar -2", "INSERT INTO local_calendars VALUES(-2,'Autre','#112233');"},
        {"a calendar 0", "INSERT INTO local_calendars VALUES(0,'Autre','#112233');"},
        {"no calendar -1", "DELETE FROM local_calendars WHERE id=-1;"},
        {"two ids equal", "INSERT INTO local_calendars VALUES(-3,'Autre','#112233');"},
        {"two names equal but for case", "INSERT INTO local_calendars VALUES(-4,'TRAVAIL','#112233');"},
        {"a blank name", "INSERT INTO local_calendars VALUES(-4,'   ','#112233');"},
        {"a name of 65 characters", "INSERT INTO local_calendars VALUES(-4,printf('%.65c','é'),'#112233');"},
        {"a name of 64 characters", "INSERT INTO local_calendars VALUES(-4,printf('%.64c','x'),'#AbCdEf');", true},
        {"a colour of five digits", "UPDATE local_calendars SET color='#12345' WHERE id=-3;"},
        {"a colour of seven digits", "UPDATE local_calendars SET color='#1234567' WHERE id=-3;"},
        {"a colour without its sign", "UPDATE local_calendars SET color='1234567' WHERE id=-3;"},
        {"key -1 not \"default\"", "INSERT INTO calendar_keys VALUES(-1,'0123456789abcdef0123456789abcdef');"},
        {"key -1 \"default\"", "INSERT INTO calendar_keys VALUES(-1,'default');", true},
        {"an upper-case portable", "UPDATE calendar_keys SET portable=upper(portable) WHERE id=-3;"},
        {"a portable of 31 digits", "UPDATE calendar_keys SET portable=substr(portable,2) WHERE id=-3;"},
        {"a key without its calendar", "UPDATE calendar_keys SET id=-9 WHERE id=-3;"},
        {"two equal portables",
         "INSERT INTO local_calendars VALUES(-4,'Maison','#112233');"
         "INSERT INTO calendar_keys SELECT -4,portable FROM calendar_keys WHERE id=-3;"},
        {"an event whose UID differs", "UPDATE local_events SET uid='other@example.test';"},
        {"an event with two masters", "UPDATE local_events SET content='" + twoMasters + "';"},
        {"an event in no calendar", "UPDATE local_events SET calendar=-9;"},
        {"a card that does not parse", "UPDATE contacts SET card='{';"},
        {"a card that is null", "UPDATE contacts SET card='null';"},
        {"a card with null fields", "UPDATE contacts SET card='{\"Fields\":null}';"},
        {"a card with a null value", "UPDATE contacts SET card='{\"Fields\":{\"FN\":null}}';"},
        {"a card with a blank field name", "UPDATE contacts SET card='{\"Fields\":{\" \":\"x\"}}';"},
        {"a trashed card that does not parse", "UPDATE contact_trash SET card='[';"},
        {"a blank contact id", "UPDATE contacts SET id=' '||char(9);"},
        {"a favourite of 2", "UPDATE contacts SET favorite=2;"},
        {"a deletion time after year 9999", "UPDATE contact_trash SET deleted=253402300800;"},
        {"a short exclusion", "UPDATE restore_exclusions_v1 SET fingerprint=x'00';"},
        {"a gmail_id with a leading zero", "UPDATE gmail_file_ids_v1 SET gmail_id='0123';"},
        {"a gmail_id of 21 digits", "UPDATE gmail_file_ids_v1 SET gmail_id='100000000000000000000';"},
        {"a gmail_id above 2^64-1", "UPDATE gmail_file_ids_v1 SET gmail_id='18446744073709551616';"},
        {"a gmail_id with a letter", "UPDATE gmail_file_ids_v1 SET gmail_id='12a';"},
        {"a gmail_id as a blob", "UPDATE gmail_file_ids_v1 SET gmail_id=x'3132';"},
        {"an attachment \"..\"", "UPDATE attachment_index_v1 SET name='..' WHERE ordinal=0;"},
        {"an attachment with a slash", "UPDATE attachment_index_v1 SET name='a/b.pdf' WHERE ordinal=0;"},
        {"an attachment \"CON.txt\"", "UPDATE attachment_index_v1 SET name='CON.txt' WHERE ordinal=0;"},
        {"an attachment without media", "UPDATE attachment_index_v1 SET media='' WHERE ordinal=0;"},
        {"ordinal -1 with a name", "UPDATE attachment_index_v1 SET name='x.pdf' WHERE ordinal=-1;"},
        {"ordinal -2", "UPDATE attachment_index_v1 SET ordinal=-2 WHERE ordinal=-1;"},
        {"a local mail whose digest is not its raw's", "UPDATE local_mail_v1 SET digest=randomblob(32);"},
        {"a local mail without raw bytes", "UPDATE local_mail_v1 SET raw=x'';"},
        {"a local mail stamp as text", "UPDATE local_mail_v1 SET stamp='demain';"},
        {"a draft id in upper case", "UPDATE draft_recovery_v1 SET id=upper(id);"},
        {"a draft content as text", "UPDATE draft_recovery_v1 SET content=CAST(content AS TEXT);"},
        {"a draft that breaks a rule", "UPDATE draft_recovery_v1 SET content=CAST('{}' AS BLOB);"},
        {"a file without the optional tables",
         "DROP TABLE local_mail_v1; DROP TABLE attachment_index_v1; DROP TABLE gmail_file_ids_v1;"
         "DROP TABLE draft_recovery_v1; DROP TABLE restore_exclusions_v1;",
         true},
    };
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, and c.what names the row
    // that failed.
    for (const Case& c : cases) {
        const fs::path file = Altered(c.sql);
        if (c.passes)
            EXPECT_NO_THROW(PortableBackup::Verify(file, KeyText(kEngine))) << c.what;
        else
            EXPECT_THROW(PortableBackup::Verify(file, KeyText(kEngine)), InvalidDataException) << c.what;
    }
}

TEST_F(BackupVerify, FailuresKeepTheirKindAndSentence) {
    // Turns the outcome into text so that kind and message are compared together. SqliteException
    // is caught first to report its numeric code instead of a name and message.
    auto failure = [](const fs::path& file, const std::string& key) -> std::string {
        try {
            PortableBackup::Verify(file, KeyText(key));
        } catch (const SqliteException& e) {
            return "sqlite " + std::to_string(e.Code());
        } catch (const Exception& e) {
            return std::string(e.name()) + ": " + e.Message();
        }
        return "(no failure)";
    };
    // The cast keeps the content a blob, as text would already be refused for its type; here the
    // JSON parsing is what fails.
    EXPECT_EQ(failure(Altered("UPDATE draft_recovery_v1 SET content=CAST('pas du JSON' AS BLOB);"), kEngine),
              "InvalidDataException: Invalid draft");
    // A well-formed but wrong key: SQLCipher cannot make sense of the first page, which SQLite
    // reports as 26, SQLITE_NOTADB.
    EXPECT_EQ(failure(Original(), "x'" + std::string(64, 'F') + "'"), "sqlite 26");
    EXPECT_EQ(failure(Original(), ""), "ArgumentException: ");

    const fs::path busy = Altered("");
    // An empty file is enough, since the presence of a -wal beside the backup is what gets
    // refused. It goes next to a copy because Original() is verified again below.
    WriteAllText(busy.string() + "-wal", "");
    EXPECT_EQ(failure(busy, kEngine), "IOException: Journal SQLite présent. Fermez les autres instances.");

    // Verification only reads: the file is byte for byte what it was.
    const std::string before = ReadAllText(Original());
    EXPECT_EQ(failure(Original(), kEngine), "(no failure)");
    EXPECT_EQ(ReadAllText(Original()), before);

    std::stop_source stopped;
    // The stop is requested before the call, so the token is already set when Verify starts and
    // the outcome does not depend on timing.
    stopped.request_stop();
    EXPECT_THROW(PortableBackup::Verify(Original(), KeyText(kEngine), stopped.get_token()), OperationCanceledException);
}

TEST(BackupVerifyLarge, ALocalMailOfSixtyFourMebibytesIsHashedAndChecked) {
    testing::SeededProfile seeded;
    // 64u << 20 is 67108864 bytes, the length read back below to show that the export kept the
    // mail whole.
    testing::AddLocalMail(*seeded.profile.cache, 64u << 20, 'z');
    TempDirectory out;
    const fs::path file = out.path() / "grand.twkak";
    PortableBackup::ExportFile(*seeded.profile.cache, file, kShown);
    EXPECT_EQ(Shell(file, kEngine, "SELECT max(length(raw)) FROM local_mail_v1;"), "67108864\n");
    // The last byte of the large raw changed: its digest no longer matches.
    Shell(file, kEngine, "UPDATE local_mail_v1 SET raw=substr(raw,1,67108863)||x'00' WHERE length(raw)=67108864;");
    // Replacing the last byte keeps the length at 67108864 and leaves the stored digest alone, so
    // a hash that stopped short of the end would miss the change.
    EXPECT_THROW(PortableBackup::Verify(file, KeyText(kEngine)), InvalidDataException);
}

TEST(BackupRows, ItemReadersFailAsInvalidData) {
    EXPECT_NO_THROW(BackupRows::Event("e@x", testing::EventText("e@x")));
    EXPECT_THROW(BackupRows::Event("e@x", "BEGIN:VCALENDAR\r\n"), InvalidDataException);
    // A null Url is accepted and so is a card without Fields, but a null or non-object Fields, or
    // a field value that is not a string, is refused.
    EXPECT_NO_THROW(BackupRows::Card("{\"Fields\":{\"FN\":\"Bob\"},\"Url\":null}"));
    EXPECT_NO_THROW(BackupRows::Card("{}"));
    for (const char* card : {"", "{", "null", "[]", "{\"Fields\":[]}", "{\"Fields\":{\"N\":1}}"})
        EXPECT_THROW(BackupRows::Card(card), InvalidDataException) << card;
    // CONSEIL.txt only begins like the Windows device name CON, so the match must cover the whole
    // part before the extension. The refused list below has nul and LPT1.log: letter case and an
    // extension do not make a device name acceptable.
    for (const char* name : {"facture.pdf", "CONSEIL.txt", "a b.pdf"}) EXPECT_NO_THROW(BackupRows::AttachmentName(name)) << name;
    for (const char* name : {"", ".", "..", "a\\b", "a:b", "nul", "LPT1.log", "x\x01"})
        EXPECT_THROW(BackupRows::AttachmentName(name), InvalidDataException) << name;
}

}  // namespace
}  // namespace tarnwick
