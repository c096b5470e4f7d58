// CloudDevice: recovery code, vault key wrapping, keyed derivation and part sealing.
#include <unicode/uchar.h>

#include "base/Crypto.h"
#include "base/Errors.h"
#include "base/Random.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudLabels.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

// Malformed bytes become U+FFFD, one each.
std::u32string CodePoints(std::string_view utf8) {
    std::u32string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const Utf8CodePoint decoded = DecodeUtf8At(utf8, i);
        out += decoded.Length == 0 ? U'\uFFFD' : decoded.Value;
        i += decoded.Length == 0 ? 1 : decoded.Length;
    }
    return out;
}

std::u32string Trim(std::u32string text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && u_isUWhiteSpace(static_cast<UChar32>(text[begin]))) ++begin;
    while (end > begin && u_isUWhiteSpace(static_cast<UChar32>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string CloudDevice::NewRecovery() {
    std::string code;
    for (int i = 0; i < 32; ++i) {
        if (i > 0 && i % 4 == 0) code += '-';
        code += kRecoveryAlphabet[RandomBelow(static_cast<std::uint32_t>(kRecoveryAlphabet.size()))];
    }
    return code;
}

std::string CloudDevice::NormalizeRecovery(std::string_view code) {
    std::u32string kept;
    for (char32_t c : CodePoints(code)) {
        if (c == U'-' || c == U' ') continue;
        // Only ASCII letters can become symbols of the alphabet; anything else is refused below.
        kept += (c >= U'a' && c <= U'z') ? c - U'a' + U'A' : c;
    }
    kept = Trim(std::move(kept));
    if (kept.size() != 32) throw FormatException();
    std::string out;
    for (char32_t c : kept) {
        if (c > 0x7F || kRecoveryAlphabet.find(static_cast<char>(c)) == std::string_view::npos)
            throw FormatException();
        out += static_cast<char>(c);
    }
    return out;
}

AesGcmCipher CloudDevice::RecoveryCipher(std::string_view code) {
    std::string material = std::string(cloud_labels::kRecovery) + NormalizeRecovery(code);
    Sha256Digest digest = Sha256(AsBytes(material));
    Wipe(material);
    AesGcmCipher cipher{SecretBytes(digest.data(), digest.size())};
    Wipe(digest.data(), digest.size());
    return cipher;
}

Bytes CloudDevice::Context(std::string_view address) {
    std::string out;
    for (char32_t c : Trim(CodePoints(address))) AppendUtf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
    return ToBytes(out);
}

Bytes CloudDevice::WrapKey(std::span<const std::uint8_t> vaultKey, std::string_view code, std::string_view address) {
    const AesGcmCipher cipher = RecoveryCipher(code);
    if (vaultKey.size() != 32) throw ArgumentException();
    Bytes wrapped(kWrappedKeySize);
    cipher.Seal(vaultKey, wrapped, Context(address));
    return wrapped;
}

SecretBytes CloudDevice::UnwrapKey(std::span<const std::uint8_t> wrapped, std::string_view code,
                                   std::string_view address) {
    const AesGcmCipher cipher = RecoveryCipher(code);
    if (wrapped.size() < AesGcmCipher::kOverhead) throw ArgumentOutOfRangeException();
    if (wrapped.size() != kWrappedKeySize) throw ArgumentException();
    SecretBytes key(32);
    cipher.Open(wrapped, std::span<std::uint8_t>(key.data(), key.size()), Context(address));
    return key;
}

SecretBytes CloudDevice::ObjectKey(const DeviceIdentity& identity, std::string_view purpose) {
    if (identity.Key.size() != 32) throw InvalidOperationException();
    std::string material = std::string(cloud_labels::kObjectStore) + identity.Space + "/" + std::string(purpose);
    Sha256Digest digest = HmacSha256(identity.Key.span(), AsBytes(material));
    Wipe(material);
    SecretBytes key(digest.data(), digest.size());
    Wipe(digest.data(), digest.size());
    return key;
}

void CloudDevice::TransformPart(const AesGcmCipher& cipher, std::int32_t part, std::span<std::uint8_t> plaintext,
                                std::span<std::uint8_t> sealed, bool encrypt) {
    if (sealed.size() != plaintext.size() + AesGcmCipher::kOverhead) throw InvalidDataException();
    const auto n = static_cast<std::uint32_t>(part);
    const std::uint8_t associated[4] = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                        static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    if (encrypt) cipher.Seal(plaintext, sealed, associated);
    else cipher.Open(sealed, plaintext, associated);
}

}  // namespace tarnwick

