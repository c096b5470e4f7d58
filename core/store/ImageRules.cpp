// Remote images: the protection level of each account, the user's allow rules by sender domain, and the
// encrypted cache of downloaded images inside the profile database.
#include "store/ImageRules.h"

#include <arpa/inet.h>
#include <idn2.h>
#include <sqlite3.h>

#include <cctype>

#include "accounts/Profile.h"
#include "base/Errors.h"
#include "reader/MailProtection.h"
#include "store/ConnectionPool.h"
#include "text/Case.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

// The most image text one message gets back from the cache, and the size of the whole cache.
constexpr std::int64_t kReadBudget = 24'000'000;
constexpr std::int64_t kCacheLimit = 67'108'864;
// The reading pane waits for its images: a writer holding the database longer fails the call instead.
constexpr int kImageBusyMs = 1000;

// Sets the connection's busy timeout for one operation; a pooled handle gets the usual one back.
class BusyTimeout {
public:
    BusyTimeout(SqliteConnection& connection, int milliseconds) : connection_(connection) {
        sqlite3_busy_timeout(connection_.handle(), milliseconds);
    }
    ~BusyTimeout() { sqlite3_busy_timeout(connection_.handle(), ConnectionPool::kBusyTimeoutMs); }

private:
    SqliteConnection& connection_;
};

std::int64_t UnixSeconds(ImageRules::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// A DNS host name as the cache and rules keep it: LDH labels (STD3 already holds them to that), at
// least two of them, and not an IPv4 address in any of its numeric forms.
bool DnsHostName(const std::string& host) {
    if (host.find('.') == std::string::npos || host.back() == '.' || host.front() == '.') return false;
    if (host.find("..") != std::string::npos) return false;
    in_addr ipv4{};
    return ::inet_aton(host.c_str(), &ipv4) == 0;
}

// ASCII outside letters, digits, "-" and "." is refused before IDNA, which would drop some of it
// ("under_score" becomes "underscore") and so name another host.
bool AsciiHostCharacters(std::string_view domain) {
    for (unsigned char c : domain)
        if (c < 0x80 && !std::isalnum(c) && c != '-' && c != '.') return false;
    return true;
}

}  // namespace

std::string ImageRules::ProtectionKey(int account) { return "mail." + std::to_string(account) + ".protect"; }

void ImageRules::SetProtection(int account, MailProtectionLevel level) const {
    auto value = static_cast<std::int32_t>(level);
    if (value < 0 || value > 2) throw ArgumentOutOfRangeException("level");
    preferences_.SetPreference(ProtectionKey(account), value);
}

std::optional<std::string> ImageRules::SenderDomain(std::string_view address) {
    if (!IsBareMailAddress(address, true)) return std::nullopt;
    std::size_t at = address.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return std::nullopt;
    std::string domain(address.substr(at + 1));
    if (!AsciiHostCharacters(domain)) return std::nullopt;
    char* ascii = nullptr;
    int rc = idn2_to_ascii_8z(domain.c_str(), &ascii, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL | IDN2_USE_STD3_ASCII_RULES);
    if (rc != IDN2_OK || ascii == nullptr) {
        idn2_free(ascii);
        return std::nullopt;
    }
    std::string host = AsciiLower(ascii);
    idn2_free(ascii);
    if (!DnsHostName(host)) return std::nullopt;
    return host;
}

std::vector<std::string> ImageRules::AllowedDomains(int account) const {
    return AccountTexts<std::vector<std::string>>(
        "SELECT domain FROM remote_image_rules WHERE account=$a ORDER BY domain", account);
}

std::pair<MailProtectionLevel, ImageChoice> ImageRules::ImagePolicy(int account,
                                                                   const std::optional<std::string>& domain) const {
    SqliteConnection connection = Open();
    SqliteStatement row = connection.Prepare(
        "SELECT (SELECT value FROM preferences WHERE name=$key),\r\n"
        "    EXISTS(SELECT 1 FROM remote_image_rules WHERE account=$a AND domain='*'),\r\n"
        "    EXISTS(SELECT 1 FROM remote_image_rules WHERE account=$a AND domain=$domain)");
    row.Bind("$key", ProtectionKey(account)).Bind("$a", account).Bind("$domain", domain.value_or(""));
    row.Step();
    const MailProtectionLevel level = MailProtection::Level(
        !row.IsNull(0) && row.Type(0) == SQLITE_INTEGER ? std::optional(row.Int64(0)) : std::nullopt);
    // Strict protection ignores every allow rule.
    ImageChoice choice = level == MailProtectionLevel::Strict ? ImageChoice::Once
                         : row.Int64(1) != 0                  ? ImageChoice::All
                         : row.Int64(2) != 0                  ? ImageChoice::Domain
                                                              : ImageChoice::Once;
    return {level, choice};
}

