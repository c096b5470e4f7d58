// An account on a server that is not Dovecot (PlainImap: folders under "INBOX.", no MOVE, SPECIAL-USE,
// CONDSTORE, LITERAL+ or SASL-IR, APPEND refused into the folder open read-only): sync, the sent copy, a
// draft and moves end with the store as the server holds it; a refusal keeps the server's words.
#include <gtest/gtest.h>

#include <algorithm>

#include "mail/ImapUpload.h"
#include "mail/MailErrors.h"
#include "mail/MailTransport.h"
#include "mail/SpooledMessage.h"
#include "mail/tests/MailPeers.h"
#include "mail/tests/MemoryStore.h"
#include "store/MessageKey.h"
#include "support/PlainImap.h"

namespace tarnwick {
namespace {

using testing::MailPeers;
using testing::MemoryStore;
using testing::PlainImap;

// The long subject of several encoded words of one charset, the first ending in Base64 padding.
constexpr const char* kLongSubject =
    "=?utf-8?b?VHLDqHMgbG9uZyBzdWpldCwgw6k=?= =?utf-8?b?w6nDqSBhdSBtaWxpZXUgZHUgc3VqZXQgcXVpIGTDqXBhc3Nl?=\r\n"
    " =?utf-8?b?IHRyw6hzIGxvaW4sIA==?= #1903";
constexpr const char* kLongText =
    "Tr\u00E8s long sujet, \u00E9\u00E9\u00E9 au milieu du sujet qui d\u00E9passe tr\u00E8s loin,  #1903";

std::string Mail(const std::string& subject, const std::string& id, const std::string& from = "Bob <bob@example.test>") {
    return "From: " + from + "\r\nTo: Alice <alice@example.test>\r\nSubject: " + subject +
           "\r\nDate: Fri, 17 Jul 2026 02:44:25 +0000\r\nMessage-ID: <" + id +
           "@example.test>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBonjour " + id + "\r\n";
}

MailTransport TransportOf(const PlainImap& server) {
    return MailTransport(testing::PeerProfile(server.Port(), false), testing::PeerPasswords());
}

// The server's undeleted UIDs of a folder, and the store's, by the stored keys of that path.
std::set<std::uint32_t> ServerUids(const PlainImap& server, const std::string& folder) {
    std::set<std::uint32_t> uids;
    for (const auto& m : server.Messages(folder))
        if (!m.Flags.contains("\\Deleted")) uids.insert(m.Uid);
    return uids;
}
std::set<std::uint32_t> StoredUids(const MemoryStore& store, const PlainImap& server, const std::string& folder) {
    std::set<std::uint32_t> uids;
    for (const auto& [key, row] : store.Rows)
        if (MessageKey::PathOf(key) == folder) {
            EXPECT_TRUE(MessageKey::OfValidity(key, server.Validity(folder))) << key;
            uids.insert(MessageKey::UidOf(key));
        }
    return uids;
}
void ExpectStoreMatches(const MemoryStore& store, const PlainImap& server, const std::vector<std::string>& folders) {
    for (const std::string& folder : folders)
        EXPECT_EQ(StoredUids(store, server, folder), ServerUids(server, folder)) << folder;
}

std::vector<Header> Rows(const MemoryStore& store, const Profile& account, const std::string& folder,
                         const std::set<std::uint32_t>& uids) {
    std::vector<Header> rows;
    for (const auto& [key, row] : store.Rows) {
        if (MessageKey::PathOf(key) != folder || !uids.contains(MessageKey::UidOf(key))) continue;
        Header h;
        h.Folder = row.Folder;
        h.Unread = row.Mail.Unread;
        h.Favorite = row.Mail.Starred;
        h.Real = row.Mail.Info;
        h.Mailbox = account;
        rows.push_back(std::move(h));
    }
    return rows;
}

std::size_t Position(const std::vector<std::string>& lines, const std::string& part, std::size_t from = 0) {
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i].find(part) != std::string::npos) return i;
    return lines.size();
}

const std::vector<std::string> kFolders = {"INBOX", "INBOX.Sent", "INBOX.Drafts", "INBOX.Trash", "INBOX.Junk",
                                           "INBOX.Work"};

