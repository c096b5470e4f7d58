// Folder synchronisation and the mail check against a Dovecot of their own (users seeded straight into
// their maildirs), with the store kept in memory so that every write is counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <utility>

#include "mail/FolderSync.h"
#include "mail/ImapNames.h"
#include "mail/MailErrors.h"
#include "mail/MailTransport.h"
#include "mail/tests/MailPeers.h"
#include "mail/tests/MaildirCorpus.h"
#include "mail/tests/MemoryStore.h"
#include "mail/tests/ProfileStoreFixture.h"
#include "support/ScriptedServer.h"
#include "store/MessageKey.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::MailPeers;
using testing::MemoryStore;

const std::vector<testing::DovecotPeer::User> kUsers = {
    {"sync@example.test", "secret"}, {"fresh@example.test", "secret"}, {"chunk@example.test", "secret"},
    {"pop@example.test", "secret"}, {"gone@example.test", "secret"}, {"store@example.test", "secret"},
    {"file@example.test", "secret"}, {"change@example.test", "secret"}, {"full@example.test", "secret"},
    {"modseq@example.test", "secret"}, {"early@example.test", "secret"}, {"flagfail@example.test", "secret"},
    {"behind@example.test", "secret"}, {"since@example.test", "secret"}};

testing::DovecotPeer& Server() {
    static testing::DovecotPeer peer(MailPeers::Get().Certificate, kUsers);
    return peer;
}

Profile Account(const std::string& user, bool pop = false) { return testing::UserProfile(Server(), user, pop); }

AccountSecret Password() { return AccountSecret(nullptr, nullptr, "secret", "secret"); }

void Seed(const std::string& user, const std::string& folder, int count, const std::string& tag) {
    testing::SeedMaildir(Server(), user, folder, count, tag);
}

std::vector<const MemoryStore::Row*> InFolder(const MemoryStore& store, FolderSlot view) {
    std::vector<const MemoryStore::Row*> rows;
    for (const auto& [key, row] : store.Rows)
        if (row.Folder == view) rows.push_back(&row);
    return rows;
}

TEST(FolderSync, SyncsFoldersThenAnUnchangedAccountWritesNothing) {
    const std::string user = "sync@example.test";
    Seed(user, "INBOX", 500, "in");
    Seed(user, "Work", 350, "work");
    Seed(user, "Sent", 150, "sent");
    MemoryStore store(Account(user));
    MailTransport transport(Account(user), Password());

    const FolderSyncResult first = transport.SyncFolders(store, 0, store.Keys(0), {});
    EXPECT_EQ(first.Added, 1000);
    ASSERT_TRUE(store.FolderRecords.contains("Work"));
    const FolderSlot work = store.FolderRecords["Work"].View;
    EXPECT_GE(work, FolderSlot::User);
    EXPECT_EQ(store.FolderRecords["Sent"].View, FolderSlot::Sent);
    EXPECT_EQ(store.FolderRecords["Trash"].View, FolderSlot::Trash);
    EXPECT_EQ(InFolder(store, FolderSlot::Inbox).size(), 500u);
    EXPECT_EQ(InFolder(store, work).size(), 350u);
    EXPECT_EQ(InFolder(store, FolderSlot::Sent).size(), 150u);

    // Message 15 of Work: flagged? no (15 % 10 != 1); unread (odd); a reply with an attachment.
    const MemoryStore::Row* fifteen = nullptr;
    for (const auto& [key, row] : store.Rows)
        if (row.Mail.Subject == "work message 15") fifteen = &row;
    ASSERT_NE(fifteen, nullptr);
    EXPECT_TRUE(fifteen->Mail.Unread);
    EXPECT_FALSE(fifteen->Mail.Starred);
    EXPECT_EQ(fifteen->Mail.Name, "Sébastien 15");
    EXPECT_EQ(fifteen->Mail.Info.From, "s15@example.test");
    EXPECT_EQ(fifteen->Mail.Info.Recipients, "Alice <alice@example.test>, bob@example.test");
    EXPECT_EQ(fifteen->Mail.Info.Cc, "Carol <carol@example.test>");
    EXPECT_EQ(fifteen->Mail.Info.MessageId, "<work15@example.test>");
    EXPECT_TRUE(fifteen->Mail.Info.Attached);
    ASSERT_EQ(fifteen->Attachments.size(), 1u);
    EXPECT_EQ(fifteen->Attachments[0].Name, "report.pdf");
    EXPECT_EQ(fifteen->Root, "root-work@example.test");
    for (const auto& [key, row] : store.Rows) {
        if (row.Mail.Subject == "work message 21") { EXPECT_TRUE(row.Mail.Starred); }
        if (row.Mail.Subject == "work message 14") { EXPECT_EQ(row.Mail.Name, "s14@example.test"); }  // no display name
        if (row.Mail.Subject == "sent message 3") { EXPECT_EQ(row.Mail.Name, "Alice"); }            // Sent lists To
    }
    // The INBOX arrivals wait for the filing rules; the check's notice counts the unread ones.
    EXPECT_TRUE(first.Arrivals.Present);
    EXPECT_EQ(first.Arrivals.Mails.size(), 500u);
    EXPECT_EQ(first.NewUnread, 250);

    store.Writes = 0;
    EXPECT_EQ(transport.SyncFolders(store, 0, store.Keys(0), {}).Added, 0);
    EXPECT_EQ(store.Writes, 0);

    // One flag changed on the server: exactly that row is written.
    std::string key;
    for (const auto& [k, row] : store.Rows)
        if (row.Mail.Subject == "work message 15") key = k;
    const std::string uid = key.substr(key.find(':') + 1, key.rfind(':') - key.find(':') - 1);
    ASSERT_EQ(Server().Doveadm({"flags", "add", "-u", user, "\\Flagged", "mailbox", "Work", "uid", uid}), 0);
    EXPECT_EQ(transport.SyncFolders(store, 0, store.Keys(0), {}).Added, 0);
    EXPECT_EQ(store.Writes, 1);
}

