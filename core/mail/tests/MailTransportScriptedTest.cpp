// What Dovecot and the sink cannot be made to show: a server without STARTTLS or UIDL, XOAUTH2, and
// Gmail's thread ids.
#include <gtest/gtest.h>

#include <algorithm>

#include "accounts/GoogleMail.h"
#include "base/Encoding.h"
#include "mail/MailErrors.h"
#include "mail/MailTransport.h"
#include "mail/tests/MailPeers.h"
#include "mail/tests/MemoryStore.h"
#include "support/ScriptedServer.h"
#include "store/MessageKey.h"

namespace tarnwick {
namespace {

using testing::MailPeers;
using testing::PeerProfile;
using testing::ScriptedServer;
using testing::MemoryStore;
using testing::TestCa;

bool AnyLineStarts(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(start) != std::string::npos; });
}

AccountSecret Passwords() { return AccountSecret(nullptr, nullptr, "secret", "secret"); }

std::shared_ptr<MicrosoftSession> AliceAtMicrosoft() {
    return std::make_shared<MicrosoftSession>("alice@example.test",
                                              *Guid::Parse("00000000-0000-0000-0000-000000000001"), Bytes{});
}

TEST(MailTransportScripted, ImapWithoutStartTlsIsRefusedBeforeTheLogin) {
    ScriptedServer server({.Greeting = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n",
                           .Rules = {{"CAPABILITY", "* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n{tag} OK done\r\n"},
                                     {"LOGOUT", "* BYE\r\n{tag} OK bye\r\n"}},
                           .Tagged = true,
                           .Unknown = "{tag} BAD what\r\n"});
    MailTransport transport(PeerProfile(server.Port(), true, false, "127.0.0.1"), Passwords());
    try {
        transport.CheckIncoming({});
        ADD_FAILURE() << "logged in over a clear connection";
    } catch (const InvalidOperationException& e) {
        EXPECT_EQ(e.Message(), mailtext::TlsRequired);
    }
    const auto lines = server.Lines();
    EXPECT_FALSE(AnyLineStarts(lines, "LOGIN") || AnyLineStarts(lines, "AUTHENTICATE")) << lines.size();
}

TEST(MailTransportScripted, Pop3WithoutUidlFailsTheCheckAfterTheLogin) {
    auto& peers = MailPeers::Get();
    ScriptedServer server({.Greeting = "+OK ready\r\n",
                           .Rules = {{"CAPA", "+OK\r\nUSER\r\nTOP\r\n.\r\n"},
                                     {"USER", "+OK\r\n"},
                                     {"PASS", "+OK logged in\r\n"},
                                     {"QUIT", "+OK bye\r\n"}},
                           .Unknown = "-ERR what\r\n",
                           .Tls = peers.Certificate});
    MailTransport transport(PeerProfile(server.Port(), false, true), Passwords());
    try {
        transport.CheckIncoming({});
        ADD_FAILURE() << "accepted a server without UIDL";
    } catch (const NotSupportedException& e) {
        EXPECT_EQ(e.Message(), mailtext::UidlRequired);
    }
    EXPECT_TRUE(AnyLineStarts(server.Lines(), "PASS secret"));
}

TEST(MailTransportScripted, BytesSentAheadOfTheTlsHandshakeAreRefused) {
    // Whatever follows the STARTTLS reply in the same clear packet would later be read as if protected.
    // libetpan already refuses the upgrade then, and the client finds the bytes waiting: TLS is required.
    ScriptedServer server({.Greeting = "* OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] ready\r\n",
                           .Rules = {{"CAPABILITY", "* CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN\r\n{tag} OK done\r\n"},
                                     {"STARTTLS", "{tag} OK begin\r\n* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n"}},
                           .Tagged = true,
                           .Unknown = "{tag} BAD what\r\n"});
    MailTransport transport(PeerProfile(server.Port(), true), Passwords());
    try {
        transport.CheckIncoming({});
        ADD_FAILURE() << "went on after an injected reply";
    } catch (const InvalidOperationException& e) {
        EXPECT_EQ(e.Message(), mailtext::TlsRequired);
    }
    EXPECT_FALSE(AnyLineStarts(server.Lines(), "secret"));
}

