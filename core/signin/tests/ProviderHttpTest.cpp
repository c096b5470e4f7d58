#include <gtest/gtest.h>

#include "base/Errors.h"
#include "signin/ProviderHttp.h"
#include "support/HttpsFake.h"
#include "support/TestCa.h"

namespace tarnwick {
namespace {

using testing::HttpsFake;
using testing::TestCa;

constexpr const char* kHost = "oauth.example.test";

class ProviderHttpTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ca_ = new TestCa();
        fake_ = new HttpsFake(ca_->Issue("oauth", {std::string("DNS:") + kHost}));
        ProviderHttp::TrustForTests(ca_->AuthorityPem());
        ProviderHttp::RouteForTests(kHost, 443, fake_->Port());
    }
    static void TearDownTestSuite() {
        ProviderHttp::RouteForTests(kHost, 443, 0);
        ProviderHttp::TrustForTests({});
        delete fake_;
        delete ca_;
    }
    void SetUp() override { fake_->ClearRequests(); }

    static inline TestCa* ca_ = nullptr;
    static inline HttpsFake* fake_ = nullptr;
};

TEST_F(ProviderHttpTest, PostsAnEscapedFormAndReturnsAnyStatus) {
    fake_->Answer("POST", "/token", 400, R"({"error":"invalid_grant"})");
    const auto answer =
        ProviderHttp::PostForm(std::string("https://") + kHost + "/token",
                               {{"grant_type", "refresh_token"}, {"refresh_token", "1//a b&c=d"}}, {});
    EXPECT_EQ(answer.Status, 400);
    EXPECT_EQ(answer.Body, R"({"error":"invalid_grant"})");
    EXPECT_EQ(answer.ContentType, "application/json");
    const auto requests = fake_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Body, "grant_type=refresh_token&refresh_token=1%2F%2Fa%20b%26c%3Dd");
    EXPECT_EQ(requests[0].Headers.at("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].Headers.at("accept"), "application/json");
}

TEST_F(ProviderHttpTest, SendsTheBearerAndNeverFollowsARedirect) {
    fake_->Answer("GET", "/moved", 302, "", "text/plain", {{"Location", "https://elsewhere.example.test/x"}});
    const auto answer = ProviderHttp::Get(std::string("https://") + kHost + "/moved", "tok-1", {});
    EXPECT_EQ(answer.Status, 302);
    EXPECT_EQ(answer.Location, "https://elsewhere.example.test/x");
    EXPECT_FALSE(answer.Success());
    const auto requests = fake_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Headers.at("authorization"), "Bearer tok-1");
}

TEST_F(ProviderHttpTest, RefusesAnAnswerOverTheLimit) {
    fake_->Answer("GET", "/big", 200, std::string(2000, 'x'));
    EXPECT_EQ(ProviderHttp::Get(std::string("https://") + kHost + "/big", {}, {}, 2000).Body.size(), 2000u);
    EXPECT_THROW(ProviderHttp::Get(std::string("https://") + kHost + "/big", {}, {}, 1999),
                 HttpRequestException);
}

TEST_F(ProviderHttpTest, RefusesPlainHttpAWrongNameAnUntrustedAuthorityAndAStop) {
    EXPECT_THROW(ProviderHttp::Get("http://127.0.0.1:" + std::to_string(fake_->Port()) + "/", {}, {}),
                 HttpRequestException);
    ProviderHttp::RouteForTests("other.example.test", 443, fake_->Port());
    try {
        ProviderHttp::Get("https://other.example.test/", {}, {});
        ADD_FAILURE() << "a certificate for another name was taken";
    } catch (const HttpRequestException& e) {
        EXPECT_EQ(e.Network(), "SecureConnectionError");
    }
    ProviderHttp::RouteForTests("other.example.test", 443, 0);
    TestCa stranger;
    ProviderHttp::TrustForTests(stranger.AuthorityPem());
    EXPECT_THROW(ProviderHttp::Get(std::string("https://") + kHost + "/", {}, {}), HttpRequestException);
    ProviderHttp::TrustForTests(ca_->AuthorityPem());
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(ProviderHttp::Get(std::string("https://") + kHost + "/", {}, stop.get_token()),
                 OperationCanceledException);
}

TEST(ProviderHttpEscape, KeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(ProviderHttp::Escape("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(ProviderHttp::Escape(" /?#&=+%é"), "%20%2F%3F%23%26%3D%2B%25%C3%A9");
    EXPECT_EQ(ProviderHttp::FormEncode({{"a b", "1"}, {"c", ""}}), "a%20b=1&c=");
}

}  // namespace
}  // namespace tarnwick
