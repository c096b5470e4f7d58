// Discovery from autoconfig files served over HTTPS on loopback: the two places in order, what skips a
// place, and the connect function of the HTTP handler.
#include <gtest/gtest.h>

#include <netinet/tcp.h>

#include <memory>
#include <thread>
#include <vector>

#include "discovery/MailDiscovery.h"
#include "discovery/tests/DiscoveryFixtures.h"
#include "support/HttpsFake.h"
#include "support/LoopbackPort.h"
#include "support/TestCa.h"
#include "support/TlsRefusals.h"

namespace tarnwick {
namespace {

constexpr const char* kFirst = "/mail/config-v1.1.xml";
constexpr const char* kSecond = "/.well-known/autoconfig/mail/config-v1.1.xml";

using testing::Sample;

class AutoconfigHttps : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ca_ = new testing::TestCa();
        fake_ = new testing::HttpsFake(
            ca_->Issue("autoconfig", {"DNS:autoconfig.example.org", "DNS:example.org"}));
    }
    static void TearDownTestSuite() {
        delete fake_;
        delete ca_;
    }
    void SetUp() override {
        fake_->ClearRequests();
        fake_->Answer("GET", kFirst, 404, "", "text/plain");
        fake_->Answer("GET", kSecond, 404, "", "text/plain");
    }

    // Every host is the fake's, reached through the real connect function.
    static DiscoveryHttp Http(bool trusted = true) {
        DiscoveryHttp http([](const DiscoveryHttp::ConnectContext& context, std::stop_token stop) {
            return MailDiscovery::Connect({"localhost", fake_->Port(), context.Deadline}, stop);
        });
        if (trusted) http.TrustOnlyForTests(ca_->AuthorityPem());
        return http;
    }
    static std::optional<MailSettings> Find(const std::string& address, MailDiscovery::Resolve dns = NoDns(),
                                            bool trusted = true) {
        return MailDiscovery::FindAsync(address, false, {}, Http(trusted), dns);
    }
    static MailDiscovery::Resolve NoDns() {
        return [](const std::string&, std::stop_token) { return std::vector<MailDiscovery::Service>{}; };
    }
    // The host and path of each request, in order.
    static std::vector<std::string> Asked() {
        std::vector<std::string> asked;
        for (const auto& r : fake_->Requests()) asked.push_back(r.Headers.at("host") + r.Target);
        return asked;
    }

    static inline testing::TestCa* ca_ = nullptr;
    static inline testing::HttpsFake* fake_ = nullptr;
};

TEST_F(AutoconfigHttps, TheAutoconfigHostFirst) {
    fake_->Answer("GET", kFirst, 200, Sample("mailcow-server.xml"), "application/xml");
    const auto settings = Find("anne@Example.org");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->Source, DiscoverySource::Autoconfig);
    EXPECT_EQ(settings->Incoming, (Endpoint{"mail.example.org", 993, false, "anne@Example.org"}));
    EXPECT_EQ(settings->MailcowHost, "mail.example.org");
    EXPECT_EQ(Asked(), std::vector<std::string>{"autoconfig.example.org" + std::string(kFirst)});
    EXPECT_EQ(fake_->Requests()[0].Headers.count("cookie"), 0u);
}

TEST_F(AutoconfigHttps, WhatSkipsTheFirstPlace) {
    const std::string good = Sample("mailcow-server.xml");
    std::string fixedUser = good;
    for (auto at = fixedUser.find("%EMAILADDRESS%"); at != std::string::npos;
         at = fixedUser.find("%EMAILADDRESS%"))
        fixedUser.replace(at, 14, "postmaster");
    const std::string doctype =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE clientConfig>\n" + good.substr(good.find("<clientConfig"));
    struct Case {
        const char* what;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"a redirect is not followed", 301, ""},
        {"another status", 500, good},
        {"a fixed user name", 200, fixedUser},
        {"a document type", 200, doctype},
        {"not XML", 200, "<html><body>Not found</body></html"},
        {"over the size limit", 200, good + std::string(MailDiscovery::kLargestDocument, ' ')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_->ClearRequests();
        fake_->Answer("GET", kFirst, c.status, c.body, "application/xml");
        fake_->Answer("GET", kSecond, 200, good, "text/xml");
        auto settings = MailDiscovery::FindAsync("jean@example.org", false, {}, Http(), NoDns());
        ASSERT_TRUE(settings);
        EXPECT_EQ(Asked(), (std::vector<std::string>{"autoconfig.example.org" + std::string(kFirst),
                                                     "example.org" + std::string(kSecond)}));
    }
}

