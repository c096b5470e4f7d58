/*
 * Checks the client side of a SCRAM login, with SHA-1 and SHA-256, against known exchanges and
 * against altered ones. A fixed nonce makes the output repeatable, so each message can be compared
 * as text. The order of calls matters: CheckServerFinal needs a ClientFinal that succeeded on the
 * same object, and a second ClientFinal after a success is refused. Calls out of order throw
 * InvalidOperationException, while bad server messages throw ScramException. The SHA-256 exchange
 * is also the base of the refusal tests, which alter its server messages.
 */
#include "mail/ScramClient.h"

#include <gtest/gtest.h>

#include <set>

namespace tarnwick {
namespace {

using Hash = ScramClient::Hash;

// One complete exchange. The nonce is only the client's share; the r= value in serverFirst starts
// with it and goes on with the server's share.
struct Vector {
    const char* name;
    Hash hash;
    const char* nonce;
    const char* serverFirst;
    const char* clientFinal;
    const char* serverFinal;
};

// The exchanges of RFC 5802 section 5 and RFC 7677 section 3: user "user", password "pencil".
const Vector kSha1 = {"SCRAM-SHA-1", Hash::Sha1, "fyko+d2lbbFgONRv9qkxdawL",
                      "r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096",
                      "c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,p=v0X8v3Bz2T0CJGbJQyF0X+HI4Ts=",
                      "v=rmF9pqV8S7suAoZWja4dJRkFsKQ="};
const Vector kSha256 = {
    "SCRAM-SHA-256", Hash::Sha256, "rOprNGfwEbeRWgbNEkqO",
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",
    "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=",
    "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="};

TEST(ScramClient, ReplaysTheRfcExchanges) {
    for (const Vector& v : {kSha1, kSha256}) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(ScramClient::ForMechanism(v.name), v.hash);
        ScramClient scram(v.hash, "user", v.nonce);
        EXPECT_EQ(scram.ClientFirst(), std::string("n,,n=user,r=") + v.nonce);
        EXPECT_EQ(scram.ClientFinal(v.serverFirst, "pencil"), v.clientFinal);
        EXPECT_NO_THROW(scram.CheckServerFinal(v.serverFinal));
        // Extensions after the signature are allowed.
        EXPECT_NO_THROW(scram.CheckServerFinal(std::string(v.serverFinal) + ",x=later"));
        // One object serves one exchange: once a proof was given, the same nonce is not used for
        // another, even with identical input.
        EXPECT_THROW(scram.ClientFinal(v.serverFirst, "pencil"), InvalidOperationException);
    }
    EXPECT_EQ(ScramClient::ForMechanism("scram-sha-256"), Hash::Sha256);
    EXPECT_EQ(ScramClient::ForMechanism("PLAIN"), std::nullopt);
    // The -PLUS variant is a mechanism of its own and must not be taken for plain SCRAM-SHA-256.
    EXPECT_EQ(ScramClient::ForMechanism("SCRAM-SHA-256-PLUS"), std::nullopt);
}

// A later login to the same server reuses the salted password of the earlier one only for the same
// password (and hash, salt and count).
TEST(ScramClient, LaterLoginsWithTheSameSaltStillProveTheirOwnPassword) {
    // Each call builds a new object, so only something kept outside the objects can carry over
    // from one login to the next.
    auto final = [](const Vector& v, const char* password) {
        ScramClient scram(v.hash, "user", v.nonce);
        return scram.ClientFinal(v.serverFirst, password);
    };
    // The order makes each login follow one with another password or another hash. In the second
    // round "pencil" comes again after "crayon" and after the SHA-1 login, so a kept value reused
    // under too loose a key would give a wrong proof.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(final(kSha256, "pencil"), kSha256.clientFinal);
        EXPECT_NE(final(kSha256, "crayon"), kSha256.clientFinal);
        EXPECT_EQ(final(kSha1, "pencil"), kSha1.clientFinal);
    }
}

TEST(ScramClient, UserNameIsEscapedAndNoncesAreFreshAndPrintable) {
    // A comma separates attributes and "=" starts an escape, so in the user name they become =2C
    // and =3D. Left as they are, the comma would end the name after "a=b".
    EXPECT_EQ(ScramClient(Hash::Sha256, "a=b,c@example.test", "abc").ClientFirst(),
              "n,,n=a=3Db=2Cc@example.test,r=abc");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string nonce = ScramClient::NewNonce();
        EXPECT_EQ(nonce.size(), 32u);
        for (const char c : nonce) EXPECT_TRUE(c > 0x20 && c < 0x7F && c != ',') << nonce;
        seen.insert(nonce);
    }
    EXPECT_EQ(seen.size(), 50u);
    // A given nonce is checked in the constructor: a comma would split the r= attribute, and an
    // empty nonce would tie the exchange to nothing of the client's.
    EXPECT_THROW(ScramClient(Hash::Sha256, "user", "a,b"), ArgumentException);
    EXPECT_THROW(ScramClient(Hash::Sha256, "user", ""), ArgumentException);
}

