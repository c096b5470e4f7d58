// The fixed labels can never change once a vault exists. These values were made by an independent
// Python script from the labels, the byte layouts and fixed inputs; a change to any label breaks them.
#include <gtest/gtest.h>

#include "base/Encoding.h"
#include "cloud/CloudClient.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudLabels.h"

namespace tarnwick {
namespace {

// The decoded value is dereferenced without a check, so the literals must be whole pairs of hex
// digits.
Bytes Hex(std::string_view text) { return *HexDecode(text); }

// Nothing here is random: the pinned values below were computed from exactly these bytes, and
// changing any input breaks them without any label having changed.
DeviceIdentity FixedIdentity() {
    Bytes key(32);
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i);
    return {"space-1", "device-1", "", SecretBytes(Bytes(32, 7)), SecretBytes(key), CloudServer::Hosted};
}

TEST(CloudLabels, DerivedValuesArePinned) {
    const DeviceIdentity identity = FixedIdentity();

    // The sealed key is 60 bytes: a 12-byte nonce (A0 to AB), 32 bytes of key and a 16-byte tag.
    // The address is written as UTF-8 escapes, where C3 89 is a capital E with an acute accent, so
    // the result does not depend on the encoding of the source file.
    const SecretBytes unwrapped = CloudDevice::UnwrapKey(
        Hex("A0A1A2A3A4A5A6A7A8A9AAAB26D7AE101659F55B672C14C2F6A9CCEB70D196B42E431229AE462F7EF6698952CA571AA3CFD4"
            "239119C0F512E6C22B79"),
        "0123-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXYZ", "\xC3\x89lise@example.test");
    EXPECT_EQ(unwrapped, identity.Key);

    const SecretBytes objectKey = CloudDevice::ObjectKey(identity, "lease:elise@example.test:mail");
    EXPECT_EQ(HexUpper(objectKey.span()), "0F79D22966F9E5A20B804B02D99337FFFDC1C5299D501D6FD7B1C10BA745FB87");

    Bytes part = Hex("A0A1A2A3A4A5A6A7A8A9AAAB831A50DB2EFABC14BF632AFE15998AB06BF39401C42F");
    Bytes header(6);
    // Index -1 stands for the header, while the record further down uses 0. The false argument
    // opens instead of sealing, which is why the shorter buffer is the output: 34 - 28 = 6 bytes.
    CloudDevice::TransformPart(AesGcmCipher(objectKey), -1, header, part, false);
    EXPECT_EQ(ToString(header), "header");

    const CloudSettings settings = CloudClient::Unseal(
        Hex("A0A1A2A3A4A5A6A7A8A9AAAB3A83D573FFE23A2014E7D612C612A4A59D3A2F4E2DAE6FDE405FB6FF253BA3BD1FD93764E195"
            "7837C12204D60AC91968A11E228D8D18714D26E86CA76758FE"),
        7, identity.Key.span());
    EXPECT_EQ(settings.Publisher, "python");

    EXPECT_EQ(CloudDevice::RecoveryProof(identity.Key.span()),
              "E9E2FCB2CDA7A3FD649384F2C993B54BB91DE4D51146908FD99C6059E3C09FE4");

    Bytes secret(16);
    for (int i = 0; i < 16; ++i) secret[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(HexUpper(CloudDevice::PairKey(secret).span()),
              "258A6E5064E09BB57532F7F393B4A57A3EA852205564953D984AAA4C684A095F");
    // Open writes into a span the caller owns, so the buffer needs its full 32 bytes beforehand.
    SecretBytes paired(32);
    AesGcmCipher(CloudDevice::PairKey(secret))
        .Open(Hex("A0A1A2A3A4A5A6A7A8A9AAABEB9759894EA82EC78708AD720DEB3172A3A49FD63FA2497D5024C2302888B340AE80617D4761"
                  "A8BB1391F026134C76D8"),
              std::span<std::uint8_t>(paired.data(), paired.size()), ToBytes(identity.Space));
    EXPECT_EQ(paired, identity.Key);
    EXPECT_EQ(CloudDevice::PairProof(secret), "BE4099874726BAC06760A7DC8846A42FE7E83DD114A132E0C635E395103234B9");

    const CloudDevice device(CloudServer::Hosted, identity, 0);
    const std::string id = device.RecordId(R"(["event","agenda","1"])");
    EXPECT_EQ(id, "A0DC6ECD8BAB4A76FA17173585E9F40AA3297BC532951E784E2E19949F7BE75F");
    // The tag takes the id, and the cipher below takes both. A changed label in an early step
    // therefore shows up in each later one too.
    const std::string tag = device.RecordTag(id, "valeur");
    EXPECT_EQ(tag, "7E3F6783C0CF08668A659E525DE25A7E5A9F663A866F1B5058CE0EE6E5438E03");
    Bytes record = Hex("A0A1A2A3A4A5A6A7A8A9AAAB82D87AB3201E6C7D4DEF35EE6F9F12A377B48EC4EAC1");
    Bytes opened(6);
    CloudDevice::TransformPart(device.RecordCipher(id, tag, 1), 0, opened, record, false);
    EXPECT_EQ(ToString(opened), "record");
    EXPECT_EQ(HexUpper(CloudDevice::ObjectKey(identity, cloud_labels::kProfileSettings).span()),
              "CC8ED67BEC95A1FF8BD033D5741F622A1D7103B946BEE4A31B7DE990D21C346D");

    // The number is the decimal tail of the context, so a blob's context differs from one number
    // to the next.
    EXPECT_EQ(ToString(CloudClient::Context(8)), "Tarnwick:settings:v1:8");
    EXPECT_EQ(cloud_labels::kDeviceState, "Tarnwick.cloud.v2");
}

}  // namespace
}  // namespace tarnwick
