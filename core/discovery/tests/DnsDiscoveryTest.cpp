// Discovery from SRV records: the choice among records through an injected resolver, the address
// refusals, and the system resolver against a DNS server on loopback.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "discovery/MailDiscovery.h"
#include "discovery/tests/DiscoveryFixtures.h"
#include "support/DnsPeer.h"

namespace tarnwick {
namespace {

using Service = MailDiscovery::Service;
using Records = std::map<std::string, std::vector<Service>>;

// No autoconfig server answers: every request fails at once, so discovery goes on to DNS.
DiscoveryHttp Unreachable() {
    return DiscoveryHttp(
        [](const DiscoveryHttp::ConnectContext&, std::stop_token) -> int { throw IOException(); });
}

struct FakeDns {
    Records records;
    mutable std::mutex mutex;
    mutable std::vector<std::string> asked;

    MailDiscovery::Resolve Resolve() const {
        return [this](const std::string& name, std::stop_token) {
            std::lock_guard lock(mutex);
            asked.push_back(name);
            const auto found = records.find(name);
            return found == records.end() ? std::vector<Service>{} : found->second;
        };
    }
};

std::optional<MailSettings> Find(const FakeDns& dns, const std::string& address, bool pop = false) {
    return MailDiscovery::FindAsync(address, pop, {}, Unreachable(), dns.Resolve());
}

const Records kUsual = {
    {"_imaps._tcp.example.org.", {{"imap.example.org.", 993, 0, 1}}},
    {"_submissions._tcp.example.org.", {{"smtp.example.org.", 465, 0, 1}}},
};

TEST(DnsDiscovery, TlsVariantsFirstAndTheDomainInLowerCase) {
    FakeDns dns{kUsual};
    const auto settings = Find(dns, "Anne@Example.ORG");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->Incoming, (Endpoint{"imap.example.org", 993, false, "Anne@Example.ORG"}));
    EXPECT_EQ(settings->Outgoing, (Endpoint{"smtp.example.org", 465, false, "Anne@Example.ORG"}));
    EXPECT_EQ(settings->Source, DiscoverySource::Dns);
    EXPECT_EQ(settings->MailcowHost, std::nullopt);
    std::set<std::string> asked(dns.asked.begin(), dns.asked.end());
    EXPECT_EQ(asked, (std::set<std::string>{"_imaps._tcp.example.org.", "_submissions._tcp.example.org."}));
}

TEST(DnsDiscovery, VariantChoice) {
    struct Case {
        const char* what;
        Records records;
        bool pop;
        std::optional<Endpoint> incoming;  // none: no settings at all
    };
    const Records plainOutgoing = {{"_submission._tcp.example.org.", {{"smtp.example.org", 587, 0, 0}}}};
    auto with = [&](Records more) {
        more.insert(plainOutgoing.begin(), plainOutgoing.end());
        return more;
    };
    const Case cases[] = {
        {"a \".\" target declares the TLS variant unavailable",
         with({{"_imaps._tcp.example.org.", {{"imap.example.org", 993, 0, 0}, {".", 0, 0, 0}}},
               {"_imap._tcp.example.org.", {{"imap.example.org", 143, 0, 0}}}}),
         false, Endpoint{"imap.example.org", 143, true, "anne@example.org"}},
        {"unusable ports and targets are skipped",
         with({{"_imaps._tcp.example.org.",
                {{"imap.example.org", 0, 0, 0}, {"127.0.0.1", 993, 0, 0}, {"mail.localhost", 993, 0, 0}}},
               {"_imap._tcp.example.org.",
                {{"imap.example.org", 70000, 0, 0}, {"IMAP2.Example.org.", 143, 5, 0}}}}),
         false, Endpoint{"imap2.example.org", 143, true, "anne@example.org"}},
        {"POP asks for its own services",
         with({{"_imaps._tcp.example.org.", {{"imap.example.org", 993, 0, 0}}},
               {"_pop3s._tcp.example.org.", {{"pop.example.org", 995, 0, 0}}}}),
         true, Endpoint{"pop.example.org", 995, false, "anne@example.org"}},
        {"incoming records without submission records give nothing",
         {{"_imaps._tcp.example.org.", {{"imap.example.org", 993, 0, 0}}}},
         false,
         std::nullopt},
        {"nothing usable for incoming gives nothing",
         with(
             {{"_imaps._tcp.example.org.", {{".", 0, 0, 0}}}, {"_imap._tcp.example.org.", {{".", 0, 0, 0}}}}),
         false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDns dns{c.records};
        const auto settings = Find(dns, "anne@example.org", c.pop);
        if (!c.incoming) {
            EXPECT_EQ(settings, std::nullopt);
            continue;
        }
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->Incoming, *c.incoming);
        EXPECT_EQ(settings->Outgoing, (Endpoint{"smtp.example.org", 587, true, "anne@example.org"}));
    }
}

TEST(DnsDiscovery, LowestPriorityThenWeightedChoice) {
    auto hostsOver = [](std::vector<Service> incoming) {
        Records records = kUsual;
        records["_imaps._tcp.example.org."] = std::move(incoming);
        FakeDns dns{records};
        std::set<std::string> seen;
        for (int i = 0; i < 200; ++i) seen.insert(Find(dns, "anne@example.org")->Incoming.Host);
        return seen;
    };
    EXPECT_EQ(
        hostsOver(
            {{"b.example.org", 993, 20, 100}, {"a.example.org", 993, 10, 1}, {"c.example.org", 993, 30, 0}}),
        std::set<std::string>{"a.example.org"});
    // Weights all zero: any record of the group may be chosen.
    EXPECT_EQ(hostsOver({{"a.example.org", 993, 10, 0}, {"b.example.org", 993, 10, 0}}),
              (std::set<std::string>{"a.example.org", "b.example.org"}));
    // Beside a weighted record, a record of weight zero is never chosen.
    EXPECT_EQ(hostsOver({{"a.example.org", 993, 10, 0}, {"b.example.org", 993, 10, 5}}),
              std::set<std::string>{"b.example.org"});
    EXPECT_EQ(
        hostsOver({{"a.example.org", 993, 10, 1}, {"b.example.org", 993, 10, 1000}}).count("b.example.org"),
        1u);
}

TEST(DnsDiscovery, RefusesUnusableAddresses) {
    const char* addresses[] = {
        "anne@example",
        "anne@127.0.0.1",
        "anne@[127.0.0.1]",
        "anne@mail.localhost",
        "anne@Mail.LOCALHOST",
        "@example.org",
        "anne",
        "Anne <anne@example.org>",
        "anne@exa\x01mple.org",
        "anne@example.org\n",
        "an ne@example.org",
        "anne@example..org",
        "anne@-example.org",
        "",
    };
    FakeDns dns{kUsual};
    for (const char* address : addresses) {
        SCOPED_TRACE(address);
        try {
            Find(dns, address);
            ADD_FAILURE() << "accepted";
        } catch (const ArgumentException& e) {
            EXPECT_EQ(e.Message(), std::string(MailDiscovery::kAddressMessage) +
                                       std::string(MailDiscovery::kSampleAddress) + ".");
        }
    }
    EXPECT_TRUE(dns.asked.empty());
}

TEST(DnsDiscovery, StopsAndTimeLimit) {
    std::stop_source stopped;
    stopped.request_stop();
    FakeDns dns{kUsual};
    EXPECT_THROW(MailDiscovery::FindAsync("anne@example.org", false, stopped.get_token(), Unreachable(),
                                          dns.Resolve()),
                 OperationCanceledException);

    // A resolver that answers only when stopped: the DNS stage's own limit ends it with nothing found,
    // and a stop of the caller's during the wait ends it as cancelled.
    const MailDiscovery::Resolve hanging = [](const std::string&,
                                              std::stop_token stop) -> std::vector<Service> {
        while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        throw OperationCanceledException();
    };
    EXPECT_EQ(MailDiscovery::FindAsync("anne@example.org", false, {}, Unreachable(), hanging), std::nullopt);
    std::stop_source caller;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        caller.request_stop();
    });
    EXPECT_THROW(
        MailDiscovery::FindAsync("anne@example.org", false, caller.get_token(), Unreachable(), hanging),
        OperationCanceledException);
}

