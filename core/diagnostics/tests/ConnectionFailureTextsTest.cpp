// What the user reads when a connection test fails because of TLS or the login: real failures of the
// mail transport against scripted servers, turned into sentences as the window does (Explain in the
// window's language). Each cause has its own sentence, and each is the catalog's translation.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <libetpan/libetpan.h>

#include "base/Encoding.h"
#include "diagnostics/ErrorTexts.h"
#include "mail/MailErrors.h"
#include "mail/MailWire.h"
#include "mail/Pop3Client.h"
#include "store/MessageKey.h"
#include "mail/tests/ConnectionCheck.h"
#include "support/ScramScript.h"
#include "support/ScriptedServer.h"
#include "support/TestCa.h"
#include "texts/Catalog.h"

namespace tarnwick {
namespace {

using testing::ScramScript;
using testing::ScriptedServer;
using testing::TestCa;
using Protocol = ScramScript::Protocol;

const std::string kPassword = "pencil";

struct Trusted {
    TestCa authority;
    TestCa::Issued certificate = authority.Issue("localhost", {"DNS:localhost"});
    TestCa::Issued commonNameOnly =
        authority.Issue("cn-only", {"DNS:localhost"}, {.AlternativeNames = false});
    Trusted() { TlsTrust::TrustForTests(authority.AuthorityPem()); }
    ~Trusted() { TlsTrust::TrustForTests({}); }
};

TEST(ConnectionFailureTexts, EachCauseHasItsOwnSentenceInTheWindowsLanguage) {
    Trusted trusted;
    const std::string forged = "v=" + Base64Encode(Bytes(32, 0x5a));
    const std::string tlsRefused =
        "Certificat ou négociation TLS refusé. Vérifiez le nom du serveur, le port et le mode TLS.";
    const std::string tlsRequired = "TLS requis";
    const std::string unproved =
        "Le serveur n’a pas pu prouver son identité. Vérifiez le nom du serveur et le port.";
    const std::string loginRefused =
        "Connexion refusée. Vérifiez votre identifiant. Si la double authentification est activée, utilisez "
        "un mot "
        "de passe d’application.";
    // A SCRAM server that is fine but for what the case bends, or a clear IMAP server with a STARTTLS
    // that goes wrong.
    struct Case {
        const char* why;
        std::string sentence;
        std::function<ScriptedServer::Script(Protocol)> script;
        bool startTls = false;
        std::string password = kPassword;
        bool imapOnly = false;
    };
    auto scram = [&](ScramScript::Bend bend, const TestCa::Issued* certificate = nullptr) {
        return [&trusted, bend, certificate](Protocol protocol) {
            return ScramScript::Make(protocol, kPassword, bend,
                                     certificate ? *certificate : trusted.certificate);
        };
    };
    auto clearImap = [](std::string greeting, std::string capabilities, std::string answer) {
        return [=](Protocol) {
            return ScriptedServer::Script{
                .Greeting = greeting + " [CAPABILITY " + capabilities + "] ready\r\n",
                .Rules = {{"CAPABILITY", "* CAPABILITY " + capabilities + "\r\n{tag} OK done\r\n"},
                          {"STARTTLS", answer}},
                .Tagged = true,
                .Unknown = "{tag} OK whatever you say\r\n"};
        };
    };
    const Case cases[] = {
        {"a certificate with the name only in its common name", tlsRefused,
         scram({}, &trusted.commonNameOnly)},
        {"no STARTTLS", tlsRequired, clearImap("* OK", "IMAP4rev1 AUTH=PLAIN", ""), true, kPassword, true},
        {"bytes injected with the STARTTLS answer", tlsRequired,
         clearImap("* OK", "IMAP4rev1 STARTTLS AUTH=PLAIN",
                   "{tag} OK begin\r\n* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n"),
         true, kPassword, true},
        {"a PREAUTH greeting in clear", tlsRequired,
         clearImap("* PREAUTH", "IMAP4rev1 STARTTLS AUTH=PLAIN", "{tag} OK begin\r\n"), true, kPassword,
         true},
        {"a forged server signature", unproved, scram({.ServerFinal = forged})},
        {"an error in place of the server's proof", unproved, scram({.ServerFinal = "e=other-error"})},
        {"a nonce that does not extend ours", unproved,
         scram({.ServerFirst =
                    [](const std::string& honest, const std::string& nonce) {
                        std::string bent = honest;
                        return bent.replace(bent.find(nonce), nonce.size(), "someone-else");
                    }})},
        {"an iteration count of 0", unproved,
         scram({.ServerFirst =
                    [](const std::string& honest, const std::string&) {
                        std::string bent = honest;
                        return bent.replace(bent.find("i=4096"), 6, "i=0");
                    }})},
        {"an iteration count of 1", unproved,
         scram({.ServerFirst =
                    [](const std::string& honest, const std::string&) {
                        std::string bent = honest;
                        return bent.replace(bent.find("i=4096"), 6, "i=1");
                    }})},
        {"a wrong password", loginRefused, scram({}), false, "n0t-the-pencil"},
    };
    std::map<std::string, std::set<std::string>> causes;  // sentence → the cases that got it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        for (const Protocol protocol : {Protocol::Imap, Protocol::Pop3, Protocol::Smtp}) {
            if (c.imapOnly && protocol != Protocol::Imap) continue;
            SCOPED_TRACE(ScramScript::Name(protocol));
            ScriptedServer server(c.script(protocol));
            const std::exception_ptr failure =
                testing::ConnectionCheckFailure(protocol, "localhost", server.Port(), c.startTls, c.password);
            ASSERT_TRUE(failure);
            EXPECT_EQ(Explain(0, failure), c.sentence);
            const CatalogRow* row = Catalog::Shipped().Find(c.sentence);
            ASSERT_NE(row, nullptr) << c.sentence;
            for (int language = 1; language < kLanguageCount; ++language) {
                EXPECT_EQ(Explain(language, failure), (*row)[language]) << language;
                EXPECT_NE((*row)[language], c.sentence) << "translated into " << language;
            }
        }
        causes[c.sentence].insert(c.why);
    }
    EXPECT_EQ(causes.size(), 4u) << "TLS refused, TLS required, server unproved and login refused apart";
}

