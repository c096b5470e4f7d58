#include <gtest/gtest.h>

#include "base/Encoding.h"
#include "base/Errors.h"
#include "mail/MailImages.h"
#include "mail/tests/ProfileStoreFixture.h"
#include "support/ImageServer.h"
#include "support/TlsRefusals.h"

namespace tarnwick {
namespace {

using Clock = ImageClock;
using std::chrono::hours;
using std::chrono::seconds;
using testing::ImageServer;

const Clock::time_point kNow = Clock::time_point(seconds(1'800'000'000));

std::string PngUrl() { return "data:image/png;base64," + Base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(ImageServer::Png().data()), ImageServer::Png().size())); }

std::string At(const std::string& path, const std::string& host = ImageServer::kHost) { return "https://" + host + path; }

TEST(MailImagesAddress, OnlyPublicInternetAddresses) {
    struct Case {
        const char* address;
        bool open;
    } cases[] = {
        {"93.184.216.34", true},      {"8.8.8.8", true},
        {"0.1.2.3", false},           {"10.1.2.3", false},
        {"127.0.0.1", false},         {"224.0.0.1", false},
        {"255.255.255.255", false},   {"100.63.255.255", true},
        {"100.64.0.1", false},        {"100.127.255.255", false},
        {"100.128.0.1", true},        {"169.254.1.1", false},
        {"172.15.255.255", true},     {"172.16.0.1", false},
        {"172.31.255.255", false},    {"172.32.0.1", true},
        {"192.168.1.1", false},       {"198.17.255.255", true},
        {"198.18.0.1", false},        {"198.19.255.255", false},
        {"198.20.0.1", true},
        // 192.0.0.0/24 (protocol assignments) and 192.0.2.0/24 (documentation) only, not all of /16.
        {"192.0.0.8", false},         {"192.0.2.1", false},
        {"192.0.1.1", true},          {"192.0.3.1", true},
        {"192.0.100.20", true},       {"192.1.0.1", true},
        {"::ffff:10.0.0.1", false},   {"::ffff:93.184.216.34", true},
        {"2606:2800:220:1::248", true}, {"2a00:1450::1", true},
        {"3fff::1", true},            {"4000::1", false},
        {"::1", false},               {"fd00::1", false},
        {"fe80::1", false},           {"ff02::1", false},
        {"2002:c000:0204::1", false}, {"2001:0::1", false},
        {"2001:100::1", false},       {"2001:200::1", true},
        {"2001:db8::1", false},       {"", false},
        {"images.example.com", false}, {"10.1.2", false},
    };
    for (const auto& c : cases) EXPECT_EQ(MailImages::PublicAddress(c.address), c.open) << c.address;
}

TEST(MailImagesAddress, ResolvesItselfAndKeepsPublicIpv4First) {
    ImageConnector connector;
    connector.Resolve = [](const std::string& host) -> std::vector<std::string> {
        if (host == "mixed.example.com") return {"2606:2800:220:1::248", "192.168.1.1", "93.184.216.37", "2a00:1450::1", "93.184.216.38"};
        if (host == "inside.example.com") return {"10.1.2.3", "fd00::1", "fe80::1", "127.0.0.1", "169.254.1.1", "100.64.0.1"};
        return {};
    };
    EXPECT_EQ(MailImages::Connect("mixed.example.com", connector),
              (std::vector<std::string>{"93.184.216.37", "93.184.216.38", "2606:2800:220:1::248", "2a00:1450::1"}));
    for (const char* host : {"inside.example.com", "nowhere.example.com", "localhost", "printer.local", "PRINTER.LOCAL",
                             "2606:2800:220:1::248"})
        EXPECT_THROW(MailImages::Connect(host, connector), HttpRequestException) << host;
}

ImageResponse Answer(HttpHeaders headers) {
    ImageResponse response;
    response.Status = 200;
    response.Headers = std::move(headers);
    return response;
}

TEST(MailImagesReuse, FollowsTheCachingHeadersForAtMostADay) {
    const Clock::time_point never = Clock::time_point::min();
    // kNow is Fri, 15 Jan 2027 08:00:00 GMT.
    struct Case {
        const char* name;
        HttpHeaders headers;
        Clock::time_point until;
    } cases[] = {
        {"max-age alone", {{"cache-control", "max-age=3600"}}, kNow + hours(1)},
        {"max-age of a week", {{"cache-control", "public, max-age=604800"}}, kNow + hours(24)},
        {"no headers", {}, kNow + hours(24)},
        {"no-store", {{"cache-control", "max-age=3600, no-store"}}, never},
        {"no-cache", {{"cache-control", "No-Cache"}}, never},
        {"any vary", {{"cache-control", "max-age=3600"}, {"vary", "Accept-Encoding"}}, never},
        {"age counts", {{"cache-control", "max-age=3600"}, {"age", "600"}}, kNow + seconds(3000)},
        {"older than its lifetime", {{"cache-control", "max-age=600"}, {"age", "600"}}, never},
        {"date counts as age", {{"cache-control", "max-age=3600"}, {"date", "Fri, 15 Jan 2027 07:50:00 GMT"}},
         kNow + seconds(3000)},
        {"expires against date",
         {{"date", "Fri, 15 Jan 2027 08:00:00 GMT"}, {"expires", "Fri, 15 Jan 2027 10:00:00 GMT"}}, kNow + hours(2)},
        {"expires against now", {{"expires", "Fri, 15 Jan 2027 08:30:00 GMT"}}, kNow + seconds(1800)},
        {"expires past", {{"expires", "Thu, 14 Jan 2027 08:00:00 GMT"}}, never},
        {"expires not a date", {{"expires", "0"}}, never},
        {"max-age wins over expires", {{"cache-control", "max-age=60"}, {"expires", "Fri, 15 Jan 2027 10:00:00 GMT"}},
         kNow + seconds(60)},
    };
    for (const auto& c : cases) EXPECT_EQ(MailImages::ReuseUntil(Answer(c.headers), kNow), c.until) << c.name;
}

class MailImagesServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new ImageServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { server_->Clear(); }

