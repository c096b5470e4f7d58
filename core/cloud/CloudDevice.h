#pragma once
// The client of the sync service. This part holds the key operations every device of a vault must do
// alike: the recovery code and the wrapped vault key kept on the service for recovery, the keyed
// derivation of every vault key and identifier, and the sealing of numbered parts.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/Bytes.h"
#include "cloud/AesGcmCipher.h"
#include "cloud/DeviceIdentity.h"

namespace tarnwick {

class CloudDevice {
public:
    // The 32 symbols of recovery codes: digits, then capitals without I, L, O and U.
    static constexpr std::string_view kRecoveryAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    static constexpr std::size_t kWrappedKeySize = 60;

    // A fresh code of 32 uniform symbols in display form: 8 groups of 4 joined by "-".
    static std::string NewRecovery();
    // The cipher under the key of a code as typed: case, hyphens, spaces and surrounding white space
    // do not matter. FormatException when the normalised code is not 32 symbols of the alphabet.
    static AesGcmCipher RecoveryCipher(std::string_view code);
    // The normalised code (FormatException as above).
    static std::string NormalizeRecovery(std::string_view code);
    // Associated data binding a wrapped key to its account: the address trimmed and lower-cased.
    static Bytes Context(std::string_view address);
    // nonce (12) | tag (16) | encrypted vault key (32).
    static Bytes WrapKey(std::span<const std::uint8_t> vaultKey, std::string_view code, std::string_view address);
    // ArgumentOutOfRangeException below 28 bytes, ArgumentException when not 60; CryptographicException
    // when the code, the address or the envelope does not match.
    static SecretBytes UnwrapKey(std::span<const std::uint8_t> wrapped, std::string_view code,
                                 std::string_view address);

    // HMAC-SHA256 under the vault key of label | space | "/" | purpose: every derived key and opaque
    // identifier of the vault.
    static SecretBytes ObjectKey(const DeviceIdentity& identity, std::string_view purpose);
    // Seals (encrypt) or opens one numbered part: sealed = nonce | tag | ciphertext, 28 bytes longer than
    // the plaintext (InvalidDataException otherwise); the part number, big-endian, is the associated
    // data, so parts cannot be reordered. Authentication failures pass through as CryptographicException.
    static void TransformPart(const AesGcmCipher& cipher, std::int32_t part, std::span<std::uint8_t> plaintext,
                              std::span<std::uint8_t> sealed, bool encrypt);
};

}  // namespace tarnwick
