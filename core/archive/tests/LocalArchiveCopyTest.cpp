// Copying a server message into the local archive, on a real encrypted profile: a cached message is
// taken from the store (and counted once), a message not cached is downloaded from a Dovecot of its own
// and archived as the server's very bytes, under the SHA-256 of those bytes; a row that no longer names
// the stored message, a cache out of bounds, a missing reader, a stop and a read-back that differs each
// fail the copy.
#include "archive/LocalArchiveCopy.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "base/Files.h"
#include "mail/MailWire.h"
#include "store/AccountCache.h"
#include "store/MessageKey.h"
#include "support/DovecotPeer.h"
#include "support/KeyringPeer.h"
#include "support/TestCa.h"

namespace tarnwick {
namespace {

TARNWICK_USE_KEYRING();

struct Peer {
    testing::TestCa authority;
    testing::TestCa::Issued certificate = authority.Issue("localhost", {"DNS:localhost"});
    testing::DovecotPeer dovecot{certificate, {{"copy@example.test", "secret"}}};
    Peer() { TlsTrust::TrustForTests(authority.AuthorityPem()); }
    static Peer& Get() {
        static Peer peer;
        return peer;
    }
};

std::string Message(const std::string& subject) {
    return "From: Dana <dana@example.test>\r\nTo: copy@example.test\r\nSubject: " + subject +
           "\r\nDate: Thu, 31 Dec 2026 09:00:00 +0100\r\nMessage-ID: <" + subject +
           "@example.test>\r\n\r\nBonjour.\r\n";
}

Bytes Raw(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::uint32_t Status(const std::string& folder, const std::string& field) {
    std::string out;
    Peer::Get().dovecot.Doveadm({"-f", "flow", "mailbox", "status", "-u", "copy@example.test", field, folder}, &out);
    const std::size_t at = out.find(field + "=");
    return at == std::string::npos ? 0 : static_cast<std::uint32_t>(std::stoul(out.substr(at + field.size() + 1)));
}

class LocalArchiveCopyTest : public ::testing::Test {
protected:
    LocalArchiveCopyTest() {
        Profile p;
        p.Address = "copy@example.test";
        p.Incoming = Endpoint{"localhost", Peer::Get().dovecot.ImapsPort(), false, p.Address};
        p.Outgoing = Endpoint{"localhost", 465, false, p.Address};
        p.Label = "copy";
        p.Color = "#0E7490";
        {
            AccountCache created(root.path() / "mail");
            created.Save(p, nullptr);
        }
        store = std::make_unique<AccountCache>(root.path() / "mail");
        account = store->Accounts().at(0);
    }

    // A stored message row (raw cached unless none) and its list row.
    Header Row(const std::string& key, const std::optional<std::string>& raw, const std::optional<std::string>& mid,
               FolderSlot folder = FolderSlot::Inbox) {
        SqliteConnection c = store->Open();
        SqliteStatement insert = c.Prepare(
            "INSERT INTO messages(account,remote,stamp,sender,address,mid,subject,attached,unread,star,folder,body,raw)"
            " VALUES(0,$key,1798704000,'Dana','dana@example.test',$mid,'s',0,0,0,$folder,'',$raw)");
        insert.Bind("$key", key).Bind("$mid", mid).Bind("$folder", folder);
        if (raw) insert.BindBlob("$raw", Raw(*raw));
        else insert.BindNull("$raw");
        insert.Run();
        Header row;
        row.Account = 0;
        row.Id = static_cast<std::int32_t>(c.LastInsertRowId());
        row.Folder = folder;
        row.Real = MessageInfo{};
        row.Real->Key = key;
        row.Real->Date = 1798704000;
        row.Real->MessageId = mid.value_or("");
        row.Mailbox = account;
        return row;
    }
    std::int64_t Archived() {
        SqliteConnection c = store->Open();
        return *c.ScalarInt("SELECT count(*) FROM local_mail_v1");
    }

    TempDirectory root;
    std::unique_ptr<AccountCache> store;
    Profile account;
};

TEST_F(LocalArchiveCopyTest, ACachedMessageIsArchivedUnderItsDigestAndOnceOnly) {
    const std::string text = Message("cached");
    const Header row = Row("1:7:", text, "<cached@example.test>");
    EXPECT_TRUE(LocalArchiveCopy::CopyToLocalArchive(*store, row, nullptr, {}));
    EXPECT_FALSE(LocalArchiveCopy::CopyToLocalArchive(*store, row, nullptr, {}));  // already there: still verified
    EXPECT_EQ(Archived(), 1);
    EXPECT_EQ(store->ArchivedMessage(HexUpper(Sha256(Raw(text)))), Raw(text));
    // The source row is left as it was.
    EXPECT_EQ(LocalArchiveCopy::ArchiveSource(*store, row, true), Raw(text));
}

TEST_F(LocalArchiveCopyTest, ADownloadIsTheServersOwnBytes) {
    const std::string delivered = Message("served");
    const std::uint32_t uid = Status("INBOX", "uidnext");
    Peer::Get().dovecot.Deliver("copy@example.test", "INBOX", delivered);
    const MessageKey key{Status("INBOX", "uidvalidity"), uid, "INBOX"};
    const Header row = Row(key.Text(), std::nullopt, "<served@example.test>");
    std::string served;
    Peer::Get().dovecot.Doveadm(
        {"-f", "json", "fetch", "-u", "copy@example.test", "text", "mailbox", "INBOX", "uid", std::to_string(uid)},
        &served);
    const nlohmann::json answer = nlohmann::json::parse(served);
    ASSERT_EQ(answer.size(), 1u);
    // Dovecot keeps a message with bare LF in its maildir and sends each line with CRLF over IMAP.
    std::string text;
    for (const char c : answer[0]["text"].get<std::string>()) text += c == '\n' ? std::string("\r\n") : std::string(1, c);

    const MailTransport transport(account, AccountSecret(nullptr, nullptr, "secret", "secret"));
    MailTransport::ArchiveReader reader(transport);
    EXPECT_TRUE(LocalArchiveCopy::CopyToLocalArchive(*store, row, &reader, {}));
    const std::string id = store->LocalMail("", 0, 10, {}).at(0).Id;
    const Bytes archived = store->ArchivedMessage(id);
    EXPECT_EQ(id, HexUpper(Sha256(archived)));
    EXPECT_EQ(archived, Raw(text));
    EXPECT_EQ(archived, Raw(delivered));
    EXPECT_EQ(reader.Connections(), 1u);
    // Not cached by the copy: the store's row is untouched.
    EXPECT_EQ(LocalArchiveCopy::ArchiveSource(*store, row, true), std::nullopt);
}

TEST_F(LocalArchiveCopyTest, ARowThatNoLongerNamesTheStoredMessageFails) {
    const Header row = Row("1:9:", Message("named"), std::nullopt);  // no Message-ID stored: matches ""
    EXPECT_EQ(LocalArchiveCopy::ArchiveSource(*store, row, false), std::nullopt);
    const std::vector<std::pair<const char*, std::function<void(Header&)>>> changes = {
        {"account out of range", [](Header& r) { r.Account = 1; }},
        {"no summary", [](Header& r) { r.Real.reset(); }},
        {"no profile", [](Header& r) { r.Mailbox.reset(); }},
        {"another profile", [](Header& r) { r.Mailbox->Label = "autre"; }},
        {"key", [](Header& r) { r.Real->Key = "1:10:"; }},
        {"folder", [](Header& r) { r.Folder = FolderSlot::Trash; }},
        {"row id", [](Header& r) { ++r.Id; }},
        {"date", [](Header& r) { ++r.Real->Date; }},
        {"message id", [](Header& r) { r.Real->MessageId = "<named@example.test>"; }},
    };
    for (const auto& [name, change] : changes) {
        Header changed = row;
        change(changed);
        EXPECT_THROW(LocalArchiveCopy::CopyToLocalArchive(*store, changed, nullptr, {}), InvalidDataException) << name;
    }
    EXPECT_EQ(Archived(), 0);
}

TEST_F(LocalArchiveCopyTest, CopiesThatCannotBeMadeWriteNothing) {
    // Not cached and no reader (a POP3 account, an account not unlocked).
    EXPECT_THROW(LocalArchiveCopy::CopyToLocalArchive(*store, Row("1:20:", std::nullopt, "<a@x>"), nullptr, {}),
                 InvalidOperationException);
    // A cache of no bytes is out of bounds.
    EXPECT_THROW(LocalArchiveCopy::CopyToLocalArchive(*store, Row("1:21:", std::string(), "<b@x>"), nullptr, {}),
                 InvalidDataException);
    // Bytes the MIME reader refuses (no From, To, Message-Id or subject).
    EXPECT_THROW(LocalArchiveCopy::CopyToLocalArchive(*store, Row("1:22:", "X-Nothing: 1\r\n\r\n", "<c@x>"), nullptr, {}),
                 FormatException);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(LocalArchiveCopy::CopyToLocalArchive(*store, Row("1:23:", Message("stopped"), "<d@x>"), nullptr,
                                                      stop.get_token()),
                 OperationCanceledException);
    EXPECT_EQ(Archived(), 0);
}

TEST_F(LocalArchiveCopyTest, ACachedMessageOverTheLimitIsRefusedBeforeItIsRead) {
    const Header row = Row("1:30:", std::nullopt, "<big@x>");
    {
        SqliteConnection c = store->Open();
        SqliteStatement grow = c.Prepare("UPDATE messages SET raw=zeroblob(67108865) WHERE id=$id");
        grow.Bind("$id", row.Id);
        grow.Run();
    }
    EXPECT_THROW(LocalArchiveCopy::ArchiveSource(*store, row, true), InvalidDataException);
}

TEST_F(LocalArchiveCopyTest, AReadBackThatDiffersFailsButKeepsTheRow) {
    {
        SqliteConnection c = store->Open();
        c.Execute("CREATE TRIGGER damage AFTER INSERT ON local_mail_v1 BEGIN "
                  "UPDATE local_mail_v1 SET raw=raw||x'00' WHERE digest=NEW.digest; END");
    }
    EXPECT_THROW(LocalArchiveCopy::CopyToLocalArchive(*store, Row("1:40:", Message("damaged"), "<e@x>"), nullptr, {}),
                 InvalidDataException);
    EXPECT_EQ(Archived(), 1);
}

}  // namespace
}  // namespace tarnwick
