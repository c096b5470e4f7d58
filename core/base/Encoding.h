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
// Base64 with the URL and file name alphabet ("-", "_") and without padding, as JSON Web Tokens and
// PKCE write it. Decoding takes the text with or without padding, nothing else; throws FormatException.
std::string Base64UrlEncode(std::span<const std::uint8_t> bytes);
Bytes Base64UrlDecode(std::string_view text);
std::string HexLower(std::span<const std::uint8_t> bytes);
std::string HexUpper(std::span<const std::uint8_t> bytes);
// Decodes upper- or lower-case hex of even length; nullopt when it is not hex.
std::optional<Bytes> HexDecode(std::string_view text);

}  // namespace tarnwick