TEST(OtherServer, SyncSentCopyDraftAndMoveEndWithTheStoreAsTheServerHoldsIt) {
    PlainImap server(MailPeers::Get().Certificate, {.Folders = {"INBOX.Trash", "INBOX.Junk", "INBOX.Sent",
                                                                "INBOX.Drafts", "INBOX.Work"}});
    server.Add("INBOX", Mail(kLongSubject, "long"), {"\\Seen"});
    for (int i = 1; i <= 4; ++i) server.Add("INBOX", Mail("message " + std::to_string(i), "m" + std::to_string(i)));
    server.Add("INBOX.Sent", Mail("sent before", "sent", "Alice <alice@example.test>"), {"\\Seen"});
    server.Add("INBOX.Trash", Mail("thrown", "trash"), {"\\Seen"});
    const MailTransport transport = TransportOf(server);
    MemoryStore store(transport.Profile());

    EXPECT_EQ(transport.SyncFolders(store, 0, store.Keys(0), {}).Added, 7);
    ExpectStoreMatches(store, server, kFolders);
    // Known names under the namespace prefix give the folders their kind; Trash and Junk come last.
    EXPECT_EQ(store.FolderRecords["INBOX.Sent"].View, FolderSlot::Sent);
    EXPECT_EQ(store.FolderRecords["INBOX.Drafts"].View, FolderSlot::Drafts);
    EXPECT_EQ(store.FolderRecords["INBOX.Trash"].View, FolderSlot::Trash);
    EXPECT_EQ(store.FolderRecords["INBOX.Junk"].View, FolderSlot::Junk);
    EXPECT_GE(store.FolderRecords["INBOX.Work"].View, FolderSlot::User);
    const std::vector<std::string> lines = server.Lines();
    // The login's yes announced the capabilities: no CAPABILITY command follows it.
    EXPECT_EQ(Position(lines, "CAPABILITY"), lines.size());
    EXPECT_LT(Position(lines, "EXAMINE INBOX.Work"), Position(lines, "EXAMINE INBOX.Trash"));
    EXPECT_LT(Position(lines, "EXAMINE INBOX.Sent"), Position(lines, "EXAMINE INBOX.Junk"));
    const auto subjects = [&] {
        std::set<std::string> all;
        for (const auto& [key, row] : store.Rows) all.insert(row.Mail.Subject);
        return all;
    }();
    EXPECT_TRUE(subjects.contains(kLongText));

    // The sent copy leaves the read-only Sent (no UNSELECT announced: CLOSE) before its APPEND.
    auto letter = transport.Compose("bob@example.test", "", "", "Envoi", "Bonjour", {}, "", false, std::nullopt,
                                    std::nullopt, std::nullopt);
    transport.SaveSent(letter.get(), store.FolderRecords["INBOX.Sent"], {});
    const std::vector<std::string> sent = server.Lines();
    const std::size_t append = Position(sent, "APPEND \"INBOX.Sent\"", lines.size());
    ASSERT_LT(append, sent.size());
    EXPECT_LT(Position(sent, "CLOSE", lines.size()), append);
    EXPECT_EQ(server.Messages("INBOX.Sent").size(), 2u);

    // A draft goes to the folder open read-write, and is kept under the key the server gave it.
    auto draft = transport.Compose("", "", "", "Brouillon", "Brouillon", {}, "", true, std::nullopt, std::nullopt,
                                   std::nullopt);
    const std::string key = transport.SaveDraft(draft.get(), store.FolderRecords["INBOX.Drafts"], {}, std::nullopt, {});
    ASSERT_EQ(server.Messages("INBOX.Drafts").size(), 1u);
    EXPECT_EQ(MessageKey::UidOf(key), server.Messages("INBOX.Drafts").front().Uid);

    // A move without MOVE: UID COPY, \Deleted and UID EXPUNGE of exactly those UIDs; the store takes the
    // new keys from COPYUID, and a message another client marked \Deleted stays.
    server.Add("INBOX", Mail("deleted elsewhere", "other"), {"\\Deleted"});
    const MailFolder work = store.FolderRecords["INBOX.Work"];
    const std::vector<Header> rows = Rows(store, transport.Profile(), "INBOX", {2, 3});
    ASSERT_EQ(rows.size(), 2u);
    Header filed = rows.front();
    filed.Folder = work.View;
    EXPECT_TRUE(transport.ChangeRemoteBatch(rows, filed, work, {}, &store));
    EXPECT_EQ(ServerUids(server, "INBOX"), (std::set<std::uint32_t>{1, 4, 5}));
    EXPECT_EQ(server.Messages("INBOX").size(), 4u);  // the other client's deleted message is still there
    EXPECT_EQ(server.Messages("INBOX.Work").size(), 2u);
    ExpectStoreMatches(store, server, {"INBOX", "INBOX.Work"});

    // Everything the store holds is what the server holds: a resync finds two new messages (the sent
    // copy and the draft) and writes nothing else.
    store.Writes = 0;
    EXPECT_EQ(transport.SyncFolders(store, 0, store.Keys(0), {}).Added, 2);
    ExpectStoreMatches(store, server, kFolders);
    store.Writes = 0;
    EXPECT_EQ(transport.SyncFolders(store, 0, store.Keys(0), {}).Added, 0);
    EXPECT_EQ(store.Writes, 0);

    // The folder operations read the kinds the same way: INBOX.Trash is the trash to empty, and
    // INBOX.Sent is no folder of the user's to rename.
    std::vector<std::string> thrown;
    for (const auto& [key, row] : store.Rows)
        if (MessageKey::PathOf(key) == "INBOX.Trash") thrown.push_back(key);
    MailFolder trash = store.FolderRecords["INBOX.Trash"];
    trash.Total = static_cast<int>(thrown.size());
    transport.EmptyTrash(store, trash, thrown, {});
    EXPECT_TRUE(ServerUids(server, "INBOX.Trash").empty());
    EXPECT_THROW(transport.RenameFolder(store, store.FolderRecords["INBOX.Sent"], "Autre", std::nullopt, false, {}),
                 InvalidOperationException);
    EXPECT_EQ(server.Messages("INBOX.Sent").size(), 2u);
}