// The same run into the encrypted profile store: the rows, their flags, recipients, attachment index
// and conversation roots; an unchanged account then writes nothing.
TEST(FolderSync, SyncsIntoTheProfileStore) {
    const std::string user = "store@example.test";
    Seed(user, "INBOX", 400, "in");
    Seed(user, "Work", 400, "work");
    Seed(user, "Sent", 200, "sent");
    testing::ProfileStore profile(Account(user));
    AccountCacheSync& store = *profile.sync;
    MailTransport transport(Account(user), Password());
    FolderSyncResult first = transport.SyncFolders(store, 0, store.Keys(0), {});
    EXPECT_EQ(first.Added, 1000);
    // No filing cursor yet, so the first plan would only set it: the arrivals are counted, not kept.
    EXPECT_TRUE(first.Arrivals.Present);
    EXPECT_TRUE(first.Arrivals.Mails.empty());
    EXPECT_EQ(first.NewUnread, 200);
    {
        // The newest arrival is merged first.
        SqliteConnection c = profile.cache->Open();
        SqliteStatement newest = c.Prepare("SELECT sender FROM messages WHERE folder=0 ORDER BY id LIMIT 1");
        ASSERT_TRUE(newest.Step());
        EXPECT_EQ(first.NewSender, newest.Text(0));
        EXPECT_FALSE(first.NewSender.empty());
    }

    EXPECT_EQ(profile.Count("SELECT count(*) FROM messages WHERE folder=0"), 400);
    EXPECT_EQ(profile.Count("SELECT count(*) FROM messages WHERE folder=1"), 200);
    EXPECT_EQ(profile.Count("SELECT count(*) FROM messages WHERE folder>=100"), 400);
    EXPECT_EQ(profile.Count("SELECT count(*) FROM messages WHERE unread=1"), 500);  // odd ones
    EXPECT_EQ(profile.Count("SELECT count(*) FROM messages WHERE star=1"), 100);    // n % 10 == 1
    EXPECT_EQ(profile.Count("SELECT count(*) FROM messages WHERE recipients IS NULL OR cc IS NULL"), 0);
    EXPECT_EQ(profile.Count("SELECT count(*) FROM messages WHERE attached=1"), 200);
    EXPECT_EQ(profile.Count("SELECT count(*) FROM attachment_index_v1 WHERE name='report.pdf' AND "
                            "media='application/pdf'"), 200);
    EXPECT_EQ(profile.Count("SELECT count(*) FROM reply_roots"), 1000);
    EXPECT_EQ(profile.Count("SELECT count(*) FROM reply_roots r JOIN messages m ON m.id=r.message_id "
                            "WHERE m.subject='work message 15' AND r.root='root-work@example.test'"), 1);
    EXPECT_EQ(profile.Count("SELECT count(*) FROM messages WHERE subject='work message 14' AND "
                            "sender='s14@example.test'"), 1);  // no display name: the address

    store.Written = 0;
    EXPECT_EQ(transport.SyncFolders(store, 0, store.Keys(0), {}).Added, 0);
    EXPECT_EQ(store.Written, 0);
    EXPECT_EQ(profile.Count("SELECT count(*) FROM messages"), 1000);

    // Once the first plan set the cursor, later arrivals are kept for the rules.
    transport.FileNewArrivals(store, 0, first.Arrivals, {});
    Seed(user, "INBOX", 3, "later");
    const FolderSyncResult later = transport.SyncFolders(store, 0, std::nullopt, {});
    EXPECT_EQ(later.Added, 3);
    EXPECT_EQ(later.Arrivals.Mails.size(), 3u);
    EXPECT_EQ(later.NewUnread, 1);
}

TEST(FolderSync, NewValidityReaddsTheFolderAndDeletedFoldersGo) {
    const std::string user = "gone@example.test";
    Seed(user, "Projects", 30, "p");
    Seed(user, "Old", 10, "o");
    MemoryStore store(Account(user));
    MailTransport transport(Account(user), Password());
    EXPECT_EQ(transport.SyncFolders(store, 0, store.Keys(0), {}).Added, 40);
    const FolderSlot projects = store.FolderRecords["Projects"].View;
    const std::string before = InFolder(store, projects).front()->Mail.Info.Key;

    ASSERT_EQ(Server().Doveadm({"mailbox", "update", "-u", user, "--uid-validity", "777", "Projects"}), 0);
    ASSERT_EQ(Server().Doveadm({"mailbox", "delete", "-u", user, "Old"}), 0);
    // Stored keys that only look like keys of the new UIDVALIDITY name no message of it: they go, and
    // the messages they seem to name are added.
    const std::string suffix = before.substr(before.rfind(':'));
    const std::vector<std::string> lookalikes = {"777:01" + suffix, "777:2" + suffix + ":x", "777:3"};
    for (const std::string& key : lookalikes) {
        CachedMail mail;
        mail.Info.Key = key;
        store.Rows.emplace(key, MemoryStore::Row{mail, projects, {}, {}});
    }
    store.Writes = 0;
    EXPECT_EQ(transport.SyncFolders(store, 0, store.Keys(0), {}).Added, 30);
    const auto rows = InFolder(store, projects);
    ASSERT_EQ(rows.size(), 30u);
    for (const auto* row : rows) EXPECT_EQ(row->Mail.Info.Key.substr(0, 4), "777:");
    for (const std::string& key : lookalikes) EXPECT_FALSE(store.Rows.contains(key)) << key;
    EXPECT_TRUE(store.Rows.contains("777:1" + suffix));
    EXPECT_FALSE(store.Rows.contains(before));
    EXPECT_FALSE(store.FolderRecords.contains("Old"));
    for (const auto& [key, row] : store.Rows) EXPECT_NE(MessageKey::PathOf(key), "Old");
}

