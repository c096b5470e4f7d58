#include <gtest/gtest.h>

#include "base/Encoding.h"
#include "base/Errors.h"
#include "store/AccountCache.h"
#include "store/tests/MessageFixtures.h"
#include "support/KeyringPeer.h"
#include "store/MessageKey.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

// Accounts 0 (IMAP) and 1 (Gmail) of the message fixture.
class FolderStore : public testing::MessageStoreTest {
protected:
    std::int64_t Message(int account, const std::string& remote, FolderSlot folder, bool unread = false) {
        CachedMail mail = testing::Mail(remote, 1);
        mail.Unread = unread;
        store.Put(account, mail, folder);
        return IdOf(account, remote);
    }
    void Thread(std::int64_t message, const std::string& thread) {
        store.Open().Prepare("INSERT INTO gmail_threads VALUES($m,$t)").Bind("$m", message).Bind("$t", thread).Run();
    }
    std::vector<std::string> Remotes(int account) {
        SqliteConnection c = store.Open();
        SqliteStatement rows = c.Prepare("SELECT remote FROM messages WHERE account=$a ORDER BY remote");
        rows.Bind("$a", account);
        std::vector<std::string> out;
        while (rows.Step()) out.push_back(rows.Text(0));
        return out;
    }
};

std::string Key(const MailFolder& folder, std::uint32_t uid) { return MessageKey{9, uid, folder.Path}.Text(); }

TEST_F(FolderStore, ListsCountersAndConversationsOnlyWhenEveryMessageHasAThread) {
    MailFolder labels = store.Register(0, "Labels", std::nullopt, u'/');
    MailFolder empty = store.Register(0, "archives", std::nullopt, u'.');
    MailFolder inbox = store.Register(1, "INBOX", FolderSlot::Inbox, u'/');
    MailFolder mixed = store.Register(0, "Mixed", std::nullopt, u'/');

    Thread(Message(0, Key(labels, 1), labels.View, true), "100");
    Thread(Message(0, Key(labels, 2), labels.View, true), "100");
    Thread(Message(0, Key(labels, 3), labels.View), "200");
    Thread(Message(0, Key(mixed, 1), mixed.View), "300");
    Message(0, Key(mixed, 2), mixed.View, true);
    Message(1, Key(inbox, 1), FolderSlot::Inbox, true);
    Message(0, Key(inbox, 5), FolderSlot::Inbox);  // account 0 has no INBOX row: not counted anywhere

    std::vector<MailFolder> folders = store.Folders();
    ASSERT_EQ(folders.size(), 4u);
    // By account, then path without regard to case.
    EXPECT_EQ(folders[0].Path, "archives");
    EXPECT_EQ(folders[0].View, empty.View);
    EXPECT_EQ(folders[0].Total, 0);
    EXPECT_EQ(folders[0].Unread, 0);
    EXPECT_EQ(folders[0].Delimiter, u'.');
    EXPECT_EQ(folders[0].Conversations, std::nullopt);
    EXPECT_EQ(folders[1].Path, "Labels");
    EXPECT_EQ(folders[1].Total, 3);
    EXPECT_EQ(folders[1].Unread, 2);
    EXPECT_EQ(folders[1].Conversations, 2);
    EXPECT_EQ(folders[2].Path, "Mixed");
    EXPECT_EQ(folders[2].Total, 2);
    EXPECT_EQ(folders[2].Conversations, std::nullopt);
    EXPECT_EQ(folders[3].Account, 1);
    EXPECT_EQ(folders[3].View, FolderSlot::Inbox);
    EXPECT_EQ(folders[3].Total, 1);
    EXPECT_EQ(folders[3].Unread, 1);
}

