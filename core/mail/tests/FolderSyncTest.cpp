// Folder synchronisation and the mail check against a Dovecot of their own (users seeded straight into
// their maildirs), with the store kept in memory so that every write is counted.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "mail/FolderSync.h"
#include "mail/ImapNames.h"
#include "mail/MailErrors.h"
#include "mail/MailTransport.h"
#include "mail/tests/MailPeers.h"
#include "mail/tests/MemoryStore.h"
#include "support/ScriptedServer.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::MailPeers;
using testing::MemoryStore;

const std::vector<testing::DovecotPeer::User> kUsers = {
    {"sync@example.test", "secret"}, {"fresh@example.test", "secret"}, {"chunk@example.test", "secret"},
    {"pop@example.test", "secret"}, {"gone@example.test", "secret"}};

testing::DovecotPeer& Server() {
    static testing::DovecotPeer peer(MailPeers::Get().Certificate, kUsers);
    return peer;
}

Profile Account(const std::string& user, bool pop = false) {
    Profile p = testing::PeerProfile(pop ? Server().Pop3sPort() : Server().ImapsPort(), false, pop);
    p.Address = user;
    p.Incoming.Login = user;
    p.Outgoing.Login = user;
    return p;
}

AccountSecret Password() { return AccountSecret(nullptr, nullptr, "secret", "secret"); }

// Message n of a corpus: every third a reply, every fifth with an attachment, every seventh without a
// display name, every eleventh without a Date.
std::string Message(int n, const std::string& tag) {
    std::string m;
    m += n % 7 == 0 ? "From: <s" + std::to_string(n) + "@example.test>\r\n"
                    : "From: =?UTF-8?Q?S=C3=A9bastien_" + std::to_string(n) + "?= <s" + std::to_string(n) + "@example.test>\r\n";
    m += "To: Alice <alice@example.test>, bob@example.test\r\nCc: Carol <carol@example.test>\r\n";
    m += "Subject: " + tag + " message " + std::to_string(n) + "\r\n";
    if (n % 11 != 0) m += "Date: Mon, 3 Feb 2025 10:00:00 +0100\r\n";
    m += "Message-ID: <" + tag + std::to_string(n) + "@example.test>\r\n";
    if (n % 3 == 0 && n > 0)
        m += "In-Reply-To: <" + tag + std::to_string(n - 1) + "@example.test>\r\nReferences: <root-" + tag +
             "@example.test> <" + tag + std::to_string(n - 1) + "@example.test>\r\n";
    m += "MIME-Version: 1.0\r\n";
    if (n % 5 == 0) {
        m += "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nHello " +
             std::to_string(n) + "\r\n--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
             "filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n--b--\r\n";
    } else {
        m += "Content-Type: text/plain; charset=utf-8\r\n\r\nHello " + std::to_string(n) + "\r\n";
    }
    return m;
}

// Writes messages straight into a folder's maildir (much faster than one doveadm call each); flags go
// into the file name as Dovecot reads them ("S" seen, "F" flagged).
void Seed(const std::string& user, const std::string& folder, int count, const std::string& tag) {
    if (folder != "INBOX") Server().Doveadm({"mailbox", "create", "-u", user, folder});
    fs::path dir = Server().Root() / "mail" / user / "Maildir";
    if (folder != "INBOX") dir /= "." + EncodeMailboxName(folder);
    fs::create_directories(dir / "cur");
    fs::create_directories(dir / "new");
    fs::create_directories(dir / "tmp");
    const passwd* nobody = ::getpwnam("nobody");
    const group* nogroup = ::getgrnam("nogroup");
    for (const char* sub : {"", "cur", "new", "tmp"}) ::chown((dir / sub).c_str(), nobody->pw_uid, nogroup->gr_gid);
    ::chown(dir.parent_path().c_str(), nobody->pw_uid, nogroup->gr_gid);
    for (int n = 0; n < count; ++n) {
        std::string flags = n % 2 == 0 ? "S" : "";
        if (n % 10 == 1) flags = "F" + flags;
        const fs::path file = dir / "cur" / (std::to_string(1700000000 + n) + "." + tag + std::to_string(n) + ".seed:2," + flags);
        std::ofstream(file, std::ios::binary) << Message(n, tag);
        ::chown(file.c_str(), nobody->pw_uid, nogroup->gr_gid);
    }
}