// Dovecot keeps modification sequences: a run that reads only what changed since the kept HIGHESTMODSEQ
// must leave the store as a run that reads every folder whole, through flags set and cleared,
// expunges, a \Deleted flag and arrivals; an unchanged account is then read without its stored keys.
TEST(FolderSync, ChangedSinceEndsAsTheWholeReading) {
    const std::string user = "modseq@example.test";
    Seed(user, "INBOX", 120, "in");
    Seed(user, "Work", 80, "work");
    Seed(user, "Quiet", 10, "quiet");
    MemoryStore fast(Account(user)), whole(Account(user));
    const MailTransport transport(Account(user), Password());
    const FolderSync changedSince(transport), everything(transport, FolderSync::Options{.ChangedSince = false});
    auto both = [&] {
        const FolderSyncResult a = changedSince.SyncFolders(fast, 0, std::nullopt, {});
        const FolderSyncResult b = everything.SyncFolders(whole, 0, std::nullopt, {});
        EXPECT_EQ(a.Added, b.Added);
        EXPECT_EQ(a.Arrivals.Present, b.Arrivals.Present);
        EXPECT_EQ(a.Arrivals.LastUid, b.Arrivals.LastUid);
        EXPECT_EQ(a.Arrivals.Mails, b.Arrivals.Mails);
        EXPECT_EQ(fast.Rows, whole.Rows);
        return a.Added;
    };
    EXPECT_EQ(both(), 210);
    ASSERT_TRUE(fast.States.contains("INBOX") && fast.States.contains("Work"));
    EXPECT_TRUE(whole.States.empty());

    auto doveadm = [&](std::vector<std::string> args) { ASSERT_EQ(Server().Doveadm(args), 0) << args[0]; };
    doveadm({"flags", "add", "-u", user, "\\Flagged", "mailbox", "Work", "uid", "3:7"});
    doveadm({"flags", "remove", "-u", user, "\\Seen", "mailbox", "Work", "uid", "10:20"});
    doveadm({"flags", "add", "-u", user, "\\Seen", "mailbox", "INBOX", "uid", "1:9"});
    doveadm({"flags", "add", "-u", user, "\\Deleted", "mailbox", "INBOX", "uid", "30"});
    doveadm({"expunge", "-u", user, "mailbox", "Work", "uid", "40:44"});
    Seed(user, "INBOX", 5, "late");
    EXPECT_EQ(both(), 5);
    EXPECT_EQ(InFolder(fast, FolderSlot::Inbox).size(), 124u);

    // Only expunges and only flags, each alone in its folder: each folder's new state is kept.
    doveadm({"expunge", "-u", user, "mailbox", "INBOX", "uid", "50"});
    doveadm({"flags", "remove", "-u", user, "\\Flagged", "mailbox", "Work", "uid", "1:*"});
    const FolderSyncState inbox = fast.States["INBOX"], work = fast.States["Work"];
    EXPECT_EQ(both(), 0);
    EXPECT_GT(fast.States["INBOX"].Modseq, inbox.Modseq);
    EXPECT_EQ(fast.States["INBOX"].Exists, inbox.Exists - 1);
    EXPECT_GT(fast.States["Work"].Modseq, work.Modseq);

    // Nothing changed: no stored key is read, nothing is written.
    fast.KeyReads = 0;
    fast.Writes = 0;
    const FolderSyncResult quiet = changedSince.SyncFolders(fast, 0, std::nullopt, {});
    EXPECT_EQ(quiet.Added, 0);
    EXPECT_TRUE(quiet.Arrivals.Present);
    EXPECT_EQ(quiet.Arrivals.LastUid, fast.States["INBOX"].LastUid);
    EXPECT_GT(quiet.Arrivals.LastUid, 120u);
    EXPECT_EQ(fast.KeyReads, 0);
    EXPECT_EQ(fast.Writes, 0);
    // A folder record the server no longer lists has its keys read and goes, as on the whole reading.
    doveadm({"mailbox", "delete", "-u", user, "Quiet"});
    EXPECT_EQ(both(), 0);
    EXPECT_FALSE(fast.FolderRecords.contains("Quiet"));
    EXPECT_FALSE(fast.States.contains("Quiet"));
}

