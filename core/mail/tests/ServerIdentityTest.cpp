// What a server must show before a credential goes out, on IMAP, POP3 and SMTP alike: a certificate
// that names the host in its subjectAltName, TLS that stays required through STARTTLS, and, in a SCRAM
// login, a server that proves it holds the password's keys. The scripted servers record every line the
// client sends, so each refusal also shows what never went out.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/Encoding.h"
#include "mail/MailErrors.h"
#include "mail/MailTransport.h"
#include "mail/tests/ConnectionCheck.h"
#include "mail/tests/MailPeers.h"
#include "support/ScramScript.h"
#include "support/ScriptedServer.h"

namespace tarnwick {
namespace {

using testing::InnerText;
using testing::MailPeers;
using testing::ScramScript;
using testing::ScriptedServer;
using testing::TestCa;
using Protocol = ScramScript::Protocol;

constexpr Protocol kProtocols[] = {Protocol::Imap, Protocol::Pop3, Protocol::Smtp};
const std::string kPassword = "pencil";

// The account's connection test against host:port (the test authority trusted).
std::exception_ptr Failure(Protocol protocol, const std::string& host, int port, bool startTls,
                           const std::string& password = kPassword) {
    MailPeers::Get();
    return testing::ConnectionCheckFailure(protocol, host, port, startTls, password);
}

std::string Describe(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const Exception& e) {
        return std::string(e.name()) + ": " + e.Message() + " / " + InnerText(e);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "passed";
}

// Expects the failure to be an E, and runs the checks on it.
template <class E, class Checks>
void ExpectFailure(const std::exception_ptr& failure, Checks checks) {
    if (!failure) {
        ADD_FAILURE() << "passed";
        return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const E& e) {
        checks(e);
    } catch (...) {
        ADD_FAILURE() << Describe(failure);
    }
}

std::string Decoded(const std::string& line) {
    try {
        return ToString(Base64Decode(line.substr(line.rfind(' ') + 1)));
    } catch (const FormatException&) {
        return {};
    }
}

// Lines that carry the password as a password: in clear (PASS, LOGIN), inside a PLAIN or LOGIN answer.
bool SentPassword(const std::vector<std::string>& lines, const std::string& password) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(password) != std::string::npos || Decoded(line).find(password) != std::string::npos;
    });
}

// Lines that carry a SCRAM client proof.
bool SentProof(const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return Decoded(line).find(",p=") != std::string::npos;
    });
}

std::size_t Logins(const std::vector<std::string>& lines) {
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("AUTH") != std::string::npos || line.find("LOGIN") != std::string::npos ||
               line.starts_with("USER") || line.starts_with("PASS");
    });
}

TEST(ServerIdentity, TheCertificateMustNameTheHostInItsAlternativeNames) {
    auto& peers = MailPeers::Get();
    const TestCa::Options commonNameOnly{.AlternativeNames = false};
    const struct {
        const char* why;
        std::vector<std::string> names;
        TestCa::Options options;
        std::string host;
        bool accepted;
    } cases[] = {
        {"the name in subjectAltName", {"DNS:mail.example.test"}, {}, "mail.example.test", true},
        {"the name only in the common name",
         {"DNS:mail.example.test"},
         commonNameOnly,
         "mail.example.test",
         false},
        {"the name in the common name beside other alternative names",
         {"DNS:other.example.test"},
         {.CommonName = "mail.example.test"},
         "mail.example.test",
         false},
        {"a wildcard for one label", {"DNS:*.example.test"}, {}, "mail.example.test", true},
        {"a wildcard for two labels", {"DNS:*.example.test"}, {}, "a.mail.example.test", false},
        {"a partial wildcard", {"DNS:m*.example.test"}, {}, "mail.example.test", false},
        {"an address in subjectAltName", {"IP:127.0.0.1"}, {}, "127.0.0.1", true},
        {"an address only in the common name", {"IP:127.0.0.1"}, commonNameOnly, "127.0.0.1", false},
    };
    int label = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const TestCa::Issued certificate =
            peers.Authority.Issue("identity" + std::to_string(++label), c.names, c.options);
        for (const Protocol protocol : kProtocols) {
            SCOPED_TRACE(ScramScript::Name(protocol));
            ScriptedServer server(ScramScript::Make(protocol, kPassword, {}, certificate));
            TlsTrust::RouteForTests(c.host, server.Port(), server.Port());
            const std::exception_ptr failure = Failure(protocol, c.host, server.Port(), false);
            TlsTrust::RouteForTests(c.host, server.Port(), 0);
            if (c.accepted) {
                EXPECT_FALSE(failure) << Describe(failure);
                EXPECT_TRUE(SentProof(server.Lines()));
                continue;
            }
            ExpectFailure<TlsHandshakeException>(failure, [](const TlsHandshakeException& e) {
                EXPECT_EQ(e.Message(), mailtext::TlsRefused);
                EXPECT_NE(InnerText(e).find("mismatch"), std::string::npos) << InnerText(e);
            });
            // The handshake ended the connection: the server got no line at all.
            EXPECT_TRUE(server.Lines().empty()) << ::testing::PrintToString(server.Lines());
        }
    }
}

