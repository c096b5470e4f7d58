#pragma once
// A profile store with a few accounts and helpers to put messages into it, for the message tests.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "accounts/GoogleMail.h"
#include "base/Files.h"
#include "store/AccountCache.h"

namespace tarnwick {

// Failed comparisons of list rows show the rows' text form.
inline void PrintTo(const Header& h, std::ostream* out) { *out << h.ToString(); }

}  // namespace tarnwick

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

// A message whose text columns all differ, so that a row reading one column in place of another shows.
inline CachedMail DistinctMail(std::string key, std::int64_t stamp, const std::string& tag) {
    CachedMail m = Mail(std::move(key), stamp, "Objet " + tag, "<" + tag + "@x>");
    m.Name = "Nom " + tag;
    m.Info.From = tag + "@from.test";
    m.Info.ReplyTo = tag + "@reply.test";
    m.Info.Body = "Corps " + tag;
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

    // The list row a stored message gives when it is shown alone.
    Header RowOf(int account, const CachedMail& mail, FolderSlot folder) {
        Header h;
        h.Account = account;
        h.Id = IdOf(account, mail.Info.Key);
        h.Sender = mail.Name;
        h.Subject = mail.Subject;
        h.Unread = mail.Unread;
        h.Favorite = mail.Starred;
        h.Folder = folder;
        h.Real = mail.Info;
        h.Mailbox = store.Accounts().at(static_cast<std::size_t>(account));
        return h;
    }

    std::int64_t Count(const std::string& sql) { return store.Open().ScalarInt(sql).value_or(-1); }

    TempDirectory dir;
    AccountCache store{dir.path()};
};

}  // namespace tarnwick::testing
