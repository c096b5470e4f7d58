#pragma once
// Ordinal order of texts as every device sorts them: by UTF-16 code units, the order the vault's other
// clients compare record keys, page ranges and account addresses in. UTF-8 byte order is code point
// order, which differs above U+FFFF: a character from U+E000 to U+FFFF comes after every surrogate pair
// in UTF-16, before it in code points. Bytes of malformed UTF-8 compare as bytes.
#include <string_view>

namespace tarnwick {

// Negative, zero or positive as a sorts before, with or after b.
int CompareOrdinal(std::string_view a, std::string_view b) noexcept;

struct OrdinalLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return CompareOrdinal(a, b) < 0; }
};

}  // namespace tarnwick