void ImageRules::SetImagePreference(int account, const std::optional<std::string>& domain,
                                    ImageChoice choice) const {
    if (choice == ImageChoice::Domain && !domain) throw ArgumentException("domain");
    if (domain && SenderDomain("user@" + *domain) != domain) throw ArgumentException("domain");
    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    const std::string named = domain.value_or("");
    // Blocking or allowing one domain also withdraws the allow-all rule.
    if (choice == ImageChoice::Once || choice == ImageChoice::Domain)
        connection.Prepare("DELETE FROM remote_image_rules WHERE account=$a AND domain IN ('*',$domain)")
            .Bind("$a", account)
            .Bind("$domain", named)
            .Run();
    if (choice == ImageChoice::Domain || choice == ImageChoice::All)
        connection.Prepare("INSERT OR IGNORE INTO remote_image_rules(account,domain) VALUES($a,$rule)")
            .Bind("$a", account)
            .Bind("$rule", choice == ImageChoice::Domain ? named : std::string("*"))
            .Run();
    transaction.Commit();
}

Sha256Digest ImageRules::ImageKey(std::string_view url) {
    std::string_view kept = url.substr(0, url.find('#'));
    return Sha256(std::span(reinterpret_cast<const std::uint8_t*>(kept.data()), kept.size()));
}

void ImageRules::ReadImages(int account, std::span<const std::string> urls, Clock::time_point now,
                            std::span<std::optional<std::string>> results, std::span<Clock::time_point> expires,
                            std::stop_token cancel) const {
    if (results.size() < urls.size() || expires.size() < urls.size()) throw ArgumentException();
    SqliteConnection connection = Open();
    BusyTimeout timeout(connection, kImageBusyMs);
    SqliteStatement read = connection.Prepare(
        "SELECT data,expires FROM remote_images_v1\r\n"
        "WHERE account=$account AND digest=$key AND expires>$now AND size<=$left");
    std::int64_t left = kReadBudget;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        ThrowIfCancelled(cancel);
        Sha256Digest key = ImageKey(urls[i]);
        read.Reset();
        read.Bind("$account", account).BindBlob("$key", key).Bind("$now", UnixSeconds(now)).Bind("$left", left);
        if (!read.Step()) continue;
        std::string data = read.Text(0);
        auto length = static_cast<std::int64_t>(Utf16Length(data));
        if (length > left) continue;
        expires[i] = Clock::time_point(std::chrono::seconds(read.Int64(1)));
        results[i] = std::move(data);
        left -= length;
    }
}

void ImageRules::WriteImages(int account, std::span<const std::string> urls, Clock::time_point now,
                             std::span<const std::pair<std::string, int>> images,
                             std::span<const Clock::time_point> expires, std::stop_token cancel) const {
    SqliteConnection connection = Open();
    BusyTimeout timeout(connection, kImageBusyMs);
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    connection.Prepare("DELETE FROM remote_images_v1 WHERE expires <= $now").Bind("$now", UnixSeconds(now)).Run();
    SqliteStatement write = connection.Prepare(
        "INSERT OR REPLACE INTO remote_images_v1(account,digest,expires,size,data)\r\n"
        "VALUES($account,$key,$expires,$size,$data)");
    for (const auto& [data, index] : images) {
        ThrowIfCancelled(cancel);
        if (index < 0 || static_cast<std::size_t>(index) >= urls.size() ||
            static_cast<std::size_t>(index) >= expires.size())
            throw ArgumentOutOfRangeException();
        const Clock::time_point expiry = expires[static_cast<std::size_t>(index)];
        if (expiry <= now) continue;
        Sha256Digest key = ImageKey(urls[static_cast<std::size_t>(index)]);
        write.Reset();
        write.Bind("$account", account)
            .BindBlob("$key", key)
            .Bind("$expires", UnixSeconds(expiry))
            .Bind("$size", static_cast<std::int64_t>(Utf16Length(data)))
            .Bind("$data", data)
            .Run();
    }
    connection
        .Prepare("DELETE FROM remote_images_v1 WHERE rowid IN (\r\n"
                 "    SELECT id FROM (\r\n"
                 "        SELECT rowid AS id, SUM(size) OVER (ORDER BY rowid DESC) AS total,\r\n"
                 "            ROW_NUMBER() OVER (ORDER BY rowid DESC) AS rank\r\n"
                 "        FROM remote_images_v1\r\n"
                 "    ) WHERE total > $limit OR rank > 2000\r\n"
                 ")")
        .Bind("$limit", kCacheLimit)
        .Run();
    ThrowIfCancelled(cancel);
    transaction.Commit();
}

}  // namespace tarnwick
