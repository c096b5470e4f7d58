#pragma once
// Remote images of messages: the protection level of each account (the integer preference
// "mail.<account>.protect"), the user's allow rules by sender domain ("remote_image_rules", replicated),
// and the cache of downloaded images inside the encrypted profile database ("remote_images_v1"), keyed
// by the SHA-256 of the URL without its fragment. Domains are compared in one form only, the ASCII lower
// case of a DNS host name; anything else is refused (ArgumentException) or matches no rule. The cache is
// bounded: a read returns at most 24,000,000 characters, and every write trims the cache to 64 Mi
// characters and 2000 rows. Cache calls wait at most a second for a writer, then fail with
// SqliteException; a cancelled call throws OperationCanceledException and writes nothing.
#include <chrono>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Crypto.h"
#include "store/AccountCachePreferences.h"
#include "store/ImageChoice.h"
#include "store/StoreJob.h"

namespace tarnwick {

class ImageRules : private StoreJob {
public:
    using Clock = std::chrono::system_clock;

    // preferences: the store's preference job, which holds the protection levels.
    ImageRules(const ConnectionDescription& connection, const AccountCachePreferences& preferences)
        : StoreJob(connection), preferences_(preferences) {}

    static std::string ProtectionKey(int account);
    // ArgumentOutOfRangeException "level" for a value that is not a level.
    void SetProtection(int account, MailProtectionLevel level) const;
    // The sender's domain in ASCII lower case when the text is exactly one address on a DNS host name.
    static std::optional<std::string> SenderDomain(std::string_view address);
    // The account's allowed domains, "*" for every sender, sorted.
    std::vector<std::string> AllowedDomains(int account) const;
    // The account's level and the rule that applies to the sender's domain (none under strict protection).
    std::pair<MailProtectionLevel, ImageChoice> ImagePolicy(int account,
                                                            const std::optional<std::string>& domain) const;
    // ArgumentException "domain" for a missing (Domain needs one) or non-normalised domain.
    void SetImagePreference(int account, const std::optional<std::string>& domain, ImageChoice choice) const;
    // SHA-256 of the URL without its fragment.
    static Sha256Digest ImageKey(std::string_view url);
    // Fills results[i] and expires[i] for every url[i] cached and unexpired, within a budget of
    // 24,000,000 characters for the call.
    void ReadImages(int account, std::span<const std::string> urls, Clock::time_point now,
                    std::span<std::optional<std::string>> results, std::span<Clock::time_point> expires,
                    std::stop_token cancel) const;
    // Caches (image text, url index) pairs whose expiry (expires[index]) is later than now, then trims
    // the whole cache to its newest rows within 64 Mi characters and 2000 rows.
    void WriteImages(int account, std::span<const std::string> urls, Clock::time_point now,
                     std::span<const std::pair<std::string, int>> images,
                     std::span<const Clock::time_point> expires, std::stop_token cancel) const;

private:
    const AccountCachePreferences& preferences_;
};

}  // namespace tarnwick
