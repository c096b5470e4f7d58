// Message changes and folder operations against a Dovecot of their own, every command the client sent
// read back from the server's raw log: how many STORE, EXPUNGE and MOVE commands a change makes, what
// they carry, and that a folder rebuilt on the server (a new UIDVALIDITY) is never changed by stale keys.
#include <gtest/gtest.h>

#include <algorithm>

#include "mail/MailErrors.h"
#include "mail/MailTransport.h"
#include "mail/tests/MailPeers.h"
#include "mail/tests/MaildirCorpus.h"
#include "mail/tests/MemoryStore.h"
#include "mail/tests/ProfileStoreFixture.h"

namespace tarnwick {
namespace {

using testing::MemoryStore;
using Lines = std::vector<std::string>;

const std::vector<testing::DovecotPeer::User> kUsers = {
    {"flags@example.test", "secret"}, {"junk@example.test", "secret"},    {"trash@example.test", "secret"},
    {"empty@example.test", "secret"}, {"folders@example.test", "secret"}, {"stale@example.test", "secret"},
    {"read@example.test", "secret"},  {"refuse@example.test", "secret"}};

testing::DovecotPeer& Server() {
    static testing::DovecotPeer peer(testing::MailPeers::Get().Certificate, kUsers);
    return peer;
}

Profile Account(const std::string& user) {
    return testing::UserProfile(Server(), user);
}

MailTransport Transport(const std::string& user) {
    return MailTransport(Account(user), testing::PeerPasswords());
}

// The account synchronised into a store in memory.
MemoryStore Synced(const std::string& user) {
    MemoryStore store(Account(user));
    Transport(user).SyncFolders(store, 0, store.Keys(0), {});
    return store;
}

// What a synchronisation right afterwards adds and writes: nothing when the store already shows the
// server's state.
int ResyncChanges(MemoryStore& store, const std::string& user) {
    store.Writes = 0;
    const int added = Transport(user).SyncFolders(store, 0, store.Keys(0), {}).Added;
    return added + store.Writes;
}

// The rows of a slot as the mail list hands them over, in key order.
std::vector<Header> RowsOf(const MemoryStore& store, FolderSlot view) {
    std::vector<Header> rows;
    for (const auto& [key, row] : store.Rows) {
        if (row.Folder != view) continue;
        Header h;
        h.Folder = view;
        h.Unread = row.Mail.Unread;
        h.Favorite = row.Mail.Starred;
        h.Real = row.Mail.Info;
        h.Mailbox = store.Accounts().front();
        h.Subject = row.Mail.Subject;
        rows.push_back(std::move(h));
    }
    return rows;
}

std::vector<std::string> KeysOf(const MemoryStore& store, FolderSlot view) {
    std::vector<std::string> keys;
    for (const auto& [key, row] : store.Rows)
        if (row.Folder == view) keys.push_back(key);
    return keys;
}

// The commands of the recorded lines ("<time> <tag> <command>") that start with the word.
Lines Commands(const Lines& lines, const std::string& word) {
    Lines found;
    for (const std::string& line : lines) {
        const std::size_t tag = line.find(' ');
        const std::size_t command = tag == std::string::npos ? tag : line.find(' ', tag + 1);
        if (command != std::string::npos && line.compare(command + 1, word.size(), word) == 0)
            found.push_back(line.substr(command + 1));
    }
    return found;
}

// How many messages of the folder match the doveadm search query (its words).
int ServerCount(const std::string& user, const std::string& folder, std::vector<std::string> query) {
    std::vector<std::string> args = {"-f", "flow", "search", "-u", user, "mailbox", folder};
    args.insert(args.end(), query.begin(), query.end());
    std::string out;
    Server().Doveadm(args, &out);
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
}

std::string Validity(const std::string& user, const std::string& folder) {
    std::string out;
    Server().Doveadm({"-f", "flow", "mailbox", "status", "-u", user, "uidvalidity", folder}, &out);
    return out.substr(out.find('=') + 1, out.find_first_of("\r\n") - out.find('=') - 1);
}

TEST(ServerChanges, AFlagBatchIsOneStorePerFlagInOrder) {
    const std::string user = "flags@example.test";
    testing::SeedMaildir(Server(), user, "INBOX", 8, "f");  // 1, 3, 5, 7 unread; 1 flagged as well
    MemoryStore store = Synced(user);
    std::vector<Header> three;
    for (const Header& h : RowsOf(store, FolderSlot::Inbox))
        if (h.Unread && !h.Favorite) three.push_back(h);
    ASSERT_EQ(three.size(), 3u);
    Server().RecordClientLines(user);

    Header read = three.front();
    read.Unread = false;
    EXPECT_TRUE(Transport(user).ChangeRemoteBatch(three, read, std::nullopt, {}, &store));
    Lines stores = Commands(Server().ClientLines(user), "UID STORE");
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_NE(stores[0].find("+FLAGS.SILENT (\\Seen)"), std::string::npos) << stores[0];
    EXPECT_EQ(ServerCount(user, "INBOX", {"UNSEEN"}), 1);  // message 1 alone

    // Back to unread and starred: the \Seen store first, then the \Flagged one.
    for (Header& h : three) h.Unread = false;
    Header both = three.front();
    both.Unread = both.Favorite = true;
    Server().ClearClientLines(user);
    EXPECT_TRUE(Transport(user).ChangeRemoteBatch(three, both, std::nullopt, {}, &store));
    stores = Commands(Server().ClientLines(user), "UID STORE");
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_NE(stores[0].find("-FLAGS.SILENT (\\Seen)"), std::string::npos) << stores[0];
    EXPECT_NE(stores[1].find("+FLAGS.SILENT (\\Flagged)"), std::string::npos) << stores[1];
    EXPECT_EQ(ServerCount(user, "INBOX", {"UNSEEN", "FLAGGED"}), 4);
}

TEST(ServerChanges, JunkBackToTheInboxIsMarkedNotJunkThenMovedAndReKeyed) {
    const std::string user = "junk@example.test";
    testing::SeedMaildir(Server(), user, "Junk", 3, "j");
    ASSERT_EQ(Server().Doveadm({"flags", "add", "-u", user, "$Junk", "mailbox", "Junk", "all"}), 0);
    MemoryStore store = Synced(user);
    const std::vector<Header> rows = RowsOf(store, FolderSlot::Junk);
    ASSERT_EQ(rows.size(), 3u);
    Header target = rows.front();
    target.Folder = FolderSlot::Inbox;
    Server().RecordClientLines(user);

    EXPECT_TRUE(Transport(user).ChangeRemoteBatch(rows, target, store.FolderRecords["INBOX"], {}, &store));
    const Lines commands = Commands(Server().ClientLines(user), "UID ");
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_NE(commands[0].find("-FLAGS.SILENT ($Junk)"), std::string::npos) << commands[0];
    EXPECT_NE(commands[1].find("+FLAGS.SILENT ($NotJunk)"), std::string::npos) << commands[1];
    EXPECT_TRUE(commands[2].starts_with("UID MOVE")) << commands[2];
    EXPECT_EQ(ServerCount(user, "INBOX", {"KEYWORD", "$NotJunk"}), 3);
    EXPECT_EQ(ServerCount(user, "INBOX", {"KEYWORD", "$Junk"}), 0);

    // The store took the server's new keys from COPYUID.
    EXPECT_EQ(KeysOf(store, FolderSlot::Inbox).size(), 3u);
    EXPECT_TRUE(KeysOf(store, FolderSlot::Junk).empty());
    EXPECT_EQ(ResyncChanges(store, user), 0);
}

TEST(ServerChanges, EmptyingTheTrashExpungesExactlyTheShownMessagesInBatches) {
    const std::string user = "trash@example.test";
    testing::SeedMaildir(Server(), user, "Trash", 600, "t");
    MemoryStore store = Synced(user);
    // Another client marked a message deleted that the user has not seen: it is not ours to expunge.
    Server().Deliver(user, "Trash", "Subject: other\r\nMessage-ID: <other@example.test>\r\n\r\nx\r\n");
    ASSERT_EQ(Server().Doveadm({"flags", "add", "-u", user, "\\Deleted", "mailbox", "Trash", "HEADER",
                                "Subject", "other"}),
              0);
    MailFolder trash = store.FolderRecords["Trash"];
    const std::vector<std::string> keys = KeysOf(store, FolderSlot::Trash);
    ASSERT_EQ(keys.size(), 600u);
    trash.Total = 600;
    Server().RecordClientLines(user);

    std::vector<int> progress;
    Transport(user).EmptyTrash(store, trash, keys, {}, [&](int removed) { progress.push_back(removed); });
    EXPECT_EQ(progress, (std::vector<int>{250, 500, 600}));
    const Lines lines = Server().ClientLines(user);
    EXPECT_EQ(Commands(lines, "UID STORE").size(), 3u);
    EXPECT_EQ(Commands(lines, "UID EXPUNGE").size(), 3u);
    EXPECT_TRUE(Commands(lines, "EXPUNGE").empty()) << "a plain EXPUNGE removes every deleted message";
    EXPECT_EQ(ServerCount(user, "Trash", {"ALL"}), 1);
    EXPECT_EQ(ServerCount(user, "Trash", {"HEADER", "Subject", "other"}), 1);
}

TEST(ServerChanges, EmptyingTheJunkMovesToTheTrashAndReKeysTheStore) {
    const std::string user = "empty@example.test";
    testing::SeedMaildir(Server(), user, "Junk", 260, "j");
    MemoryStore store = Synced(user);
    MailFolder junk = store.FolderRecords["Junk"];
    junk.Total = 260;
    Server().RecordClientLines(user);

    std::vector<int> progress;
    Transport(user).EmptyJunk(store, junk, store.FolderRecords["Trash"], KeysOf(store, FolderSlot::Junk), {},
                              [&](int moved) { progress.push_back(moved); });
    EXPECT_EQ(progress, (std::vector<int>{250, 260}));
    EXPECT_EQ(Commands(Server().ClientLines(user), "UID MOVE").size(), 2u);
    EXPECT_EQ(ServerCount(user, "Trash", {"ALL"}), 260);
    EXPECT_EQ(store.Moves, 1);
    EXPECT_EQ(KeysOf(store, FolderSlot::Trash).size(), 260u);
    EXPECT_EQ(ResyncChanges(store, user), 0);
}

// A folder rebuilt on the server (new UIDVALIDITY) after the store read it: its old UIDs may name other
// messages now, so nothing is flagged, moved or expunged with them.
TEST(ServerChanges, AChangedUidValidityRefusesTheChangeAndDeletesNothing) {
    const std::string user = "stale@example.test";
    testing::SeedMaildir(Server(), user, "INBOX", 4, "s");
    testing::SeedMaildir(Server(), user, "Trash", 5, "t");
    testing::SeedMaildir(Server(), user, "Junk", 2, "j");
    MemoryStore store = Synced(user);
    for (const char* folder : {"INBOX", "Trash", "Junk"}) {
        const std::string next = std::to_string(std::stoul(Validity(user, folder)) + 1);
        ASSERT_EQ(Server().Doveadm({"mailbox", "update", "-u", user, "--uid-validity", next, folder}), 0);
    }
    const int flagged = ServerCount(user, "INBOX", {"FLAGGED"});
    Server().RecordClientLines(user);

    std::vector<Header> inbox = RowsOf(store, FolderSlot::Inbox);
    for (Header& h : inbox) h.Unread = h.Favorite = false;
    inbox.resize(1);
    Header starred = inbox.front();
    starred.Favorite = true;
    EXPECT_FALSE(Transport(user).ChangeRemoteBatch(inbox, starred, std::nullopt, {}, &store));

    MailFolder trash = store.FolderRecords["Trash"], junk = store.FolderRecords["Junk"];
    trash.Total = 5;
    junk.Total = 2;
    EXPECT_THROW(Transport(user).EmptyTrash(store, trash, KeysOf(store, FolderSlot::Trash), {}),
                 InvalidDataException);
    EXPECT_THROW(Transport(user).EmptyJunk(store, junk, trash, KeysOf(store, FolderSlot::Junk), {}),
                 InvalidDataException);

    const Lines lines = Server().ClientLines(user);
    EXPECT_FALSE(lines.empty());
    EXPECT_TRUE(Commands(lines, "UID").empty()) << Commands(lines, "UID").front();
    EXPECT_EQ(ServerCount(user, "INBOX", {"FLAGGED"}), flagged);
    EXPECT_EQ(ServerCount(user, "Trash", {"ALL"}), 5);
    EXPECT_EQ(ServerCount(user, "Junk", {"ALL"}), 2);
}

TEST(ServerChanges, EmptyingRefusesASnapshotThatIsNotTheShownFolder) {
    const std::string user = "refuse@example.test";
    testing::SeedMaildir(Server(), user, "Trash", 3, "t");
    testing::SeedMaildir(Server(), user, "Work", 1, "w");
    MemoryStore store = Synced(user);
    const MailFolder trash = store.FolderRecords["Trash"];
    const std::vector<std::string> keys = KeysOf(store, FolderSlot::Trash);
    const std::string work = KeysOf(store, store.FolderRecords["Work"].View).front();
    Server().RecordClientLines(user);
    struct Case {
        const char* why;
        int total;
        std::vector<std::string> keys;
        bool connects;  // refused only once the folder is open
    } cases[] = {
        {"one key more than the list shows", 2, keys, false},
        {"one key fewer", 4, keys, false},
        {"no keys", 0, {}, false},
        {"a key of another folder", 3, {keys[0], keys[1], work}, true},
        {"a key without a UID", 3, {keys[0], keys[1], keys[2].substr(0, keys[2].find(':')) + ":0"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Server().ClearClientLines(user);
        MailFolder shown = trash;
        shown.Total = c.total;
        if (c.connects) {
            EXPECT_THROW(Transport(user).EmptyTrash(store, shown, c.keys, {}), InvalidDataException);
            EXPECT_TRUE(Commands(Server().ClientLines(user), "UID").empty());
        } else {
            EXPECT_THROW(Transport(user).EmptyTrash(store, shown, c.keys, {}), InvalidOperationException);
            EXPECT_TRUE(Server().ClientLines(user).empty()) << "connected before refusing";
        }
    }
    // Only the trash is emptied, and only a junk folder moved to it.
    MailFolder work100 = store.FolderRecords["Work"];
    work100.Total = 1;
    EXPECT_THROW(Transport(user).EmptyTrash(store, work100, {work}, {}), InvalidOperationException);
    EXPECT_THROW(Transport(user).EmptyJunk(store, work100, trash, {work}, {}), InvalidOperationException);
    EXPECT_EQ(ServerCount(user, "Trash", {"ALL"}), 3);
}

TEST(ServerChanges, MarkingAFolderReadOrUnreadLeavesDeletedMessagesAlone) {
    const std::string user = "read@example.test";
    testing::SeedMaildir(Server(), user, "Work", 10, "w");  // even ones seen
    // A seen and an unseen message, both marked deleted by another client.
    ASSERT_EQ(Server().Doveadm({"flags", "add", "-u", user, "\\Deleted", "mailbox", "Work", "uid", "1:2"}),
              0);
    const MailTransport transport = Transport(user);
    transport.MarkFolderRead("Work", {}, true);
    EXPECT_EQ(ServerCount(user, "Work", {"UNSEEN"}), 1);
    EXPECT_EQ(ServerCount(user, "Work", {"UNSEEN", "DELETED"}), 1);
    transport.MarkFolderRead("Work", {}, false);
    EXPECT_EQ(ServerCount(user, "Work", {"SEEN"}), 1);
    EXPECT_EQ(ServerCount(user, "Work", {"SEEN", "DELETED"}), 1);
}

// The folder tree in the encrypted profile store: every rename, move, trash and restore on the server
// is followed by the store at once, so that a synchronisation afterwards finds nothing to change.
TEST(FolderOperations, RenameMoveTrashAndRestoreAreRemappedInTheStore) {
    const std::string user = "folders@example.test";
    testing::SeedMaildir(Server(), user, "Projets", 2, "p");
    ASSERT_EQ(Server().Doveadm({"mailbox", "create", "-u", user, "Projets/2024"}), 0);
    Server().Deliver(user, "Projets/2024", "Subject: 2024\r\nMessage-ID: <q@example.test>\r\n\r\nx\r\n");
    testing::SeedMaildir(Server(), user, "Clients", 0, "c");
    testing::ProfileStore profile(Account(user));
    AccountCacheSync& store = *profile.sync;
    const MailTransport transport = Transport(user);
    transport.SyncFolders(store, 0, store.Keys(0), {});
    auto folder = [&](const std::string& path) {
        for (const MailFolder& f : store.Folders())
            if (f.Path == path) return f;
        ADD_FAILURE() << "no folder " << path;
        return MailFolder{};
    };
    auto serverLists = [&](const std::string& path) {
        std::string out;
        Server().Doveadm({"mailbox", "list", "-u", user}, &out);
        return ("\n" + out).find("\n" + path + "\n") != std::string::npos;
    };
    const MailFolder trash = folder("Trash");
    const FolderSlot slot = folder("Projets").View;
    profile.cache->SetFolderStyle(slot, std::string("#2563EB"), true);

    struct Step {
        const char* what;
        std::string from, to;
        std::function<void(const MailFolder&)> run;
    } steps[] = {
        {"rename", "Projets", "Chantiers",
         [&](const MailFolder& f) {
             transport.RenameFolder(store, f, "Chantiers", std::nullopt, false, {});
         }},
        {"move below another folder", "Chantiers", "Clients/Chantiers",
         [&](const MailFolder& f) {
             transport.RenameFolder(store, f, "", std::nullopt, false, {}, folder("Clients"));
         }},
        {"to the trash", "Clients/Chantiers", "Trash/Chantiers",
         [&](const MailFolder& f) { transport.RenameFolder(store, f, "", trash, false, {}); }},
        {"restore", "Trash/Chantiers", "Chantiers",
         [&](const MailFolder& f) { transport.RenameFolder(store, f, "", trash, true, {}); }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.run(folder(s.from));
        EXPECT_EQ(folder(s.to).View, slot);
        EXPECT_EQ(folder(s.to + "/2024").Delimiter, u'/');
        EXPECT_TRUE(serverLists(s.to) && serverLists(s.to + "/2024"));
        EXPECT_FALSE(serverLists(s.from));
        EXPECT_EQ(profile.Count("SELECT count(*) FROM messages WHERE folder=" + std::to_string(SlotNumber(slot))), 2);
    }
    EXPECT_FALSE(profile.cache->FolderStyles()[slot].Pinned) << "a folder put in the trash keeps its pin";
    store.Written = 0;
    EXPECT_EQ(transport.SyncFolders(store, 0, store.Keys(0), {}).Added, 0);
    EXPECT_EQ(store.Written, 0);
    EXPECT_EQ(profile.Count("SELECT count(*) FROM messages"), 3);

    // Refusals, none of which reaches the server's folders.
    const MailFolder chantiers = folder("Chantiers"), clients = folder("Clients");
    EXPECT_THROW(transport.RenameFolder(store, chantiers, "a/b", std::nullopt, false, {}), ArgumentException);
    EXPECT_THROW(transport.RenameFolder(store, chantiers, "Clients", std::nullopt, false, {}),
                 ArgumentException);
    EXPECT_THROW(transport.RenameFolder(store, chantiers, " ", std::nullopt, false, {}), ArgumentException);
    EXPECT_THROW(
        transport.RenameFolder(store, chantiers, "", std::nullopt, false, {}, folder("Chantiers/2024")),
        InvalidOperationException);
    EXPECT_THROW(transport.RenameFolder(store, clients, "", trash, true, {}), InvalidOperationException);
    EXPECT_THROW(transport.RenameFolder(store, trash, "Corbeille", std::nullopt, false, {}),
                 InvalidOperationException);
    EXPECT_TRUE(serverLists("Chantiers") && serverLists("Clients") && serverLists("Trash"));

    // A new folder at the top and one below it; a name holding the delimiter is refused.
    transport.CreateChild("", "Notes", {});
    transport.CreateChild("Notes", "Été", {});
    EXPECT_TRUE(serverLists("Notes") && serverLists("Notes/Été"));
    try {
        transport.CreateChild("Notes", "a/b", {});
        ADD_FAILURE() << "created a folder with the delimiter in its name";
    } catch (const ArgumentException& e) {
        EXPECT_EQ(e.Message(), mailtext::BadFolderName);
    }
}

}  // namespace
}  // namespace tarnwick
