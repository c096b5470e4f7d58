#include <gtest/gtest.h>

#include "base/Files.h"
#include "store/AccountCache.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

TEST(SyncClock, EveryRowAStatementChangesAdvancesTheStamp) {
    TempDirectory dir;
    AccountCache store(dir.path());
    const std::int64_t start = store.SyncStamp();
    SqliteConnection c = store.Open();
    c.Execute("INSERT INTO contacts VALUES('a','A',0),('b','B',0),('c','C',0)");
    EXPECT_EQ(store.SyncStamp(), start + 3);
    c.Execute("DELETE FROM contacts WHERE id IN ('a','b','c')");
    EXPECT_EQ(store.SyncStamp(), start + 6);
    // A statement that changes nothing leaves it.
    c.Execute("DELETE FROM contacts");
    EXPECT_EQ(store.SyncStamp(), start + 6);
}

}  // namespace
}  // namespace tarnwick
