// What the one transport adds to what its clients' own tests show: a redirect is followed only when the
// request asks, never to plain HTTP, and never with the bearer token to another host.
#include <gtest/gtest.h>

#include "signin/HttpsTransport.h"
#include "support/HttpsFake.h"
#include "support/TestCa.h"

namespace tarnwick {
namespace {

using testing::HttpsFake;
using testing::TestCa;

class HttpsTransportTest : public ::testing::Test {
  protected:
    HttpsTransportTest() : fake(authority.Issue("api", {"DNS:api.example.test", "DNS:cdn.example.test"})) {}

    HttpsRequest To(const std::string& path, int follow) const {
        HttpsRequest request;
        request.Url = "https://api.example.test" + path;
        request.Headers.emplace_back("Authorization", "Bearer tok-7");
        request.Limit = 10'000;
        request.TimeLimit = std::chrono::seconds(10);
        request.FollowRedirects = follow;
        request.Authority = authority.AuthorityPem();
        request.Direct = true;
        for (const char* host : {"api.example.test", "cdn.example.test"})
            request.ConnectTo.push_back(std::string(host) + ":443:127.0.0.1:" + std::to_string(fake.Port()));
        return request;
    }

    TestCa authority;
    HttpsFake fake;
};

TEST_F(HttpsTransportTest, ARedirectIsFollowedOnlyWhenAskedAndNeverToPlainHttp) {
    fake.Answer("GET", "/moved", 302, "", "text/plain", {{"Location", "https://api.example.test/here"}});
    fake.Answer("GET", "/plain", 302, "", "text/plain", {{"Location", "http://api.example.test/here"}});
    fake.Answer("GET", "/here", 200, "arrived", "text/plain");
    struct Case {
        const char* path;
        int follow;
        HttpsEnding ending;
        int status;
        std::size_t requests;
    };
    for (const Case& c : {Case{"/moved", 0, HttpsEnding::Answered, 302, 1}, Case{"/moved", 2, HttpsEnding::Answered, 200, 2},
                          Case{"/plain", 2, HttpsEnding::Failed, 302, 1}}) {
        SCOPED_TRACE(std::string(c.path) + " follow " + std::to_string(c.follow));
        fake.ClearRequests();
        const HttpsRequest request = To(c.path, c.follow);
        const HttpsOutcome outcome = HttpsTransport::Perform(request);
        EXPECT_EQ(outcome.Ending, c.ending);
        EXPECT_EQ(outcome.Answer.Status, c.status);
        EXPECT_EQ(fake.Requests().size(), c.requests);
        if (c.follow == 0) {
            EXPECT_EQ(outcome.Answer.Location, "https://api.example.test/here");
        }
        if (c.status == 200) {
            EXPECT_EQ(outcome.Answer.Body, "arrived");
        }
    }
}

TEST_F(HttpsTransportTest, TheBearerStaysBehindWhenARedirectLeavesTheHost) {
    fake.Answer("GET", "/away", 302, "", "text/plain", {{"Location", "https://cdn.example.test/file"}});
    fake.Answer("GET", "/file", 200, "file", "text/plain");
    const HttpsRequest request = To("/away", 1);
    EXPECT_EQ(HttpsTransport::Send(request).Body, "file");
    const auto requests = fake.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Headers.at("authorization"), "Bearer tok-7");
    EXPECT_FALSE(requests[1].Headers.contains("authorization"));
    EXPECT_EQ(requests[1].Headers.at("host"), "cdn.example.test");
}

}  // namespace
}  // namespace tarnwick