std::vector<const MemoryStore::Row*> InFolder(const MemoryStore& store, int view) {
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

    EXPECT_EQ(transport.SyncFolders(store, 0, store.Keys(0), {}), 1000);
    ASSERT_TRUE(store.FolderRecords.contains("Work"));
    const int work = store.FolderRecords["Work"].View;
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
        if (row.Mail.Subject == "work message 21") EXPECT_TRUE(row.Mail.Starred);
        if (row.Mail.Subject == "work message 14") EXPECT_EQ(row.Mail.Name, "s14@example.test");  // no display name
        if (row.Mail.Subject == "sent message 3") EXPECT_EQ(row.Mail.Name, "Alice");            // Sent lists To
    }
    // The INBOX arrivals wait for the filing rules; the check's notice counts the unread ones.
    EXPECT_TRUE(transport.Arrivals.Present);
    EXPECT_EQ(transport.Arrivals.Mails.size(), 500u);
    EXPECT_EQ(transport.NewUnread, 250);

    store.Writes = 0;
    EXPECT_EQ(transport.SyncFolders(store, 0, store.Keys(0), {}), 0);
    EXPECT_EQ(store.Writes, 0);

    // One flag changed on the server: exactly that row is written.
    std::string key;
    for (const auto& [k, row] : store.Rows)
        if (row.Mail.Subject == "work message 15") key = k;
    const std::string uid = key.substr(key.find(':') + 1, key.rfind(':') - key.find(':') - 1);
    ASSERT_EQ(Server().Doveadm({"flags", "add", "-u", user, "\\Flagged", "mailbox", "Work", "uid", uid}), 0);
    EXPECT_EQ(transport.SyncFolders(store, 0, store.Keys(0), {}), 0);
    EXPECT_EQ(store.Writes, 1);
}

TEST(FolderSync, NewValidityReaddsTheFolderAndDeletedFoldersGo) {
    const std::string user = "gone@example.test";
    Seed(user, "Projects", 30, "p");
    Seed(user, "Old", 10, "o");
    MemoryStore store(Account(user));
    MailTransport transport(Account(user), Password());
    EXPECT_EQ(transport.SyncFolders(store, 0, store.Keys(0), {}), 40);
    const int projects = store.FolderRecords["Projects"].View;
    const std::string before = InFolder(store, projects).front()->Mail.Info.Key;

    ASSERT_EQ(Server().Doveadm({"mailbox", "update", "-u", user, "--uid-validity", "777", "Projects"}), 0);
    ASSERT_EQ(Server().Doveadm({"mailbox", "delete", "-u", user, "Old"}), 0);
    store.Writes = 0;
    EXPECT_EQ(transport.SyncFolders(store, 0, store.Keys(0), {}), 30);
    const auto rows = InFolder(store, projects);
    ASSERT_EQ(rows.size(), 30u);
    for (const auto* row : rows) EXPECT_EQ(row->Mail.Info.Key.substr(0, 4), "777:");
    EXPECT_FALSE(store.Rows.contains(before));
    EXPECT_FALSE(store.FolderRecords.contains("Old"));
    for (const auto& [key, row] : store.Rows) EXPECT_NE(MailFolder::PathOf(key), "Old");
}

TEST(FolderSync, RefusedFolderIsReportedAndTheOthersStillSync) {
    const std::string user = "fresh@example.test";
    Seed(user, "Locked", 5, "l");
    Seed(user, "Open", 5, "o");
    const fs::path locked = Server().Root() / "mail" / user / "Maildir" / ".Locked";
    fs::permissions(locked, fs::perms::none);
    MemoryStore store(Account(user));
    MailTransport transport(Account(user), Password());
    try {
        transport.SyncFolders(store, 0, store.Keys(0), {});
        ADD_FAILURE() << "a refused folder went unreported";
    } catch (const FolderSyncException& e) {
        EXPECT_EQ(e.Message(), "Dossiers non synchronisés · Locked");
    }
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(InFolder(store, store.FolderRecords["Open"].View).size(), 5u);
    EXPECT_TRUE(store.FolderRecords.contains("Locked"));  // registered before its work failed
    EXPECT_FALSE(transport.Arrivals.Present);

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

    store.AfterMerge = {};
    store.Merges = 0;
    EXPECT_EQ(transport.SyncFolders(store, 0, store.Keys(0), {}), 150);
    EXPECT_EQ(store.Rows.size(), 250u);
    EXPECT_EQ(store.Merges, 3);  // the flags of the 100 kept, then 100 and 50 new, one transaction each
}

TEST(MessageRefresh, Pop3ArrivesFiftyAtATimeNewestFirst) {
    const std::string user = "pop@example.test";
    Seed(user, "INBOX", 120, "pop");
    MemoryStore store(Account(user, true));
    MailTransport transport(Account(user, true), Password());
    EXPECT_EQ(transport.Refresh(store, 0, {}), 50);
    int oldest = 1000;
    for (const auto& [key, row] : store.Rows) {
        const int n = std::stoi(row.Mail.Subject.substr(row.Mail.Subject.rfind(' ') + 1));
        oldest = std::min(oldest, n);
        EXPECT_EQ(key.substr(0, 4), "pop:");
        EXPECT_TRUE(row.Mail.Unread);
        ASSERT_TRUE(row.Mail.Original);
    }
    EXPECT_EQ(oldest, 70);
    EXPECT_EQ(transport.Refresh(store, 0, {}), 50);
    EXPECT_EQ(transport.Refresh(store, 0, {}), 20);
    EXPECT_EQ(transport.Refresh(store, 0, {}), 0);
    ASSERT_EQ(store.Rows.size(), 120u);

    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    for (const auto& [key, row] : store.Rows) {
        const std::string& s = row.Mail.Subject;
        if (s == "pop message 22") EXPECT_NEAR(row.Mail.Info.Date, now, 300);  // no Date header
        if (s == "pop message 21") EXPECT_EQ(row.Mail.Info.Date, 1738573200);
        if (s == "pop message 14") EXPECT_EQ(row.Mail.Name, "s14@example.test");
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