TEST(OtherServer, WithoutUidplusAMoveIsReKeyedByTheNextReadingAndExpungesOnlyItsOwn) {
    for (const bool othersDeleted : {false, true}) {
        SCOPED_TRACE(othersDeleted ? "another client's message marked \\Deleted" : "nothing else marked");
        PlainImap server(MailPeers::Get().Certificate, {.Uidplus = false, .Folders = {"INBOX.Work"}});
        for (int i = 1; i <= 3; ++i) server.Add("INBOX", Mail("message " + std::to_string(i), "m" + std::to_string(i)));
        const MailTransport transport = TransportOf(server);
        MemoryStore store(transport.Profile());
        transport.SyncFolders(store, 0, store.Keys(0), {});
        if (othersDeleted) server.Add("INBOX", Mail("deleted elsewhere", "other"), {"\\Deleted"});

        const MailFolder work = store.FolderRecords["INBOX.Work"];
        const std::vector<Header> rows = Rows(store, transport.Profile(), "INBOX", {1, 2});
        Header filed = rows.front();
        filed.Folder = work.View;
        EXPECT_FALSE(transport.ChangeRemoteBatch(rows, filed, work, {}, &store));
        EXPECT_EQ(ServerUids(server, "INBOX"), (std::set<std::uint32_t>{3}));
        EXPECT_EQ(ServerUids(server, "INBOX.Work"), (std::set<std::uint32_t>{1, 2}));
        // A plain EXPUNGE would take the other client's message too: then the originals stay marked.
        EXPECT_EQ(server.Messages("INBOX").size(), othersDeleted ? 4u : 1u);
        EXPECT_EQ(Position(server.Lines(), " EXPUNGE") < server.Lines().size(), !othersDeleted);

        transport.SyncFolders(store, 0, store.Keys(0), {});
        ExpectStoreMatches(store, server, {"INBOX", "INBOX.Work"});
    }
}

