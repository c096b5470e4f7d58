/*
 * Runs the cloud client against a fake service and checks the addresses it builds, the headers it
 * sends and how answers, delays and refusals turn into results or exceptions. A typical test
 * scripts the fake's next answer for one path, makes the call, then reads the fake's request log
 * to see what really went over the wire. The local tests share one fake and its log, so a test
 * that counts requests resets it first. Environment variables and the trusted test authority are
 * also shared by the whole process: scoped objects hold the former, and the latter is cleared by
 * hand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>

#include "FakeSyncService.h"
#include "base/Encoding.h"
#include "base/Random.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudErrors.h"
#include "cloud/CloudHttp.h"
#include "signin/ProviderHttp.h"
#include "support/TlsRefusals.h"

namespace tarnwick {
namespace {

using cloud_test::FakeSyncService;
using cloud_test::ScopedEnv;
using cloud_test::Thrown;

const FakeSyncService& Fake() { return cloud_test::SharedFake(); }

// Both secrets are fresh random bytes on each call, so two calls give identities that do not
// match. A test that compares a token or a device keeps one result in a variable.
DeviceIdentity Identity(CloudServer server = CloudServer::Local) {
    return {"space-1", "device-1", "Élise", SecretBytes(RandomBytes(32)), SecretBytes(RandomBytes(32)), server};
}

TEST(CloudAddress, OnlyTheTwoExactBaseAddressesPass) {
    // The hosted address depends on this variable, so a value left in the caller's environment
    // would break the hosted expectations below.
    ScopedEnv host("TARNWICK_CLOUD_HOST", nullptr);
    EXPECT_EQ(CloudDevice::Address(CloudServer::Local, 65535), "http://127.0.0.1:65535/v2/");
    EXPECT_EQ(CloudDevice::Address(CloudServer::Hosted, 0), "https://sync.tarnwick.app/v2/");
    // The hosted address carries no port from the argument, so even 99999, which the local kind
    // would refuse, is ignored.
    EXPECT_EQ(CloudDevice::Address(CloudServer::Hosted, 99999), "https://sync.tarnwick.app/v2/");
    // Local ports run from 1 to 65535; 0 and 65536 are the first values outside on either side.
    for (int port : {0, 65536, -1}) EXPECT_THROW(CloudDevice::Address(CloudServer::Local, port), ArgumentOutOfRangeException);
    // A cast can produce a value that is no enumerator. It has to be refused rather than fall
    // through to one of the two real kinds.
    EXPECT_THROW(CloudDevice::Address(static_cast<CloudServer>(2), 80), ArgumentOutOfRangeException);

    EXPECT_EQ(CloudDevice::Identify("https://sync.tarnwick.app/v2/"), CloudServer::Hosted);
    // Scheme and host compare without regard to case, but the path does not: "/V2/" is among the
    // refused addresses below.
    EXPECT_EQ(CloudDevice::Identify("HTTPS://Sync.Tarnwick.APP/v2/"), CloudServer::Hosted);
    for (const char* local : {"http://127.0.0.1:1/v2/", "http://127.0.0.1:52781/v2/", "http://127.0.0.1:65535/v2/"})
        EXPECT_EQ(CloudDevice::Identify(local), CloudServer::Local) << local;
    for (const char* refused : {"https://sync.tarnwick.app/v2/?a=1", "https://sync.tarnwick.app/v2/#top",
                                "https://user@sync.tarnwick.app/v2/", "https://sync.tarnwick.app/v2/more",
                                "https://sync.tarnwick.app/V2/", "http://sync.tarnwick.app/v2/",
                                "https://other.example/v2/", "http://localhost:52781/v2/",
                                "https://127.0.0.1:52781/v2/", "http://127.0.0.1:52781/v3/", "/v2/", "", "not a url"}) {
        const auto e = Thrown<ArgumentException>([&] { CloudDevice::Identify(refused); });
        EXPECT_EQ(e.Message(), "Adresse Cloud non autorisée.") << refused;
    }
}

TEST(CloudAddress, HostSettingMustBeAPlainHost) {
    {
        ScopedEnv host("TARNWICK_CLOUD_HOST", "staging.example:8443");
        EXPECT_EQ(CloudDevice::Address(CloudServer::Hosted, 0), "https://staging.example:8443/v2/");
    }
    for (const char* bad : {"evil.example/x?", "user@evil.example", "host:0", "host:70000", ""}) {
        ScopedEnv host("TARNWICK_CLOUD_HOST", bad);
        EXPECT_EQ(CloudDevice::Address(CloudServer::Hosted, 0), "https://sync.tarnwick.app/v2/") << bad;
    }
}

TEST(CloudDevice, IdentityMustBelongToTheServerKind) {
    // Identity() defaults to the local kind, so it cannot serve a hosted client. The constructor
    // itself throws, before any request could carry the token elsewhere.
    const auto e = Thrown<InvalidOperationException>([] { CloudDevice(CloudServer::Hosted, Identity(), 0); });
    EXPECT_EQ(e.Message(), "Identité Cloud incompatible avec le serveur.");
    EXPECT_THROW(CloudDevice(CloudServer::Local, std::nullopt, 0), ArgumentOutOfRangeException);
}

TEST(CloudDevice, EveryRequestCarriesTheOrganizerHeaderAndTheTokenWhenRegistered) {
    Fake().Reset();
    const DeviceIdentity identity = Identity();
    CloudDevice(CloudServer::Local, identity, Fake().Port()).Send("GET", "devices");
    // This second client has no identity, which makes it the counterpart for the missing
    // Authorization header checked last.
    CloudDevice(CloudServer::Local, std::nullopt, Fake().Port()).CheckReady();
    const auto seen = Fake().Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0]["path"], "/v2/devices");
    EXPECT_EQ(seen[0]["headers"]["X-Tarnwick-Organizer"], "2");
    EXPECT_EQ(seen[0]["headers"]["Authorization"], "Bearer " + Base64Encode(identity.Token.span()));
    EXPECT_EQ(seen[1]["headers"]["X-Tarnwick-Organizer"], "2");
    // Without an identity the header is absent altogether, not present with an empty token.
    EXPECT_FALSE(seen[1]["headers"].contains("Authorization"));
}

TEST(CloudDevice, ClientsOfOneKindShareTheirConnections) {
    Fake().Reset();
    // Each client is a temporary that is gone before the next one is built. The same peer in all
    // three requests therefore means that the connection outlives the client that opened it.
    for (int i = 0; i < 3; ++i) CloudDevice(CloudServer::Local, std::nullopt, Fake().Port()).CheckReady();
    const auto seen = Fake().Requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0]["peer"], seen[1]["peer"]);
    EXPECT_EQ(seen[1]["peer"], seen[2]["peer"]);
}

TEST(CloudDevice, ClientsOnManyThreadsAtOnce) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    // Eight threads making ten probes each give the 80 expected below. The counter is atomic
    // because all the threads raise it, and an exception leaving a thread's function would end the
    // whole process rather than fail one test.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                CloudDevice(CloudServer::Local, std::nullopt, Fake().Port()).CheckReady();
                ++ready;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ready, 80);
}

TEST(CloudDevice, ThrottlingKeepsTheServiceRetryAfter) {
    struct Case {
        std::optional<std::string> retryAfter;
        std::int32_t seconds;
    };
    // Only a count of seconds is kept. A date, a missing header and a negative number all become
    // 0, and a number too large for 32 bits is capped at INT_MAX instead of wrapping round.
    const Case cases[] = {{"120", 120},
                          {"Wed, 21 Oct 2026 07:28:00 GMT", 0},
                          {std::nullopt, 0},
                          {"99999999999999", INT_MAX},
                          {"-5", 0}};
    CloudDevice client(CloudServer::Local, std::nullopt, Fake().Port());
    for (const auto& c : cases) {
        nlohmann::json script = {{"path", "/v2/devices"}, {"status", 429}};
        // The header is added only when the case has a value, so the empty case tests an answer
        // without Retry-After, not one with a blank value.
        if (c.retryAfter) script["headers"] = {{"Retry-After", *c.retryAfter}};
        Fake().Script(script);
        const auto e = Thrown<CloudThrottleException>([&] { client.Send("GET", "devices"); });
        EXPECT_EQ(e.RetryAfterSeconds(), c.seconds) << c.retryAfter.value_or("(none)");
        EXPECT_EQ(e.StatusCode(), 429);
        EXPECT_EQ(e.Message(), "Limite Cloud atteinte.");
        EXPECT_FALSE(e.VerificationMail());
    }
    // Post("start") goes to verification/start. The same status there sets VerificationMail, which
    // stays false for the devices path above, so a caller can tell the two limits apart.
    Fake().Script({{"path", "/v2/verification/start"}, {"status", 429}, {"headers", {{"Retry-After", "30"}}}});
    const auto e = Thrown<CloudThrottleException>([&] { client.Post("start", {{"address", "a@example.test"}}); });
    EXPECT_TRUE(e.VerificationMail());
    EXPECT_EQ(e.RetryAfterSeconds(), 30);
}

TEST(CloudDevice, RedirectsAreNotFollowed) {
    Fake().Reset();
    // The target is a path the fake can answer. A client that followed the redirect would show
    // another status than 302 and leave a second request in the log.
    Fake().Script({{"path", "/v2/devices"}, {"status", 302}, {"headers", {{"Location", "/v2/ready"}}}});
    CloudDevice client(CloudServer::Local, std::nullopt, Fake().Port());
    EXPECT_EQ(Thrown<CloudHttpException>([&] { client.SendChecked("GET", "devices"); }).StatusCode(), 302);
    EXPECT_EQ(Fake().Requests().size(), 1u);
}

TEST(CloudDevice, AnswersOverTwoMebibytesFail) {
    CloudDevice client(CloudServer::Local, std::nullopt, Fake().Port());
    // The limit is inclusive: 2 x 1,048,576 = 2,097,152 bytes pass and one more fails. A chunked
    // answer declares no length in advance, so the bytes must be counted as they arrive; checking
    // the Content-Length header alone would miss that case.
    for (bool chunked : {false, true}) {
        Fake().Script({{"path", "/v2/big"}, {"bodySize", 2'097'152}, {"chunked", chunked}});
        EXPECT_EQ(client.Send("GET", "big").Body.size(), 2'097'152u);
        Fake().Script({{"path", "/v2/big"}, {"bodySize", 2'097'153}, {"chunked", chunked}});
        EXPECT_THROW(client.Send("GET", "big"), CloudAnswerTooLargeException) << chunked;
    }
}

TEST(CloudDevice, StalledOrDroppedAnswersFail) {
    CloudDevice client(CloudServer::Local, std::nullopt, Fake().Port());
    // A dropped connection and a silent service give different exception types, so a caller can
    // tell a failure from a timeout.
    Fake().Script({{"path", "/v2/ready"}, {"drop", true}});
    EXPECT_THROW(client.CheckReady(), HttpRequestException);
    Fake().Script({{"path", "/v2/ready"}, {"delay", 9}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client.CheckReady(), TimeoutException);
    // The fake holds its answer back for 9 seconds. Finishing sooner proves that the client gave
    // up by itself and did not wait for the late answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
}

TEST(CloudDevice, StreamedAnswersAreBoundedOnlyUntilTheirHeaders) {
    CloudDevice client(CloudServer::Local, std::nullopt, Fake().Port());
    // The pieces come with pauses of 2.5 seconds, so the whole body takes much longer than the
    // headers. A time limit laid over the entire answer, as for plain requests, could cut a
    // healthy stream.
    Fake().Script({{"path", "/v2/feed"}, {"trickle", {{"count", 4}, {"seconds", 2.5}}}});
    std::string body;
    const auto answer = client.Stream("GET", "feed", [&](std::string_view chunk) {
        body += chunk;
        return true;
    });
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(body, "tick\ntick\ntick\ntick\n");
    // Here the headers themselves are late, and the stream then times out like any other request.
    Fake().Script({{"path", "/v2/feed"}, {"delay", 9}});
    EXPECT_THROW(client.Stream("GET", "feed", [](std::string_view) { return true; }), TimeoutException);
}

TEST(CloudDevice, ReadinessProbe) {
    CloudDevice client(CloudServer::Local, std::nullopt, Fake().Port());
    // Blanks and line ends around the expected text are tolerated, but its case is not: the
    // upper-case form below is an unexpected answer even with a success status.
    Fake().Script({{"path", "/v2/ready"}, {"body", "  tarnwick-v2\r\n"}});
    EXPECT_NO_THROW(client.CheckReady());
    Fake().Script({{"path", "/v2/ready"}, {"body", "TARNWICK-V2"}});
    EXPECT_EQ(Thrown<HttpRequestException>([&] { client.CheckReady(); }).Message(), "Réponse Cloud inattendue.");
    // A 401 from the probe is reported as 403 with its own message, so callers have one status to
    // test for refused access.
    Fake().Script({{"path", "/v2/ready"}, {"status", 401}});
    const auto refused = Thrown<CloudHttpException>([&] { client.CheckReady(); });
    EXPECT_EQ(refused.StatusCode(), 403);
    EXPECT_EQ(refused.Message(), "Accès à la bêta refusé.");
    Fake().Script({{"path", "/v2/ready"}, {"status", 503}});
    const auto unavailable = Thrown<CloudHttpException>([&] { client.CheckReady(); });
    EXPECT_EQ(unavailable.StatusCode(), 503);
    EXPECT_EQ(unavailable.detail(), " http=ServiceUnavailable network=Unknown");

    // The probe is for clients without an identity. A registered client is refused with a usage
    // error, whatever the service would answer.
    CloudDevice registered(CloudServer::Local, Identity(), Fake().Port());
    EXPECT_EQ(Thrown<InvalidOperationException>([&] { registered.CheckReady(); }).Message(),
              "Sonde anonyme uniquement.");
}

TEST(CloudDevice, PostSendsJsonAndRefusesNull) {
    Fake().Reset();
    CloudDevice client(CloudServer::Local, std::nullopt, Fake().Port());
    Fake().Script({{"path", "/v2/verification/check"}, {"body", R"({"grant":"g"})"}});
    EXPECT_EQ(client.Post("check", {{"code", "123456"}})["grant"], "g");
    const auto seen = Fake().Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["method"], "POST");
    EXPECT_EQ(seen[0]["headers"]["Content-Type"], "application/json; charset=utf-8");
    EXPECT_EQ(nlohmann::json::parse(seen[0]["body"].get<std::string>())["code"], "123456");
    // "null" is valid JSON and parses without error, so it needs its own check; otherwise the
    // caller would go on with an empty value.
    Fake().Script({{"path", "/v2/verification/finish"}, {"body", "null"}});
    EXPECT_THROW(client.Post("finish", nlohmann::json::object()), InvalidDataException);
}

TEST(CloudDevice, RequireDeviceComparesEveryField) {
    const DeviceIdentity mine = Identity();
    const CloudDevice client(CloudServer::Local, mine, 52781);
    EXPECT_NO_THROW(client.RequireDevice(mine));
    // Each change touches a single field, and as little of it as possible: one bit of the last key
    // byte, a token one byte short, a trailing blank, another case, the other server kind. A
    // comparison that skips a field, trims or folds case would let one of them through.
    const std::function<void(DeviceIdentity&)> changes[] = {
        [](DeviceIdentity& d) { d.Key[31] ^= 1; },
        [](DeviceIdentity& d) { d.Token = SecretBytes(d.Token.data(), 31); },
        [](DeviceIdentity& d) { d.Space += " "; },
        [](DeviceIdentity& d) { d.Id = "DEVICE-1"; },
        [](DeviceIdentity& d) { d.Server = CloudServer::Hosted; },
    };
    for (const auto& change : changes) {
        // A fresh copy for each change keeps the differences from adding up, so every field has to
        // be noticed on its own.
        DeviceIdentity other = mine;
        change(other);
        EXPECT_EQ(Thrown<InvalidOperationException>([&] { client.RequireDevice(other); }).Message(),
                  "Identité de synchronisation incompatible.");
    }
    // A client without an identity matches no device, not even a well-formed one.
    EXPECT_THROW(CloudDevice(CloudServer::Local, std::nullopt, 52781).RequireDevice(mine), InvalidOperationException);
}

TEST(CloudDevice, AddressesKeepTheFirstSpellingAndIgnoreCaseInOrder) {
    CloudSettings settings;
    CloudAccount b, a;
    b.Address = "B@example.test";
    a.Address = "a@example.test";
    settings.Accounts = std::vector<CloudAccount>{b, a};
    EXPECT_EQ(CloudDevice::Addresses(&settings, {"b@example.test", "c@example.test"}),
              (std::vector<std::string>{"a@example.test", "B@example.test", "c@example.test"}));
    // Null settings are allowed and add no address; duplicates within the list are still merged.
    EXPECT_EQ(CloudDevice::Addresses(nullptr, {"x@e", "X@E"}), (std::vector<std::string>{"x@e"}));
}

TEST(CloudDevice, DisposingOneClientLeavesAnotherRequestInFlight) {
    Fake().Script({{"path", "/v2/slow"}, {"delay", 1}, {"body", "done"}});
    std::string body;
    std::thread slow([&] { body = CloudDevice(CloudServer::Local, std::nullopt, Fake().Port()).Send("GET", "slow").Body; });
    // The slow answer takes 1 second. Waiting 200 milliseconds lets that request get under way, so
    // the other client is used and disposed while it is still pending.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        CloudDevice other(CloudServer::Local, std::nullopt, Fake().Port());
        other.CheckReady();
        other.Dispose();
        EXPECT_THROW(other.CheckReady(), OperationCanceledException);
    }
    // The join must come before the body is read, since it is the only thing that orders the other
    // thread's write before this read.
    slow.join();
    EXPECT_EQ(body, "done");
}

TEST(CloudDevice, LocalServersAreReachedPastAnyProxy) {
    ScopedEnv proxy("http_proxy", "http://127.0.0.1:9");
    ScopedEnv none("no_proxy", nullptr);
    EXPECT_NO_THROW(CloudDevice(CloudServer::Local, std::nullopt, Fake().Port()).CheckReady());
}

TEST(CheckHosted, ProbesTheHostedServiceOverTls) {
    const auto& certificates = cloud_test::TestCertificates::Get();
    // This trust applies to the whole process, not to one client, so it has to be cleared again
    // before the test ends.
    ProviderHttp::TrustForTests(certificates.Ca());
    // Declared outside the block so that the address is still known once the fake has been
    // destroyed; the last probe needs it to reach a port nobody serves any more.
    std::string host;
    {
        FakeSyncService hosted(/*tls=*/true);
        host = hosted.Host();
        ScopedEnv setting("TARNWICK_CLOUD_HOST", host.c_str());
        EXPECT_NO_THROW(CloudDevice::CheckHosted());
        EXPECT_EQ(hosted.Requests().size(), 1u);

        // The hosted kind honours the proxy settings (here: a proxy that is not there).
        ScopedEnv proxy("https_proxy", "http://127.0.0.1:9");
        // Both spellings are cleared, since either could exempt the host and let the probe go
        // round the proxy.
        ScopedEnv none("no_proxy", nullptr);
        ScopedEnv noneUpper("NO_PROXY", nullptr);
        EXPECT_THROW(CloudDevice::CheckHosted(), HttpRequestException);

        // Without the test CA the fake's certificate is refused, whatever the environment names.
        ScopedEnv noProxy("https_proxy", nullptr);
        ProviderHttp::TrustForTests({});
        ScopedEnv ca("TARNWICK_CLOUD_CA", certificates.Ca().c_str());
        EXPECT_EQ(Thrown<HttpRequestException>([] { CloudDevice::CheckHosted(); }).Network(), "SecureConnectionError");
        // The count is still 1 from the first probe: neither the proxy failure nor the refused
        // certificate let a request reach the service.
        EXPECT_EQ(hosted.Requests().size(), 1u);
    }
    // The service is down.
    ScopedEnv setting("TARNWICK_CLOUD_HOST", host.c_str());
    const auto e = Thrown<HttpRequestException>([] { CloudDevice::CheckHosted(); });
    EXPECT_EQ(e.name(), "HttpRequestException");
    // With no answer there is no status, so the http field stays empty and the network field names
    // the cause. The 503 case above is the reverse.
    EXPECT_EQ(e.detail(), " http= network=ConnectionError");
}

TEST(CloudHttp, HostedRequestsRefuseEachWeakServerBeforeARequestLine) {
    testing::TestCa authority;
    ProviderHttp::TrustForTests(authority.AuthorityPem());
    // The helper calls this function with the port of a server it expects to be refused. The
    // request carries a bearer token, so refusing before the request line means the token is not
    // sent to such a server.
    testing::ExpectRefusedBeforeAnyRequest(authority, "localhost", testing::HttpAnswerText(200, "{}"), [](int port) {
        return testing::FailureOf([port] {
            HttpRequest request;
            request.Url = "https://localhost:" + std::to_string(port) + "/v1/ready";
            request.Headers = {{"Authorization", "Bearer device-token"}};
            EXPECT_EQ(CloudHttp::For(CloudServer::Hosted).Send(request, {}).Status, 200);
        });
    });
    ProviderHttp::TrustForTests({});
}

}  // namespace
}  // namespace tarnwick
