#pragma once
// Sealing of the replicated settings: the encoded form (Schema 1 plain JSON; otherwise the byte 2, the
// JSON length as little-endian int32 and one Brotli stream), sealed with AES-256-GCM and bound to the
// vault revision the blob is stored at. Stateless: any thread, any number at once.
#include <cstdint>
#include <span>

#include "base/Bytes.h"
#include "cloud/CloudSettings.h"

namespace tarnwick {

class CloudClient {
public:
    static constexpr std::size_t kLargestJson = 67'108'864;
    static constexpr std::size_t kLargestSealed = 67'108'864;
    static constexpr std::size_t kLargestSchema1Encoded = 2'097'124;
    static constexpr std::size_t kLargestSchema2Encoded = 67'108'836;

    static Bytes Encode(const CloudSettings& settings);
    // InvalidDataException for anything but a readable Schema 1 or Schema 2 value; JsonException for
    // malformed JSON.
    static CloudSettings Decode(std::span<const std::uint8_t> encoded);
    // revision: the vault revision the write is based on; the blob is bound to revision + 1.
    // ArgumentException for a negative revision, a key not of 32 bytes, a schema other than 1 or 2, or a
    // value that Decode would refuse; InvalidDataException "Réglages trop volumineux." over the limit.
    static CloudWrite Seal(const CloudSettings& settings, std::int64_t revision, std::span<const std::uint8_t> key);
    // revision: the revision the blob is stored at. CryptographicException when the tag fails.
    static CloudSettings Unseal(std::span<const std::uint8_t> sealed, std::int64_t revision,
                                std::span<const std::uint8_t> key);
    // The associated data of a revision.
    static Bytes Context(std::int64_t revision);
};

}  // namespace tarnwick
