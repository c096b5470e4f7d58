// The attachment index and copy against a Dovecot of their own: the names a server message gets from
// its body structure are the names its raw text gives when downloaded (over public test messages of
// another program), a structure without attachments marks the message once, and the server route
// streams a base64 attachment decoded with its progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/Encoding.h"
#include "mail/ImapFetch.h"
#include "mail/MailFileServer.h"
#include "mail/tests/MailPeers.h"
#include "mail/tests/ProfileStoreFixture.h"
#include "store/MessageKey.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::MailPeers;

const std::vector<testing::DovecotPeer::User> kUsers = {{"files@example.test", "secret"}};
const std::string kUser = "files@example.test";

testing::DovecotPeer& Server() {
    static testing::DovecotPeer peer(MailPeers::Get().Certificate, kUsers);
    return peer;
}

Profile Account() { return testing::UserProfile(Server(), kUser); }

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Delivers the messages and gives their keys in that order (UIDs grow with each delivery).
std::vector<std::string> Deliver(const std::vector<std::string>& messages) {
    for (const std::string& message : messages) Server().Deliver(kUser, "INBOX", message);
    MailTransport transport(Account(), testing::PeerPasswords());
    ImapClient client;
    const ImapMailbox inbox = transport.Inbox(client, {});
    std::vector<std::uint32_t> uids = SearchUndeleted(client, {});
    client.Disconnect({});
    std::sort(uids.begin(), uids.end());
    std::vector<std::string> keys;
    for (std::size_t i = uids.size() - messages.size(); i < uids.size(); ++i)
        keys.push_back(MessageKey{inbox.UidValidity, uids[i]}.Text());
    return keys;
}

class MailFileServerTest : public ::testing::Test {
protected:
    // An attached row of the account; downloaded when raw is given.
    Header Put(const std::string& key, std::int64_t stamp, const std::string* raw = nullptr) {
        CachedMail m;
        m.Info.Key = key;
        m.Info.Date = stamp;
        m.Info.From = "sender@example.test";
        m.Info.Attached = true;
        m.Name = "Sender";
        m.Subject = "Pièces";
        if (raw != nullptr) m.Original = std::make_shared<const Bytes>(raw->begin(), raw->end());
        store.cache->Put(0, m, FolderSlot::Inbox);
        Header h;
        h.Id = static_cast<std::int32_t>(store.Count("SELECT id FROM messages WHERE remote='" + key + "'"));
        h.Sender = m.Name;
        h.Subject = m.Subject;
        h.Real = m.Info;
        h.Real->Body.reset();
        h.Folder = FolderSlot::Inbox;
        h.Mailbox = store.cache->Accounts()[0];
        return h;
    }
    std::vector<FilePart> Parts(const Header& h) {
        std::vector<FilePart> parts;
        for (const MailFile& f : store.cache->Files(-1, {}, std::nullopt, &h))
            if (f.Part) parts.push_back(*f.Part);
        return parts;
    }

    testing::ProfileStore store{Account()};
    MailTransport transport{Account(), testing::PeerPasswords()};
    MailFileServer server{transport};
};

TEST_F(MailFileServerTest, BodyStructureNamesEqualTheRawTextsNames) {
    std::vector<std::string> messages;
    for (const auto& entry : fs::directory_iterator(fs::path(std::getenv("TARNWICK_SOURCE_DIR")) / "core/store/tests/mailfiles"))
        if (entry.path().extension() == ".eml") messages.push_back(ReadFile(entry.path()));
    std::sort(messages.begin(), messages.end());
    const std::vector<std::string> keys = Deliver(messages);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string& raw = messages[i];
        const Header remote = Put(keys[i], 1000 + static_cast<std::int64_t>(i));
        const Header local = Put("local:" + std::to_string(i), 2000 + static_cast<std::int64_t>(i), &raw);
        // Not indexed yet: one unnamed row.
        const std::vector<MailFile> before = store.cache->Files(-1, {}, std::nullopt, &remote);
        ASSERT_EQ(before.size(), 1u);
        EXPECT_FALSE(before[0].Part.has_value());
        store.cache->IndexMessageFiles(&remote, server, {});
        store.cache->IndexLocalFiles({}, &local);
        const std::vector<FilePart> names = Parts(remote);
        EXPECT_FALSE(names.empty()) << i;
        EXPECT_EQ(names, Parts(local)) << "message " << i;
    }
}

TEST_F(MailFileServerTest, StructureWithoutAttachmentsMarksTheMessageOnce) {
    const std::vector<std::string> keys =
        Deliver({"Subject: seul\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nRien de joint.\r\n"});
    const Header h = Put(keys[0], 100);
    store.cache->IndexMessageFiles(&h, server, {});
    EXPECT_EQ(store.Count("SELECT ordinal FROM attachment_index_v1"), -1);
    Server().RecordClientLines(kUser);
    store.cache->IndexMessageFiles(&h, server, {});  // indexed: no connection at all
    EXPECT_TRUE(Server().ClientLines(kUser).empty());
    const std::vector<MailFile> rows = store.cache->Files(-1, {}, std::nullopt, &h);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Cursor.Ordinal, -1);
}

TEST_F(MailFileServerTest, ServerRouteStreamsTheDecodedAttachmentWithProgress) {
    std::string payload(2'500'000, '\0');
    unsigned state = 7;
    for (char& c : payload) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
    std::string base64;
    const std::string flat = Base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
    for (std::size_t at = 0; at < flat.size(); at += 76) base64 += flat.substr(at, 76) + "\r\n";
    const std::string message =
        "Subject: gros\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
        "Content-Type: text/plain\r\n\r\nVoici.\r\n--b\r\nContent-Type: application/octet-stream\r\n"
        "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"données.bin\"\r\n\r\n" +
        base64 + "--b--\r\n";
    const std::vector<std::string> keys = Deliver({message});
    const Header h = Put(keys[0], 100);
    store.cache->IndexMessageFiles(&h, server, {});
    const std::vector<MailFile> rows = store.cache->Files(-1, {}, std::nullopt, &h);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows[0].Part.has_value());
    EXPECT_EQ(rows[0].Part->Name, "données.bin");
    EXPECT_FALSE(rows[0].Local);

    std::ostringstream out;
    std::vector<double> fractions;
    store.cache->CopyAttachment(rows[0], out, &server, {}, [&](double f) { fractions.push_back(f); });
    EXPECT_TRUE(out.str() == payload);
    ASSERT_GE(fractions.size(), 3u);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_GT(fractions.front(), 0.0);
    EXPECT_EQ(fractions.back(), 1.0);
    EXPECT_THROW(store.cache->CopyAttachment(rows[0], out, nullptr, {}), InvalidOperationException);
}

}  // namespace
}  // namespace tarnwick
