// The archive's reader of whole server messages against a Dovecot of its own: one login for the
// messages of one folder, a new connection for another folder, a folder made again under a new
// UIDVALIDITY, and the rows and keys refused. The server that sends more than it announced is in
// TransportFaultsTest.
#include <gtest/gtest.h>

#include <string>

#include "base/Errors.h"
#include "mail/ArchiveReader.h"
#include "mail/MailErrors.h"
#include "mail/tests/MailPeers.h"
#include "store/MessageKey.h"

namespace tarnwick {
namespace {

// Delivers messages whose bytes are known to a live server, builds the list rows for them, and
// compares what the reader returns byte for byte. Deliver makes each row's key from the folder's
// UIDVALIDITY and the UID that Status foretold, so a test can read a message without synchronising
// first. Connections() is the count of connections opened so far; the tests use it to show when
// one is reused, dropped or never opened. The server and its mailboxes outlive each test, and two
// tests share the keeper account.
const std::vector<testing::DovecotPeer::User> kUsers = {
    {"keeper@example.test", "secret"}, {"renamed@example.test", "secret"}, {"keys@example.test", "secret"}};

testing::DovecotPeer& Server() {
    static testing::DovecotPeer peer(testing::MailPeers::Get().Certificate, kUsers);
    return peer;
}

std::string Message(const std::string& subject, const std::string& body) {
    return "From: Bob <bob@example.test>\r\nTo: x@example.test\r\nSubject: " + subject +
           "\r\nDate: Mon, 3 Feb 2025 10:00:00 +0100\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n" +
           body + "\r\n";
}

// A doveadm value of one folder ("uidvalidity", "uidnext").
std::uint32_t Status(const std::string& user, const std::string& folder, const std::string& field) {
    std::string out;
    Server().Doveadm({"-f", "flow", "mailbox", "status", "-u", user, field, folder}, &out);
    const std::size_t at = out.find(field + "=");
    // The number follows the equals sign: in "uidnext=5" the field has 7 characters, so parsing
    // starts at offset 8 and stops at the first non-digit. A field missing from the answer gives
    // 0.
    return at == std::string::npos ? 0 : static_cast<std::uint32_t>(std::stoul(out.substr(at + field.size() + 1)));
}

// Delivers a message and gives its list row, keyed as the store keys it.
Header Deliver(const Profile& account, const std::string& folder, const std::string& message) {
    // UIDNEXT has to be read before the delivery: it is the UID the message is about to get. This
    // holds only while nothing else delivers to the folder in between.
    const std::uint32_t uid = Status(account.Address, folder, "uidnext");
    Server().Deliver(account.Address, folder, message);
    MessageKey key{Status(account.Address, folder, "uidvalidity"), uid, folder};
    Header row;
    row.Real = MessageInfo{};
    row.Real->Key = key.Text();
    row.Mailbox = account;
    return row;
}

Bytes Raw(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(ArchiveReader, ReadsOneFolderOverOneConnectionAndOpensAnotherForTheNext) {
    const Profile account = testing::UserProfile(Server(), "keeper@example.test");
    Server().Doveadm({"mailbox", "create", "-u", account.Address, "Classé"});
    // The second body alone is 70,000 bytes, past 64 KiB, so the comparison also covers a large
    // message.
    const std::string first = Message("un", "Premier"), second = Message("deux", std::string(70'000, 'x')),
                      third = Message("trois", "Troisième");
    const Header a = Deliver(account, "INBOX", first), b = Deliver(account, "INBOX", second),
                 c = Deliver(account, "Classé", third);
    const MailTransport transport(account, testing::PeerPasswords());
    MailTransport::ArchiveReader reader(transport);
    // Creating the reader opens nothing; the first Read connects.
    EXPECT_EQ(reader.Connections(), 0u);
    EXPECT_EQ(reader.Read(a, {}), Raw(first));
    EXPECT_EQ(reader.Read(b, {}), Raw(second));
    EXPECT_EQ(reader.Connections(), 1u);
    EXPECT_EQ(reader.Read(c, {}), Raw(third));
    EXPECT_EQ(reader.Connections(), 2u);
    // The second Dispose finds no connection left and must be harmless.
    reader.Dispose();
    reader.Dispose();
    EXPECT_EQ(reader.Read(c, {}), Raw(third));  // connects anew after Dispose
    EXPECT_EQ(reader.Connections(), 3u);
}

TEST(ArchiveReader, AFolderMadeAgainFailsItsOldKeysAndTheNextReadReconnects) {
    const Profile account = testing::UserProfile(Server(), "renamed@example.test");
    Server().Doveadm({"mailbox", "create", "-u", account.Address, "Projets"});
    // Has to be delivered before the folder is deleted, so that its key keeps the first
    // UIDVALIDITY.
    const Header old = Deliver(account, "Projets", Message("avant", "Ancien"));
    const std::uint32_t before = Status(account.Address, "Projets", "uidvalidity");
    Server().Doveadm({"mailbox", "delete", "-u", account.Address, "Projets"});
    Server().Doveadm({"mailbox", "create", "-u", account.Address, "Projets"});
    // With an unchanged UIDVALIDITY the old key would still fit the new folder and the refusal
    // below could not be shown. The change comes before the next delivery because that row's key
    // records the new value.
    if (Status(account.Address, "Projets", "uidvalidity") == before)  // made again within the same second
        Server().Doveadm({"mailbox", "update", "-u", account.Address, "--uid-validity",
                          std::to_string(before + 1), "Projets"});
    const std::string text = Message("après", "Nouveau");
    const Header fresh = Deliver(account, "Projets", text);
    ASSERT_NE(MessageKey::Parse(fresh.Real->Key)->Validity, before);

    const MailTransport transport(account, testing::PeerPasswords());
    MailTransport::ArchiveReader reader(transport);
    // Both messages are the first of their folder, so the UID alone does not tell them apart; the
    // UIDVALIDITY in the key does.
    EXPECT_THROW(reader.Read(old, {}), InvalidDataException);
    EXPECT_EQ(reader.Read(fresh, {}), Raw(text));
    EXPECT_EQ(reader.Connections(), 2u);  // the failure left the reader without its connection
}

TEST(ArchiveReader, RefusesRowsAndKeysItCannotRead) {
    const Profile account = testing::UserProfile(Server(), "keys@example.test");
    const Header good = Deliver(account, "INBOX", Message("clé", "Bonjour"));
    const std::uint32_t validity = MessageKey::Parse(good.Real->Key)->Validity;
    const MailTransport transport(account, testing::PeerPasswords());

    // Refused before any connection: another account, a POP3 account, no summary, no server key.
    Header other = good;
    other.Mailbox->Address = "someone@example.test";
    Header none = good;
    none.Real.reset();
    Header unowned = good;
    unowned.Mailbox.reset();
    // A new reader for each row, so that the count of 0 speaks for that row alone.
    for (const Header& row : {other, none, unowned}) {
        MailTransport::ArchiveReader reader(transport);
        EXPECT_THROW(reader.Read(row, {}), InvalidDataException);
        EXPECT_EQ(reader.Connections(), 0u);
    }
    for (const std::string& key : {std::string("x:1"), std::string("pop:abc"), std::string("sent:1"), std::string("")}) {
        Header row = good;
        row.Real->Key = key;
        MailTransport::ArchiveReader reader(transport);
        EXPECT_THROW(reader.Read(row, {}), InvalidDataException) << key;
        EXPECT_EQ(reader.Connections(), 0u) << key;
    }
    Profile pop = testing::UserProfile(Server(), "keys@example.test", true);
    const MailTransport popTransport(pop, testing::PeerPasswords());
    Header popRow = good;
    // The row's account now matches the transport's, which leaves POP3 as the reason for the
    // refusal.
    popRow.Mailbox = pop;
    MailTransport::ArchiveReader popReader(popTransport);
    EXPECT_THROW(popReader.Read(popRow, {}), InvalidDataException);

    // The UID, read once the folder is open, and a message that is not there.
    MailTransport::ArchiveReader reader(transport);
    const std::string v = std::to_string(validity);
    // All these reads go through the one reader, so its count adds up over them.
    auto read = [&](const std::string& key) {
        Header row = good;
        row.Real->Key = key;
        return reader.Read(row, {});
    };
    EXPECT_THROW(read(v + ":abc"), FormatException);
    // 4294967296 is 2^32, one more than a 32-bit UID can hold; it is reported as an overflow, not
    // as a malformed number.
    EXPECT_THROW(read(v + ":4294967296"), OverflowException);
    try {
        read(v + ":0");
        ADD_FAILURE() << "UID 0 read";
    } catch (const ArgumentOutOfRangeException& e) {
        EXPECT_EQ(e.Message(), "id");
    }
    EXPECT_THROW(read(v + ":999"), InvalidDataException);
    // A leading 1 turns the UIDVALIDITY into another number. The key still has the form of a
    // server key, so it is refused only after connecting.
    EXPECT_THROW(read("1" + v + ":1"), InvalidDataException);
    // Spaces around the UID are accepted. It is 1 because this account received a single message.
    EXPECT_EQ(read(v + ": 1 "), Raw(Message("clé", "Bonjour")));
    // Five failed reads opened one connection each and the successful one opened the sixth.
    EXPECT_EQ(reader.Connections(), 6u);  // every failure dropped the connection
}

TEST(ArchiveReader, CancellationDropsTheConnection) {
    const Profile account = testing::UserProfile(Server(), "keeper@example.test");
    // The inbox may already hold mail from another test; the key stays right because the UID comes
    // from the server's UIDNEXT.
    const Header row = Deliver(account, "INBOX", Message("annulé", "x"));
    const MailTransport transport(account, testing::PeerPasswords());
    MailTransport::ArchiveReader reader(transport);
    EXPECT_FALSE(reader.Read(row, {}).empty());
    std::stop_source stop;
    stop.request_stop();
    // The stop is requested before the call, while the reader still holds the connection of the
    // first read.
    EXPECT_THROW(reader.Read(row, stop.get_token()), OperationCanceledException);
    EXPECT_FALSE(reader.Read(row, {}).empty());
    // The first read opened one connection and the last read another; the cancelled read opened
    // none.
    EXPECT_EQ(reader.Connections(), 2u);
}

}  // namespace
}  // namespace tarnwick
