#include "text/Case.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace tarnwick {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

template <class Map>
std::string MapCodePoints(std::string_view text, Map map) {
    std::string out;
    out.reserve(text.size());
    int32_t i = 0, n = static_cast<int32_t>(text.size());
    while (i < n) {
        int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(text.data(), i, n, c);
        if (c < 0) {  // malformed bytes stay as they are
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
            continue;
        }
        char buffer[4];
        int32_t length = 0;
        U8_APPEND_UNSAFE(buffer, length, map(c));
        out.append(buffer, static_cast<std::size_t>(length));
    }
    return out;
}

}  // namespace

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), Lower);
    return out;
}

bool EqualsAsciiIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return Lower(x) == Lower(y);
           });
}

bool StartsWithAsciiIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsAsciiIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithAsciiIgnoreCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && EqualsAsciiIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

bool ContainsAsciiIgnoreCase(std::string_view text, std::string_view part) {
    if (part.empty()) return true;
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
        if (EqualsAsciiIgnoreCase(text.substr(i, part.size()), part)) return true;
    return false;
}

std::string UpperInvariant(std::string_view text) { return MapCodePoints(text, [](UChar32 c) { return u_toupper(c); }); }

std::string LowerInvariant(std::string_view text) { return MapCodePoints(text, [](UChar32 c) { return u_tolower(c); }); }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) { return UpperInvariant(a) == UpperInvariant(b); }

}  // namespace tarnwick