// A folder where only flags changed asks the server for the changed messages alone, and reads none of
// the stored keys; a change that alters what the folder holds (a message marked deleted or no longer
// marked, alone on the line or with other folders' commands behind it) is read as before. The store
// ends as the whole reading leaves it either way.
TEST(FolderSync, OnlyChangedFlagsReadNoStoredKeyAndEndAsTheWholeReading) {
    const std::string user = "since@example.test";
    for (const char* path : {"INBOX", "Work", "Later"}) Seed(user, path, 60, path);
    MemoryStore fast(Account(user)), whole(Account(user));
    const MailTransport transport(Account(user), Password());
    const FolderSync changedSince(transport), everything(transport, FolderSync::Options{.ChangedSince = false});
    changedSince.SyncFolders(fast, 0, std::nullopt, {});
    everything.SyncFolders(whole, 0, std::nullopt, {});
    auto doveadm = [&](const char* change, const char* flag, const char* path, const char* uids) {
        ASSERT_EQ(Server().Doveadm({"flags", change, "-u", user, flag, "mailbox", path, "uid", uids}), 0) << path;
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        bool keysRead;
        int added;
    };
    const Case cases[] = {
        {"flags in two folders", [&] {
             doveadm("add", "\\Flagged", "INBOX", "3:5");
             doveadm("remove", "\\Seen", "Work", "1:9");
         }, false, 0},
        {"a flag put back as it was", [&] { doveadm("add", "\\Seen", "Work", "1:9"); }, false, 0},
        {"one marked deleted, alone", [&] { doveadm("add", "\\Deleted", "Work", "7"); }, true, 0},
        {"no longer deleted, alone", [&] { doveadm("remove", "\\Deleted", "Work", "7"); }, true, 1},
        {"the last one marked deleted, with later folders", [&] {
             doveadm("add", "\\Deleted", "INBOX", "60");
             doveadm("add", "\\Flagged", "Work", "20");
             doveadm("add", "\\Flagged", "Later", "1:*");
         }, true, 0},
        {"no longer deleted, with later folders", [&] {
             doveadm("remove", "\\Deleted", "INBOX", "60");
             doveadm("remove", "\\Flagged", "Later", "1:*");
         }, true, 1},
    };
    for (const Case& c : cases) {
        c.change();
        const FolderSyncState before = fast.States.at("INBOX");
        fast.KeyReads = 0;
        fast.Writes = 0;
        const FolderSyncResult a = changedSince.SyncFolders(fast, 0, std::nullopt, {});
        const FolderSyncResult b = everything.SyncFolders(whole, 0, std::nullopt, {});
        EXPECT_EQ(fast.KeyReads > 0, c.keysRead) << c.what;
        EXPECT_GT(fast.Writes, 0) << c.what;
        EXPECT_EQ(a.Added, c.added) << c.what;
        EXPECT_EQ(b.Added, c.added) << c.what;
        EXPECT_EQ(a.Arrivals.LastUid, b.Arrivals.LastUid) << c.what;
        EXPECT_TRUE(a.Arrivals.Mails == b.Arrivals.Mails) << c.what;
        EXPECT_TRUE(fast.Rows == whole.Rows) << c.what;
        EXPECT_EQ(fast.States.at("INBOX").LastUid, a.Arrivals.LastUid) << c.what;
        EXPECT_GE(fast.States.at("INBOX").Modseq, before.Modseq) << c.what;
    }
    // What was written is kept: the next resync finds every folder unchanged.
    fast.KeyReads = 0;
    fast.Writes = 0;
    changedSince.SyncFolders(fast, 0, std::nullopt, {});
    EXPECT_EQ(fast.KeyReads, 0);
    EXPECT_EQ(fast.Writes, 0);
}

// A changed folder's stored flags are asked for with its EXAMINE, as the listing's STATUS says it
// changed. A folder that opens otherwise (messages came, or it was made anew, between the listing and
// the EXAMINE) has those answers dropped: the store still ends as a whole reading leaves it.
TEST(FolderSync, FlagsAskedWithTheExamineStandOnlyForTheFolderAsItOpened) {
    const std::string user = "early@example.test";
    Seed(user, "INBOX", 1200, "in");  // three chunks of stored flags
    Seed(user, "Work", 600, "work");
    MemoryStore fast(Account(user)), whole(Account(user));
    const MailTransport transport(Account(user), Password());
    const FolderSync changedSince(transport), everything(transport, FolderSync::Options{.ChangedSince = false});
    auto doveadm = [&](std::vector<std::string> args) { ASSERT_EQ(Server().Doveadm(args), 0) << args[0]; };
    // Runs both; between comes after the listing of the run from the kept state, before its INBOX opens.
    // Arrivals as a set: a server that answers several fetches at once may mix their answers, which
    // orders a chunk's arrivals otherwise.
    auto texts = [](const std::vector<CachedMail>& mails) {
        std::vector<std::string> out;
        for (const CachedMail& mail : mails) out.push_back(mail.ToString());
        std::sort(out.begin(), out.end());
        return out;
    };
    auto both = [&](const char* what, const std::function<void()>& between) {
        bool done = false;
        const FolderSyncResult a = changedSince.SyncFolders(fast, 0, std::nullopt, {}, std::nullopt, [&] {
            if (!std::exchange(done, true)) between();
            return false;
        });
        const FolderSyncResult b = everything.SyncFolders(whole, 0, std::nullopt, {});
        EXPECT_EQ(a.Added, b.Added) << what;
        EXPECT_EQ(texts(a.Arrivals.Mails), texts(b.Arrivals.Mails)) << what;
        EXPECT_TRUE(fast.Rows == whole.Rows) << what;
        return a.Added;
    };
    EXPECT_EQ(both("first", [] {}), 1800);
    const std::uint32_t validity = fast.States.at("Work").Validity;
    struct Case {
        const char* what;
        std::function<void()> before, between;
        int added;
    };
    const Case cases[] = {
        {"flags only, then arrivals", [&] { doveadm({"flags", "add", "-u", user, "\\Flagged", "mailbox", "INBOX", "uid", "3:700"}); },
         [&] { Seed(user, "INBOX", 4, "late"); }, 4},
        {"flags only, then more flags", [&] { doveadm({"flags", "remove", "-u", user, "\\Seen", "mailbox", "INBOX", "uid", "1:900"}); },
         [&] { doveadm({"flags", "add", "-u", user, "\\Seen", "mailbox", "INBOX", "uid", "800:1100"}); }, 0},
        {"arrivals, then flags", [&] { Seed(user, "INBOX", 3, "more"); },
         [&] { doveadm({"flags", "remove", "-u", user, "\\Flagged", "mailbox", "INBOX", "uid", "1:*"}); }, 3},
        {"flags, then the folder made anew",
         [&] { doveadm({"flags", "add", "-u", user, "\\Flagged", "mailbox", "Work", "uid", "10:20"}); },
         [&] {
             doveadm({"mailbox", "delete", "-u", user, "Work"});
             Seed(user, "Work", 5, "anew");
         },
         5},
    };
    for (const Case& c : cases) {
        c.before();
        EXPECT_EQ(both(c.what, c.between), c.added) << c.what;
    }
    EXPECT_NE(fast.States.at("Work").Validity, validity);
}

