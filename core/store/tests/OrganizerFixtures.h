#pragma once
// A real encrypted profile with three accounts for the organizer store tests: 0 an IMAP account,
// 1 a Microsoft account, 2 a Google account; and small calendar texts.
#include <gtest/gtest.h>

#include <string>

#include "accounts/GoogleMail.h"
#include "accounts/MicrosoftMail.h"
#include "base/Files.h"
#include "store/AccountCache.h"
#include "store/tests/MessageFixtures.h"

namespace tarnwick::testing {

// One event in the stored form.
inline CalendarFile LocalEvent(const std::string& uid, const std::string& title = "Réunion") {
    return CalendarFile("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + title +
                        "\r\nDTSTART:20240304T090000\r\nDTEND:20240304T100000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
}

class OrganizerStoreTest : public ::testing::Test {
protected:
    OrganizerStoreTest() {
        store.Save(ImapAccount("alice@example.test"), nullptr);
        store.Save(MicrosoftMail::ProfileFor("bob@outlook.com", true), nullptr);
        store.Save(GoogleMail::ProfileFor("carol@gmail.com"), nullptr);
    }
    std::int64_t Count(const std::string& sql) { return store.Open().ScalarInt(sql).value_or(-1); }
    std::string Text(const std::string& sql) { return store.Open().ScalarText(sql).value_or("(none)"); }
    // Whether the removal of that item is remembered for the replication engine.
    bool Remembered(std::string_view kind, std::string_view key) {
        const Sha256Digest digest = AccountCache::RemovalKey(kind, key);
        SqliteConnection c = store.Open();
        SqliteStatement s = c.Prepare("SELECT 1 FROM restore_exclusions_v1 WHERE fingerprint=$k");
        s.BindBlob("$k", digest);
        return s.Step();
    }

    TempDirectory dir;
    AccountCache store{dir.path()};
};

}  // namespace tarnwick::testing
