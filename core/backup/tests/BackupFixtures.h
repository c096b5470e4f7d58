#pragma once
// A profile made by the store with something in every table a backup carries (messages, local archive
// mail, drafts, contacts, events, exclusions, preferences), and the sqlcipher shell that reads and
// alters backup files on its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/Crypto.h"
#include "mail/LocalDrafts.h"
#include "mail/tests/ProfileStoreFixture.h"
#include "support/Subprocess.h"

namespace tarnwick::testing {

inline Profile BackupAccount() {
    Profile p;
    p.Address = "alice@example.test";
    p.Incoming = Endpoint{"localhost", 993, false, p.Address};
    p.Outgoing = Endpoint{"localhost", 465, false, p.Address};
    return p;
}

inline std::string EventText(const std::string& uid) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
           "\r\nDTSTAMP:20260101T090000Z\r\nDTSTART:20260102T090000Z\r\nDTEND:20260102T100000Z\r\n"
           "SUMMARY:Réunion\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Adds a local archive mail of size bytes; returns nothing, the digest is the raw's own.
inline void AddLocalMail(AccountCache& cache, std::size_t size, char fill = 'm') {
    std::string raw(size, fill);
    const Sha256Digest digest = Sha256(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
    SqliteConnection c = cache.Open(false);
    SqliteStatement insert = c.Prepare(
        "INSERT INTO local_mail_v1 VALUES($digest,1767225600,'bob@example.test','alice@example.test','Archive','Corps',$raw)");
    insert.BindBlob("$digest", digest).BindBlob("$raw", std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
    insert.Run();
}

struct SeededProfile {
    ProfileStore profile{BackupAccount()};

    SeededProfile() {
        AccountCache& cache = *profile.cache;
        cache.Open().Execute(
            "UPDATE accounts SET protected='secret-token';"
            "INSERT INTO preferences VALUES('cloud.server','1'),('mail.twoColumns','1');"
            "INSERT INTO local_calendars VALUES(-3,'Travail','#12ab34');"
            "INSERT INTO calendar_keys VALUES(-3,'0123456789abcdef0123456789abcdef');"
            "INSERT INTO local_events(uid,content,calendar) VALUES('event-1@example.test','" +
            EventText("event-1@example.test") +
            "',-3);"
            "INSERT INTO contacts VALUES('c1','{\"Fields\":{\"FN\":\"Bob Martin\",\"EMAIL\":\"bob@example.test\"}}',1);"
            "INSERT INTO contact_trash(deleted,account,original,card,favorite,confirmed) VALUES(1767225600,NULL,'c0',"
            "'{\"Fields\":{\"FN\":\"Carole\"}}',0,1);"
            "INSERT INTO messages(account,remote,stamp,sender,subject,attached,unread,star,folder,body,raw) VALUES"
            "(0,'1:1:INBOX',1767225600,'bob@example.test','Bonjour',1,1,0,0,'Corps',x'0102');"
            "INSERT INTO attachment_index_v1 VALUES(1,-1,'',''),(1,0,'facture.pdf','application/pdf');"
            "INSERT INTO gmail_file_ids_v1 VALUES(1,'18446744073709551615');"
            "INSERT INTO restore_exclusions_v1 VALUES(randomblob(32));");
        DraftContent content;
        content.To = "bob@example.test";
        content.Cc = content.Bcc = "";
        content.Body = "Brouillon";
        content.Styles = Bytes();
        content.Files.emplace();
        content.Photos.emplace();
        LocalDrafts(cache).Save(DraftHeader{std::string(32, 'a'), 0, "Objet", std::string("1:7:Drafts"), false,
                                            std::nullopt, false},
                                content);
        AddLocalMail(cache, 4096);
    }
};

// Runs the sqlcipher shell on file under the engine-form key, then input; gives its output, and fails
// the test when the shell does.
inline std::string Shell(const std::filesystem::path& file, const std::string& key, const std::string& input) {
    Subprocess shell({"sqlcipher", "-batch", "-bail", file.string()});
    shell.Write(".output /dev/null\nPRAGMA key=\"" + key + "\";\nSELECT count(*) FROM sqlite_schema;\n.output stdout\n" +
                input + "\n");
    shell.CloseInput();
    const int code = shell.Wait();
    EXPECT_EQ(code, 0) << input << "\n" << shell.Output();
    return shell.Output();
}

}  // namespace tarnwick::testing