TEST(MailTransportScripted, AServerThatHangsUpIsASocketFailure) {
    auto& peers = MailPeers::Get();
    for (bool tls : {true, false}) {
        SCOPED_TRACE(tls);
        // A greeting without capabilities: the client asks for them, and the server hangs up.
        ScriptedServer::Script script{.Greeting = "* OK ready\r\n",
                                      .Rules = {{"CAPABILITY", "{close}"}},
                                      .Tagged = true,
                                      .Unknown = "{tag} BAD what\r\n"};
        if (tls) script.Tls = peers.Certificate;
        ScriptedServer server(script);
        MailTransport transport(PeerProfile(server.Port(), !tls), Passwords());
        EXPECT_THROW(transport.CheckIncoming({}), SocketException);
    }
}

class CountingTokens : public SessionTokens {
public:
    std::string Google(GoogleSession&, std::stop_token) override { return "unused"; }
    std::string Microsoft(MicrosoftSession& session, const Profile& profile, std::stop_token) override {
        ++calls;
        seen = profile.Address + " " + session.Address();
        return "ya29.token";
    }
    int calls = 0;
    std::string seen;
};

TEST(MailTransportScripted, MicrosoftSessionLogsInWithXoauth2AndItsToken) {
    auto& peers = MailPeers::Get();
    const std::string capabilities = "IMAP4rev1 SASL-IR AUTH=PLAIN AUTH=XOAUTH2";
    ScriptedServer server({.Greeting = "* OK [CAPABILITY " + capabilities + "] ready\r\n",
                           .Rules = {{"CAPABILITY", "* CAPABILITY " + capabilities + "\r\n{tag} OK done\r\n"},
                                     {"AUTHENTICATE XOAUTH2", "{tag} OK signed in\r\n"},
                                     {"EXAMINE", "* 3 EXISTS\r\n* OK [UIDVALIDITY 77] v\r\n* OK [UIDNEXT 9] n\r\n"
                                                 "{tag} OK [READ-ONLY] examined\r\n"},
                                     {"LOGOUT", "* BYE\r\n{tag} OK bye\r\n"}},
                           .Tagged = true,
                           .Unknown = "{tag} BAD what\r\n",
                           .Tls = peers.Certificate});
    auto tokens = std::make_shared<CountingTokens>();
    AccountSecret secret;
    secret.Microsoft = AliceAtMicrosoft();
    MailTransport transport(PeerProfile(server.Port(), false), secret, tokens);
    ImapClient client;
    ImapMailbox inbox = transport.Inbox(client, {});
    client.Disconnect({});
    EXPECT_EQ(inbox.UidValidity, 77u);
    EXPECT_EQ(inbox.Exists, 3u);
    EXPECT_EQ(tokens->calls, 1);
    EXPECT_EQ(tokens->seen, "alice@example.test alice@example.test");
    const std::string blob = "user=alice@example.test\x01" "auth=Bearer ya29.token\x01\x01";
    const std::string expected =
        Base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()));
    EXPECT_TRUE(AnyLineStarts(server.Lines(), expected));
    EXPECT_FALSE(AnyLineStarts(server.Lines(), "secret"));
}

TEST(MailTransportScripted, ImapXoauth2RefusalIsARefusedLogin) {
    auto& peers = MailPeers::Get();
    // Gmail and Dovecot: the refusal is a challenge carrying the error; the client's empty answer gets
    // the tagged NO.
    const std::string capabilities = "IMAP4rev1 SASL-IR AUTH=PLAIN AUTH=XOAUTH2";
    auto tag = std::make_shared<std::string>();
    ScriptedServer server({.Greeting = "* OK [CAPABILITY " + capabilities + "] ready\r\n",
                           .Rules = {{"CAPABILITY", "* CAPABILITY " + capabilities + "\r\n{tag} OK done\r\n"},
                                     {"AUTHENTICATE XOAUTH2", "",
                                      [tag](const std::string& line) {
                                          *tag = line.substr(0, line.find(' '));
                                          return std::string("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n");
                                      }},
                                     {"", "",
                                      [tag](const std::string&) {
                                          return *tag + " NO [AUTHENTICATIONFAILED] refused\r\n";
                                      }}},
                           .Tagged = true,
                           .Unknown = "{tag} BAD what\r\n",
                           .Tls = peers.Certificate});
    AccountSecret secret;
    secret.Microsoft = AliceAtMicrosoft();
    MailTransport transport(PeerProfile(server.Port(), false), secret, std::make_shared<CountingTokens>());
    EXPECT_THROW(transport.CheckIncoming({}), MailAuthenticationException);
}

