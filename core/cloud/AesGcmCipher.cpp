/*
 * Seals and opens byte buffers under the one key the object holds. Seal and Open cut a single
 * buffer into nonce, tag and ciphertext and pass the slices to Encrypt and Decrypt, which check
 * sizes and call the AES-GCM primitives. Callers supply every output buffer at its exact size.
 */
#include "cloud/AesGcmCipher.h"

#include "base/Crypto.h"
#include "base/Errors.h"
#include "base/Random.h"

namespace tarnwick {

AesGcmCipher::AesGcmCipher(SecretBytes key) : key_(std::move(key)) {
    if (key_.size() != 32) throw ArgumentException();
}

void AesGcmCipher::Encrypt(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> plaintext,
                           std::span<std::uint8_t> ciphertext, std::span<std::uint8_t> tag,
                           std::span<const std::uint8_t> associated) const {
    // The outputs go on as bare pointers without lengths, so a wrong size has to be caught here.
    if (nonce.size() != kNonceSize || tag.size() != kTagSize || ciphertext.size() != plaintext.size())
        throw ArgumentException();
    AesGcmEncrypt(key_.span(), nonce, plaintext, associated, ciphertext.data(), tag.data());
}

void AesGcmCipher::Decrypt(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> ciphertext,
                           std::span<const std::uint8_t> tag, std::span<std::uint8_t> plaintext,
                           std::span<const std::uint8_t> associated) const {
    if (nonce.size() != kNonceSize || tag.size() != kTagSize || ciphertext.size() != plaintext.size())
        throw ArgumentException();
    AesGcmDecrypt(key_.span(), nonce, ciphertext, tag, associated, plaintext.data());
}

void AesGcmCipher::Seal(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> sealed,
                        std::span<const std::uint8_t> associated) const {
    // Equality also guarantees the 28 bytes the slicing below relies on: 100 bytes of plaintext
    // need 128, with the tag at 12 and the ciphertext from 28.
    if (sealed.size() != plaintext.size() + kOverhead) throw InvalidDataException();
    // Must precede Encrypt, which reads the nonce back from this buffer; repeating a nonce under
    // one key breaks GCM.
    RandomFill(sealed.data(), kNonceSize);
    Encrypt(sealed.first(kNonceSize), plaintext, sealed.subspan(kOverhead), sealed.subspan(kNonceSize, kTagSize),
            associated);
}

void AesGcmCipher::Open(std::span<const std::uint8_t> sealed, std::span<std::uint8_t> plaintext,
                        std::span<const std::uint8_t> associated) const {
    if (sealed.size() != plaintext.size() + kOverhead) throw InvalidDataException();
    Decrypt(sealed.first(kNonceSize), sealed.subspan(kOverhead), sealed.subspan(kNonceSize, kTagSize), plaintext,
            associated);
}

}  // namespace tarnwick
