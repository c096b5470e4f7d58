// Password logins of the IMAP client with the SCRAM exchange it speaks itself: against Dovecot with and
// without the first message on the command line (SASL-IR), and against scripted servers that cannot
// prove they know the password but complete the login anyway.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "base/Encoding.h"
#include "mail/ImapClient.h"
#include "mail/MailErrors.h"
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

std::string Base64Of(std::string_view text) {
    return Base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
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

// A scripted SCRAM server that does not know the password: it extends the nonce of the client's first
// message (sent with SASL-IR) and then goes wrong as the case says, and it completes every exchange with
// OK, so only the client's own checks keep it from a login.
struct Impostor {
    const char* why;
    std::function<std::string(const std::string& nonce)> serverFirst;  // "" sends "+ %%%", no Base64
    std::string afterClientFinal;                                       // the challenge after client-final
    const char* reason;                                                 // in the failure's detail
};

const std::string kSalt = ",s=QSXCR+Q6sek8bf92,i=4096";

TEST(ImapLogin, AServerThatCannotProveItselfIsRefusedEvenWhenItSaysOk) {
    const std::string forged = "v=" + Base64Encode(Bytes(32, 0x5a));
    const Impostor cases[] = {
        {"no server-final message", [](const std::string& n) { return "r=" + n + "srv" + kSalt; }, "",
         "without the server's signature"},
        {"forged signature", [](const std::string& n) { return "r=" + n + "srv" + kSalt; }, forged,
         "wrong server signature"},
        {"server error", [](const std::string& n) { return "r=" + n + "srv" + kSalt; }, "e=invalid-proof",
         "server error"},
        {"nonce not extended", [](const std::string&) { return "r=someone-else" + kSalt; }, "", "nonce"},
        {"endless iterations", [](const std::string& n) { return "r=" + n + "srv,s=QSXCR+Q6sek8bf92,i=4000000000"; },
         "", "iteration count"},
        {"challenge not Base64", [](const std::string&) { return std::string(); }, "", "not Base64"},
    };
    const std::string capabilities = "IMAP4rev1 SASL-IR AUTH=PLAIN AUTH=SCRAM-SHA-256";
    for (const Impostor& c : cases) {
        SCOPED_TRACE(c.why);
        std::string tag;  // of the AUTHENTICATE command; the server's thread sets it before it is used
        ScriptedServer server(
            {.Greeting = "* OK [CAPABILITY " + capabilities + "] ready\r\n",
             .Rules = {{"CAPABILITY", "* CAPABILITY " + capabilities + "\r\n{tag} OK done\r\n"},
                       {"AUTHENTICATE SCRAM-SHA-256 ", "",
                        [&](const std::string& line) {
                            tag = line.substr(0, line.find(' '));
                            const Bytes first = Base64Decode(line.substr(line.rfind(' ') + 1));
                            const std::string text = ToString(first);
                            const std::string message = c.serverFirst(text.substr(text.find(",r=") + 3));
                            return message.empty() ? "+ %%%\r\n" : "+ " + Base64Of(message) + "\r\n";
                        }},
                       {"LOGOUT", "* BYE\r\n{tag} OK bye\r\n"},
                       // One-word lines: the client's SASL answers, or "*" when it cancels.
                       {"", "",
                        [&](const std::string& line) {
                            if (line == "*" || c.afterClientFinal.empty())
                                return tag + " OK [CAPABILITY IMAP4rev1] logged in\r\n";
                            return "+ " + Base64Of(c.afterClientFinal) + "\r\n";
                        }}},
             .Tagged = true,
             .Unknown = "{tag} BAD what\r\n",
             .Tls = MailPeers::Get().Certificate});
        ImapClient client;
        client.Connect("localhost", server.Port(), false, {});
        try {
            client.Authenticate("user", "pencil", {});
            ADD_FAILURE() << "logged in";
        } catch (const MailAuthenticationException& e) {
            EXPECT_EQ(e.Message(), mailtext::LoginRefused);
            EXPECT_NE(InnerText(e).find(c.reason), std::string::npos) << InnerText(e);
        }
        // The greeting's capabilities were taken as they stood: the first command is the login.
        const std::vector<std::string> lines = server.Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines[0].starts_with(tag + " AUTHENTICATE SCRAM-SHA-256 ")) << lines[0];
        // Every refusal of a challenge cancels the exchange.
        EXPECT_EQ(lines.back() == "*", std::string_view(c.why) != "no server-final message") << lines.back();
    }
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
