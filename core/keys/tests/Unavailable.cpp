// Its own program: it stops the keyring, which no other test may see.
#include <gtest/gtest.h>

#include "base/Errors.h"
#include "keys/DeviceProtection.h"
#include "keys/ProfileFile.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

TEST(DeviceProtection, UnavailableWithoutSecretService) {
    ASSERT_TRUE(DeviceProtection::Available());
    testing::KeyringEnvironment::Peer().StopKeyring();
    EXPECT_FALSE(DeviceProtection::Available());
    try {
        DeviceProtection::Protect(ToBytes("x"), {});
        FAIL();
    } catch (const PlatformNotSupportedException& e) {
        EXPECT_EQ(e.Message(), "Coffre système indisponible.");
    }
    try {
        ProfileFile::Protect("window", "1,2,3,4,5");
        FAIL();
    } catch (const IOException& e) {
        EXPECT_EQ(e.Message(), "Protection du fichier impossible.");
    }
}

}  // namespace
}  // namespace tarnwick