class SystemDnsTest : public ::testing::Test {
  protected:
    std::filesystem::path WriteResolvConf(const std::string& text) {
        const auto path = folder_ / ("resolv-" + std::to_string(count_++) + ".conf");
        std::ofstream(path) << text;
        return path;
    }
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() / ("discovery-dns-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path folder_;
    int count_ = 0;
};

TEST_F(SystemDnsTest, AnswersTheServersSrvRecords) {
    testing::DnsPeer peer;
    peer.Set("_imaps._tcp.example.org",
             {{"imap.example.org", 993, 10, 5}, {"backup.example.org", 993, 20, 0}});
    peer.Set("_submission._tcp.example.org", {{".", 0, 0, 0}});
    peer.Set("_submissions._tcp.example.org", {{"smtp.example.org", 465, 0, 0}});
    peer.Address("_imaps._tcp.example.org");
    // A site-local IPv6 server is skipped; search domains and options do not change the name asked.
    MailDiscovery::SystemDns dns({WriteResolvConf("# test\nsearch example.com\nnameserver fec0::1\n"
                                                  "nameserver 127.0.0.1\noptions ndots:5 attempts:4\n"),
                                  peer.Port()});
    EXPECT_EQ(dns.Query("_imaps._tcp.example.org.", {}),
              (std::vector<Service>{{"imap.example.org", 993, 10, 5}, {"backup.example.org", 993, 20, 0}}));
    EXPECT_EQ(dns.Query("_submission._tcp.example.org.", {}), (std::vector<Service>{{".", 0, 0, 0}}));
    EXPECT_TRUE(dns.Query("_imap._tcp.example.org.", {}).empty());  // no such name

    // The whole discovery over it, the two lookups at once on one resolver.
    const auto settings = MailDiscovery::FindAsync(
        "anne@example.org", false, {}, Unreachable(),
        [&dns](const std::string& name, std::stop_token stop) { return dns.Query(name, stop); });
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->Incoming, (Endpoint{"imap.example.org", 993, false, "anne@example.org"}));
    EXPECT_EQ(settings->Outgoing, (Endpoint{"smtp.example.org", 465, false, "anne@example.org"}));
    const auto queries = peer.Queries();
    EXPECT_EQ(std::count(queries.begin(), queries.end(), "_submissions._tcp.example.org"), 1);
}

TEST_F(SystemDnsTest, WithoutServersOrAnswersNothingIsFound) {
    MailDiscovery::SystemDns none({WriteResolvConf("search example.org\nnameserver fec0:0:0:ffff::1\n"), 53});
    EXPECT_TRUE(none.Query("_imaps._tcp.example.org.", {}).empty());
    MailDiscovery::SystemDns missing({(folder_ / "absent.conf").string(), 53});
    EXPECT_TRUE(missing.Query("_imaps._tcp.example.org.", {}).empty());

    // A server that never answers: the one try of one second runs out.
    testing::LoopbackSocket silent(SOCK_DGRAM);
    MailDiscovery::SystemDns quiet({WriteResolvConf("nameserver 127.0.0.1\n"), silent.port});
    EXPECT_TRUE(quiet.Query("_imaps._tcp.example.org.", {}).empty());
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(quiet.Query("_imaps._tcp.example.org.", stop.get_token()), OperationCanceledException);
}

}  // namespace
}  // namespace tarnwick