TEST(MailTransportScripted, Pop3Xoauth2AcceptedOrRefused) {
    auto& peers = MailPeers::Get();
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept);
        // A refusal is a challenge carrying the error, which the client ends with an empty line.
        ScriptedServer server({.Greeting = "+OK ready\r\n",
                               .Rules = {{"CAPA", "+OK\r\nUIDL\r\nSASL PLAIN XOAUTH2\r\n.\r\n"},
                                         {"AUTH XOAUTH2", accept ? "+OK welcome\r\n" : "+ eyJzdGF0dXMiOiI0MDEifQ==\r\n"},
                                         {"QUIT", "+OK bye\r\n"}},
                               .Unknown = "-ERR refused\r\n",
                               .Tls = peers.Certificate});
        AccountSecret secret;
        secret.Microsoft = AliceAtMicrosoft();
        MailTransport transport(PeerProfile(server.Port(), false, true), secret, std::make_shared<CountingTokens>());
        if (accept) {
            EXPECT_NO_THROW(transport.CheckIncoming({}));
            EXPECT_TRUE(AnyLineStarts(server.Lines(), "QUIT"));
        } else {
            EXPECT_THROW(transport.CheckIncoming({}), MailAuthenticationException);
        }
    }
}


std::vector<std::string> Commands(const std::vector<std::string>& lines, const std::string& word) {
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.find(word) != std::string::npos) found.push_back(line);
    return found;
}

