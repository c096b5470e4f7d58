#pragma once
// The standard constructions the program uses, on OpenSSL 3. Failures throw CryptographicException.
#include <array>
#include <cstdint>
#include <span>

#include "base/Bytes.h"

namespace tarnwick {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest Sha256(std::span<const std::uint8_t> data);
Sha256Digest HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// AES-256-GCM with a 12-byte nonce and a 16-byte tag. Encrypt writes ciphertext (same length as
// plaintext) and tag; Decrypt throws CryptographicException when the tag does not verify and leaves
// no plaintext behind.
void AesGcmEncrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                   std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> associated,
                   std::uint8_t* ciphertext, std::uint8_t* tag);
void AesGcmDecrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                   std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t> tag,
                   std::span<const std::uint8_t> associated, std::uint8_t* plaintext);

// Constant-time comparison of equal-length buffers (false when lengths differ).
bool FixedTimeEquals(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace tarnwick