TEST_F(AutoconfigHttps, NothingUsableFallsThroughToDns) {
    const MailDiscovery::Resolve dns = [](const std::string& name, std::stop_token) {
        if (name == "_imaps._tcp.example.org.")
            return std::vector<MailDiscovery::Service>{{"imap.example.org", 993, 0, 0}};
        if (name == "_submission._tcp.example.org.")
            return std::vector<MailDiscovery::Service>{{"smtp.example.org", 587, 0, 0}};
        return std::vector<MailDiscovery::Service>{};
    };
    fake_->Answer("GET", kFirst, 200, "<clientConfig/>", "application/xml");
    auto settings = Find("anne@example.org", dns);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->Source, DiscoverySource::Dns);
    EXPECT_EQ(Asked().size(), 2u);

    // A server whose certificate is not trusted is never read.
    fake_->ClearRequests();
    fake_->Answer("GET", kFirst, 200, Sample("mailcow-server.xml"), "application/xml");
    settings = Find("anne@example.org", dns, false);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->Source, DiscoverySource::Dns);
    EXPECT_TRUE(Asked().empty());
}

TEST(MailDiscoveryConnect, DualStackSocketWithNoDelay) {
    // A listener on the IPv4 loopback only: "localhost" may give ::1 first, which is refused, and the
    // dual-stack socket then reaches 127.0.0.1 as a mapped address.
    testing::LoopbackSocket listener(SOCK_STREAM);
    ASSERT_EQ(::listen(listener.fd, 4), 0);
    const int port = listener.port;
    const auto deadline = std::chrono::steady_clock::now() + DiscoveryHttp::kTimeLimit;

    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        const int fd = MailDiscovery::Connect({host, port, deadline}, {});
        ASSERT_GE(fd, 0);
        int noDelay = 0;
        socklen_t size = sizeof noDelay;
        ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size);
        EXPECT_NE(noDelay, 0);
        ::close(fd);
    }
    EXPECT_THROW(MailDiscovery::Connect({"127.0.0.1", testing::FreeLoopbackPort(), deadline}, {}),
                 IOException);
    EXPECT_THROW(MailDiscovery::Connect({"no-such-host.invalid", port, deadline}, {}), IOException);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(MailDiscovery::Connect({"127.0.0.1", port, deadline}, stop.get_token()),
                 OperationCanceledException);
}

TEST(MailDiscoveryConnect, AHostThatNeverAnswersEndsAtTheDeadline) {
    // A listener whose queue is full drops further connection requests, as a host behind a silent
    // firewall does: both attempts wait, and the request's deadline ends them as a timeout.
    testing::LoopbackSocket listener(SOCK_STREAM);
    ASSERT_EQ(::listen(listener.fd, 0), 0);
    std::vector<int> queued;
    for (int i = 0; i < 3; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(listener.port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        queued.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    EXPECT_THROW(MailDiscovery::Connect({"127.0.0.1", listener.port, deadline}, {}), TimeoutException);

    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
    });
    EXPECT_THROW(MailDiscovery::Connect({"127.0.0.1", listener.port,
                                         std::chrono::steady_clock::now() + std::chrono::seconds(20)},
                                        stop.get_token()),
                 OperationCanceledException);
    for (const int fd : queued) ::close(fd);
}

TEST(AutoconfigTls, EachWeakServerIsRefusedBeforeTheAddressIsAsked) {
    testing::TestCa authority;
    constexpr const char* kHost = "autoconfig.example.org";
    testing::ExpectRefusedBeforeAnyRequest(
        authority, kHost, testing::HttpAnswerText(200, "<clientConfig/>", "text/xml"), [&](int port) {
            DiscoveryHttp http([port](const DiscoveryHttp::ConnectContext& context, std::stop_token stop) {
                return MailDiscovery::Connect({"localhost", port, context.Deadline}, stop);
            });
            http.TrustOnlyForTests(authority.AuthorityPem());
            return testing::FailureOf([&] {
                EXPECT_EQ(http.Get(std::string("https://") + kHost + kFirst + "?emailaddress=a%40example.org", {}).Status,
                          200);
            });
        });
}

}  // namespace
}  // namespace tarnwick
