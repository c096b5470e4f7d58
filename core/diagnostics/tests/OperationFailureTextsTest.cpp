// What the user reads when a server turns an operation down rather than the connection or the settings
// failing: a capability the operation needs, a command the server did not take (tagged BAD) and one it
// refused (tagged NO) each have their own sentence, none of them the settings sentence. Real failures
// of the mail transport against a scripted server, turned into sentences as the window does.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "diagnostics/ErrorTexts.h"
#include "mail/MailErrors.h"
#include "mail/MailTransport.h"
#include "mail/MailWire.h"
#include "mail/tests/MemoryStore.h"
#include "store/MessageKey.h"
#include "support/ScriptedServer.h"
#include "support/TestCa.h"
#include "texts/Catalog.h"

namespace tarnwick {
namespace {

using testing::ScriptedServer;
using testing::TestCa;

struct Trusted {
    TestCa authority;
    TestCa::Issued certificate = authority.Issue("localhost", {"DNS:localhost"});
    Trusted() { TlsTrust::TrustForTests(authority.AuthorityPem()); }
    ~Trusted() { TlsTrust::TrustForTests({}); }
};

// A server with a trash folder of two messages, answering EXAMINE and UID SEARCH as the case says.
ScriptedServer Server(const Trusted& trusted, const std::string& capabilities, const std::string& examine,
                      const std::string& search) {
    return ScriptedServer(
        {.Greeting = "* OK [CAPABILITY " + capabilities + "] ready\r\n",
         .Rules = {{"CAPABILITY", "* CAPABILITY " + capabilities + "\r\n{tag} OK done\r\n"},
                   {"LOGIN", "{tag} OK in\r\n"},
                   {"NAMESPACE", "* NAMESPACE ((\"\" \"/\")) NIL NIL\r\n{tag} OK done\r\n"},
                   {"LIST", "* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n"
                            "* LIST (\\HasNoChildren \\Trash) \"/\" \"Trash\"\r\n{tag} OK listed\r\n"},
                   {"EXAMINE", examine},
                   {"UID SEARCH", search},
                   {"LOGOUT", "* BYE\r\n{tag} OK bye\r\n"}},
         .Tagged = true,
         .Unknown = "{tag} BAD what\r\n",
         .Tls = trusted.certificate});
}

MailTransport TransportOf(const ScriptedServer& server) {
    Profile p;
    p.Address = "alice@example.test";
    p.Incoming = Endpoint{"localhost", server.Port(), false, "alice@example.test"};
    p.Outgoing = Endpoint{"localhost", server.Port(), false, "alice@example.test"};
    return MailTransport(p, AccountSecret(nullptr, nullptr, "secret", "secret"));
}

TEST(OperationFailureTexts, AMissingFeatureABadAndANoEachHaveTheirSentence) {
    Trusted trusted;
    const std::string examined = "* 0 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n{tag} OK [READ-ONLY] examined\r\n";
    const std::string searched = "* SEARCH\r\n{tag} OK searched\r\n";
    const MailFolder trash{0, "Trash", FolderSlot::Trash, 2, 0, u'/', {}};
    const std::vector<std::string> keys = {MessageKey{7, 1, "Trash"}.Text(), MessageKey{7, 2, "Trash"}.Text()};
    // Opens the trash through the library, then searches it with a command of our own.
    const auto openAndSearch = [](const MailTransport& transport) {
        ImapClient client;
        transport.Login(client, false, {});
        client.Open("Trash", true, {});
        client.Command({}, "UID SEARCH", "UID SEARCH ALL");
    };
    const struct Case {
        const char* why;
        std::string capabilities, examine, search;
        std::function<void(const MailTransport&)> operation;
        std::string sentence;
    } cases[] = {
        {"emptying the trash without UIDPLUS", "IMAP4rev1", examined, searched,
         [&](const MailTransport& transport) {
             testing::MemoryStore store(transport.Profile());
             transport.EmptyTrash(store, trash, keys, {});
         },
         "Le serveur ne propose pas une fonction nécessaire pour vider la corbeille."},
        {"a BAD answer to a command of the library", "IMAP4rev1", "{tag} BAD Unexpected extra arguments\r\n",
         searched, openAndSearch, "Le serveur a refusé la commande."},
        {"a BAD answer to a command of our own", "IMAP4rev1", examined, "{tag} BAD Invalid search criteria\r\n",
         openAndSearch, "Le serveur a refusé la commande."},
        {"a NO answer", "IMAP4rev1", "{tag} NO Mailbox does not exist\r\n", searched, openAndSearch,
         "Le serveur a refusé l’opération. Sa réponse figure dans le journal de diagnostic."},
    };
    std::set<std::string> sentences;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ScriptedServer server = Server(trusted, c.capabilities, c.examine, c.search);
        std::exception_ptr failure;
        try {
            c.operation(TransportOf(server));
        } catch (...) {
            failure = std::current_exception();
        }
        ASSERT_TRUE(failure);
        EXPECT_EQ(Explain(0, failure), c.sentence);
        const CatalogRow* row = Catalog::Shipped().Find(c.sentence);
        if (c.sentence.find("corbeille") != std::string::npos) {
            // Made of the catalog's pattern and the operation's own row.
            EXPECT_EQ(Explain(1, failure), "The server lacks a feature needed to empty the trash.");
        } else {
            ASSERT_NE(row, nullptr) << c.sentence;
            for (int language = 1; language < kLanguageCount; ++language)
                EXPECT_EQ(Explain(language, failure), (*row)[language]) << language;
        }
        EXPECT_NE(Explain(0, failure), "Échec de la connexion ou de l’échange. Vérifiez les paramètres.");
        sentences.insert(c.sentence);
    }
    EXPECT_EQ(sentences.size(), 3u);
    // The operations a missing capability names are constants, which the catalog test's scan of
    // literals does not see.
    for (const char* operation : {mailtext::EmptyingTrash, mailtext::SavingDraft, mailtext::RemovingDraft}) {
        const CatalogRow* row = Catalog::Shipped().Find(operation);
        ASSERT_NE(row, nullptr) << operation;
        EXPECT_NE((*row)[1], operation);
    }
}

}  // namespace
}  // namespace tarnwick