TEST(ScramClient, RefusesHostileServerFirstMessages) {
    // The salt and the nonce below come from the good exchange, so most cases differ from it in a
    // single respect and are refused for that reason.
    const std::string salt = "s=W22ZaJ0SNY7soEsUEjb6gQ==";
    const std::string nonce = "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
    // The accepted iteration count has a floor and a ceiling: 4095 is refused while 4096 passes in
    // the exchanges above, and MaxIterations + 1 is refused at the top. The ceiling matters
    // because the client does the hashing before the server has proved anything.
    const struct {
        const char* why;
        std::string serverFirst;
    } cases[] = {
        {"nonce is ours only", "r=rOprNGfwEbeRWgbNEkqO," + salt + ",i=4096"},
        {"nonce does not start with ours", "r=XOprNGfwEbeRWgbNEkqO%hvYDp," + salt + ",i=4096"},
        {"nonce is a prefix of ours", "r=rOprNGfw," + salt + ",i=4096"},
        {"nonce holds a control character", "r=rOprNGfwEbeRWgbNEkqO\x01x," + salt + ",i=4096"},
        {"no salt", nonce + ",i=4096"},
        {"no iteration count", nonce + "," + salt},
        {"empty salt", nonce + ",s=,i=4096"},
        {"salt not Base64", nonce + ",s=W22ZaJ0S*Y7s,i=4096"},
        {"count zero", nonce + "," + salt + ",i=0"},
        {"count one", nonce + "," + salt + ",i=1"},
        {"count just below the floor", nonce + "," + salt + ",i=4095"},
        {"count negative", nonce + "," + salt + ",i=-4096"},
        {"count not a number", nonce + "," + salt + ",i=4096x"},
        {"count empty", nonce + "," + salt + ",i="},
        {"count beyond the bound", nonce + "," + salt + ",i=" + std::to_string(ScramClient::MaxIterations + 1)},
        {"count overflowing 64 bits", nonce + "," + salt + ",i=99999999999999999999999"},
        {"mandatory extension", "m=ext," + nonce + "," + salt + ",i=4096"},
        {"attributes out of order", salt + "," + nonce + ",i=4096"},
        {"empty message", ""},
        {"not SCRAM at all", "hello there"},
        {"empty attribute", nonce + ",," + salt + ",i=4096"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ScramClient scram(Hash::Sha256, "user", "rOprNGfwEbeRWgbNEkqO");
        EXPECT_THROW(scram.ClientFinal(c.serverFirst, "pencil"), ScramException);
        // Nothing was computed that a later server-final message could match.
        EXPECT_THROW(scram.CheckServerFinal(kSha256.serverFinal), InvalidOperationException);
    }
}

TEST(ScramClient, RefusesServerFinalMessagesThatDoNotProveTheServer) {
    // In the first case the last character before the padding changes from 4 to 8, which flips the
    // lowest bit of the signature's last byte; the length stays right, so only the comparison can
    // refuse it. A signature without its padding is refused as well, and an e= attribute wins even
    // when the right signature follows it.
    const struct {
        const char* why;
        const char* serverFinal;
    } cases[] = {
        {"one bit off", "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G8="},
        {"another exchange's signature", kSha1.serverFinal},
        {"truncated", "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl9"},
        {"empty signature", "v="},
        {"not Base64", "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4"},
        {"server error", "e=invalid-proof"},
        {"error before a right signature", "e=other-error,v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="},
        {"no verifier", "x=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="},
        {"empty message", ""},
    };
    ScramClient scram(Hash::Sha256, "user", kSha256.nonce);
    EXPECT_THROW(scram.CheckServerFinal(kSha256.serverFinal), InvalidOperationException) << "before client-final";
    ASSERT_EQ(scram.ClientFinal(kSha256.serverFirst, "pencil"), kSha256.clientFinal);
    // All cases share one object, so a refused message must neither end the exchange nor turn a
    // later wrong one into a match.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_THROW(scram.CheckServerFinal(c.serverFinal), ScramException);
    }
    // The server's signature depends on the password: a server that does not know it cannot forge one.
    ScramClient guessed(Hash::Sha256, "user", kSha256.nonce);
    EXPECT_NE(guessed.ClientFinal(kSha256.serverFirst, "pencil2"), kSha256.clientFinal);
    // This ClientFinal succeeded, so the check runs and fails on the signature itself, with
    // ScramException and not with the error for a wrong order of calls.
    EXPECT_THROW(guessed.CheckServerFinal(kSha256.serverFinal), ScramException);
}

}  // namespace
}  // namespace tarnwick
