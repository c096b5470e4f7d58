// The providers' token endpoints and APIs hold the servers to the mail side's TLS rules: a server that
// fails them never sees the refresh token, the client secret or the bearer token.
#include <gtest/gtest.h>

#include "signin/ProviderHttp.h"
#include "signin/TokenEndpoint.h"
#include "support/TlsRefusals.h"

namespace tarnwick {
namespace {

using testing::ExpectRefusedBeforeAnyRequest;
using testing::FailureOf;
using testing::HttpAnswerText;

class HttpsPolicyTest : public ::testing::Test {
  protected:
    HttpsPolicyTest() { ProviderHttp::TrustForTests(authority.AuthorityPem()); }
    ~HttpsPolicyTest() override { ProviderHttp::TrustForTests({}); }

    // Every request for host goes to the case's server for the time of one attempt.
    static std::exception_ptr Routed(const std::string& host, int port, const std::function<void()>& work) {
        ProviderHttp::RouteForTests(host, 443, port);
        std::exception_ptr failure = FailureOf(work);
        ProviderHttp::RouteForTests(host, 443, 0);
        return failure;
    }

    testing::TestCa authority;
};

TEST_F(HttpsPolicyTest, TokenRefreshesRefuseEachWeakServerBeforeTheSecretsLeave) {
    const std::string tokens = HttpAnswerText(200, R"({"access_token":"ya29.a","expires_in":3599})");
    for (const char* host : {"oauth2.googleapis.com", "login.microsoftonline.com"}) {
        SCOPED_TRACE(host);
        ExpectRefusedBeforeAnyRequest(authority, host, tokens, [&](int port) {
            return Routed(host, port, [&] {
                const auto answer = TokenEndpoint::Exchange(
                    std::string("https://") + host + "/token",
                    {{"grant_type", "refresh_token"}, {"refresh_token", "1//refresh"}, {"client_secret", "s3cret"}},
                    {});
                EXPECT_EQ(answer.at("access_token"), "ya29.a");
            });
        });
    }
}

TEST_F(HttpsPolicyTest, ApiCallsRefuseEachWeakServerBeforeTheBearerLeaves) {
    for (const char* host : {"www.googleapis.com", "graph.microsoft.com"}) {
        SCOPED_TRACE(host);
        ExpectRefusedBeforeAnyRequest(authority, host, HttpAnswerText(200, R"({"items":[]})"), [&](int port) {
            return Routed(host, port, [&] {
                EXPECT_EQ(ProviderHttp::Get(std::string("https://") + host + "/v1/list", "ya29.bearer", {}).Body,
                          R"({"items":[]})");
            });
        });
    }
}

// No server name is sent for an address: the certificate must still carry it in subjectAltName.
TEST_F(HttpsPolicyTest, AnAddressIsHeldToTheSameRules) {
    ExpectRefusedBeforeAnyRequest(authority, "127.0.0.1", HttpAnswerText(200, "{}"), [](int port) {
        return FailureOf([port] { ProviderHttp::Get("https://127.0.0.1:" + std::to_string(port) + "/", "tok", {}); });
    });
}

}  // namespace
}  // namespace tarnwick