TEST_F(FolderStore, RegisterKeepsTheRowIdAcrossKindChanges) {
    MailFolder first = store.Register(0, "Corbeille", std::nullopt, u'/');
    ASSERT_GE(first.View, FolderSlot::User);
    EXPECT_EQ(first.Total, 0);
    EXPECT_EQ(first.Conversations, std::nullopt);

    SqliteConnection c = store.Open();
    // data_version moves when another connection commits a change.
    auto version = [&] { return c.ScalarInt("PRAGMA data_version").value_or(0); };
    std::int64_t before = version();
    EXPECT_EQ(store.Register(0, "Corbeille", std::nullopt, u'/'), first);
    EXPECT_EQ(version(), before);
    EXPECT_EQ(c.ScalarInt("SELECT count(*) FROM imap_folders"), 1);

    EXPECT_EQ(store.Register(0, "Corbeille", FolderSlot::Trash, u'/').View, FolderSlot::Trash);
    EXPECT_EQ(store.Register(0, "Corbeille", std::nullopt, u'.').View, first.View);
    EXPECT_EQ(c.ScalarInt("SELECT count(*) FROM imap_folders"), 1);
    EXPECT_EQ(c.ScalarInt("SELECT delimiter FROM imap_folders"), '.');
    // The same path in another account is another folder.
    EXPECT_NE(store.Register(1, "Corbeille", std::nullopt, u'/').View, first.View);
}

TEST_F(FolderStore, RemapRewritesTheFolderAndItsChildrenButNotALongerSibling) {
    MailFolder projets = store.Register(0, "Projets", std::nullopt, u'/');
    MailFolder clients = store.Register(0, "Projets/Clients", std::nullopt, u'/');
    MailFolder sibling = store.Register(0, "Projets 2", std::nullopt, u'/');
    MailFolder other = store.Register(1, "Projets", std::nullopt, u'/');
    Message(0, Key(projets, 1), projets.View);
    Message(0, Key(clients, 2), clients.View);
    Message(0, Key(sibling, 3), sibling.View);
    Message(1, Key(other, 4), other.View);
    for (const MailFolder* f : {&projets, &clients, &sibling}) store.SetFolderStyle(f->View, "#2563EB", true);

    store.RemapFolder(projets, "Archives 2024", true);

    MailFolder archives = projets, archivedClients = clients;
    archives.Path = "Archives 2024";
    archivedClients.Path = "Archives 2024/Clients";
    std::vector<std::string> expected = {Key(archives, 1), Key(archivedClients, 2), Key(sibling, 3)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Remotes(0), expected);
    EXPECT_EQ(Remotes(1), std::vector<std::string>{Key(other, 4)});

    std::map<std::string, FolderSlot> slots;
    for (const MailFolder& f : store.Folders())
        if (f.Account == 0) slots[f.Path] = f.View;
    EXPECT_EQ(slots, (std::map<std::string, FolderSlot>{
                         {"Archives 2024", projets.View}, {"Archives 2024/Clients", clients.View}, {"Projets 2", sibling.View}}));
    auto styles = store.FolderStyles();
    EXPECT_FALSE(styles.at(projets.View).Pinned);
    EXPECT_FALSE(styles.at(clients.View).Pinned);
    EXPECT_TRUE(styles.at(sibling.View).Pinned);
    EXPECT_EQ(styles.at(projets.View).Color, "#2563EB");
}

TEST_F(FolderStore, RemapOfASelectionWithASpecialFolderChangesNothing) {
    MailFolder parent = store.Register(0, "Boite", std::nullopt, u'/');
    store.Register(0, "Boite/Corbeille", FolderSlot::Trash, u'/');
    Message(0, Key(parent, 1), parent.View);
    std::vector<MailFolder> before = store.Folders();

    EXPECT_THROW(store.RemapFolder(parent, "Ailleurs", false), InvalidOperationException);
    EXPECT_EQ(store.Folders(), before);
    EXPECT_EQ(Remotes(0), std::vector<std::string>{Key(parent, 1)});
}

