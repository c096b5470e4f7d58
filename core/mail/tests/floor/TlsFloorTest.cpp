// The TLS floor of the mail connections and of the HTTPS requests holds whatever the machine's OpenSSL
// configuration allows. This
// program runs under a configuration that lowers every context's default to security level 0 (see
// weak-openssl.cnf); the servers below get their weak certificates through, the client must not.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "mail/MailErrors.h"
#include "mail/MailWire.h"
#include "mail/tests/ConnectionCheck.h"
#include "signin/ProviderHttp.h"
#include "support/ScramScript.h"
#include "support/TestCa.h"
#include "support/TlsRefusals.h"

namespace tarnwick {
namespace {

using testing::ScramScript;
using testing::ScriptedServer;
using testing::TestCa;
using Protocol = ScramScript::Protocol;

TEST(TlsFloor, WeakKeysAndSha1SignaturesAreRefusedUnderAWeakSystemDefault) {
    {
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        ASSERT_NE(context, nullptr);
        const int level = SSL_CTX_get_security_level(context);
        SSL_CTX_free(context);
        ASSERT_EQ(level, 0) << "the weak configuration is not in force: OPENSSL_CONF";
    }
    TestCa authority;
    TlsTrust::TrustForTests(authority.AuthorityPem());
    const struct {
        const char* why;
        TestCa::Options options;
        bool accepted;
    } cases[] = {
        {"a P-256 key signed with SHA-256", {}, true},
        {"an RSA key of 1024 bits", {.Key = "rsa:1024"}, false},
        {"a signature with SHA-1", {.Digest = "sha1"}, false},
    };
    int label = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const TestCa::Issued certificate =
            authority.Issue("floor" + std::to_string(++label), {"DNS:localhost"}, c.options);
        for (const Protocol protocol : {Protocol::Imap, Protocol::Pop3, Protocol::Smtp}) {
            SCOPED_TRACE(ScramScript::Name(protocol));
            ScriptedServer server(ScramScript::Make(protocol, "pencil", {}, certificate));
            const std::exception_ptr failure =
                testing::ConnectionCheckFailure(protocol, "localhost", server.Port(), false, "pencil");
            if (c.accepted) {
                EXPECT_FALSE(failure);
            } else {
                ASSERT_TRUE(failure);
                EXPECT_THROW(std::rethrow_exception(failure), TlsHandshakeException);
                EXPECT_TRUE(server.Lines().empty());
            }
        }
    }
    TlsTrust::TrustForTests({});
}

// The HTTPS requests take the same policy through libcurl, so the weak default does not reach them either.
TEST(TlsFloor, HttpsRequestsRefuseWeakServersUnderAWeakSystemDefault) {
    TestCa authority;
    ProviderHttp::TrustForTests(authority.AuthorityPem());
    constexpr const char* kHost = "api.example.test";
    testing::ExpectRefusedBeforeAnyRequest(authority, kHost, testing::HttpAnswerText(200, "{}"), [&](int port) {
        ProviderHttp::RouteForTests(kHost, 443, port);
        auto failure = testing::FailureOf([&] { ProviderHttp::Get(std::string("https://") + kHost + "/", "tok", {}); });
        ProviderHttp::RouteForTests(kHost, 443, 0);
        return failure;
    });
    ProviderHttp::TrustForTests({});
}

}  // namespace
}  // namespace tarnwick