TEST(OtherServer, TheSentCopyLeavesTheProbedFolderWithAPlainUnselect) {
    PlainImap server(MailPeers::Get().Certificate, {.Unselect = true, .Folders = {"INBOX.Sent"}});
    const MailTransport transport = TransportOf(server);
    MemoryStore store(transport.Profile());
    transport.SyncFolders(store, 0, store.Keys(0), {});
    const std::size_t before = server.Lines().size();

    auto letter = transport.Compose("bob@example.test", "", "", "Envoi", "Bonjour", {}, "", false, std::nullopt,
                                    std::nullopt, std::nullopt);
    transport.SaveSent(letter.get(), store.FolderRecords["INBOX.Sent"], {});
    const std::vector<std::string> lines = server.Lines();
    const std::size_t unselect = Position(lines, "UNSELECT", before);
    ASSERT_LT(unselect, lines.size());
    EXPECT_TRUE(lines[unselect].ends_with(" UNSELECT")) << "'" << lines[unselect] << "'";
    EXPECT_LT(unselect, Position(lines, "APPEND \"INBOX.Sent\"", before));
    EXPECT_EQ(server.Messages("INBOX.Sent").size(), 1u);
    transport.SyncFolders(store, 0, store.Keys(0), {});
    ExpectStoreMatches(store, server, {"INBOX", "INBOX.Sent"});
}

// Courier announces no MOVE: the junk goes to the trash as every move there does, by UID COPY, \Deleted
// and an expunge (UID EXPUNGE with UIDPLUS, else a plain EXPUNGE and the two folders read again).
TEST(OtherServer, EmptyingTheJunkWithoutMoveCopiesAndExpunges) {
    for (const bool uidplus : {true, false}) {
        SCOPED_TRACE(uidplus ? "UIDPLUS" : "no UIDPLUS");
        PlainImap server(MailPeers::Get().Certificate, {.Uidplus = uidplus, .Folders = {"INBOX.Trash", "INBOX.Junk"}});
        for (int i = 1; i <= 3; ++i) server.Add("INBOX.Junk", Mail("pourriel " + std::to_string(i), "j" + std::to_string(i)));
        server.Add("INBOX.Trash", Mail("jeté", "t1"), {"\\Seen"});
        const MailTransport transport = TransportOf(server);
        MemoryStore store(transport.Profile());
        transport.SyncFolders(store, 0, store.Keys(0), {});
        std::vector<std::string> keys;
        for (const auto& [key, row] : store.Rows)
            if (MessageKey::PathOf(key) == "INBOX.Junk") keys.push_back(key);
        MailFolder junk = store.FolderRecords["INBOX.Junk"];
        junk.Total = static_cast<int>(keys.size());
        ASSERT_EQ(keys.size(), 3u);

        transport.EmptyJunk(store, junk, store.FolderRecords["INBOX.Trash"], keys, {});
        EXPECT_TRUE(ServerUids(server, "INBOX.Junk").empty());
        EXPECT_EQ(ServerUids(server, "INBOX.Trash").size(), 4u);
        EXPECT_EQ(Position(server.Lines(), "UID MOVE"), server.Lines().size());
        EXPECT_EQ(store.Moves, uidplus ? 1 : 0) << "re-keyed from COPYUID only with UIDPLUS";
        ExpectStoreMatches(store, server, {"INBOX.Junk", "INBOX.Trash"});
    }
}

TEST(OtherServer, ARefusedCommandSaysTheServerRefusedAndKeepsItsWords) {
    PlainImap server(MailPeers::Get().Certificate, {});
    const MailTransport transport = TransportOf(server);
    ImapClient client;
    transport.Login(client, false, {});
    client.Open("INBOX.Sent", true, {});
    auto letter = transport.Compose("bob@example.test", "", "", "Refus", "Bonjour", {}, "", false, std::nullopt,
                                    std::nullopt, std::nullopt);
    const SpooledMessage bytes(letter.get(), false);
    try {
        Append(client, "INBOX.Sent", bytes, UploadKind::Sent, std::nullopt, {});
        ADD_FAILURE() << "the server's refusal was not reported";
    } catch (const ImapRefusedException& e) {
        EXPECT_EQ(e.Message(), mailtext::CommandRefused);
        EXPECT_EQ(e.detail(), " imap=No server=\"NO Current box is selected READ-ONLY.\"");
    }
    // A refusal through the library's own commands is the same kind.
    try {
        client.Open("INBOX.Missing", true, {});
        ADD_FAILURE() << "the server's refusal was not reported";
    } catch (const ImapRefusedException& e) {
        EXPECT_NE(e.detail().find("Mailbox does not exist"), std::string::npos) << e.detail();
    }
    client.Disconnect({});
}

}  // namespace
}  // namespace tarnwick
