#include <gtest/gtest.h>

#include <thread>

#include "base/Encoding.h"
#include "base/Errors.h"
#include "keys/DeviceProtection.h"
#include "keys/Purposes.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

Bytes B(std::string_view s) { return ToBytes(s); }

std::string KeychainMessage(const std::function<void()>& f) {
    try {
        f();
    } catch (const CryptographicException& e) {
        return e.Message();
    }
    return "(no failure)";
}

// Runs first (gtest keeps declaration order): nothing may have created the master key yet.
TEST(DeviceProtection, UnprotectBeforeAnyKeyFailsAndCreatesNothing) {
    Bytes blob(40, 1);
    EXPECT_EQ(KeychainMessage([&] { DeviceProtection::Unprotect(blob, B("p")); }), "Keychain (-25300)");
    EXPECT_EQ(KeychainMessage([] { MacKeychain::Get(false); }), "Keychain (-25300)");
}

TEST(DeviceProtection, RacingProcessesEndWithOneKey) {
    testing::Subprocess a({std::string(std::getenv("TARNWICK_BINARY_DIR")) + "/core/keys/keychain_race_helper"});
    testing::Subprocess b({std::string(std::getenv("TARNWICK_BINARY_DIR")) + "/core/keys/keychain_race_helper"});
    ASSERT_EQ(a.Wait(), 0);
    ASSERT_EQ(b.Wait(), 0);
    EXPECT_EQ(a.Output().size(), 65u);
    EXPECT_EQ(a.Output(), b.Output());
    EXPECT_EQ(HexLower(MacKeychain::Get(false).span()) + "\n", a.Output());
}

TEST(DeviceProtection, RoundTripAndLayout) {
    ASSERT_TRUE(DeviceProtection::Available());
    Bytes empty = DeviceProtection::Protect({}, B("purpose"));
    EXPECT_EQ(empty.size(), 28u);
    EXPECT_TRUE(DeviceProtection::Unprotect(empty, B("purpose")).empty());

    Bytes data = B("le secret");
    Bytes one = DeviceProtection::Protect(data, B("purpose"));
    Bytes two = DeviceProtection::Protect(data, B("purpose"));
    EXPECT_EQ(one.size(), data.size() + 28);
    EXPECT_NE(one, two) << "fresh nonce each time";
    EXPECT_EQ(DeviceProtection::Unprotect(one, B("purpose")), data);
    // A null purpose is empty associated data.
    EXPECT_EQ(DeviceProtection::Unprotect(DeviceProtection::Protect(data), {}), data);
}

TEST(DeviceProtection, EveryChangedByteOrPurposeFails) {
    Bytes data = B("abc");
    Bytes blob = DeviceProtection::Protect(data, B("purpose"));
    for (std::size_t i = 0; i < blob.size(); ++i) {
        Bytes bad = blob;
        bad[i] ^= 0x01;
        EXPECT_THROW(DeviceProtection::Unprotect(bad, B("purpose")), CryptographicException) << "byte " << i;
    }
    EXPECT_THROW(DeviceProtection::Unprotect(blob, B("purposf")), CryptographicException);
    EXPECT_THROW(DeviceProtection::Unprotect(blob, {}), CryptographicException);
    EXPECT_THROW(DeviceProtection::Unprotect(Bytes(27), B("purpose")), CryptographicException);
}

TEST(DeviceProtection, ProbeNeverTouchesTheRealKey) {
    SecretBytes real = MacKeychain::Get(true);
    Bytes realBlob = DeviceProtection::Protect(B("x"), {});
    std::string probe;
    bool result = MacKeychain::Check([&] {
        probe = *MacKeychain::ProbeService();
        SecretBytes inProbe = MacKeychain::Get(true);
        EXPECT_NE(inProbe, real);
        // A blob of the real key does not open under the probe key.
        EXPECT_THROW(DeviceProtection::Unprotect(realBlob, {}), CryptographicException);
        // Another thread is not in the probe.
        std::thread([&] { EXPECT_EQ(MacKeychain::Get(false), real); }).join();
        EXPECT_THROW(MacKeychain::Check([] { return true; }), InvalidOperationException);
        return true;
    });
    EXPECT_TRUE(result);
    EXPECT_TRUE(probe.starts_with(std::string(purposes::kKeychainService) + ".probe."));
    EXPECT_EQ(probe.size(), purposes::kKeychainService.size() + 7 + 32);
    EXPECT_FALSE(MacKeychain::ProbeService().has_value());
    EXPECT_EQ(MacKeychain::Get(false), real);
    EXPECT_EQ(DeviceProtection::Unprotect(realBlob, {}), B("x"));
}

TEST(DeviceProtection, ProbeDeletedFromOutsideIsNotReplacedByTheRealKey) {
    SecretBytes real = MacKeychain::Get(true);
    EXPECT_THROW(MacKeychain::Check([&] {
                     std::string service = *MacKeychain::ProbeService();
                     std::string out;
                     testing::Subprocess::Run({"secret-tool", "clear", "service", service, "account", "device"},
                                              &out);
                     EXPECT_EQ(KeychainMessage([] { MacKeychain::Get(true); }), "Keychain (-25300)");
                     return true;
                 }),
                 CryptographicException)
        << "the probe's own delete reports the missing item";
    EXPECT_EQ(MacKeychain::Get(false), real);
}

TEST(DeviceProtection, BodyFailureStillRemovesTheProbe) {
    std::string probe;
    EXPECT_THROW(MacKeychain::Check([&]() -> bool {
                     probe = *MacKeychain::ProbeService();
                     throw IOException("boom");
                 }),
                 IOException);
    std::string out;
    EXPECT_NE(testing::Subprocess::Run({"secret-tool", "lookup", "service", probe, "account", "device"}, &out), 0);
}

}  // namespace
}  // namespace tarnwick