    std::map<std::int32_t, std::string> Fetch(const std::vector<std::string>& remote,
                                              std::vector<Clock::time_point>* expiries = nullptr,
                                              std::size_t limit = MailImages::kReaderResponseBytes) {
        return MailImages::Download(remote, server_->Client(limit), {}, false, nullptr, expiries, kNow);
    }

    static inline ImageServer* server_ = nullptr;
};

TEST_F(MailImagesServer, KeepsImagesOfImageTypesWithTheirReuseLimit) {
    const std::vector<std::string> remote{At("/a.png"), At("/plain.png"), At("/nostore.png"), At("/pic.svg"),
                                          At("/page.html"), At("/untyped"), At("/missing.png"), At("/a.png", ImageServer::kOther)};
    std::vector<Clock::time_point> expiries(remote.size(), Clock::time_point::min());
    // The server's Date header counts: the real clock.
    const auto now = Clock::now();
    const auto images = MailImages::Download(remote, server_->Client(), {}, false, nullptr, &expiries, now);
    EXPECT_EQ(images.at(0), PngUrl());
    EXPECT_EQ(images.at(1), PngUrl());
    EXPECT_EQ(images.at(2), PngUrl());
    ASSERT_TRUE(images.contains(3));
    EXPECT_TRUE(images.at(3).starts_with("data:image/svg+xml;base64,"));
    EXPECT_FALSE(images.contains(4));
    EXPECT_FALSE(images.contains(5));
    EXPECT_FALSE(images.contains(6));
    EXPECT_EQ(images.at(7), PngUrl());
    // Date has whole seconds: up to a second (and the time of the exchange) of age.
    EXPECT_LE(expiries[0], now + hours(1));
    EXPECT_GT(expiries[0], now + hours(1) - seconds(30));
    EXPECT_LE(expiries[1], now + hours(24));
    EXPECT_GT(expiries[1], now + hours(24) - seconds(30));
    EXPECT_EQ(expiries[2], Clock::time_point::min());
    EXPECT_EQ(expiries[3], Clock::time_point::min());  // an SVG is never cached
}

TEST_F(MailImagesServer, EveryHopIsCheckedAsTheFirstOne) {
    struct Case {
        std::string first;
        bool image;
    } cases[] = {
        {At("/hop/3/x.png"), true},
        {At("/hop/4/x.png"), false},
        {At("/to?u=https://cdn.example.net/a.png"), true},
        {At("/to?status=308&u=https://cdn.example.net/a.png"), true},
        {At("/to?u=http://cdn.example.net/a.png"), false},
        {At("/to?u=https://cdn.example.net:8443/a.png"), false},
        {At("/to?u=https://user@cdn.example.net/a.png"), false},
        {At("/to?u=https://cdn.example.net/e/track/open/42"), false},
        {At("/to?u=https://cdn.example.net/images/pixel.gif"), false},
        {At("/to?u=https://inside.example.com/a.png"), false},
        {At("/to?u=https://10.0.0.7/a.png"), false},
        {At("/to?u=https://loop.example.com/a.png"), false},
        {At("/to?u=https://printer.local/a.png"), false},
        {At("/to?u=ftp://cdn.example.net/a.png"), false},
        {At("/to?status=300&u=https://cdn.example.net/a.png"), false},
        {"https://inside.example.com/a.png", false},
        {"http://images.example.com/a.png", false},
        {"https://images.example.com/wf/open?x=1", false},
    };
    for (const auto& c : cases) {
        server_->Clear();
        const auto images = Fetch({c.first});
        EXPECT_EQ(images.contains(0), c.image) << c.first;
        for (const std::string& target : server_->Targets())
            EXPECT_TRUE(target.starts_with(ImageServer::kHost) || (c.image && target == "cdn.example.net/a.png"))
                << c.first << " reached " << target;
    }
    // The four-hop chain ended after its fourth answer: five requests would have fetched the image.
    server_->Clear();
    Fetch({At("/hop/4/x.png")});
    EXPECT_EQ(server_->Targets().size(), 4u);
    for (const std::string& address : server_->Opened()) EXPECT_TRUE(MailImages::PublicAddress(address)) << address;
}

TEST_F(MailImagesServer, AnswerLimitCountsTheDecodedBytes) {
    // A 6 MB body declared as such, and one that arrives gzip-compressed in a few kilobytes.
    const auto images = Fetch({At("/huge.png"), At("/zipped.png"), At("/a.png")});
    EXPECT_FALSE(images.contains(0));
    EXPECT_FALSE(images.contains(1));
    EXPECT_TRUE(images.contains(2));
    EXPECT_TRUE(Fetch({At("/zipped.png")}, nullptr, 7'000'000).contains(0));
}

TEST_F(MailImagesServer, BatchStopsAtItsByteBudget) {
    std::vector<std::string> remote;
    for (int i = 0; i < 7; ++i) remote.push_back(At("/big/" + std::to_string(i) + ".png"));
    const auto images = Fetch(remote);
    // Four images of 4 MB fit in 18 MB; the fifth spends the rest and nothing after it starts.
    EXPECT_EQ(images.size(), 4u);
    // Images already there count at three quarters of their length.
    std::map<std::int32_t, std::string> existing{{0, std::string(12'000'000, 'x')}};
    server_->Clear();
    const auto more = MailImages::Download(remote, server_->Client(), {}, false, &existing, nullptr, kNow);
    EXPECT_EQ(more.size(), 2u);
    EXPECT_FALSE(more.contains(0));
}

TEST_F(MailImagesServer, CancelledBatchFails) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(MailImages::Download({At("/a.png")}, server_->Client(), stop.get_token(), false, nullptr, nullptr, kNow),
                 OperationCanceledException);
}

