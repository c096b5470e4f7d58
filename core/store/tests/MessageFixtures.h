#pragma once
// A profile store with a few accounts and helpers to put messages into it, for the message tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/GoogleMail.h"
#include "base/Files.h"
#include "store/AccountCache.h"

namespace tarnwick::testing {

inline Profile ImapAccount(std::string address) {
    return {address, false, {"imap.example.test", 993, false, address}, {"smtp.example.test", 465, false, address},
            "Compte", "#112233"};
}

inline Profile PopAccount(std::string address) {
    Profile p = ImapAccount(std::move(address));
    p.Pop = true;
    p.Incoming = {"pop.example.test", 995, false, p.Address};
    return p;
}

inline CachedMail Mail(std::string key, std::int64_t stamp, std::string subject = "Sujet",
                       std::string messageId = {}) {
    CachedMail m;
    m.Info.Key = std::move(key);
    m.Info.Date = stamp;
    m.Info.From = "alice@example.test";
    m.Info.MessageId = std::move(messageId);
    m.Info.Body = "Corps du message";
    m.Name = "Alice";
    m.Subject = std::move(subject);
    return m;
}

inline std::vector<std::int32_t> Ids(const std::vector<Header>& rows) {
    std::vector<std::int32_t> ids;
    for (const Header& h : rows) ids.push_back(h.Id);
    return ids;
}

// Accounts: 0 an IMAP account, 1 a Gmail account, 2 a POP3 account.
class MessageStoreTest : public ::testing::Test {
protected:
    MessageStoreTest() {
        store.Save(ImapAccount("alice@example.test"), nullptr);
        store.Save(GoogleMail::ProfileFor("bob@gmail.com"), nullptr);
        store.Save(PopAccount("carol@example.test"), nullptr);
    }

    // The row id of a stored key.
    std::int32_t IdOf(int account, const std::string& key) {
        SqliteConnection c = store.Open();
        SqliteStatement s = c.Prepare("SELECT id FROM messages WHERE account=$a AND remote=$k");
        s.Bind("$a", account).Bind("$k", key);
        return s.Step() ? s.Int32(0) : 0;
    }

    std::int64_t Count(const std::string& sql) { return store.Open().ScalarInt(sql).value_or(-1); }

    TempDirectory dir;
    AccountCache store{dir.path()};
};

}  // namespace tarnwick::testing
