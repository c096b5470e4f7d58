// Password logins with the SCRAM exchange the clients speak themselves, against Dovecot: IMAP with and
// without the first message on the command line (SASL-IR), and POP3. What a server that cannot prove
// itself gets is in ServerIdentityTest, on every protocol.
#include <gtest/gtest.h>
#include <libetpan/libetpan.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/Encoding.h"
#include "mail/ImapClient.h"
#include "mail/MailErrors.h"
#include "mail/Pop3Client.h"
#include "mail/tests/MailPeers.h"
#include "support/DovecotPeer.h"
#include "support/ScriptedServer.h"

namespace tarnwick {
namespace {

using testing::DovecotPeer;
using testing::InnerText;
using testing::MailPeers;
using testing::ScriptedServer;

const std::string kUser = "scram@example.test";

// Dovecot offers SCRAM-SHA-256 beside PLAIN, so the client picks it; the second server announces no
// SASL-IR. Both log the authentication requests they get.
DovecotPeer& Server(bool initialResponse) {
    static DovecotPeer withInitialResponse(MailPeers::Get().Certificate, {{kUser, "secret"}}, "auth_debug = yes");
    static DovecotPeer without(MailPeers::Get().Certificate, {{kUser, "secret"}},
                               "auth_debug = yes\nimap_capability = IMAP4rev1 ID ENABLE IDLE");
    return initialResponse ? withInitialResponse : without;
}

bool AnyLineHas(const std::vector<std::string>& lines, std::string_view part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

TEST(ImapLogin, ScramSha256WithAndWithoutTheInitialResponse) {
    const struct {
        const char* name;
        bool initialResponse;
        bool startTls;
    } cases[] = {{"SASL-IR", true, false}, {"no SASL-IR", false, false}, {"SASL-IR after STARTTLS", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DovecotPeer& server = Server(c.initialResponse);
        server.RecordClientLines(kUser);
        server.ClearClientLines(kUser);
        const std::size_t before = server.AuthenticationRequests().size();
        ImapClient client;
        client.Connect("localhost", c.startTls ? server.ImapPort() : server.ImapsPort(), c.startTls, {});
        ASSERT_TRUE(client.IsSecure());
        // What the clear greeting announced is not kept once TLS is up.
        EXPECT_FALSE(client.Has("STARTTLS"));
        ASSERT_TRUE(client.Announces("SCRAM-SHA-256"));
        ASSERT_EQ(client.Has("SASL-IR"), c.initialResponse);
        client.Authenticate(kUser, "secret", {});
        if (c.initialResponse) {
            EXPECT_TRUE(client.Has("UIDPLUS")) << "the capabilities after the login";
        }
        EXPECT_EQ(client.Open("INBOX", true, {}).Path, "INBOX");  // the library's own commands go on from our login
        client.Disconnect({});

        const std::vector<std::string> requests = server.AuthenticationRequests(before + 1);
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_NE(requests.back().find("\tSCRAM-SHA-256\t"), std::string::npos) << requests.back();
        EXPECT_EQ(requests.back().find("\tresp=") != std::string::npos, c.initialResponse) << requests.back();
        // The OK of the login carried the new capabilities: no CAPABILITY command followed it.
        const std::vector<std::string> lines = server.ClientLines(kUser);
        EXPECT_TRUE(AnyLineHas(lines, "EXAMINE"));
        if (c.initialResponse) {
            EXPECT_FALSE(AnyLineHas(lines, "CAPABILITY")) << ::testing::PrintToString(lines);
        }
    }
}

TEST(ImapLogin, WrongPasswordIsTheLoginRefusalAndTheSessionStaysUsable) {
    DovecotPeer& server = Server(true);
    ImapClient client;
    client.Connect("localhost", server.ImapsPort(), false, {});
    try {
        client.Authenticate(kUser, "n0t-the-Passw0rd", {});
        ADD_FAILURE() << "logged in with a wrong password";
    } catch (const MailAuthenticationException& e) {
        EXPECT_EQ(e.Message(), mailtext::LoginRefused);
        EXPECT_NE(InnerText(e).find("SCRAM-SHA-256"), std::string::npos) << InnerText(e);
        EXPECT_EQ(InnerText(e).find("Passw0rd"), std::string::npos) << InnerText(e);
    }
    // The refused exchange was read to its end: the next login on the same connection works.
    client.Authenticate(kUser, "secret", {});
    EXPECT_EQ(client.Open("INBOX", true, {}).Path, "INBOX");
    client.Disconnect({});
}

TEST(ImapLogin, Pop3SpeaksTheSameScramExchange) {
    DovecotPeer& server = Server(true);
    const std::size_t before = server.AuthenticationRequests().size();
    Pop3Client client;
    client.Connect("localhost", server.Pop3sPort(), false, {});
    ASSERT_TRUE(client.Announces("SCRAM-SHA-256"));
    client.Authenticate(kUser, "secret", {});
    int count = -1;
    client.Run({}, "STAT", [&] {
        carray* messages = nullptr;
        const int r = mailpop3_list(client.Session(), &messages);
        if (r == MAILPOP3_NO_ERROR) count = static_cast<int>(carray_count(messages));
        return r;
    });
    EXPECT_EQ(count, 0) << "the library's own commands go on from our login";
    client.Disconnect({});
    const std::vector<std::string> requests = server.AuthenticationRequests(before + 1);
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_NE(requests.back().find("\tSCRAM-SHA-256\t"), std::string::npos) << requests.back();
    EXPECT_NE(requests.back().find("\tresp="), std::string::npos) << "the first message on the command";

    Pop3Client wrong;
    wrong.Connect("localhost", server.Pop3sPort(), false, {});
    EXPECT_THROW(wrong.Authenticate(kUser, "n0t-the-Passw0rd", {}), MailAuthenticationException);
}

TEST(ImapLogin, StopAndTimeoutEndAWaitInTheExchange) {
    // The server takes the command and never completes it.
    const std::string capabilities = "IMAP4rev1 SASL-IR AUTH=SCRAM-SHA-256";
    ScriptedServer server({.Greeting = "* OK [CAPABILITY " + capabilities + "] ready\r\n",
                           .Rules = {{"CAPABILITY", "* CAPABILITY " + capabilities + "\r\n{tag} OK done\r\n"},
                                     {"AUTHENTICATE", "* OK thinking\r\n"}},
                           .Tagged = true,
                           .Unknown = "{tag} BAD what\r\n",
                           .Tls = MailPeers::Get().Certificate});
    {
        ImapClient client;
        client.SetTimeout(std::chrono::milliseconds(300));
        client.Connect("localhost", server.Port(), false, {});
        EXPECT_THROW(client.Authenticate("user", "pencil", {}), TimeoutException);
    }
    ImapClient client;
    client.Connect("localhost", server.Port(), false, {});
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client.Authenticate("user", "pencil", stop.get_token()), OperationCanceledException);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace tarnwick
