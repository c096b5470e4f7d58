#include "text/WhiteSpace.h"

#include <algorithm>
#include <array>

namespace tarnwick {
namespace {

// Length of the UTF-8 white-space character at the start of text (Unicode White_Space), 0 if none.
std::size_t SpaceAt(std::string_view s) {
    if (s.empty()) return 0;
    const auto c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    auto is = [&](std::string_view seq) { return s.substr(0, seq.size()) == seq; };
    static const std::array<std::string_view, 8> others = {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8",
                                                           "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
                                                           "\xE3\x80\x80"};
    for (auto seq : others)
        if (is(seq)) return seq.size();
    if (s.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80 &&
        static_cast<unsigned char>(s[2]) >= 0x80 && static_cast<unsigned char>(s[2]) <= 0x8A)
        return 3;  // U+2000..U+200A
    return 0;
}

std::size_t SpaceBefore(std::string_view s) {
    for (std::size_t n = 1; n <= std::min<std::size_t>(3, s.size()); ++n)
        if (SpaceAt(s.substr(s.size() - n)) == n) return n;
    return 0;
}

}  // namespace

bool IsWhiteSpace(std::string_view s) {
    while (!s.empty()) {
        std::size_t n = SpaceAt(s);
        if (n == 0) return false;
        s.remove_prefix(n);
    }
    return true;
}

std::string TrimWhiteSpace(std::string_view s) {
    while (std::size_t n = SpaceAt(s)) s.remove_prefix(n);
    while (std::size_t n = SpaceBefore(s)) s.remove_suffix(n);
    return std::string(s);
}

}  // namespace tarnwick