// Folders whose flags changed are asked one behind another: each one's EXAMINE and fetches go out
// before the answers of the one before are read. A middle folder that changes again, goes or can no
// longer be read once the listing is taken leaves the other folders as a whole reading leaves them,
// keeps its own rows and kept state as they were when it failed, and the next resync brings the rest.
TEST(FolderSync, FoldersAskedOneBehindAnotherEndAsTheWholeReading) {
    const std::string user = "behind@example.test";
    const std::vector<std::string> paths{"INBOX", "Alpha", "Beta", "Gamma"};
    for (const std::string& path : paths) Seed(user, path, 40, path);
    MemoryStore fast(Account(user)), whole(Account(user));
    const MailTransport transport(Account(user), Password());
    const FolderSync changedSince(transport), everything(transport, FolderSync::Options{.ChangedSince = false});
    changedSince.SyncFolders(fast, 0, std::nullopt, {});
    const fs::path beta = Server().Root() / "mail" / user / "Maildir" / ".Beta";
    auto doveadm = [&](std::vector<std::string> args) { ASSERT_EQ(Server().Doveadm(args), 0) << args[0]; };
    // The run from the kept state, with between done after its listing; its failure's text, if any.
    auto run = [&](const std::function<void()>& between) -> std::string {
        bool done = false;
        try {
            changedSince.SyncFolders(fast, 0, std::nullopt, {}, std::nullopt, [&] {
                if (!std::exchange(done, true)) between();
                return false;
            });
        } catch (const FolderSyncException& e) {
            return e.Message();
        }
        return {};
    };
    auto outside = [](const MemoryStore& store, FolderSlot view) {
        std::map<std::string, MemoryStore::Row> rows;
        for (const auto& [key, row] : store.Rows)
            if (row.Folder != view) rows.emplace(key, row);
        return rows;
    };
    struct Case {
        const char* what;
        std::function<void()> between, after;
        std::string failure;
    };
    const Case cases[] = {
        {"arrivals in the middle folder", [&] { Seed(user, "Beta", 3, "late"); }, [] {}, ""},
        {"more flags in the middle folder",
         [&] { doveadm({"flags", "remove", "-u", user, "\\Seen", "mailbox", "Beta", "uid", "1:*"}); }, [] {}, ""},
        {"the middle folder unreadable", [&] { fs::permissions(beta, fs::perms::none); },
         [&] { fs::permissions(beta, fs::perms::owner_all); }, "Dossiers non synchronisés · Beta"},
        {"the middle folder gone", [&] { doveadm({"mailbox", "delete", "-u", user, "Beta"}); }, [] {},
         "Dossiers non synchronisés · Beta"},
    };
    for (const Case& c : cases) {
        for (const std::string& path : paths)
            doveadm({"flags", "add", "-u", user, "\\Flagged", "mailbox", path, "uid", "1:*"});
        const auto state = fast.States.at("Beta");
        const auto rows = outside(fast, fast.FolderRecords.at("Beta").View);
        EXPECT_EQ(run(c.between), c.failure) << c.what;
        c.after();
        const FolderSlot view = fast.FolderRecords.at("Beta").View;
        everything.SyncFolders(whole, 0, std::nullopt, {});
        EXPECT_TRUE(outside(fast, view) == outside(whole, view)) << c.what;
        if (!c.failure.empty()) {
            EXPECT_EQ(fast.States.at("Beta"), state) << c.what;
            EXPECT_TRUE(outside(fast, view) != rows) << c.what;  // the folders after it were read
        }
        run([] {});
        EXPECT_TRUE(fast.Rows == whole.Rows) << c.what;
        for (const std::string& path : paths)
            Server().Doveadm({"flags", "remove", "-u", user, "\\Flagged", "mailbox", path, "uid", "1:*"});
        run([] {});
    }
    EXPECT_FALSE(fast.FolderRecords.contains("Beta"));

    // Stopped once the first folder merged, with the others' commands on the line: the stop comes back,
    // and the next resync brings what was left.
    for (const std::string& path : {"INBOX", "Alpha", "Gamma"})
        doveadm({"flags", "add", "-u", user, "\\Flagged", "mailbox", path, "uid", "1:*"});
    std::stop_source stop;
    fast.AfterMerge = [&](int) { stop.request_stop(); };
    EXPECT_THROW(changedSince.SyncFolders(fast, 0, std::nullopt, stop.get_token()), OperationCanceledException);
    fast.AfterMerge = {};
    run([] {});
    everything.SyncFolders(whole, 0, std::nullopt, {});
    EXPECT_TRUE(fast.Rows == whole.Rows);
}

