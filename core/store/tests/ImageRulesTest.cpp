#include <gtest/gtest.h>

#include "base/Errors.h"
#include "base/Files.h"
#include "store/AccountCache.h"
#include "store/tests/StoreFixtures.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using Clock = AccountCache::Clock;
using std::chrono::seconds;

struct ImageProfile {
    TempDirectory dir;
    std::unique_ptr<AccountCache> store;
    ImageProfile() {
        {
            AccountCache first(dir.path());
            SqliteConnection c = first.Open();
            for (int id : {0, 1}) c.Execute(testing::AccountRow(id));
        }
        store = std::make_unique<AccountCache>(dir.path());
    }
    std::int64_t Rows() const { return store->Open().ScalarInt("SELECT count(*) FROM remote_images_v1").value_or(-1); }
};

const Clock::time_point kNow = Clock::time_point(seconds(1'800'000'000));

TEST(ImageRules, SenderDomain) {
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

TEST(ImageRules, LevelAndDecision) {
    ImageProfile p;
    EXPECT_EQ(AccountCache::ProtectionKey(0), "mail.0.protect");
    using Policy = std::pair<MailProtectionLevel, ImageChoice>;
    EXPECT_EQ(p.store->ImagePolicy(0, "example.com"), Policy(MailProtectionLevel::Standard, ImageChoice::None));
    p.store->SetPreference("mail.0.protect", 7);
    EXPECT_EQ(p.store->ImagePolicy(0, std::nullopt).first, MailProtectionLevel::Standard);
    EXPECT_THROW(p.store->SetProtection(0, static_cast<MailProtectionLevel>(3)), ArgumentOutOfRangeException);
    EXPECT_EQ(p.store->LoadPreferences().at("mail.0.protect"), 7);

    p.store->SetImagePreference(0, "example.com", ImageChoice::Domain);
    EXPECT_EQ(p.store->ImagePolicy(0, "example.com"), Policy(MailProtectionLevel::Standard, ImageChoice::Domain));
    EXPECT_EQ(p.store->ImagePolicy(1, "example.com").second, ImageChoice::None);
    p.store->SetImagePreference(0, std::nullopt, ImageChoice::AllSenders);
    EXPECT_EQ(p.store->ImagePolicy(0, "other.example").second, ImageChoice::AllSenders);
    p.store->SetProtection(0, MailProtectionLevel::Off);
    EXPECT_EQ(p.store->ImagePolicy(0, std::nullopt), Policy(MailProtectionLevel::Off, ImageChoice::AllSenders));
    // Strict protection ignores every rule.
    p.store->SetProtection(0, MailProtectionLevel::Strict);
    EXPECT_EQ(p.store->ImagePolicy(0, "example.com"), Policy(MailProtectionLevel::Strict, ImageChoice::None));
}

TEST(ImageRules, ChangingTheRules) {
    ImageProfile p;
    p.store->SetImagePreference(0, std::nullopt, ImageChoice::AllSenders);
    p.store->SetImagePreference(0, "a.example", ImageChoice::Domain);
    EXPECT_EQ(p.store->ImageRules(0), std::vector<std::string>{"a.example"});  // replaces allow-all
    p.store->SetImagePreference(0, "b.example", ImageChoice::Domain);
    p.store->SetImagePreference(0, std::nullopt, ImageChoice::AllSenders);
    EXPECT_EQ(p.store->ImageRules(0), (std::vector<std::string>{"*", "a.example", "b.example"}));
    p.store->SetImagePreference(0, std::nullopt, ImageChoice::None);
    EXPECT_EQ(p.store->ImageRules(0), (std::vector<std::string>{"a.example", "b.example"}));
    p.store->SetImagePreference(0, std::nullopt, ImageChoice::AllSenders);
    p.store->SetImagePreference(0, "a.example", ImageChoice::None);
    EXPECT_EQ(p.store->ImageRules(0), std::vector<std::string>{"b.example"});

    EXPECT_THROW(p.store->SetImagePreference(0, std::nullopt, ImageChoice::Domain), ArgumentException);
    for (const char* bad : {"B.example", "bücher.example", "localhost", ""})
        EXPECT_THROW(p.store->SetImagePreference(0, std::string(bad), ImageChoice::Domain), ArgumentException) << bad;
    p.store->SetImagePreference(0, "xn--bcher-kva.example", ImageChoice::Domain);
    EXPECT_EQ(p.store->ImageRules(0).size(), 2u);
}

TEST(ImageRules, CacheReadsWithinTheBudgetAndIgnoresFragmentsAndExpiredRows) {
    ImageProfile p;
    std::vector<std::string> urls = {"https://a.example/1.png#top", "https://a.example/2.png",
                                     "https://a.example/3.png", "https://a.example/old.png"};
    std::vector<Clock::time_point> expiry(4, kNow + seconds(3600));
    expiry[3] = kNow;  // expires now: not written
    const std::string big(10'000'000, 'x');
    std::vector<std::pair<std::string, int>> images = {{big, 0}, {big, 1}, {big, 2}, {"old", 3}};
    p.store->WriteImages(0, urls, kNow, images, expiry, {});
    EXPECT_EQ(p.Rows(), 3);

    std::vector<std::string> asked = {"https://a.example/1.png", "https://a.example/2.png#x", "https://a.example/3.png",
                                      "https://a.example/old.png"};
    std::vector<std::optional<std::string>> results(4);
    std::vector<Clock::time_point> found(4);
    p.store->ReadImages(0, asked, kNow, results, found, {});
    EXPECT_EQ(results[0].value_or("").size(), big.size());
    EXPECT_EQ(results[1].value_or("").size(), big.size());
    EXPECT_EQ(results[2], std::nullopt);  // 30,000,000 characters would pass the 24,000,000 budget
    EXPECT_EQ(results[3], std::nullopt);
    EXPECT_EQ(found[0], kNow + seconds(3600));

    // Another account does not see them; a later time finds them expired.
    std::vector<std::optional<std::string>> other(4);
    p.store->ReadImages(1, asked, kNow, other, found, {});
    p.store->ReadImages(0, asked, kNow + seconds(3600), other, found, {});
    EXPECT_EQ(other, std::vector<std::optional<std::string>>(4));

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(p.store->ReadImages(0, asked, kNow, other, found, stop.get_token()), OperationCanceledException);
    EXPECT_THROW(p.store->WriteImages(1, urls, kNow, images, expiry, stop.get_token()), OperationCanceledException);
    EXPECT_EQ(p.Rows(), 3);
}

TEST(ImageRules, CacheKeepsTheNewest2000RowsWithin64MiCharacters) {
    ImageProfile p;
    std::vector<std::string> urls;
    for (int i = 0; i < 2001; ++i) urls.push_back("https://a.example/" + std::to_string(i));
    std::vector<Clock::time_point> expiry(urls.size(), kNow + seconds(60));
    std::vector<std::pair<std::string, int>> images;
    for (int i = 0; i < 2001; ++i) images.push_back({"d" + std::to_string(i), i});
    p.store->WriteImages(0, urls, kNow, images, expiry, {});
    EXPECT_EQ(p.Rows(), 2000);
    std::vector<std::optional<std::string>> results(2);
    std::vector<Clock::time_point> found(2);
    std::vector<std::string> ends = {urls.front(), urls.back()};
    p.store->ReadImages(0, ends, kNow, results, found, {});
    EXPECT_EQ(results[0], std::nullopt);
    EXPECT_EQ(results[1], "d2000");

    // Sizes: the newest rows stay while their running total stays within 64 Mi characters, across accounts.
    const std::string third(25'000'000, 'y');
    std::vector<std::string> three = {"https://b.example/1", "https://b.example/2", "https://b.example/3"};
    std::vector<Clock::time_point> later(3, kNow + seconds(60));
    p.store->WriteImages(1, three, kNow, std::vector<std::pair<std::string, int>>{{third, 0}, {third, 1}}, later, {});
    EXPECT_EQ(p.Rows(), 2000);  // 50,000,000 characters in two rows, and the newest 1998 small ones
    p.store->WriteImages(0, three, kNow, std::vector<std::pair<std::string, int>>{{third, 2}}, later, {});
    EXPECT_EQ(p.Rows(), 2);  // the newest two make 50,000,000; the third older one would pass the limit
    // A single row above the limit goes at once.
    p.store->WriteImages(0, three, kNow, std::vector<std::pair<std::string, int>>{{std::string(67'108'865, 'z'), 0}},
                         later, {});
    EXPECT_EQ(p.Rows(), 0);
}

}  // namespace
}  // namespace tarnwick
