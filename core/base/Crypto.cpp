#include "base/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>

#include "base/Errors.h"

namespace tarnwick {
namespace {

struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

Cipher NewGcm(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce, bool encrypt) {
    if (key.size() != 32 || nonce.size() != 12) throw CryptographicException();
    Cipher ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw CryptographicException();
    int ok = encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data())
                     : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
    if (ok != 1) throw CryptographicException();
    return ctx;
}

int Len(std::size_t n) {
    if (n > static_cast<std::size_t>(INT32_MAX)) throw OverflowException();
    return static_cast<int>(n);
}

}  // namespace

Sha256Digest Sha256(std::span<const std::uint8_t> data) {
    // Fetched once: EVP_sha256() makes OpenSSL 3 look the algorithm up again under its provider lock on
    // every call, which cost more than hashing the short texts the contact identifiers are made of.
    static EVP_MD* const kSha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    Sha256Digest out{};
    unsigned int len = 0;
    if (kSha256 == nullptr || EVP_Digest(data.data(), data.size(), out.data(), &len, kSha256, nullptr) != 1)
        throw CryptographicException();
    return out;
}

Sha256Digest HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    Sha256Digest out{};
    unsigned int len = 0;
    if (HMAC(EVP_sha256(), key.data(), Len(key.size()), data.data(), data.size(), out.data(), &len) == nullptr)
        throw CryptographicException();
    return out;
}

void AesGcmEncrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                   std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> associated,
                   std::uint8_t* ciphertext, std::uint8_t* tag) {
    Cipher ctx = NewGcm(key, nonce, true);
    int n = 0;
    if (!associated.empty() &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &n, associated.data(), Len(associated.size())) != 1)
        throw CryptographicException();
    if (!plaintext.empty() &&
        EVP_EncryptUpdate(ctx.get(), ciphertext, &n, plaintext.data(), Len(plaintext.size())) != 1)
        throw CryptographicException();
    if (EVP_EncryptFinal_ex(ctx.get(), ciphertext + plaintext.size(), &n) != 1) throw CryptographicException();
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag) != 1) throw CryptographicException();
}

void AesGcmDecrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                   std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t> tag,
                   std::span<const std::uint8_t> associated, std::uint8_t* plaintext) {
    if (tag.size() != 16) throw CryptographicException();
    Cipher ctx = NewGcm(key, nonce, false);
    int n = 0;
    if (!associated.empty() &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &n, associated.data(), Len(associated.size())) != 1)
        throw CryptographicException();
    if (!ciphertext.empty() &&
        EVP_DecryptUpdate(ctx.get(), plaintext, &n, ciphertext.data(), Len(ciphertext.size())) != 1)
        throw CryptographicException();
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(tag.data())) != 1)
        throw CryptographicException();
    if (EVP_DecryptFinal_ex(ctx.get(), plaintext + ciphertext.size(), &n) != 1) {
        Wipe(plaintext, ciphertext.size());
        throw CryptographicException();
    }
}

bool FixedTimeEquals(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tarnwick
