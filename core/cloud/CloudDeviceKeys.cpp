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

std::u32string CodePoints(std::string_view utf8) {
    std::u32string out;
    for (char16_t c : ToUtf16(utf8)) out += c;
    // Join surrogate pairs.
    std::u32string joined;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char32_t c = out[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < out.size() && out[i + 1] >= 0xDC00 && out[i + 1] <= 0xDFFF) {
            joined += 0x10000 + ((c - 0xD800) << 10) + (out[i + 1] - 0xDC00);
            ++i;
        } else {
            joined += c;
        }
    }
    return joined;
}

std::u32string Trim(std::u32string text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && u_isUWhiteSpace(static_cast<UChar32>(text[begin]))) ++begin;
    while (end > begin && u_isUWhiteSpace(static_cast<UChar32>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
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