// A POP3 command the server answers "-ERR", and an IMAP answer too large for the parser, are said as
// such, not as a failed connection: the refusal keeps the server's words for the log.
TEST(ConnectionFailureTexts, RefusalsAndAnswersTooLargeHaveTheirOwnSentences) {
    Trusted trusted;
    const auto explained = [](const std::exception_ptr& failure, const std::string& sentence) {
        ASSERT_TRUE(failure);
        EXPECT_EQ(Explain(0, failure), sentence);
        const CatalogRow* row = Catalog::Shipped().Find(sentence);
        ASSERT_NE(row, nullptr) << sentence;
        EXPECT_EQ(Explain(1, failure), (*row)[1]);
    };

    ScriptedServer::Script pop = ScramScript::Make(Protocol::Pop3, kPassword, {}, trusted.certificate);
    pop.Rules.insert(pop.Rules.begin(), {"LIST", "-ERR [IN-USE] Mailbox locked by another session\r\n"});
    ScriptedServer popServer(pop);
    std::exception_ptr refused;
    try {
        Pop3Client client;
        client.Connect("localhost", popServer.Port(), false, {});
        client.Authenticate("alice@example.test", kPassword, {});
        client.Run({}, "LIST", [&] {
            carray* messages = nullptr;
            return mailpop3_list(client.Session(), &messages);
        });
    } catch (const Pop3RefusedException& e) {
        EXPECT_EQ(e.detail(), " pop3=Err server=\"[IN-USE] Mailbox locked by another session\"");
        refused = std::current_exception();
    } catch (...) {
        refused = std::current_exception();
        ADD_FAILURE() << Explain(0, refused);
    }
    explained(refused, mailtext::CommandRefused);

    ScriptedServer imapServer({.Greeting = "* OK [CAPABILITY IMAP4rev1] ready\r\n",
                               .Rules = {{"CAPABILITY", "* CAPABILITY IMAP4rev1\r\n{tag} OK done\r\n"},
                                         {"LOGIN", "{tag} OK logged in\r\n"},
                                         {"EXAMINE", "* 1 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n{tag} OK [READ-ONLY] x\r\n"},
                                         {"UID FETCH", "* 1 FETCH (UID 5 BODY[] {209715200}\r\n{stall}"}},
                               .Tagged = true,
                               .Unknown = "{tag} BAD what\r\n",
                               .Tls = trusted.certificate});
    Profile profile;
    profile.Address = "alice@example.test";
    profile.Incoming = profile.Outgoing = Endpoint{"localhost", imapServer.Port(), false, profile.Address};
    std::exception_ptr tooLarge;
    try {
        MailTransport(profile, AccountSecret(nullptr, nullptr, kPassword, kPassword)).ReadDraft(MessageKey{7, 5}.Text(), {});
    } catch (...) {
        tooLarge = std::current_exception();
    }
    explained(tooLarge, mailtext::AnswerTooLarge);
}

}  // namespace
}  // namespace tarnwick