// A server that refuses the fetch of the changed messages alone (a CONDSTORE it does not carry to
// "1:*") has the folder read as before: the search, then the stored rows' flags changed since.
TEST(FolderSync, ARefusedFetchOfTheChangedMessagesReadsTheFolderAsBefore) {
    const std::string capabilities = "IMAP4rev1 CONDSTORE LIST-STATUS NAMESPACE";
    testing::ScriptedServer server(
        {.Greeting = "* OK [CAPABILITY " + capabilities + "] ready\r\n",
         .Rules = {{"LOGIN", "{tag} OK [CAPABILITY " + capabilities + "] in\r\n"},
                   {"NAMESPACE", "* NAMESPACE ((\"\" \"/\")) NIL NIL\r\n{tag} OK done\r\n"},
                   {"LIST", "* LIST () \"/\" INBOX\r\n"
                            "* STATUS INBOX (MESSAGES 3 UIDNEXT 4 UIDVALIDITY 7 HIGHESTMODSEQ 12)\r\n{tag} OK done\r\n"},
                   {"EXAMINE", "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 4] n\r\n"
                               "* OK [HIGHESTMODSEQ 12] m\r\n{tag} OK [READ-ONLY] done\r\n"},
                   {"UID FETCH 1:* ", "{tag} BAD not here\r\n"},
                   {"UID SEARCH", "* SEARCH 1 2 3\r\n{tag} OK done\r\n"},
                   {"UID FETCH 1:3 (UID FLAGS) (CHANGEDSINCE 10)",
                    "* 2 FETCH (UID 2 FLAGS (\\Seen \\Flagged) MODSEQ (11))\r\n{tag} OK done\r\n"},
                   {"LOGOUT", "* BYE\r\n{tag} OK bye\r\n"}},
         .Tagged = true,
         .Unknown = "{tag} BAD what\r\n",
         .Tls = MailPeers::Get().Certificate});
    const Profile account = testing::PeerProfile(server.Port(), false);
    MemoryStore store(account);
    for (const char* key : {"7:1", "7:2", "7:3"}) {
        MemoryStore::Row row;
        row.Mail.Info.Key = key;
        row.Mail.Unread = true;
        row.Root = "";
        store.Rows[key] = row;
    }
    store.States["INBOX"] = FolderSyncState{7, 10, 4, 3, 3};
    const MailTransport transport(account, Password());
    EXPECT_EQ(FolderSync(transport).SyncFolders(store, 0, std::nullopt, {}).Added, 0);
    std::string lines;
    for (const std::string& line : server.Lines()) lines += line + "\n";
    EXPECT_NE(lines.find("UID SEARCH NOT DELETED"), std::string::npos) << lines;
    EXPECT_FALSE(store.Rows.at("7:2").Mail.Unread) << lines;
    EXPECT_TRUE(store.Rows.at("7:2").Mail.Starred);
    EXPECT_TRUE(store.Rows.at("7:1").Mail.Unread);
    EXPECT_EQ(store.States.at("INBOX").Modseq, 12u);
}

TEST(FolderSync, RefusedFolderIsReportedAndTheOthersStillSync) {
    const std::string user = "fresh@example.test";
    Seed(user, "Locked", 5, "l");
    Seed(user, "Open", 5, "o");
    const fs::path locked = Server().Root() / "mail" / user / "Maildir" / ".Locked";
    fs::permissions(locked, fs::perms::none);
    MemoryStore store(Account(user));
    MailTransport transport(Account(user), Password());
    FolderSyncResult result;
    try {
        result = transport.SyncFolders(store, 0, store.Keys(0), {});
        ADD_FAILURE() << "a refused folder went unreported";
    } catch (const FolderSyncException& e) {
        EXPECT_EQ(e.Message(), "Dossiers non synchronisés · Locked");
    }
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(InFolder(store, store.FolderRecords["Open"].View).size(), 5u);
    EXPECT_TRUE(store.FolderRecords.contains("Locked"));  // registered before its work failed
    EXPECT_FALSE(result.Arrivals.Present);

    try {
        transport.RefreshAffected(store, 0, {"Nowhere"}, {});
        ADD_FAILURE() << "a folder the server does not list was accepted";
    } catch (const FolderSyncException& e) {
        EXPECT_EQ(e.Message(), "Dossiers non synchronisés · Dossier introuvable");
        EXPECT_FALSE(e.Folders());
    }
    EXPECT_THROW(transport.RefreshAffected(store, 0, {}, {}), InvalidOperationException);
}

// A first synchronisation stopped halfway (the check's 120 s) keeps every merged chunk, and the next
// one goes on with the older messages only.
TEST(FolderSync, InterruptedFirstSyncKeepsItsChunks) {
    const std::string user = "chunk@example.test";
    Seed(user, "INBOX", 250, "c");
    MemoryStore store(Account(user));
    MailTransport transport(Account(user), Password());
    std::stop_source stop;
    store.AfterMerge = [&](int merges) {
        if (merges == 1) stop.request_stop();
    };
    EXPECT_THROW(transport.SyncFolders(store, 0, store.Keys(0), stop.get_token()), OperationCanceledException);
    ASSERT_EQ(store.Rows.size(), 100u);
    for (const auto& [key, row] : store.Rows) EXPECT_GT(std::stoi(key.substr(key.find(':') + 1)), 150);  // newest first
    EXPECT_FALSE(store.States.contains("INBOX"));  // it rides with the last chunk, never merged

    store.AfterMerge = {};
    store.Merges = 0;
    EXPECT_EQ(transport.SyncFolders(store, 0, store.Keys(0), {}).Added, 150);
    EXPECT_EQ(store.Rows.size(), 250u);
    // The flags of the 100 kept, then 100 and 50 new, one transaction each; the four empty folders each
    // keep their state in a merge of its own.
    EXPECT_EQ(store.Merges, 7);
}

TEST(FolderSync, AFailedMergeEndsTheSyncAndNoLaterChunkIsMerged) {
    const std::string user = "full@example.test";
    Seed(user, "INBOX", 350, "f");
    MemoryStore store(Account(user));
    MailTransport transport(Account(user), Password());
    // Merges of 100, then 200, then 50: the second fails (this store keeps what it wrote) while the last
    // chunk is already on its way, and that one is never merged.
    store.AfterMerge = [](int merges) {
        if (merges == 2) throw std::runtime_error("disque plein");
    };
    EXPECT_THROW(transport.SyncFolders(store, 0, store.Keys(0), {}), std::runtime_error);
    EXPECT_EQ(store.Merges, 2);
    EXPECT_EQ(store.Rows.size(), 300u);
}

