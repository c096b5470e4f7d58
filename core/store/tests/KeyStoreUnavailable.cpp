// Its own program: it stops the keyring, which no other store test may see.
#include <gtest/gtest.h>

#include "base/Files.h"
#include "keys/DeviceProtection.h"
#include "store/AccountCache.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

// Credentials that cannot be read because the key store is away are not "no credentials": the caller
// must be able to tell the user to unlock the key store instead of asking to sign in again.
TEST(AccountList, UnreachableKeyStoreIsNotMissingCredentials) {
    TempDirectory dir;
    AccountCache store(dir.path());
    const Profile alice{"alice@example.test", false, {"imap.example.test", 993, false, "alice"},
                        {"smtp.example.test", 465, false, "alice"}, "Alice", "#112233"};
    const AccountSecret secret{nullptr, nullptr, "in", "out"};
    store.Save(alice, &secret);
    ASSERT_EQ(store.Unlock(0)->IncomingSecret, "in");

    testing::KeyringEnvironment::Peer().StopKeyring();
    try {
        store.Unlock(0);
        FAIL() << "no exception";
    } catch (const KeyStoreUnavailableException& e) {
        EXPECT_EQ(e.Message(), "Coffre système indisponible.");
    }
}

}  // namespace
}  // namespace tarnwick
