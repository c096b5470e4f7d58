#include <gtest/gtest.h>

#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Errors.h"

namespace tarnwick {
namespace {

TEST(Crypto, KnownAnswers) {
    EXPECT_EQ(HexLower(Sha256(ToBytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // RFC 4231 test case 2.
    EXPECT_EQ(HexLower(HmacSha256(ToBytes("Jefe"), ToBytes("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Crypto, GcmRoundTripAndTagCheck) {
    Bytes key(32, 7), nonce(12, 9), plain = ToBytes("bonjour"), aad = ToBytes("ad");
    Bytes cipher(plain.size()), tag(16), back(plain.size());
    AesGcmEncrypt(key, nonce, plain, aad, cipher.data(), tag.data());
    AesGcmDecrypt(key, nonce, cipher, tag, aad, back.data());
    EXPECT_EQ(back, plain);
    tag[0] ^= 1;
    EXPECT_THROW(AesGcmDecrypt(key, nonce, cipher, tag, aad, back.data()), CryptographicException);
    EXPECT_EQ(back, Bytes(plain.size(), 0)) << "no plaintext left after a failed check";
}

}  // namespace
}  // namespace tarnwick