// Flags-only folders merge while the next folder is read: a failed merge still ends the sync, and no
// folder after it is merged; the next resync brings what was left.
TEST(FolderSync, AFailedMergeOfChangedFlagsEndsTheResync) {
    const std::string user = "flagfail@example.test";
    Seed(user, "INBOX", 20, "a");
    Seed(user, "Work", 20, "b");
    Seed(user, "Later", 20, "c");
    MemoryStore store(Account(user));
    const MailTransport transport(Account(user), Password());
    const FolderSync sync(transport);
    sync.SyncFolders(store, 0, std::nullopt, {});
    for (const char* folder : {"INBOX", "Work", "Later"})
        ASSERT_EQ(Server().Doveadm({"flags", "add", "-u", user, "\\Flagged", "mailbox", folder, "uid", "11:13"}), 0);
    store.Merges = 0;
    store.AfterMerge = [](int) { throw std::runtime_error("disque plein"); };
    EXPECT_THROW(sync.SyncFolders(store, 0, std::nullopt, {}), std::runtime_error);
    EXPECT_EQ(store.Merges, 1);  // this store keeps what the failed merge wrote
    store.AfterMerge = {};
    sync.SyncFolders(store, 0, std::nullopt, {});
    MemoryStore whole(Account(user));
    FolderSync(transport, FolderSync::Options{.ChangedSince = false}).SyncFolders(whole, 0, std::nullopt, {});
    EXPECT_EQ(store.Rows, whole.Rows);
}

// The rows of a folder as the mail list hands them to the server changes.
std::vector<Header> RowsOf(const MemoryStore& store, const Profile& account, FolderSlot view) {
    std::vector<Header> rows;
    for (const auto& [key, row] : store.Rows) {
        if (row.Folder != view) continue;
        Header h;
        h.Account = 0;
        h.Folder = view;
        h.Unread = row.Mail.Unread;
        h.Favorite = row.Mail.Starred;
        h.Real = row.Mail.Info;
        h.Mailbox = account;
        h.Subject = row.Mail.Subject;
        rows.push_back(std::move(h));
    }
    return rows;
}

std::string ServerUids(const std::string& user, const std::string& folder, const std::string& query) {
    std::string out;
    Server().Doveadm({"-f", "flow", "search", "-u", user, "mailbox", folder, query}, &out);
    return out;
}

TEST(MessageChanges, FlagsAndMovesReachTheServerAndTheStoreFollows) {
    const std::string user = "change@example.test";
    Seed(user, "INBOX", 6, "c");
    Seed(user, "Classé", 0, "x");
    MemoryStore store(Account(user));
    MailTransport transport(Account(user), Password());
    transport.SyncFolders(store, 0, store.Keys(0), {});
    std::vector<Header> unread;  // messages 3 and 5 (1 is flagged as well)
    for (const Header& h : RowsOf(store, Account(user), FolderSlot::Inbox))
        if (h.Unread && !h.Favorite) unread.push_back(h);
    ASSERT_EQ(unread.size(), 2u);

    Header read = unread.front();
    read.Unread = false;
    EXPECT_TRUE(transport.ChangeRemoteBatch(unread, read, std::nullopt, {}, &store));
    const std::string stillUnread = ServerUids(user, "INBOX", "UNSEEN");  // message 1 alone, flagged
    EXPECT_EQ(std::count(stillUnread.begin(), stillUnread.end(), '\n'), 1) << stillUnread;
    EXPECT_EQ(stillUnread, ServerUids(user, "INBOX", "FLAGGED"));
    for (const Header& h : unread) store.Rows[h.Real->Key].Mail.Unread = false;  // as the list shows them

    // A batch over two UIDVALIDITY values is refused before the server hears of it.
    std::vector<Header> mixed = RowsOf(store, Account(user), FolderSlot::Inbox);
    mixed.back().Real->Key = "1:" + mixed.back().Real->Key.substr(mixed.back().Real->Key.find(':') + 1);
    for (Header& h : mixed) h.Unread = h.Favorite = false;
    Header starred = mixed.front();
    starred.Favorite = true;
    const std::string flaggedBefore = ServerUids(user, "INBOX", "FLAGGED");
    EXPECT_THROW(transport.ChangeRemoteBatch(mixed, starred, std::nullopt, {}, &store), InvalidOperationException);
    EXPECT_EQ(ServerUids(user, "INBOX", "FLAGGED"), flaggedBefore);

    const MailFolder filed = store.FolderRecords["Classé"];
    std::vector<Header> two = unread;
    Header moved = two.front();
    moved.Folder = filed.View;
    try {
        transport.ChangeRemoteBatch(two, moved, std::nullopt, {}, &store);
        ADD_FAILURE() << "a move without its destination went through";
    } catch (const MailMoveException& e) {
        EXPECT_EQ(e.Message(), "Dossier de destination introuvable pour ce compte.");
    }
    EXPECT_TRUE(transport.ChangeRemoteBatch(two, moved, filed, {}, &store));
    EXPECT_EQ(InFolder(store, filed.View).size(), 2u);
    for (const auto* row : InFolder(store, filed.View)) EXPECT_EQ(MessageKey::PathOf(row->Mail.Info.Key), "Classé");
    // The store's new keys are the server's: a resync changes nothing.
    store.Writes = 0;
    EXPECT_EQ(transport.SyncFolders(store, 0, store.Keys(0), {}).Added, 0);
    EXPECT_EQ(store.Writes, 0);
    EXPECT_EQ(InFolder(store, FolderSlot::Inbox).size(), 4u);
}

