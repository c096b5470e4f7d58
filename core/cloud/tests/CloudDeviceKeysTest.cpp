/*
 * Exercises the keys a device works with, from the code a person types to the encryption of single
 * record parts. A recovery code is normalised and combined with a mail address to wrap the vault
 * key; the vault key and the space then give a separate key for each object name; parts are sealed
 * under a cipher and their number. Results with a fresh nonce are checked by opening them again,
 * since their bytes differ each time.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/Errors.h"
#include "base/Random.h"
#include "cloud/CloudDevice.h"

namespace tarnwick {
namespace {

// Holds each of the 32 symbols once, in alphabet order. The letters I, L, O and U are not among
// them.
const std::string kCode = "0123-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXYZ";
const std::string kAddress = "elise@example.test";

TEST(RecoveryCode, NewCodesAreEightGroupsOfFourSymbols) {
    std::set<char> seen;
    for (int n = 0; n < 200; ++n) {
        const std::string code = CloudDevice::NewRecovery();
        // Eight groups of four symbols and seven hyphens make 39 characters, with the hyphens at
        // indexes 4, 9 and so on up to 34, where i % 5 is 4.
        ASSERT_EQ(code.size(), 39u);
        for (std::size_t i = 0; i < code.size(); ++i) {
            if (i % 5 == 4) {
                ASSERT_EQ(code[i], '-') << code;
            } else {
                ASSERT_NE(CloudDevice::kRecoveryAlphabet.find(code[i]), std::string_view::npos) << code;
                seen.insert(code[i]);
            }
        }
        EXPECT_EQ(CloudDevice::NormalizeRecovery(code).size(), 32u);
    }
    // With even draws, the chance that 6400 of them miss some symbol is far below one in 10^80, so
    // this check does not fail by luck.
    EXPECT_EQ(seen.size(), 32u) << "6400 draws should reach every symbol";
}

// Lower case, hyphens, inner spaces and outer white space are all forgiven, and every form ends as
// the same 32 symbols.
TEST(RecoveryCode, TypedFormsAreNormalisedAndBadSymbolsRefused) {
    const std::string normal = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    for (const std::string& typed : {kCode, normal, std::string("0123456789abcdefghjkmnpqrstvwxyz"),
                                    std::string("0123 4567 89AB CDEF GHJK MNPQ RSTV WXYZ"),
                                    "  " + kCode + "\r\n", "\t" + normal + "\n"})
        EXPECT_EQ(CloudDevice::NormalizeRecovery(typed), normal) << typed;

    // Tabs and line feeds are dropped at the ends only; inside the code they are refused, unlike
    // spaces. Letters outside the alphabet are not mapped to a lookalike digit, so O is an error
    // and not 0. The lengths tried are 31, 33 and none.
    for (const std::string& typed : {normal.substr(1), normal + "0", "O" + normal.substr(1), "I" + normal.substr(1),
                                    "L" + normal.substr(1), "U" + normal.substr(1),
                                    normal.substr(0, 16) + "\t" + normal.substr(16),
                                    normal.substr(0, 16) + "\n" + normal.substr(16),
                                    "\xC3\x89" + normal.substr(1), std::string()})
        EXPECT_THROW(CloudDevice::RecoveryCipher(typed), FormatException) << typed;
}

// The envelope is 60 bytes: the 32 of the key plus 28 for nonce and tag. Code and address both go
// through normalisation before they are used, so other letter case or outer white space still
// opens it.
TEST(VaultKeyWrap, UnwrapsForTheSameCodeAndAddressOnly) {
    const Bytes vaultKey = RandomBytes(32);
    const Bytes first = CloudDevice::WrapKey(vaultKey, kCode, kAddress);
    const Bytes second = CloudDevice::WrapKey(vaultKey, kCode, kAddress);
    ASSERT_EQ(first.size(), 60u);
    EXPECT_NE(first, second) << "fresh nonce";

    for (const Bytes& wrapped : {first, second})
        for (const std::string& address : {kAddress, std::string("  ELISE@Example.TEST\n")})
            for (const std::string& code : {kCode, std::string("0123456789abcdefghjkmnpqrstvwxyz\n")})
                EXPECT_EQ(CloudDevice::UnwrapKey(wrapped, code, address), SecretBytes(vaultKey)) << address;

    EXPECT_THROW(CloudDevice::UnwrapKey(first, kCode, "other@example.test"), CryptographicException);
    // Only the first symbol differs and the code is still well formed, so the failure comes from
    // decryption and not from the format check.
    EXPECT_THROW(CloudDevice::UnwrapKey(first, "1123-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXYZ", kAddress),
                 CryptographicException);
    // One bit is flipped at the start, inside and at the very end of the envelope; each has to
    // break it.
    for (std::size_t i : {0u, 12u, 59u}) {
        Bytes altered = first;
        altered[i] ^= 1;
        EXPECT_THROW(CloudDevice::UnwrapKey(altered, kCode, kAddress), CryptographicException) << i;
    }
}

TEST(VaultKeyWrap, MalformedEnvelopesAndKeysFail) {
    const Bytes wrapped = CloudDevice::WrapKey(RandomBytes(32), kCode, kAddress);
    Bytes longer = wrapped;
    longer.push_back(0);
    // Lengths of 59 and 61 leave enough for nonce and tag but give a key that is not 32 bytes.
    // Lengths of 20 and 0 are below the 28 bytes of overhead and raise the out-of-range kind.
    EXPECT_THROW(CloudDevice::UnwrapKey(Bytes(wrapped.begin(), wrapped.end() - 1), kCode, kAddress), ArgumentException);
    EXPECT_THROW(CloudDevice::UnwrapKey(longer, kCode, kAddress), ArgumentException);
    EXPECT_THROW(CloudDevice::UnwrapKey(Bytes(20), kCode, kAddress), ArgumentOutOfRangeException);
    EXPECT_THROW(CloudDevice::UnwrapKey(Bytes(), kCode, kAddress), ArgumentOutOfRangeException);
    // The code is checked before the envelope.
    EXPECT_THROW(CloudDevice::UnwrapKey(Bytes(20), "O", kAddress), FormatException);
    EXPECT_THROW(CloudDevice::WrapKey(RandomBytes(31), kCode, kAddress), ArgumentException);
}

// Only the space and the vault key vary; the other members are fixed, so a difference between
// derived keys must come from those two or from the object name.
DeviceIdentity Identity(std::string space, Bytes key) {
    return {std::move(space), "device", "", SecretBytes(Bytes(32, 1)), SecretBytes(std::move(key)), CloudServer::Hosted};
}

// The derivation has no random part: equal inputs must give equal keys, or stored objects could
// not be opened again. Changing the space, the name or the vault key alone gives another key.
TEST(KeyedDerivation, SameVaultAndSpaceGiveTheSameKey) {
    const Bytes vaultKey = RandomBytes(32);
    const auto a = CloudDevice::ObjectKey(Identity("space", vaultKey), "records/x");
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(CloudDevice::ObjectKey(Identity("space", vaultKey), "records/x"), a);
    EXPECT_NE(CloudDevice::ObjectKey(Identity("space2", vaultKey), "records/x"), a);
    EXPECT_NE(CloudDevice::ObjectKey(Identity("space", vaultKey), "records/y"), a);
    EXPECT_NE(CloudDevice::ObjectKey(Identity("space", RandomBytes(32)), "records/x"), a);
}

TEST(PartSealing, PartsOpenOnlyUnderTheirNumber) {
    const AesGcmCipher cipher(SecretBytes(RandomBytes(32)));
    Bytes plain = ToBytes("organizer record part");
    // A sealed part is 28 bytes longer than its content, so these 21 bytes become 49. The caller
    // sizes both buffers.
    Bytes first(plain.size() + 28), second(plain.size() + 28);
    CloudDevice::TransformPart(cipher, 3, plain, first, true);
    CloudDevice::TransformPart(cipher, 3, plain, second, true);
    EXPECT_NE(first, second);

    Bytes opened(plain.size());
    // The plain buffer comes third and the sealed one fourth in both directions; the last argument
    // decides which of them is written. With false, opened receives the content.
    CloudDevice::TransformPart(cipher, 3, opened, second, false);
    EXPECT_EQ(opened, plain);
    EXPECT_THROW(CloudDevice::TransformPart(cipher, 4, opened, first, false), CryptographicException);
    EXPECT_THROW(CloudDevice::TransformPart(cipher, -1, opened, first, false), CryptographicException);

    // An empty part still takes the full 28 bytes and is authenticated when opened. The number -1
    // is valid for sealing too, so its refusal above comes from the mismatch with 3.
    Bytes empty, sealedEmpty(28);
    CloudDevice::TransformPart(cipher, -1, empty, sealedEmpty, true);
    CloudDevice::TransformPart(cipher, -1, empty, sealedEmpty, false);
    // The sealed size must be exact: 29 bytes for an empty part is refused although there is room
    // enough.
    Bytes wrongSize(29);
    EXPECT_THROW(CloudDevice::TransformPart(cipher, 0, empty, wrongSize, true), InvalidDataException);
}

}  // namespace
}  // namespace tarnwick
