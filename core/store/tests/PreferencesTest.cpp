/*
 * Checks named integer preferences, the read delay and mailbox order stored among them, and
 * changes to an account's label and colour. Refused input must leave the stored values and the
 * account list as they were. Tests that need accounts insert the rows through one AccountCache and
 * then open another on the same directory, whose list includes them.
 */
#include <gtest/gtest.h>

#include "base/Errors.h"
#include "base/Files.h"
#include "store/AccountCache.h"
#include "store/tests/StoreFixtures.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

// A profile with three stored accounts, opened again so the store's list holds them.
struct ThreeAccounts {
    TempDirectory dir;
    // The rows are inserted by SQL, past this store's own list. Store and connection close when
    // the constructor ends, while the directory lives on with the struct.
    ThreeAccounts() {
        AccountCache store(dir.path());
        SqliteConnection c = store.Open();
        for (int id : {0, 1, 2}) c.Execute(testing::AccountRow(id));
    }
};

TEST(Preferences, SetLoadAndReplace) {
    TempDirectory dir;
    AccountCache store(dir.path());
    EXPECT_TRUE(store.LoadPreferences().empty());
    store.SetPreference("theme", 1);
    store.SetPreference("Theme", 2);
    store.SetPreference("theme", -7);
    auto preferences = store.LoadPreferences();
    // Names are case-sensitive, and setting a name again replaces its value, so three writes leave
    // two entries.
    EXPECT_EQ(preferences, (std::map<std::string, std::int32_t>{{"Theme", 2}, {"theme", -7}}));
    EXPECT_EQ(store.Open().ScalarInt("SELECT count(*) FROM preferences WHERE name='theme'"), 1);

    // This is 2^32, one more than 32 bits can hold. Loading must throw rather than cut it down to
    // 0.
    store.Open().Execute("INSERT INTO preferences VALUES('huge',4294967296)");
    EXPECT_THROW(store.LoadPreferences(), OverflowException);
}

TEST(Preferences, ReadDelayRange) {
    TempDirectory dir;
    AccountCache store(dir.path());
    for (int ok : {-1, 0, 3600}) {
        store.SetReadDelaySeconds(ok);
        EXPECT_EQ(store.LoadPreferences().at("read_delay"), ok);
    }
    for (int bad : {-2, 3601}) EXPECT_THROW(store.SetReadDelaySeconds(bad), ArgumentOutOfRangeException) << bad;
    // The last accepted value is still stored after both refusals.
    EXPECT_EQ(store.LoadPreferences().at("read_delay"), 3600);
}

TEST(Preferences, MailboxOrderIsAPermutationWrittenAtOnce) {
    ThreeAccounts profile;
    AccountCache store(profile.dir.path());
    ASSERT_EQ(store.Accounts().size(), 3u);
    const int order[] = {2, 0, 1};
    store.SaveMailboxOrder(order);
    auto preferences = store.LoadPreferences();
    // The argument lists account ids by position, while the preferences store a position for each
    // id: {2, 0, 1} gives account 2 rank 0, account 0 rank 1 and account 1 rank 2.
    EXPECT_EQ(preferences.at(AccountCache::MailboxRank(2)), 0);
    EXPECT_EQ(preferences.at("mailbox.order.0"), 1);
    EXPECT_EQ(preferences.at("mailbox.order.1"), 2);

    // A repeated id, a missing one, an unknown one and one too many. Comparing the whole map shows
    // that no rank was written before the refusal.
    for (std::vector<int> bad : {std::vector<int>{0, 0, 1}, {0, 1}, {0, 1, 3}, {0, 1, 2, 3}}) {
        EXPECT_THROW(store.SaveMailboxOrder(bad), ArgumentException);
        EXPECT_EQ(store.LoadPreferences(), preferences);
    }
}

TEST(Preferences, AppearanceChangesTheRowAndTheList) {
    ThreeAccounts profile;
    AccountCache store(profile.dir.path());
    store.UpdateAppearance(1, "Travail", "#FF0000");
    EXPECT_EQ(store.Accounts()[1].Label, "Travail");
    EXPECT_EQ(store.Accounts()[1].Color, "#FF0000");
    EXPECT_EQ(store.Accounts()[0].Label, "Compte 0");
    {
        // A second store reads the label from the database, which shows that the row changed and
        // not just the first store's list.
        AccountCache reopened(profile.dir.path());
        EXPECT_EQ(reopened.Accounts()[1].Label, "Travail");
    }
    EXPECT_THROW(store.UpdateAppearance(3, "x", "#000000"), ArgumentOutOfRangeException);
    EXPECT_THROW(store.UpdateAppearance(-1, "x", "#000000"), ArgumentOutOfRangeException);

    // A row that vanished underneath leaves the list as it was.
    store.Open().Execute("PRAGMA foreign_keys=OFF;DELETE FROM accounts WHERE id=2");
    // Account 2 is still in the list, so the index is in range and the failure comes from the
    // missing row, hence the different exception.
    EXPECT_THROW(store.UpdateAppearance(2, "Perdu", "#000000"), InvalidOperationException);
    EXPECT_EQ(store.Accounts()[2].Label, "Compte 2");
}

}  // namespace
}  // namespace tarnwick