TEST_F(MailImagesServer, SecondLoadOfAMessageComesFromTheCache) {
    Profile account;
    account.Address = "ami@example.com";
    account.Incoming = Endpoint{"imap.example.com", 993, false, "ami@example.com"};
    account.Outgoing = Endpoint{"smtp.example.com", 465, false, "ami@example.com"};
    testing::ProfileStore store(account);
    const std::vector<std::string> remote{At("/a.png"), At("/b.png"), At("/nostore.png")};
    const auto now = Clock::now();
    const ImageBatch first = MailImages::LoadForReader(remote, &*store.cache, 0, server_->Client(), now, {});
    EXPECT_EQ(first.Data.size(), 3u);
    EXPECT_EQ(first.Expires, Clock::time_point::min());  // one image may not be reused
    EXPECT_EQ(server_->Targets().size(), 3u);
    server_->Clear();
    const ImageBatch second = MailImages::LoadForReader(remote, &*store.cache, 0, server_->Client(), now + seconds(5), {});
    EXPECT_EQ(second.Data, first.Data);
    EXPECT_EQ(server_->Targets(), (std::vector<std::string>{"images.example.com/nostore.png"}));
    // Without the no-store image the batch lives as long as its shortest image.
    server_->Clear();
    const ImageBatch cached = MailImages::LoadForReader({At("/a.png"), At("/b.png")}, &*store.cache, 0, server_->Client(), now, {});
    EXPECT_TRUE(server_->Targets().empty());
    EXPECT_EQ(std::chrono::floor<seconds>(cached.Expires), std::chrono::floor<seconds>(now + hours(1)));
    // Another account has a cache of its own; no store, no cache at all.
    EXPECT_EQ(MailImages::LoadForReader({At("/a.png")}, &*store.cache, 1, server_->Client(), now, {}).Data.size(), 1u);
    EXPECT_EQ(MailImages::LoadForReader({At("/a.png")}, nullptr, 0, server_->Client(), now, {}).Data.size(), 1u);
    EXPECT_EQ(server_->Targets().size(), 2u);
    EXPECT_EQ(MailImages::LoadForReader({}, &*store.cache, 0, server_->Client(), now, {}), ImageBatch{});
}

