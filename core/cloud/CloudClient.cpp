/*
 * Turns settings into a sealed blob and back. Seal checks its arguments, encodes the value, checks
 * the encoded size and encrypts it under the revision that the write will create. Unseal decrypts
 * with the revision the blob is stored at and leaves the structural checks to Decode. The two
 * directions must agree on the header layout, the schema rules and the associated data, so a
 * change to one needs the same change in the other. Intermediate plaintext sits in holders that
 * wipe it on return and on exceptions alike.
 */
#include "cloud/CloudClient.h"

#include <brotli/encode.h>

#include <limits>

#include "base/Errors.h"
#include "cloud/AesGcmCipher.h"
#include "cloud/BrotliInflate.h"
#include "cloud/CloudLabels.h"
#include "cloud/VaultJson.h"
#include "cloud/VaultJsonReader.h"

namespace tarnwick {
namespace {

// JSON text cannot begin with this byte, so the first byte alone tells Decode which of the two
// forms it has.
constexpr std::uint8_t kCompressed = 2;
// The marker byte plus the four bytes of the JSON length.
constexpr std::size_t kHeader = 5;

// A buffer of plaintext settings, wiped on every exit.
struct WipedBytes {
    Bytes bytes;
    ~WipedBytes() { Wipe(bytes); }
};

struct WipedText {
    std::string text;
    ~WipedText() { Wipe(text); }
};

// The value could be sealed but never decoded again: sealing it would store an unreadable vault.
bool Readable(const CloudSettings& s) {
    if (!s.Accounts) return false;
    // Mirrors the checks at the end of Decode: Schema 1 needs only accounts, the other schema
    // needs records as well.
    return s.Schema == 1 || s.Records.has_value();
}

CloudSettings ParseSettings(std::string_view json) {
    auto value = VaultJson::Deserialize<CloudSettings>(json);
    if (!value) throw InvalidDataException();
    return std::move(*value);
}

}  // namespace

Bytes CloudClient::Encode(const CloudSettings& settings) {
    WipedText json{VaultJson::Serialize(settings)};
    if (settings.Schema == 1) return Bytes(json.text.begin(), json.text.end());
    if (json.text.size() > kLargestJson) throw InvalidDataException();
    // Sized for the worst case of the compressor, so incompressible JSON still fits behind the
    // header.
    WipedBytes buffer{Bytes(kHeader + BrotliEncoderMaxCompressedSize(json.text.size()))};
    const auto length = static_cast<std::uint32_t>(json.text.size());
    buffer.bytes[0] = kCompressed;
    // Lowest byte first: a length of 70000 (0x11170) is stored as 70 11 01 00 in hexadecimal.
    for (int i = 0; i < 4; ++i) buffer.bytes[1 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    // Goes in as the room available and comes back as the number of bytes written, which sets the
    // length of the result.
    std::size_t compressed = buffer.bytes.size() - kHeader;
    if (BrotliEncoderCompress(4, 22, BROTLI_MODE_GENERIC, json.text.size(),
                              reinterpret_cast<const std::uint8_t*>(json.text.data()), &compressed,
                              buffer.bytes.data() + kHeader) != BROTLI_TRUE)
        throw InvalidDataException();
    return Bytes(buffer.bytes.begin(), buffer.bytes.begin() + static_cast<std::ptrdiff_t>(kHeader + compressed));
}

CloudSettings CloudClient::Decode(std::span<const std::uint8_t> encoded) {
    if (encoded.empty()) throw InvalidDataException();
    if (encoded[0] != kCompressed) {
        CloudSettings s = ParseSettings(std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()));
        if (s.Schema != 1 || !s.Accounts) throw InvalidDataException();
        return s;
    }
    // At least one byte of the stream has to follow the header.
    if (encoded.size() <= kHeader) throw InvalidDataException();
    std::uint32_t declared = 0;
    for (int i = 0; i < 4; ++i) declared |= std::uint32_t{encoded[1 + i]} << (8 * i);
    const auto length = static_cast<std::int32_t>(declared);
    // A stored length with its top bit set turns negative in the cast and is refused here, before
    // anything is allocated for it.
    if (length <= 0 || static_cast<std::size_t>(length) > kLargestJson) throw InvalidDataException();

    WipedBytes json{Bytes(static_cast<std::size_t>(length))};
    if (!cloud_inflate::InflateExactly(encoded.subspan(kHeader), json.bytes, false)) throw InvalidDataException();

    CloudSettings s = ParseSettings(std::string_view(reinterpret_cast<const char*>(json.bytes.data()), json.bytes.size()));
    // The schema inside the JSON must match the form it came in: a compressed Schema 1 value is
    // refused, as is a plain Schema 2 value above.
    if (s.Schema != 2 || !s.Accounts || !s.Records) throw InvalidDataException();
    return s;
}

Bytes CloudClient::Context(std::int64_t revision) {
    if (revision < 0) throw ArgumentOutOfRangeException();
    const std::string text = std::string(cloud_labels::kSettingsContext) + std::to_string(revision);
    return ToBytes(text);
}

CloudWrite CloudClient::Seal(const CloudSettings& settings, std::int64_t revision,
                             std::span<const std::uint8_t> key) {
    if (revision < 0 || key.size() != 32 || (settings.Schema != 1 && settings.Schema != 2) || !Readable(settings))
        throw ArgumentException();
    WipedBytes encoded{Encode(settings)};
    const std::size_t limit = settings.Schema == 1 ? kLargestSchema1Encoded : kLargestSchema2Encoded;
    if (encoded.bytes.size() > limit) throw InvalidDataException("Réglages trop volumineux.");
    // The context below uses revision + 1, which would overflow for the largest value.
    if (revision == std::numeric_limits<std::int64_t>::max()) throw OverflowException();

    CloudWrite write{NewGuid(), revision, Bytes(encoded.bytes.size() + AesGcmCipher::kOverhead)};
    const AesGcmCipher cipher(SecretBytes(key.data(), key.size()));
    // A write based on revision 7 is sealed for revision 8, so Unseal has to be given 8; with
    // another number the tag does not match.
    cipher.Seal(encoded.bytes, write.Payload, Context(revision + 1));
    return write;
}

CloudSettings CloudClient::Unseal(std::span<const std::uint8_t> sealed, std::int64_t revision,
                                  std::span<const std::uint8_t> key) {
    // Refusing sizes up to the overhead keeps the subtraction below from wrapping and leaves at
    // least one byte of plaintext.
    if (sealed.size() <= AesGcmCipher::kOverhead || sealed.size() > kLargestSealed || revision < 1 || key.size() != 32)
        throw InvalidDataException();
    const AesGcmCipher cipher(SecretBytes(key.data(), key.size()));
    WipedBytes plain{Bytes(sealed.size() - AesGcmCipher::kOverhead)};
    cipher.Open(sealed, plain.bytes, Context(revision));
    return Decode(plain.bytes);
}

}  // namespace tarnwick
