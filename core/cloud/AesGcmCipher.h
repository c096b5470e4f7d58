#pragma once
// An AES-256-GCM cipher with 12-byte nonces and 16-byte tags under one key, the shape every sealed
// thing of the vault shares: nonce (12) | tag (16) | ciphertext (as long as the plaintext).
#include <cstdint>
#include <span>

#include "base/Bytes.h"

namespace tarnwick {

class AesGcmCipher {
public:
    static constexpr std::size_t kNonceSize = 12;
    static constexpr std::size_t kTagSize = 16;
    static constexpr std::size_t kOverhead = kNonceSize + kTagSize;

    // ArgumentException unless the key is 32 bytes.
    explicit AesGcmCipher(SecretBytes key);

    void Encrypt(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> plaintext,
                 std::span<std::uint8_t> ciphertext, std::span<std::uint8_t> tag,
                 std::span<const std::uint8_t> associated) const;
    // CryptographicException when the tag does not verify; the plaintext is then wiped.
    void Decrypt(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ciphertext,
                 std::span<const std::uint8_t> tag, std::span<std::uint8_t> plaintext,
                 std::span<const std::uint8_t> associated) const;

    // Seals into sealed (plaintext size + 28) with a fresh random nonce, or opens it.
    void Seal(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> sealed,
              std::span<const std::uint8_t> associated) const;
    void Open(std::span<const std::uint8_t> sealed, std::span<std::uint8_t> plaintext,
              std::span<const std::uint8_t> associated) const;

private:
    SecretBytes key_;
};

}  // namespace tarnwick