TEST_F(MailImagesServer, SiteIconTriesThePathsAndFollowsOnlyTheSameSite) {
    auto client = server_->Client(MailImages::kIconResponseBytes);
    EXPECT_EQ(MailImages::SiteIcon("icons.example.org", client, {}),
              "data:image/x-icon;base64," + PngUrl().substr(std::string("data:image/png;base64,").size()));
    EXPECT_EQ(server_->Targets(), (std::vector<std::string>{"icons.example.org/apple-touch-icon.png", "icons.example.org/favicon.ico"}));
    server_->Clear();
    EXPECT_TRUE(MailImages::SiteIcon("shop.example.org", client, {}).has_value());  // to "www." + the host
    EXPECT_EQ(MailImages::SiteIcon("other.example.org", client, {}), std::nullopt);  // to another host
    for (const std::string& target : server_->Targets()) EXPECT_FALSE(target.starts_with("cdn.")) << target;
    server_->Clear();
    for (const char* domain : {"Icons.example.org", "shop.test", "example", "site.localhost", "a.invalid", "x.local"})
        EXPECT_EQ(MailImages::SiteIcon(domain, client, {}), std::nullopt) << domain;
    EXPECT_TRUE(server_->Targets().empty());
}

TEST(ImageBatchText, NamesItsMembers) {
    ImageBatch batch;
    batch.Data[2] = "data:image/png;base64,AA==";
    EXPECT_EQ(batch.ToString(), "ImageBatch { Data = { 2: data:image/png;base64,AA== }, Expires = min }");
}

// A weak image server gets no request line either: the image is simply not shown.
TEST(MailImagesTls, EachWeakServerIsRefusedBeforeTheImageIsAsked) {
    testing::TestCa authority;
    const std::string png = testing::HttpAnswerText(200, ImageServer::Png(), "image/png");
    testing::ForEachTlsCase(authority, ImageServer::kHost, png, [&](const testing::TlsCase& c,
                                                                    const testing::ScriptedServer& server) {
        MailImages::Client client;
        client.Connector.Resolve = [](const std::string&) { return std::vector<std::string>{"93.184.216.34"}; };
        client.Connector.Route = [port = server.Port()](const std::string&) {
            return std::optional<std::pair<std::string, int>>(std::pair<std::string, int>("127.0.0.1", port));
        };
        client.Connector.Authority = authority.AuthorityPem();
        const auto images = MailImages::Download({At("/a.png")}, client, {}, false, nullptr, nullptr, Clock::now());
        EXPECT_EQ(images.contains(0), c.Accepted);
        EXPECT_EQ(server.Lines().empty(), !c.Accepted);
    });
}

}  // namespace
}  // namespace tarnwick
