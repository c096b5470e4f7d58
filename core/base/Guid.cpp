#include "base/Guid.h"

#include <algorithm>

namespace tarnwick {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly 32 hex digits into the 16 bytes.
std::optional<Guid> FromDigits(std::string_view digits) {
    if (digits.size() != 32) return std::nullopt;
    Guid guid;
    for (std::size_t i = 0; i < 16; ++i) {
        int hi = HexValue(digits[2 * i]), lo = HexValue(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        guid.Bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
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
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kDigits[Bytes[i] >> 4];
        out += kDigits[Bytes[i] & 15];
    }
    return out;
}

}  // namespace tarnwick