TEST(MessageRefresh, NewArrivalsAreFiledOnceThroughTheServer) {
    const std::string user = "file@example.test";
    Seed(user, "INBOX", 5, "f");
    Seed(user, "Factures", 0, "x");
    MemoryStore store(Account(user));
    MailTransport transport(Account(user), Password());
    FolderSyncResult result = transport.Refresh(store, 0, {});
    EXPECT_EQ(result.Added, 5);
    InboxArrivals& arrivals = result.Arrivals;
    ASSERT_TRUE(arrivals.Present);

    // Another account's index, or no arrivals at all, leaves everything as it is.
    transport.FileNewArrivals(store, 1, arrivals, {});
    EXPECT_TRUE(arrivals.Present);

    const MailFolder bills = store.FolderRecords["Factures"];
    std::vector<Header> rows = RowsOf(store, Account(user), FolderSlot::Inbox);
    rows.resize(2);
    store.Plan = {{bills, rows}};
    transport.FileNewArrivals(store, 0, arrivals, {});
    EXPECT_FALSE(arrivals.Present);
    EXPECT_EQ(InFolder(store, bills.View).size(), 2u);
    EXPECT_EQ(InFolder(store, FolderSlot::Inbox).size(), 3u);
    std::string out;
    Server().Doveadm({"-f", "flow", "mailbox", "status", "-u", user, "messages", "Factures"}, &out);
    EXPECT_NE(out.find("messages=2"), std::string::npos) << out;

    // Consumed: a second call files nothing again.
    transport.FileNewArrivals(store, 0, arrivals, {});
    Server().Doveadm({"-f", "flow", "mailbox", "status", "-u", user, "messages", "Factures"}, &out);
    EXPECT_NE(out.find("messages=2"), std::string::npos) << out;
}

TEST(MessageRefresh, Pop3ArrivesFiftyAtATimeNewestFirst) {
    const std::string user = "pop@example.test";
    Seed(user, "INBOX", 120, "pop");
    MemoryStore store(Account(user, true));
    MailTransport transport(Account(user, true), Password());
    EXPECT_EQ(transport.Refresh(store, 0, {}).Added, 50);
    int oldest = 1000;
    for (const auto& [key, row] : store.Rows) {
        const int n = std::stoi(row.Mail.Subject.substr(row.Mail.Subject.rfind(' ') + 1));
        oldest = std::min(oldest, n);
        EXPECT_EQ(key.substr(0, 4), "pop:");
        EXPECT_TRUE(row.Mail.Unread);
        ASSERT_TRUE(row.Mail.Original);
    }
    EXPECT_EQ(oldest, 70);
    EXPECT_EQ(transport.Refresh(store, 0, {}).Added, 50);
    EXPECT_EQ(transport.Refresh(store, 0, {}).Added, 20);
    EXPECT_EQ(transport.Refresh(store, 0, {}).Added, 0);
    ASSERT_EQ(store.Rows.size(), 120u);

    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    for (const auto& [key, row] : store.Rows) {
        const std::string& s = row.Mail.Subject;
        if (s == "pop message 22") { EXPECT_NEAR(row.Mail.Info.Date, now, 300); }  // no Date header
        if (s == "pop message 21") { EXPECT_EQ(row.Mail.Info.Date, 1738573200); }
        if (s == "pop message 14") { EXPECT_EQ(row.Mail.Name, "s14@example.test"); }
        if (s == "pop message 15") {
            EXPECT_EQ(row.Mail.Name, "Sébastien 15");
            EXPECT_TRUE(row.Mail.Info.Attached);
            EXPECT_EQ(row.Mail.Info.Body, "Hello 15");
            EXPECT_EQ(row.Mail.Info.Recipients, "Alice <alice@example.test>, bob@example.test");
        }
    }
}

TEST(MessageRefresh, DuplicatePop3IdFailsTheCheckBeforeAnyDownload) {
    testing::ScriptedServer server({.Greeting = "+OK ready\r\n",
                                    .Rules = {{"CAPA", "+OK\r\nUSER\r\nUIDL\r\n.\r\n"},
                                              {"USER", "+OK\r\n"},
                                              {"PASS", "+OK logged in\r\n"},
                                              {"LIST", "+OK\r\n1 120\r\n2 130\r\n3 140\r\n.\r\n"},
                                              {"UIDL", "+OK\r\n1 aaa\r\n2 bbb\r\n3 aaa\r\n.\r\n"},
                                              {"QUIT", "+OK bye\r\n"}},
                                    .Unknown = "-ERR what\r\n",
                                    .Tls = MailPeers::Get().Certificate});
    Profile p = testing::PeerProfile(server.Port(), false, true);
    MemoryStore store(p);
    MailTransport transport(p, Password());
    EXPECT_THROW(transport.Refresh(store, 0, {}), InvalidDataException);
    EXPECT_TRUE(store.Rows.empty());
    for (const std::string& line : server.Lines()) EXPECT_NE(line.rfind("RETR", 0), 0u) << line;
}

TEST(ImapNames, ModifiedUtf7RoundTrips) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"INBOX", "INBOX"},         {"Envoyés", "Envoy&AOk-s"}, {"R&D", "R&-D"},     {"日本語", "&ZeVnLIqe-"},
        {"a/b c", "a/b c"},         {"Été", "&AMk-t&AOk-"},     {"😀", "&2D3eAA-"},
        {"~peter/mail/台北/日本語", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"}};
    for (const auto& [utf8, wire] : cases) {
        EXPECT_EQ(EncodeMailboxName(utf8), wire);
        EXPECT_EQ(DecodeMailboxName(wire), utf8);
    }
    EXPECT_EQ(DecodeMailboxName("&bad"), "&bad");
}

}  // namespace
}  // namespace tarnwick
