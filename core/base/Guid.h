#pragma once
// A 128-bit identifier read from and written as text.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

struct Guid {
    std::array<std::uint8_t, 16> Bytes{};  // in the order of the text's hex digits

    // Accepts the usual text forms, ignoring surrounding white space and letter case: 32 digits,
    // 8-4-4-4-12 with hyphens, that in braces or parentheses, and {0x...,0x...,0x...,{0x..,...}}.
    static std::optional<Guid> Parse(std::string_view text);
    bool IsZero() const;
    // 8-4-4-4-12 with hyphens, lower-case hexadecimal digits.
    std::string ToString() const;
    bool operator==(const Guid&) const = default;
};

}  // namespace tarnwick
