#include <gtest/gtest.h>

#include "store/AccountCache.h"
#include "store/MessageKey.h"
#include "store/tests/MessageFixtures.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using testing::Mail;
using Pair = PendingChanges::Pair;

class PendingChangesTest : public testing::MessageStoreTest {
protected:
    PendingChangesTest() {
        for (std::uint32_t uid = 1; uid <= 4; ++uid) {
            CachedMail mail = Mail(MessageKey{7, uid, "INBOX"}.Text(), 100 * uid, "Sujet " + std::to_string(uid));
            mail.Unread = true;
            store.Put(0, mail, FolderSlot::Inbox);
            rows.push_back(RowOf(0, mail, FolderSlot::Inbox));
        }
    }
    static Pair Moved(const Header& row, FolderSlot to) {
        Header changed = row;
        changed.Folder = to;
        return {row, changed};
    }
    static Pair Read(const Header& row) {
        Header changed = row;
        changed.Unread = false;
        changed.Favorite = true;
        return {row, changed};
    }
    std::vector<std::int32_t> WaitingIds() {
        std::vector<std::int32_t> ids;
        for (const auto& kept : store.WaitingChanges()) ids.push_back(kept.Change.first.Id);
        return ids;
    }
    std::int64_t Kept() { return Count("SELECT count(*) FROM pending_mail_changes_v1"); }

    std::vector<Header> rows;
};

// What a start finds is each kept change with the row as stored and as it should become, oldest first;
// a second change of the same message replaces the first, and rows that are not stored keep nothing.
TEST_F(PendingChangesTest, KeptChangesComeBackAsTheStoredRowAndItsTarget) {
    Header sample;  // no stored record
    sample.Id = rows[0].Id;
    Header stale = rows[3];
    stale.Real->Key = "7:99";
    const auto ids = store.KeepChanges({Moved(rows[1], FolderSlot::Archive), Read(rows[0]),
                                        Moved(rows[2], FolderSlot::Trash), {sample, sample}, Moved(stale, FolderSlot::Trash)});
    EXPECT_EQ(ids.size(), 3u);
    store.KeepChanges({Moved(rows[2], FolderSlot::Junk)});

    const auto waiting = store.WaitingChanges();
    ASSERT_EQ(waiting.size(), 3u);
    EXPECT_EQ(waiting[0].Change.first, rows[1]);
    EXPECT_EQ(waiting[0].Change.second.Folder, FolderSlot::Archive);
    EXPECT_EQ(waiting[1].Change, Read(rows[0]));
    EXPECT_EQ(waiting[2].Change.first.Id, rows[2].Id);
    EXPECT_EQ(waiting[2].Change.second.Folder, FolderSlot::Junk) << "the newer change of the message";
    EXPECT_EQ(waiting[0].Id, ids[0]);

    store.ForgetChanges({ids[0], ids[0], 12345});
    EXPECT_EQ(WaitingIds(), (std::vector<std::int32_t>{rows[0].Id, rows[2].Id}));
}

// A change ends in the write that records what the server confirmed: the flags' write, the move's new
// key, the row's removal by a synchronisation; a change the row shows already, or whose row left the
// folder it named, is ended by the next start instead of made.
TEST_F(PendingChangesTest, AChangeEndsWithTheWriteThatConfirmsIt) {
    store.KeepChanges({Read(rows[0]), Moved(rows[1], FolderSlot::Archive), Moved(rows[2], FolderSlot::Trash),
                       Moved(rows[3], FolderSlot::Trash)});
    ASSERT_EQ(Kept(), 4);

    EXPECT_TRUE(store.ConfirmChange(Read(rows[0]).second));
    EXPECT_EQ(Count("SELECT unread*10+star FROM messages WHERE id=" + std::to_string(rows[0].Id)), 1);
    store.MoveRows(0, FolderSlot::Inbox, FolderSlot::Archive,
                   {{rows[1].Real->Key, MessageKey{9, 1, "Archive"}.Text()}});
    MergeBatch gone;
    gone.Removed.push_back(rows[2].Real->Key);
    MailFolder inbox;
    inbox.Path = "INBOX";
    store.Merge(inbox, gone);
    EXPECT_EQ(WaitingIds(), (std::vector<std::int32_t>{rows[3].Id}));

    // A stale row is not confirmed and keeps nothing from the attempt.
    Header stale = Read(rows[3]).second;
    stale.Real->Key = "7:99";
    EXPECT_FALSE(store.ConfirmChange(stale));
    EXPECT_EQ(Kept(), 1);

    // Moved elsewhere meanwhile (by hand: no trigger sees a folder change alone), and a change already shown.
    store.Open().Execute("UPDATE messages SET folder=5 WHERE id=" + std::to_string(rows[3].Id));
    store.KeepChanges({Read(rows[0])});
    EXPECT_TRUE(store.WaitingChanges().empty());
    EXPECT_EQ(Kept(), 0);
}

}  // namespace
}  // namespace tarnwick
