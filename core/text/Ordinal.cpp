#include "text/Ordinal.h"

#include <algorithm>
#include <cstdint>

namespace tarnwick {
namespace {

// The rank of the byte at `at` in UTF-16 order, where the texts first differ: characters from U+E000
// to U+FFFF move above every supplementary one. Lead bytes of three-byte forms from U+E000 are EE and
// EF; four-byte forms start with F0 to F4; every other byte (continuation bytes included, where the
// two sequences share their lead) keeps its byte order. The ranks are distinct for distinct bytes.
std::uint32_t Rank(std::string_view text, std::size_t at) noexcept {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead == 0xEE || lead == 0xEF) return 0x200u + lead;
    if (lead >= 0xF0 && lead <= 0xF4) return 0x100u + lead;
    return lead;
}

}  // namespace

int CompareOrdinal(std::string_view a, std::string_view b) noexcept {
    const std::size_t common = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < common && a[i] == b[i]) ++i;
    if (i == common) return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    // Bytes that continue a sequence keep their order; a lead byte that differs decides by its range.
    const std::uint32_t ra = Rank(a, i);
    const std::uint32_t rb = Rank(b, i);
    return ra < rb ? -1 : 1;
}

}  // namespace tarnwick
