#include "store/MessageKey.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "base/Bytes.h"
#include "base/Encoding.h"
#include "base/Errors.h"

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

// The field after the first colon, up to the next one.
std::string_view UidField(std::string_view text, std::size_t first) {
    const std::size_t second = text.find(':', first + 1);
    return text.substr(first + 1, second == std::string_view::npos ? second : second - first - 1);
}

std::optional<std::string> Decoded(std::string_view field) {
    try {
        return tarnwick::ToString(Base64Decode(field));
    } catch (const FormatException&) {
        return std::nullopt;
    }
}

}  // namespace

std::string MessageKey::Text() const {
    return std::to_string(Validity) + ":" + std::to_string(Uid) + Rest(Path);
}

std::string MessageKey::Rest(std::string_view path) {
    return path == "INBOX" ? std::string() : ":" + Base64Encode(ToBytes(path));
}

std::optional<MessageKey::Fields> MessageKey::Split(std::string_view text) {
    const std::size_t first = text.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    const std::string_view uid = UidField(text, first);
    const std::string_view rest = text.substr(first + 1 + uid.size());
    if (rest.find(':', 1) != std::string_view::npos) return std::nullopt;
    const auto validityNumber = Decimal(text.substr(0, first));
    const auto uidNumber = Decimal(uid);
    if (!validityNumber || !uidNumber) return std::nullopt;
    return Fields{*validityNumber, *uidNumber, rest};
}

std::optional<MessageKey> MessageKey::Parse(std::string_view text) {
    const auto fields = Split(text);
    if (!fields) return std::nullopt;
    if (fields->Rest.empty()) return MessageKey{fields->Validity, fields->Uid};
    auto path = Decoded(fields->Rest.substr(1));
    if (!path) return std::nullopt;
    return MessageKey{fields->Validity, fields->Uid, std::move(*path)};
}

std::string MessageKey::PathOf(std::string_view text) {
    const std::size_t first = text.find(':');
    if (first == std::string_view::npos) throw FormatException("key");
    const std::size_t second = text.find(':', first + 1);
    if (second == std::string_view::npos) return "INBOX";
    const std::size_t third = text.find(':', second + 1);
    auto path = Decoded(text.substr(second + 1, third == std::string_view::npos ? third : third - second - 1));
    if (!path) throw FormatException("key");
    return std::move(*path);
}

std::uint32_t MessageKey::UidOf(std::string_view text) {
    const std::size_t first = text.find(':');
    if (first == std::string_view::npos) throw FormatException();
    std::string_view field = UidField(text, first);
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!field.empty() && space(field.front())) field.remove_prefix(1);
    while (!field.empty() && space(field.back())) field.remove_suffix(1);
    if (field.starts_with('+')) field.remove_prefix(1);
    if (field.empty() || !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw FormatException();
    std::uint64_t value = 0;
    for (char c : field) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) throw OverflowException();
    }
    if (value == 0) throw ArgumentOutOfRangeException();
    return static_cast<std::uint32_t>(value);
}

bool MessageKey::OfValidity(std::string_view text, std::uint32_t validity) {
    return text.substr(0, text.find(':')) == std::to_string(validity);
}

bool MessageKey::Server(std::string_view text) {
    return !text.empty() && text.front() >= '0' && text.front() <= '9' && text.find(':') != std::string_view::npos;
}

std::string MessageKey::ToString() const {
    return "MessageKey { Validity = " + std::to_string(Validity) + ", Uid = " + std::to_string(Uid) +
           ", Path = " + Path + " }";
}

}  // namespace tarnwick