// A Gmail account on a server under Gmail's name, with or without Gmail's extension. Every folder
// answers alike: UIDs 5 to 7, of which the fetch returns 5 and 6, and also UID 99, which nobody asked for.
TEST(MailTransportScripted, GmailThreadsAndTheOrderOfFolders) {
    auto& peers = MailPeers::Get();
    const TestCa::Issued gmail = peers.Authority.Issue("gmail", {"DNS:imap.gmail.com"});
    const std::string envelope =
        R"(("Wed, 17 Jul 2024 02:44:25 +0000" "Hello" (("Alice" NIL "alice" "example.test")) NIL NIL )"
        R"(((NIL NIL "bob" "gmail.com")) NIL NIL NIL "<m@example.test>"))";
    // UID 5: a plain text without extension data; UID 6: a mixed message with an attachment named in
    // RFC 2231 pieces beside an inline picture.
    const std::string plain = R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 5 1))";
    const std::string mixed =
        R"((("TEXT" "PLAIN" ("CHARSET" "UTF-8") NIL NIL "7BIT" 5 1 NIL NIL NIL NIL))"
        R"(("APPLICATION" "PDF" ("NAME" "x.pdf") NIL NIL "BASE64" 400 NIL ("ATTACHMENT" ("FILENAME*0*" )"
        R"("utf-8''r%C3%A9sum" "FILENAME*1*" "%C3%A9.pdf")) NIL NIL))"
        R"(("IMAGE" "PNG" NIL "<logo@x>" NIL "BASE64" 40 NIL ("INLINE" NIL) NIL NIL) "MIXED" NIL NIL NIL NIL))";
    for (bool extension : {true, false}) {
        SCOPED_TRACE(extension);
        const std::string capabilities = std::string("IMAP4rev1 UIDPLUS") + (extension ? " X-GM-EXT-1" : "");
        auto answer = [&](int seq, int uid, const std::string& thread, const std::string& structure) {
            return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) +
                   (extension ? " X-GM-THRID " + thread + " X-GM-MSGID 1" + thread : std::string()) +
                   " FLAGS (\\Seen) INTERNALDATE \"17-Jul-2024 02:44:25 +0000\" ENVELOPE " + envelope +
                   " BODYSTRUCTURE " + structure + ")\r\n";
        };
        ScriptedServer server(
            {.Greeting = "* OK [CAPABILITY " + capabilities + "] ready\r\n",
             .Rules = {{"CAPABILITY", "* CAPABILITY " + capabilities + "\r\n{tag} OK done\r\n"},
                       {"LOGIN", "{tag} OK signed in\r\n"},
                       {"LIST", "* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n"
                                "* LIST (\\HasNoChildren \\Trash) \"/\" \"Corbeille\"\r\n"
                                "* LIST (\\HasNoChildren) \"/\" \"Work\"\r\n"
                                "* LIST (\\HasNoChildren \\Junk) \"/\" \"Spam\"\r\n"
                                "* LIST (\\HasNoChildren) \"/\" \"Trash\"\r\n"
                                "* LIST (\\Noselect \\HasChildren) \"/\" \"[Gmail]\"\r\n"
                                "* LIST (\\HasNoChildren) \"/\" \"Archives\"\r\n"
                                "{tag} OK listed\r\n"},
                       {"EXAMINE", "* 3 EXISTS\r\n* OK [UIDVALIDITY 77] v\r\n{tag} OK [READ-ONLY] examined\r\n"},
                       {"UID SEARCH", "* SEARCH 5 6 7\r\n{tag} OK searched\r\n"},
                       {"UID FETCH", answer(1, 5, "1278455344230334865", plain) +
                                         answer(2, 6, "1278455344230334866", mixed) + answer(3, 99, "4242", plain) + "{tag} OK fetched\r\n"},
                       {"LOGOUT", "* BYE\r\n{tag} OK bye\r\n"}},
             .Tagged = true,
             .Unknown = "{tag} BAD what\r\n",
             .Tls = gmail});
        TlsTrust::RouteForTests("imap.gmail.com", 993, server.Port());
        struct Unroute {
            ~Unroute() { TlsTrust::RouteForTests("imap.gmail.com", 993, 0); }
        } unroute;
        const Profile account = GoogleMail::ProfileFor("alice@gmail.com");
        MemoryStore store(account);
        MailTransport transport(account, Passwords());
        EXPECT_EQ(transport.SyncFolders(store, 0, store.Keys(0), {}).Added, 12);  // two in each of the six folders

        // The INBOX first, trash and junk last in listing order; the first trash claims the slot.
        const std::vector<std::pair<std::string, std::optional<FolderSlot>>> registered = {
            {"INBOX", FolderSlot::Inbox}, {"Work", std::nullopt}, {"Archives", FolderSlot::Archive},
            {"Corbeille", FolderSlot::Trash}, {"Spam", FolderSlot::Junk}, {"Trash", std::nullopt}};
        EXPECT_EQ(store.Registered, registered);
        EXPECT_EQ(Commands(server.Lines(), "EXAMINE").size(), 6u);
        for (const auto& [key, row] : store.Rows) EXPECT_NE(key.substr(key.rfind(':') + 1), "99") << key;

        const auto fetches = Commands(server.Lines(), "UID FETCH");
        ASSERT_FALSE(fetches.empty());
        for (const std::string& fetch : fetches) {
            EXPECT_EQ(fetch.find("X-GM-THRID") != std::string::npos, extension) << fetch;
            EXPECT_EQ(fetch.find("REFERENCES") != std::string::npos, !extension) << fetch;
        }
        const std::string inbox5 = MessageKey{77, 5}.Text();
        const std::string inbox6 = MessageKey{77, 6}.Text();
        EXPECT_FALSE(store.Rows[inbox5].Mail.Info.Attached);
        EXPECT_TRUE(store.Rows[inbox6].Mail.Info.Attached);
        EXPECT_EQ(store.Rows[inbox6].Attachments, (std::vector<FilePart>{{"résumé.pdf", "application/pdf"}}));
        if (extension) {
            EXPECT_EQ(store.Threads.size(), 12u);
            EXPECT_EQ(store.Threads[inbox5], 1278455344230334865u);
        } else {
            EXPECT_TRUE(store.Threads.empty());
        }

        // A refresh of the INBOX alone lists nothing and removes nothing, and still keeps its arrivals.
        const std::size_t lists = Commands(server.Lines(), "LIST").size();
        store.Rows.erase(inbox5);
        const FolderSyncResult inbox = transport.RefreshAffected(store, 0, {"INBOX"}, {});
        EXPECT_EQ(inbox.Added, 1);
        EXPECT_EQ(Commands(server.Lines(), "LIST").size(), lists);
        EXPECT_TRUE(store.FolderRecords.contains("Spam"));
        EXPECT_TRUE(inbox.Arrivals.Present);
        ASSERT_EQ(inbox.Arrivals.Mails.size(), 1u);
        EXPECT_EQ(inbox.Arrivals.Mails[0].Info.Key, inbox5);
    }
}

}  // namespace
}  // namespace tarnwick