TEST_F(FolderStore, MoveRowsIsAllOrNothing) {
    MailFolder a = store.Register(0, "A", std::nullopt, u'/');
    MailFolder b = store.Register(0, "B", std::nullopt, u'/');
    Message(0, Key(a, 1), a.View);
    Message(0, Key(a, 2), a.View);

    std::map<std::string, std::string> moves = {{Key(a, 1), Key(b, 11)}, {Key(a, 2), Key(b, 12)}, {Key(a, 3), Key(b, 13)}};
    EXPECT_THROW(store.MoveRows(0, a.View, b.View, moves), InvalidDataException);
    EXPECT_EQ(Remotes(0), (std::vector<std::string>{Key(a, 1), Key(a, 2)}));
    // A pair whose row sits in another slot matches nothing either.
    EXPECT_THROW(store.MoveRows(0, b.View, a.View, {{Key(a, 1), Key(b, 11)}}), InvalidDataException);

    moves.erase(Key(a, 3));
    store.MoveRows(0, a.View, b.View, moves);
    EXPECT_EQ(Remotes(0), (std::vector<std::string>{Key(b, 11), Key(b, 12)}));
    EXPECT_EQ(store.Open().ScalarInt("SELECT count(*) FROM messages WHERE folder=" + std::to_string(SlotNumber(b.View))), 2);
}

TEST_F(FolderStore, SnapshotBeforeEmptying) {
    MailFolder trash = store.Register(0, "Trash", FolderSlot::Trash, u'/');
    MailFolder junk = store.Register(1, "Junk", FolderSlot::Junk, u'/');
    EXPECT_EQ(store.EmptyFolderSnapshot(trash), (std::pair<std::vector<std::string>, std::optional<int>>{{}, 0}));
    MailFolder inbox = store.Register(0, "INBOX", FolderSlot::Inbox, u'/');
    EXPECT_THROW(store.EmptyFolderSnapshot(inbox), ArgumentException);

    Thread(Message(0, Key(trash, 1), trash.View), "7");
    Thread(Message(0, Key(trash, 2), trash.View), "7");
    auto [keys, threads] = store.EmptyFolderSnapshot(trash);
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_EQ(threads, 1);
    Message(0, Key(trash, 3), trash.View);
    EXPECT_EQ(store.EmptyFolderSnapshot(trash).second, std::nullopt);

    Message(1, Key(junk, 1), junk.View);
    EXPECT_EQ(store.EmptyFolderSnapshot(junk).first, std::vector<std::string>{Key(junk, 1)});
    for (const std::string& stray : {std::string("sent:<x@example.test>"), Key(inbox, 9)}) {
        std::int64_t id = Message(1, stray, junk.View);
        EXPECT_THROW(store.EmptyFolderSnapshot(junk), InvalidDataException) << stray;
        store.Open().Execute("DELETE FROM messages WHERE id=" + std::to_string(id));
    }
}

TEST_F(FolderStore, RemoveAbsentFoldersDropsTheirServerMessages) {
    MailFolder kept = store.Register(0, "Garde", std::nullopt, u'/');
    MailFolder gone = store.Register(0, "Parti", std::nullopt, u'/');
    MailFolder otherAccount = store.Register(1, "Parti", std::nullopt, u'/');
    Message(0, Key(kept, 1), kept.View);
    Message(0, Key(gone, 1), gone.View);
    Message(0, "pop:abc", gone.View);
    Message(1, Key(otherAccount, 1), otherAccount.View);

    store.RemoveAbsentFolders(0, {"Garde", "parti"},
                                 {{"Garde", {Key(kept, 1)}}, {"Parti", {Key(gone, 1), "pop:abc"}}});
    std::vector<std::string> paths;
    for (const MailFolder& f : store.Folders()) paths.push_back(std::to_string(f.Account) + f.Path);
    EXPECT_EQ(paths, (std::vector<std::string>{"0Garde", "1Parti"}));
    EXPECT_EQ(Remotes(0), (std::vector<std::string>{Key(kept, 1), "pop:abc"}));
    EXPECT_EQ(Remotes(1).size(), 1u);
}

TEST_F(FolderStore, StylesOfASlotAreReplacedAndKeepANullColour) {
    store.SetFolderStyle(FolderSlot::Inbox, "#FF0000", true);
    store.SetFolderStyle(FolderSlot::Inbox, std::nullopt, false);
    store.SetFolderStyle(FolderSlot{104}, "#00FF00", true);
    EXPECT_EQ(store.FolderStyles(), (std::map<FolderSlot, FolderStyle>{{FolderSlot::Inbox, {std::nullopt, false}}, {FolderSlot{104}, {"#00FF00", true}}}));
}

}  // namespace
}  // namespace tarnwick
