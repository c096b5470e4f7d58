#include "store/MailFolder.h"

#include <charconv>

#include "accounts/Endpoint.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "text/Case.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

// A number as keys write it: decimal digits only, no leading zero.
std::optional<std::uint32_t> Decimal(std::string_view digits) {
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::string DelimiterText(char16_t delimiter) { return ToUtf8(std::u16string_view(&delimiter, 1)); }

}  // namespace

bool MailFolder::GoogleSystem() const {
    std::string_view first = Path;
    if (Delimiter != u'\0') {
        std::string d = DelimiterText(Delimiter);
        first = first.substr(0, first.find(d));
    }
    std::string root = LowerInvariant(first);
    return root == "[gmail]" || root == "[google mail]" || root == "[googlemail]";
}

std::string MailFolder::Leaf() const {
    if (Delimiter == u'\0') return Path;
    std::string d = DelimiterText(Delimiter);
    std::size_t at = Path.rfind(d);
    return at == std::string::npos ? Path : Path.substr(at + d.size());
}

bool MailFolder::IsBelow(const MailFolder& other) const {
    if (Account != other.Account) return false;
    std::string prefix = other.Path + DelimiterText(other.Delimiter);
    return Path.starts_with(prefix);
}

bool MailFolder::CanMoveTo(const MailFolder& target, bool googleAccount) const {
    if (View < FolderSlot::User || Account != target.Account || Delimiter == u'\0') return false;
    if (googleAccount && GoogleSystem()) return false;
    const std::string leaf = Leaf();
    if (target.Path.empty()) return Path != leaf;
    if (target.Delimiter != Delimiter || target.Path == Path || target.IsBelow(*this)) return false;
    if (target.Path + DelimiterText(Delimiter) + leaf == Path) return false;
    if (target.View < FolderSlot::User) return target.View == FolderSlot::Inbox && !googleAccount;
    return !(googleAccount && target.GoogleSystem());
}

std::string MailFolder::Key(std::uint32_t uidValidity, std::uint32_t uid) const {
    return std::to_string(uidValidity) + ":" + std::to_string(uid) + KeySuffix();
}

std::string MailFolder::KeySuffix() const { return Path == "INBOX" ? std::string() : ":" + Base64Encode(ToBytes(Path)); }

std::optional<std::pair<std::uint32_t, std::uint32_t>> MailFolder::KeyNumbers(std::string_view key) {
    const std::size_t first = key.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = key.find(':', first + 1);
    if (second != std::string_view::npos && key.find(':', second + 1) != std::string_view::npos) return std::nullopt;
    const auto validity = Decimal(key.substr(0, first));
    const auto uid = Decimal(key.substr(first + 1, second == std::string_view::npos ? second : second - first - 1));
    if (!validity || !uid) return std::nullopt;
    return std::pair{*validity, *uid};
}

std::string MailFolder::PathOf(std::string_view key) {
    std::size_t first = key.find(':');
    if (first == std::string_view::npos) throw FormatException("key");
    std::size_t second = key.find(':', first + 1);
    if (second == std::string_view::npos) return "INBOX";
    std::size_t third = key.find(':', second + 1);
    std::string_view encoded = key.substr(second + 1, third == std::string_view::npos ? third : third - second - 1);
    return tarnwick::ToString(Base64Decode(encoded));
}

bool MailFolder::ServerKey(std::string_view key) {
    return !key.empty() && key.front() >= '0' && key.front() <= '9' && key.find(':') != std::string_view::npos;
}

std::string MailFolder::ToString() const {
    return "MailFolder { Account = " + std::to_string(Account) + ", Path = " + Path + ", View = " +
           std::to_string(View) + ", Total = " + std::to_string(Total) + ", Unread = " + std::to_string(Unread) +
           ", Delimiter = " + (Delimiter == u'\0' ? std::string("\\0") : DelimiterText(Delimiter)) +
           ", Conversations = " + (Conversations ? std::to_string(*Conversations) : "") +
           ", GoogleSystem = " + BoolText(GoogleSystem()) + ", Leaf = " + Leaf() + " }";
}

std::string FolderStyle::ToString() const {
    return "FolderStyle { Color = " + Color.value_or("") + ", Pinned = " + BoolText(Pinned) + " }";
}

}  // namespace tarnwick
