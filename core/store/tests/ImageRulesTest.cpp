#include <gtest/gtest.h>

#include "base/Errors.h"
#include "store/AccountCache.h"
#include "store/tests/MessageFixtures.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using Clock = AccountCache::Clock;
using std::chrono::seconds;

class ImageRules : public testing::MessageStoreTest {
protected:
    std::int64_t Rows() { return Count("SELECT count(*) FROM remote_images_v1"); }
};

const Clock::time_point kNow = Clock::time_point(seconds(1'800'000'000));

TEST(SenderDomain, ExactAddressOnADnsHostName) {
    struct Case {
        const char* text;
        std::optional<std::string> domain;
    } cases[] = {
        {"Ami@Example.COM", "example.com"},
        {"Ami <ami@example.com>", std::nullopt},  // not exactly the address
        {"ami@bücher.example", "xn--bcher-kva.example"},
        {"ami@BÜCHER.example", "xn--bcher-kva.example"},
        {"ami@xn--bcher-kva.example", "xn--bcher-kva.example"},
        {"ami@localhost", std::nullopt},
        {"ami@example.com.", std::nullopt},
        {"ami@192.168.1.2", std::nullopt},
        {"ami@under_score.example", std::nullopt},  // STD3 rules
        {"@example.com", std::nullopt},
        {"ami@", std::nullopt},
        {"deux@a.example, trois@b.example", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(AccountCache::SenderDomain(c.text), c.domain) << c.text;
}

TEST_F(ImageRules, LevelAndDecision) {
    EXPECT_EQ(AccountCache::ProtectionKey(0), "mail.0.protect");
    using Policy = std::pair<MailProtectionLevel, ImageChoice>;
    EXPECT_EQ(store.ImagePolicy(0, "example.com"), Policy(MailProtectionLevel::Standard, ImageChoice::Once));
    store.SetPreference("mail.0.protect", 7);
    EXPECT_EQ(store.ImagePolicy(0, std::nullopt).first, MailProtectionLevel::Standard);
    EXPECT_THROW(store.SetProtection(0, static_cast<MailProtectionLevel>(3)), ArgumentOutOfRangeException);
    EXPECT_EQ(store.LoadPreferences().at("mail.0.protect"), 7);

    store.SetImagePreference(0, "example.com", ImageChoice::Domain);
    EXPECT_EQ(store.ImagePolicy(0, "example.com"), Policy(MailProtectionLevel::Standard, ImageChoice::Domain));
    EXPECT_EQ(store.ImagePolicy(1, "example.com").second, ImageChoice::Once);
    store.SetImagePreference(0, std::nullopt, ImageChoice::All);
    EXPECT_EQ(store.ImagePolicy(0, "other.example").second, ImageChoice::All);
    store.SetProtection(0, MailProtectionLevel::Basic);
    EXPECT_EQ(store.ImagePolicy(0, std::nullopt), Policy(MailProtectionLevel::Basic, ImageChoice::All));
    // Strict protection ignores every rule.
    store.SetProtection(0, MailProtectionLevel::Strict);
    EXPECT_EQ(store.ImagePolicy(0, "example.com"), Policy(MailProtectionLevel::Strict, ImageChoice::Once));
}

TEST_F(ImageRules, ChangingTheRules) {
    store.SetImagePreference(0, std::nullopt, ImageChoice::All);
    store.SetImagePreference(0, "a.example", ImageChoice::Domain);
    EXPECT_EQ(store.ImageRules(0), std::vector<std::string>{"a.example"});  // replaces allow-all
    store.SetImagePreference(0, "b.example", ImageChoice::Domain);
    store.SetImagePreference(0, std::nullopt, ImageChoice::All);
    EXPECT_EQ(store.ImageRules(0), (std::vector<std::string>{"*", "a.example", "b.example"}));
    store.SetImagePreference(0, std::nullopt, ImageChoice::Once);
    EXPECT_EQ(store.ImageRules(0), (std::vector<std::string>{"a.example", "b.example"}));
    store.SetImagePreference(0, std::nullopt, ImageChoice::All);
    store.SetImagePreference(0, "a.example", ImageChoice::Once);
    EXPECT_EQ(store.ImageRules(0), std::vector<std::string>{"b.example"});

    EXPECT_THROW(store.SetImagePreference(0, std::nullopt, ImageChoice::Domain), ArgumentException);
    for (const char* bad : {"B.example", "bücher.example", "localhost", ""})
        EXPECT_THROW(store.SetImagePreference(0, std::string(bad), ImageChoice::Domain), ArgumentException) << bad;
    store.SetImagePreference(0, "xn--bcher-kva.example", ImageChoice::Domain);
    EXPECT_EQ(store.ImageRules(0).size(), 2u);
}

TEST_F(ImageRules, CacheReadsWithinTheBudgetAndIgnoresFragmentsAndExpiredRows) {
    std::vector<std::string> urls = {"https://a.example/1.png#top", "https://a.example/2.png",
                                     "https://a.example/3.png", "https://a.example/old.png"};
    std::vector<Clock::time_point> expiry(4, kNow + seconds(3600));
    expiry[3] = kNow;  // expires now: not written
    const std::string big(10'000'000, 'x');
    std::vector<std::pair<std::string, int>> images = {{big, 0}, {big, 1}, {big, 2}, {"old", 3}};
    store.WriteImages(0, urls, kNow, images, expiry, {});
    EXPECT_EQ(Rows(), 3);

    std::vector<std::string> asked = {"https://a.example/1.png", "https://a.example/2.png#x", "https://a.example/3.png",
                                      "https://a.example/old.png"};
    std::vector<std::optional<std::string>> results(4);
    std::vector<Clock::time_point> found(4);
    store.ReadImages(0, asked, kNow, results, found, {});
    EXPECT_EQ(results[0].value_or("").size(), big.size());
    EXPECT_EQ(results[1].value_or("").size(), big.size());
    EXPECT_EQ(results[2], std::nullopt);  // 30,000,000 characters would pass the 24,000,000 budget
    EXPECT_EQ(results[3], std::nullopt);
    EXPECT_EQ(found[0], kNow + seconds(3600));

    // Another account does not see them; a later time finds them expired.
    std::vector<std::optional<std::string>> other(4);
    store.ReadImages(1, asked, kNow, other, found, {});
    store.ReadImages(0, asked, kNow + seconds(3600), other, found, {});
    EXPECT_EQ(other, std::vector<std::optional<std::string>>(4));

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(store.ReadImages(0, asked, kNow, other, found, stop.get_token()), OperationCanceledException);
    EXPECT_THROW(store.WriteImages(1, urls, kNow, images, expiry, stop.get_token()), OperationCanceledException);
    EXPECT_EQ(Rows(), 3);
}

TEST_F(ImageRules, CacheKeepsTheNewest2000RowsWithin64MiCharacters) {
    std::vector<std::string> urls;
    for (int i = 0; i < 2001; ++i) urls.push_back("https://a.example/" + std::to_string(i));
    std::vector<Clock::time_point> expiry(urls.size(), kNow + seconds(60));
    std::vector<std::pair<std::string, int>> images;
    for (int i = 0; i < 2001; ++i) images.push_back({"d" + std::to_string(i), i});
    store.WriteImages(0, urls, kNow, images, expiry, {});
    EXPECT_EQ(Rows(), 2000);
    std::vector<std::optional<std::string>> results(2);
    std::vector<Clock::time_point> found(2);
    std::vector<std::string> ends = {urls.front(), urls.back()};
    store.ReadImages(0, ends, kNow, results, found, {});
    EXPECT_EQ(results[0], std::nullopt);
    EXPECT_EQ(results[1], "d2000");

    // Sizes: the newest rows stay while their running total stays within 64 Mi characters, across accounts.
    const std::string third(25'000'000, 'y');
    std::vector<std::string> three = {"https://b.example/1", "https://b.example/2", "https://b.example/3"};
    std::vector<Clock::time_point> later(3, kNow + seconds(60));
    store.WriteImages(1, three, kNow, std::vector<std::pair<std::string, int>>{{third, 0}, {third, 1}}, later, {});
    EXPECT_EQ(Rows(), 2000);  // 50,000,000 characters in two rows, and the newest 1998 small ones
    store.WriteImages(0, three, kNow, std::vector<std::pair<std::string, int>>{{third, 2}}, later, {});
    EXPECT_EQ(Rows(), 2);  // the newest two make 50,000,000; the third older one would pass the limit
    // A single row above the limit goes at once.
    store.WriteImages(0, three, kNow, std::vector<std::pair<std::string, int>>{{std::string(67'108'865, 'z'), 0}},
                         later, {});
    EXPECT_EQ(Rows(), 0);
}

}  // namespace
}  // namespace tarnwick
