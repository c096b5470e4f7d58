#include <gtest/gtest.h>

#include "signin/TokenEndpoint.h"
#include "support/HttpsFake.h"
#include "support/TestCa.h"

namespace tarnwick {
namespace {

using testing::HttpsFake;
using testing::TestCa;

TEST(TokenEndpoint, ReturnsTheTokensAndTellsARefusalFromOtherFailures) {
    TestCa ca;
    HttpsFake fake(ca.Issue("token", {"DNS:token.example.test"}));
    ProviderHttp::TrustForTests(ca.AuthorityPem());
    ProviderHttp::RouteForTests("token.example.test", 443, fake.Port());
    const std::string url = "https://token.example.test/token";

    fake.Answer("POST", "/token", 200, R"({"access_token":"a","expires_in":3599})");
    EXPECT_EQ(TokenEndpoint::Exchange(url, {{"grant_type", "x"}}, {})["access_token"], "a");

    fake.Answer("POST", "/token", 400, R"({"error":"invalid_grant","error_description":"Bad Request"})");
    try {
        TokenEndpoint::Exchange(url, {}, {});
        ADD_FAILURE();
    } catch (const TokenRefusedException& e) {
        EXPECT_EQ(e.Error(), "invalid_grant");
        EXPECT_EQ(e.StatusCode(), 400);
        EXPECT_EQ(e.detail(), " oauth=invalid_grant");
    }
    // A refusal whose code would forge log fields keeps only the code's own characters.
    fake.Answer("POST", "/token", 401, R"({"error":"invalid_client\" at=x"})");
    try {
        TokenEndpoint::Exchange(url, {}, {});
        ADD_FAILURE();
    } catch (const TokenRefusedException& e) {
        EXPECT_EQ(e.detail(), " oauth=invalid_clientat=x");
    }
    fake.Answer("POST", "/token", 503, "<html>busy</html>", "text/html");
    try {
        TokenEndpoint::Exchange(url, {}, {});
        ADD_FAILURE();
    } catch (const HttpRequestException& e) {
        EXPECT_EQ(e.StatusCode(), 503);
    }
    fake.Answer("POST", "/token", 200, "[1]");
    EXPECT_THROW(TokenEndpoint::Exchange(url, {}, {}), InvalidDataException);

    ProviderHttp::RouteForTests("token.example.test", 443, 0);
    ProviderHttp::TrustForTests({});
}

}  // namespace
}  // namespace tarnwick
