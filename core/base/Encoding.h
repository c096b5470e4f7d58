#pragma once
// Base64 (standard alphabet, with padding) and hexadecimal text of bytes.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/Bytes.h"

namespace tarnwick {

std::string Base64Encode(std::span<const std::uint8_t> bytes);
// Strict decoding: standard alphabet, padding required, no white space; throws FormatException.
Bytes Base64Decode(std::string_view text);
std::string HexLower(std::span<const std::uint8_t> bytes);
std::string HexUpper(std::span<const std::uint8_t> bytes);
// Decodes upper- or lower-case hex of even length; nullopt when it is not hex.
std::optional<Bytes> HexDecode(std::string_view text);

}  // namespace tarnwick
