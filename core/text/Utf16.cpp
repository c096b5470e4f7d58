#include "text/Utf16.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace tarnwick {
namespace {

// The code point at i and its length, or 0 when the sequence is malformed.
std::size_t Decode(std::string_view s, std::size_t i, char32_t& cp) {
    const Utf8CodePoint decoded = DecodeUtf8At(s, i);
    cp = decoded.Value;
    return decoded.Length;
}

}  // namespace

Utf8CodePoint DecodeUtf8At(std::string_view utf8, std::size_t at) {
    // A window of at most four bytes keeps ICU's int32_t offsets valid on any length of text.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data() + at);
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(4, utf8.size() - at));
    std::int32_t next = 0;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (c < 0) return {};
    return {static_cast<char32_t>(c), static_cast<std::size_t>(next)};
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    std::uint8_t buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(cp));
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

std::size_t Utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp;
        std::size_t n = Decode(utf8, i, cp);
        if (n == 0) { ++units; ++i; continue; }
        units += cp >= 0x10000 ? 2 : 1;
        i += n;
    }
    return units;
}

std::size_t Utf8OffsetOfUtf16(std::string_view utf8, std::size_t units) {
    std::size_t used = 0, i = 0;
    while (i < utf8.size()) {
        char32_t cp;
        std::size_t n = Decode(utf8, i, cp);
        std::size_t w = 1;
        if (n == 0) n = 1;
        else if (cp >= 0x10000) w = 2;
        if (used + w > units) break;
        used += w;
        i += n;
    }
    return i;
}

std::string_view Utf16Prefix(std::string_view utf8, std::size_t units) {
    return utf8.substr(0, Utf8OffsetOfUtf16(utf8, units));
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        std::size_t n = Decode(text, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string ToValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        std::size_t n = Decode(text, i, cp);
        if (n == 0) { out += "\xEF\xBF\xBD"; ++i; continue; }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

std::u16string ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp;
        std::size_t n = Decode(utf8, i, cp);
        if (n == 0) { cp = 0xFFFD; n = 1; }
        char16_t units[U16_MAX_LENGTH];
        std::size_t count = 0;
        U16_APPEND_UNSAFE(units, count, cp);
        out.append(units, count);
        i += n;
    }
    return out;
}

std::string ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size();) {
        UChar32 cp = 0;
        U16_NEXT(utf16.data(), i, utf16.size(), cp);
        AppendUtf8(out, static_cast<char32_t>(cp));  // a lone surrogate becomes U+FFFD
    }
    return out;
}

bool HasControlCharacter(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp;
        std::size_t n = Decode(utf8, i, cp);
        if (n == 0) { ++i; continue; }
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
        i += n;
    }
    return false;
}

}  // namespace tarnwick
