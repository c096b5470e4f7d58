#pragma once
// A 128-bit identifier read from and written as text.
#include <array>
#include <cstdint>
#include <cstring>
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

// A hash of 16 identifier bytes that are a digest already (source and anchor ids): their first eight.
struct GuidBytesHash {
    std::size_t operator()(const std::array<std::uint8_t, 16>& bytes) const noexcept {
        std::uint64_t h = 0;
        std::memcpy(&h, bytes.data(), sizeof h);
        return static_cast<std::size_t>(h);
    }
};

}  // namespace tarnwick
