#include "base/Guid.h"

#include <algorithm>

#include "base/Encoding.h"

namespace tarnwick {
namespace {

// Exactly 32 hex digits into the 16 bytes.
std::optional<Guid> FromDigits(std::string_view digits) {
    if (digits.size() != 32) return std::nullopt;
    const std::optional<tarnwick::Bytes> bytes = HexDecode(digits);
    if (!bytes) return std::nullopt;
    Guid guid;
    std::copy(bytes->begin(), bytes->end(), guid.Bytes.begin());
    return guid;
}

std::optional<Guid> FromHyphenated(std::string_view text) {
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    std::string digits;
    for (char c : text)
        if (c != '-') digits += c;
    return FromDigits(digits);
}

// {0xXXXXXXXX,0xXXXX,0xXXXX,{0xXX,0xXX,0xXX,0xXX,0xXX,0xXX,0xXX,0xXX}}: each number may have fewer
// digits than its width, as the form allows.
std::optional<Guid> FromHexList(std::string_view text) {
    if (!text.starts_with("{0x") && !text.starts_with("{0X")) return std::nullopt;
    if (!text.ends_with("}}")) return std::nullopt;
    std::string body(text.substr(1, text.size() - 2));
    std::replace(body.begin(), body.end(), '{', ',');
    std::replace(body.begin(), body.end(), '}', ',');
    std::string digits;
    const std::size_t widths[] = {8, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2};
    std::size_t field = 0, at = 0;
    while (at < body.size()) {
        if (body[at] == ',') {
            ++at;
            continue;
        }
        if (field >= 11 || (body.compare(at, 2, "0x") != 0 && body.compare(at, 2, "0X") != 0)) return std::nullopt;
        at += 2;
        std::size_t end = body.find(',', at);
        if (end == std::string::npos) end = body.size();
        std::string_view number(body.data() + at, end - at);
        if (number.empty() || number.size() > widths[field]) return std::nullopt;
        digits += std::string(widths[field] - number.size(), '0') + std::string(number);
        ++field;
        at = end;
    }
    if (field != 11) return std::nullopt;
    return FromDigits(digits);
}

}  // namespace

std::optional<Guid> Guid::Parse(std::string_view text) {
    constexpr std::string_view kWhite = " \t\r\n\f\v";
    std::size_t start = text.find_first_not_of(kWhite);
    if (start == std::string_view::npos) return std::nullopt;
    text = text.substr(start, text.find_last_not_of(kWhite) - start + 1);
    if (text.size() == 32) return FromDigits(text);
    if (text.size() == 36) return FromHyphenated(text);
    if (text.size() == 38 && ((text.front() == '{' && text.back() == '}') || (text.front() == '(' && text.back() == ')')))
        return FromHyphenated(text.substr(1, 36));
    return FromHexList(text);
}

bool Guid::IsZero() const {
    return std::all_of(Bytes.begin(), Bytes.end(), [](std::uint8_t b) { return b == 0; });
}

std::string Guid::ToString() const {
    const std::span<const std::uint8_t> all(Bytes);
    return HexLower(all.subspan(0, 4)) + '-' + HexLower(all.subspan(4, 2)) + '-' + HexLower(all.subspan(6, 2)) + '-' +
           HexLower(all.subspan(8, 2)) + '-' + HexLower(all.subspan(10, 6));
}

}  // namespace tarnwick
