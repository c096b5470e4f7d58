/*
 * Checks how settings become an encrypted vault payload and come back. Encode turns settings into
 * bytes, either plain JSON or a Brotli form with a small header, and Decode reverses it; Seal
 * checks its arguments, encodes and encrypts, and Unseal decrypts and decodes. A payload is tied
 * to the revision it will be stored at, one above the base it was written from, so the tests open
 * each one at base + 1. Sealing and opening share one random key, made anew in each run.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "CloudTestSupport.h"
#include "base/Encoding.h"
#include "base/Random.h"
#include "cloud/AesGcmCipher.h"
#include "cloud/CloudClient.h"
#include "cloud/VaultJson.h"

namespace tarnwick {
namespace {

const Bytes kKey = RandomBytes(32);

// Accounts is set to an empty list rather than left out, because Decode refuses a Schema 1 value
// without it. This is the smallest value here that survives a full round trip.
CloudSettings Schema1() {
    CloudSettings s;
    s.Schema = 1;
    s.Accounts = std::vector<CloudAccount>{};
    s.Appearance = CloudAppearance{false, true, true, 2};
    return s;
}

// Returns the message so that a test can check type and text in one comparison. When f completes
// normally the fixed text at the end comes back, so a missing failure shows up as a mismatch.
// Other exception types pass through and fail the test.
std::string InvalidDataMessage(const std::function<void()>& f) {
    try {
        f();
    } catch (const InvalidDataException& e) {
        return e.Message();
    }
    return "(no invalid-data failure)";
}

// The compressed encoding of any JSON text, with a chosen declared length.
Bytes Compressed(const std::string& json, std::int32_t declared) {
    // Five header bytes come before the stream: the marker 2 and the declared length, low byte
    // first. A length of 300 (0x012C) is written as 2C 01 00 00. The cast to unsigned lets a
    // negative length through as well: -1 becomes four FF bytes.
    Bytes out(5 + BrotliEncoderMaxCompressedSize(json.size()));
    out[0] = 2;
    for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(declared) >> (8 * i));
    // The encoder takes the room available in size and puts the bytes written back into it, so the
    // buffer can be cut to its real length afterwards.
    std::size_t size = out.size() - 5;
    // EXPECT and not ASSERT, since a failing ASSERT returns without a value and would not compile
    // in a function that returns Bytes.
    EXPECT_TRUE(BrotliEncoderCompress(4, 22, BROTLI_MODE_GENERIC, json.size(),
                                      reinterpret_cast<const std::uint8_t*>(json.data()), &size, out.data() + 5));
    out.resize(5 + size);
    return out;
}

// Sealing the same value twice gives different payloads and operations, yet both open at revision
// 8. A wrong revision fails in the same way as a wrong key or a changed byte, because the revision
// is part of what is authenticated.
TEST(SettingsSealing, SealedValuesOpenOnlyAtTheirRevision) {
    const CloudSettings sample = cloud_test::SampleSettings();
    const CloudWrite first = CloudClient::Seal(sample, 7, kKey);
    const CloudWrite second = CloudClient::Seal(sample, 7, kKey);
    EXPECT_EQ(first.Base, 7);
    EXPECT_NE(first.Payload, second.Payload);
    EXPECT_NE(first.Operation, second.Operation);
    EXPECT_EQ(first.Operation.size(), 36u);

    // A write based on 7 is stored at 8.
    EXPECT_EQ(CloudClient::Unseal(first.Payload, 8, kKey), sample);
    EXPECT_EQ(CloudClient::Unseal(second.Payload, 8, kKey), sample);
    EXPECT_THROW(CloudClient::Unseal(first.Payload, 7, kKey), CryptographicException);
    EXPECT_THROW(CloudClient::Unseal(first.Payload, 9, kKey), CryptographicException);
    EXPECT_THROW(CloudClient::Unseal(first.Payload, 8, RandomBytes(32)), CryptographicException);
    Bytes altered = first.Payload;
    altered.back() ^= 0x80;
    EXPECT_THROW(CloudClient::Unseal(altered, 8, kKey), CryptographicException);

    // A blob bound to revision 7 (a write based on 6) opens at 7 only.
    const CloudWrite plain = CloudClient::Seal(Schema1(), 6, kKey);
    EXPECT_EQ(CloudClient::Unseal(plain.Payload, 7, kKey), Schema1());
    for (std::int64_t other : {6, 8}) EXPECT_THROW(CloudClient::Unseal(plain.Payload, other, kKey), CryptographicException);
}

TEST(SettingsSealing, ArgumentsAreCheckedBeforeAnyWork) {
    CloudSettings schema3 = Schema1();
    schema3.Schema = 3;
    EXPECT_THROW(CloudClient::Seal(Schema1(), -1, kKey), ArgumentException);
    EXPECT_THROW(CloudClient::Seal(Schema1(), 0, RandomBytes(31)), ArgumentException);
    EXPECT_THROW(CloudClient::Seal(schema3, 0, kKey), ArgumentException);
    // The payload is bound to base + 1, which does not exist for INT64_MAX.
    EXPECT_THROW(CloudClient::Seal(Schema1(), INT64_MAX, kKey), OverflowException);

    const Bytes sealed = CloudClient::Seal(Schema1(), 0, kKey).Payload;
    // The lowest base is 0, so the lowest stored revision is 1 and revision 0 is refused. Bad
    // input to Unseal is reported as invalid data, whereas Seal reports a key of the wrong length
    // as an argument error.
    EXPECT_EQ(InvalidDataMessage([&] { CloudClient::Unseal(sealed, 0, kKey); }), "");
    EXPECT_EQ(InvalidDataMessage([&] { CloudClient::Unseal(Bytes(28), 1, kKey); }), "");
    EXPECT_EQ(InvalidDataMessage([&] { CloudClient::Unseal(sealed, 1, RandomBytes(16)); }), "");
}

TEST(SettingsSealing, ValuesThatCouldNeverBeReadBackAreRefused) {
    // Decode refuses these, so sealing them would store a vault no device can open.
    CloudSettings noRecords = cloud_test::SampleSettings();
    noRecords.Records.reset();
    CloudSettings noAccounts = Schema1();
    noAccounts.Accounts.reset();
    // Encode does not check for the missing part, so the refusal must come from Seal itself. The
    // sample needs its Records and the Schema 1 value its Accounts.
    for (const CloudSettings& s : {noRecords, noAccounts}) {
        EXPECT_NO_THROW(CloudClient::Encode(s));
        EXPECT_THROW(CloudClient::Decode(CloudClient::Encode(s)), InvalidDataException);
        EXPECT_THROW(CloudClient::Seal(s, 0, kKey), ArgumentException);
    }
}

TEST(SettingsSealing, Schema1LimitHoldsAtItsExactEdge) {
    CloudSettings s = Schema1();
    s.Publisher = "";
    // Measured with Publisher already present, so its name and quotes are counted. Each added x
    // takes one byte in the JSON without escaping, and limit - bare of them reach the limit
    // exactly.
    const std::size_t bare = VaultJson::Serialize(s).size();
    s.Publisher = std::string(CloudClient::kLargestSchema1Encoded - bare, 'x');
    ASSERT_EQ(VaultJson::Serialize(s).size(), CloudClient::kLargestSchema1Encoded);
    const CloudWrite write = CloudClient::Seal(s, 0, kKey);
    // The largest encoded form seals to exactly 2 MiB, so any change to the encryption overhead
    // has to move the limit with it.
    EXPECT_EQ(write.Payload.size(), 2'097'152u);
    EXPECT_EQ(CloudClient::Unseal(write.Payload, 1, kKey), s);

    s.Publisher->push_back('x');
    EXPECT_EQ(InvalidDataMessage([&] { CloudClient::Seal(s, 0, kKey); }), "Réglages trop volumineux.");
}

TEST(SettingsSealing, EncodedFormsAreToldApartByTheirFirstByte) {
    const Bytes plain = CloudClient::Encode(Schema1());
    EXPECT_EQ(plain.front(), '{');
    EXPECT_EQ(ToString(plain), VaultJson::Serialize(Schema1()));
    const Bytes compressed = CloudClient::Encode(cloud_test::SampleSettings());
    EXPECT_EQ(compressed.front(), 2);
    EXPECT_EQ(CloudClient::Decode(compressed), cloud_test::SampleSettings());

    const std::string json = VaultJson::Serialize(cloud_test::SampleSettings());
    const auto length = static_cast<std::int32_t>(json.size());
    EXPECT_EQ(compressed[1] | compressed[2] << 8 | compressed[3] << 16 | compressed[4] << 24, length);

    // Decode accepts a stream compressed by other means than Encode, as long as the declared
    // length is right.
    EXPECT_EQ(CloudClient::Decode(Compressed(json, length)), cloud_test::SampleSettings());
    // The declared length must match the unpacked size exactly, so one byte either way is refused,
    // as are zero, a negative length and one of 64 MiB + 1. The two shortened blobs hold a header
    // without a stream and a stream without its last byte.
    const Bytes refused[] = {
        {},
        Compressed(json, length + 1),
        Compressed(json, length - 1),
        Compressed(json, 0),
        Compressed(json, -1),
        Compressed(json, 67'108'865),
        Bytes(compressed.begin(), compressed.begin() + 5),
        Bytes(compressed.begin(), compressed.end() - 1),
        ToBytes(R"({"Schema":2,"Accounts":[],"Records":{}})"),  // plain JSON claiming Schema 2
        ToBytes(R"({"Schema":1})"),                             // no accounts
        ToBytes("null"),
    };
    for (const Bytes& bytes : refused) EXPECT_EQ(InvalidDataMessage([&] { CloudClient::Decode(bytes); }), "");

    // A compressed blob whose JSON says Schema 1.
    const std::string saysOne = VaultJson::Serialize(Schema1());
    // The form and the schema have to agree: Schema 1 is refused in compressed form, just as
    // Schema 2 is refused as plain JSON above. Broken JSON is a different failure, JsonException.
    EXPECT_THROW(CloudClient::Decode(Compressed(saysOne, static_cast<std::int32_t>(saysOne.size()))),
                 InvalidDataException);
    EXPECT_THROW(CloudClient::Decode(ToBytes("{\"Schema\":1,")), JsonException);
}

// Both encoded forms are opened by a Python script, so an error that Seal and Unseal share cannot
// go unnoticed. The write is based on 41, hence revision 42 in the arguments.
TEST(SettingsSealing, AnIndependentDecoderOpensOurBlob) {
    const TempDirectory dir;
    const CloudSettings sample = cloud_test::SampleSettings();
    for (const CloudSettings& s : {sample, Schema1()}) {
        const CloudWrite write = CloudClient::Seal(s, 41, kKey);
        const fs::path blob = dir.path() / "blob";
        WriteAllText(blob, ToString(write.Payload));
        // Starts at a failing value, so a run that never reports an exit code does not pass.
        int rc = -1;
        const std::string opened =
            cloud_test::RunPython("open_sealed.py", {HexLower(kKey), "42", blob.string()}, &rc);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(opened, VaultJsonReader::Parse(VaultJson::Serialize(s)).dump());
    }
}

}  // namespace
}  // namespace tarnwick