// A clear server that offers STARTTLS as the case says, for each protocol.
ScriptedServer::Script ClearServer(Protocol protocol, const std::string& startTlsAnswer, bool offered,
                                   bool preauth) {
    switch (protocol) {
        case Protocol::Imap: {
            const std::string capabilities =
                std::string("IMAP4rev1 AUTH=PLAIN") + (offered ? " STARTTLS" : "");
            return {.Greeting = std::string(preauth ? "* PREAUTH" : "* OK") + " [CAPABILITY " + capabilities +
                                "] ready\r\n",
                    .Rules = {{"CAPABILITY", "* CAPABILITY " + capabilities + "\r\n{tag} OK done\r\n"},
                              {"STARTTLS", startTlsAnswer},
                              {"LOGOUT", "* BYE\r\n{tag} OK bye\r\n"}},
                    .Tagged = true,
                    .Unknown = "{tag} OK whatever you say\r\n"};
        }
        case Protocol::Pop3:
            return {.Greeting = "+OK ready\r\n",
                    .Rules = {{"CAPA", std::string("+OK\r\nUIDL\r\nUSER\r\nSASL PLAIN\r\n") +
                                           (offered ? "STLS\r\n" : "") + ".\r\n"},
                              {"STLS", startTlsAnswer}},
                    .Unknown = "+OK whatever you say\r\n"};
        case Protocol::Smtp:
            return {.Greeting = "220 ready\r\n",
                    .Rules = {{"EHLO", std::string("250-hello\r\n") + (offered ? "250-STARTTLS\r\n" : "") +
                                           "250 AUTH PLAIN\r\n"},
                              {"STARTTLS", startTlsAnswer}},
                    .Unknown = "250 whatever you say\r\n"};
    }
    return {};
}

TEST(ServerIdentity, StartTlsStaysRequired) {
    const struct {
        const char* why;
        bool offered;
        bool preauth;
        std::string answer[3];  // to STARTTLS on IMAP, POP3, SMTP
    } cases[] = {
        {"not offered", false, false, {"", "", ""}},
        {"refused", true, false, {"{tag} NO not now\r\n", "-ERR not now\r\n", "454 4.7.0 not now\r\n"}},
        {"bytes injected in the same read as the answer",
         true,
         false,
         {"{tag} OK begin\r\n* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n", "+OK begin\r\n+OK injected\r\n",
          "220 2.0.0 go ahead\r\n250 injected\r\n"}},
        {"a PREAUTH greeting in clear", true, true, {"{tag} OK begin\r\n", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        for (const Protocol protocol : kProtocols) {
            if (c.preauth && protocol != Protocol::Imap) continue;
            SCOPED_TRACE(ScramScript::Name(protocol));
            ScriptedServer server(
                ClearServer(protocol, c.answer[static_cast<int>(protocol)], c.offered, c.preauth));
            const std::exception_ptr failure = Failure(protocol, "localhost", server.Port(), true);
            ExpectFailure<TlsRequiredException>(failure, [](const TlsRequiredException& e) {
                EXPECT_EQ(e.Message(), mailtext::TlsRequired);
            });
            const std::vector<std::string> lines = server.Lines();
            EXPECT_EQ(Logins(lines), 0u) << ::testing::PrintToString(lines);
            EXPECT_FALSE(SentPassword(lines, kPassword));
            // After a greeting that logs in, not one command follows but the goodbye.
            if (c.preauth) {
                EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), [](const std::string& l) {
                    return l.ends_with(" LOGOUT");
                })) << ::testing::PrintToString(lines);
            }
        }
    }
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

TEST(ServerIdentity, AScramServerMustProveItHoldsThePassword) {
    auto& peers = MailPeers::Get();
    using Bend = ScramScript::Bend;
    const std::string forged = "v=" + Base64Encode(Bytes(32, 0x5a));
    auto iterations = [](std::string count) {
        return [count](const std::string& honest, const std::string&) {
            return Replaced(honest, "i=4096", "i=" + count);
        };
    };
    const struct {
        const char* why;
        Bend bend;
        const char* reason;      // in the failure's detail; none: the login passes
        bool beforeProof;        // refused before the client proved the password
        bool notOnImap = false;  // IMAP has no data on a yes
    } cases[] = {
        {"an honest server", {}, nullptr, false},
        {"an honest server with its proof on the yes", {.FinalWithYes = true}, nullptr, false, true},
        {"a yes without the server's proof", {.ServerFinal = ""}, "without the server's signature", false},
        {"a forged signature", {.ServerFinal = forged}, "wrong server signature", false},
        {"a forged signature on the yes",
         {.ServerFinal = forged, .FinalWithYes = true},
         "wrong server signature",
         false,
         true},
        {"an error in place of the proof", {.ServerFinal = "e=other-error"}, "server error", false},
        {"a nonce that does not extend ours",
         {.ServerFirst = [](const std::string& honest,
                            const std::string& nonce) { return Replaced(honest, nonce, "someone-else"); }},
         "nonce",
         true},
        {"an iteration count of 0", {.ServerFirst = iterations("0")}, "iteration count below 4096", true},
        {"an iteration count of 1", {.ServerFirst = iterations("1")}, "iteration count below 4096", true},
        {"an iteration count just below 4,096", {.ServerFirst = iterations("4095")}, "iteration count below 4096", true},
        {"an iteration count out of range",
         {.ServerFirst = iterations("4000000000")},
         "iteration count beyond",
         true},
        {"a challenge that is not Base64",
         {.ServerFirst = [](const std::string&, const std::string&) { return std::string(); }},
         "not Base64",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        for (const Protocol protocol : kProtocols) {
            if (c.notOnImap && protocol == Protocol::Imap) continue;
            SCOPED_TRACE(ScramScript::Name(protocol));
            ScriptedServer server(ScramScript::Make(protocol, kPassword, c.bend, peers.Certificate));
            const std::exception_ptr failure = Failure(protocol, "localhost", server.Port(), false);
            const std::vector<std::string> lines = server.Lines();
            EXPECT_EQ(Logins(lines), 1u)
                << "no second try, no other mechanism: " << ::testing::PrintToString(lines);
            EXPECT_FALSE(SentPassword(lines, kPassword)) << ::testing::PrintToString(lines);
            EXPECT_EQ(SentProof(lines), !c.beforeProof);
            // The greeting's capabilities were taken as they stood: the first command is the login.
            if (protocol == Protocol::Imap && !lines.empty()) {
                EXPECT_NE(lines[0].find(" AUTHENTICATE SCRAM-SHA-256 "), std::string::npos) << lines[0];
            }
            if (c.reason == nullptr) {
                EXPECT_FALSE(failure) << Describe(failure);
                continue;
            }
            ExpectFailure<ServerIdentityException>(failure, [&](const ServerIdentityException& e) {
                EXPECT_EQ(e.Message(), mailtext::ServerUnproved);
                EXPECT_NE(InnerText(e).find(c.reason), std::string::npos) << InnerText(e);
            });
            // Every message the client refused cancels the exchange; a yes ends it.
            const bool cancelled = std::find(lines.begin(), lines.end(), "*") != lines.end();
            EXPECT_EQ(cancelled, c.bend.ServerFinal != "" && !c.bend.FinalWithYes)
                << ::testing::PrintToString(lines);
        }
    }
}

TEST(ServerIdentity, AWrongPasswordIsTheLoginRefusalOnEveryProtocol) {
    // A refusal of the login, and a server-final "e=invalid-proof" in place of the server's proof: both
    // say the password is wrong.
    for (const bool errorInFinal : {false, true}) {
        SCOPED_TRACE(errorInFinal ? "e=invalid-proof" : "refused login");
        for (const Protocol protocol : kProtocols) {
            SCOPED_TRACE(ScramScript::Name(protocol));
            ScramScript::Bend bend;
            if (errorInFinal) bend.ServerFinal = "e=invalid-proof";
            ScriptedServer server(ScramScript::Make(protocol, kPassword, bend, MailPeers::Get().Certificate));
            const std::exception_ptr failure = Failure(protocol, "localhost", server.Port(), false,
                                                       errorInFinal ? kPassword : "n0t-the-pencil");
            ExpectFailure<MailAuthenticationException>(failure, [](const MailAuthenticationException& e) {
                EXPECT_EQ(dynamic_cast<const ServerIdentityException*>(&e), nullptr)
                    << "the server did nothing wrong";
                EXPECT_EQ(e.Message(), mailtext::LoginRefused);
            });
        }
    }
}

}  // namespace
}  // namespace tarnwick
