// Copies between two accounts of a Dovecot of their own, into a real profile store holding both: what
// the destination server holds afterwards (read back with doveadm), what a second run appends, the
// refusals before any connection, and a POP3 account on either side.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "base/Encoding.h"
#include "mail/MailTransport.h"
#include "mail/tests/MailPeers.h"
#include "mail/tests/ProfileStoreFixture.h"
#include "support/FaultProxy.h"
#include "support/PlainImap.h"

namespace tarnwick {
namespace {

const std::vector<testing::DovecotPeer::User> kUsers = {
    {"from@example.test", "secret"},  {"to@example.test", "secret"},    {"again@example.test", "secret"},
    {"drafts@example.test", "secret"}, {"clash@example.test", "secret"}, {"popsrc@example.test", "secret"},
    {"plain@example.test", "secret"}, {"tocourier@example.test", "secret"}, {"redo@example.test", "secret"},
    {"redone@example.test", "secret"}, {"nouid@example.test", "secret"}};

testing::DovecotPeer& Server() {
    static testing::DovecotPeer peer(testing::MailPeers::Get().Certificate, kUsers);
    return peer;
}

Profile Account(const std::string& user, bool pop = false) { return testing::UserProfile(Server(), user, pop); }
MailTransport Transport(const Profile& p) { return MailTransport(p, testing::PeerPasswords()); }

std::string Message(const std::string& id, const std::string& subject, const std::string& body = "Bonjour") {
    return (id.empty() ? std::string() : "Message-ID: <" + id + ">\r\n") +
           "From: Bob <bob@example.test>\r\nTo: x@example.test\r\nSubject: " + subject +
           "\r\nDate: Mon, 3 Feb 2025 10:00:00 +0100\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n" +
           body + "\r\n";
}

// doveadm's answer for the user's folder, one line per message: "<flags> <received unix time> <subject>".
std::vector<std::string> Held(const std::string& user, const std::string& folder) {
    std::string out;
    Server().Doveadm({"-f", "flow", "fetch", "-u", user, "flags date.received.unixtime hdr.subject", "mailbox", folder},
                     &out);
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < out.size()) {
        const std::size_t end = std::min(out.find('\n', at), out.size());
        if (end > at) lines.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// A profile store holding the source (index 0) and the destination (index 1), both synchronised.
struct TwoAccounts {
    TwoAccounts(const Profile& a, const Profile& b) : profile(a), source(a), target(b) {
        profile.cache->Save(b, nullptr);
        for (int i = 0; i < 2; ++i) {
            const Profile& p = i == 0 ? a : b;
            if (!p.Pop) Transport(p).SyncFolders(*profile.sync, i, profile.sync->Keys(i), {});
        }
    }
    std::vector<Header> Rows(int account, FolderSlot slot = FolderSlot::Inbox) const {
        auto rows = profile.cache->Search(account, "", ListCursor{}, slot, ListTab::All, "", false, 0);
        for (auto& r : rows) r.Mailbox = profile.cache->Accounts()[account];
        std::sort(rows.begin(), rows.end(), [](const Header& x, const Header& y) { return x.Subject < y.Subject; });
        return rows;
    }
    MailFolder Folder(FolderSlot slot) const {
        for (const auto& f : profile.cache->Folders())
            if (f.Account == 1 && f.View == slot) return f;
        return MailFolder{1, "INBOX", FolderSlot::Inbox, 0, 0, u'/', {}};
    }
    std::vector<int> Copy(const std::vector<Header>& rows, const MailFolder& to) const {
        std::vector<int> seen;
        Transport(source).CopyAcross(*profile.cache, rows, Transport(target), to, [&](int n) { seen.push_back(n); },
                                     {});
        return seen;
    }
    testing::ProfileStore profile;
    Profile source, target;
};

// Three messages with their flags and date reach the destination once; a second run appends nothing
// and still reports every row.
TEST(AccountCopy, CopiesOnceWithFlagsAndDateAndARerunAppendsNothing) {
    Server().Deliver("from@example.test", "INBOX", Message("a@x", "1 lu et suivi"));
    Server().Deliver("from@example.test", "INBOX", Message("b@x", "2 non lu"));
    Server().Deliver("from@example.test", "INBOX", Message("c@x", "3 lu"));
    TwoAccounts two(Account("from@example.test"), Account("to@example.test"));
    auto rows = two.Rows(0);
    ASSERT_EQ(rows.size(), 3u);
    rows[0].Unread = false, rows[0].Favorite = true;
    rows[1].Unread = true, rows[1].Favorite = false;
    rows[2].Unread = false, rows[2].Favorite = false;

    EXPECT_EQ(two.Copy(rows, two.Folder(FolderSlot::Inbox)), (std::vector<int>{1, 2, 3}));
    const auto all = Held("to@example.test", "INBOX");
    ASSERT_EQ(all.size(), 3u);
    std::vector<std::string> held;
    for (const char* subject : {"1 lu", "2 non", "3 lu"})
        for (const auto& line : all)
            if (line.find(subject) != std::string::npos) held.push_back(line);
    ASSERT_EQ(held.size(), 3u);
    EXPECT_NE(held[0].find("\\Seen"), std::string::npos);
    EXPECT_NE(held[0].find("\\Flagged"), std::string::npos);
    EXPECT_EQ(held[1].find("\\Seen"), std::string::npos);
    EXPECT_NE(held[2].find("\\Seen"), std::string::npos);
    EXPECT_EQ(held[2].find("\\Flagged"), std::string::npos);
    // Each copy keeps its own message's date (deliveries may straddle a second).
    for (std::size_t i = 0; i < held.size(); ++i)
        EXPECT_NE(held[i].find(std::to_string(rows[i].Real->Date)), std::string::npos) << held[i];

    EXPECT_EQ(two.Copy(rows, two.Folder(FolderSlot::Inbox)), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(Held("to@example.test", "INBOX").size(), 3u);
    // The originals are untouched.
    EXPECT_EQ(Held("from@example.test", "INBOX").size(), 3u);
}

// A message without Message-Id is found again by its bytes, and a second run appends it no more than the
// one with an id; a read, starred message copied into Drafts carries \Draft as well.
TEST(AccountCopy, DraftsGetTheDraftFlagAndAMessageWithoutIdIsAppendedOnce) {
    Server().Deliver("again@example.test", "INBOX", Message("", "sans id"));
    Server().Deliver("again@example.test", "INBOX", Message("d@x", "brouillon"));
    TwoAccounts two(Account("again@example.test"), Account("drafts@example.test"));
    auto rows = two.Rows(0);
    ASSERT_EQ(rows.size(), 2u);
    for (auto& r : rows) r.Unread = false, r.Favorite = true;
    const MailFolder drafts = two.Folder(FolderSlot::Drafts);
    ASSERT_EQ(drafts.View, FolderSlot::Drafts);
    two.Copy(rows, drafts);
    two.Copy(rows, drafts);
    const auto held = Held("drafts@example.test", "Drafts");
    EXPECT_EQ(held.size(), 2u);  // each once
    for (const auto& line : held)
        for (const char* flag : {"\\Seen", "\\Flagged", "\\Draft"}) EXPECT_NE(line.find(flag), std::string::npos) << line;
}

// A copy cut at each step after an APPEND (the link drops right before the client's next line: the
// server holds the message, the client never learnt it) and done again: each message is there once,
// with a Message-Id or without.
TEST(AccountCopy, ARedoAfterACutAppendsEachMessageOnce) {
    for (int i = 0; i < 3; ++i)
        Server().Deliver("redo@example.test", "INBOX", Message(i == 1 ? "r@x" : "", "redo " + std::to_string(i), "Texte " + std::to_string(i)));
    for (int cutAfter = 1; cutAfter <= 3; ++cutAfter) {
        SCOPED_TRACE(cutAfter);
        Server().Doveadm({"expunge", "-u", "redone@example.test", "mailbox", "INBOX", "all"});
        std::atomic<int> appends{0};
        std::atomic<bool> cut{false};
        testing::FaultProxy proxy(testing::MailPeers::Get().Certificate, Server().ImapPort(), [&](const std::string& line) {
            if (cut) return false;
            if (line.find(" APPEND ") != std::string::npos) ++appends;
            // The command after that APPEND and its message: the server stored it.
            if (appends == cutAfter && line.find(" NOOP") != std::string::npos) cut = true;
            return cut.load();
        });
        Profile destination = Account("redone@example.test");
        destination.Incoming.Port = proxy.Port();
        TwoAccounts two(Account("redo@example.test"), destination);
        const auto rows = two.Rows(0);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_ANY_THROW(two.Copy(rows, two.Folder(FolderSlot::Inbox)));
        ASSERT_TRUE(cut);
        EXPECT_EQ(two.Copy(rows, two.Folder(FolderSlot::Inbox)), (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(Held("redone@example.test", "INBOX").size(), 3u);
    }
}

// Another message with the same Message-Id at the destination stops the copy before anything is written.
TEST(AccountCopy, SameIdWithOtherContentIsRefused) {
    Server().Deliver("clash@example.test", "INBOX", Message("same@x", "mien", "Autre texte"));
    Server().Deliver("plain@example.test", "INBOX", Message("same@x", "mien", "Texte"));
    TwoAccounts two(Account("plain@example.test"), Account("clash@example.test"));
    std::vector<int> seen;
    EXPECT_THROW(seen = two.Copy(two.Rows(0), two.Folder(FolderSlot::Inbox)), InvalidDataException);
    EXPECT_EQ(Held("clash@example.test", "INBOX").size(), 1u);
}

// Rows or folders that do not fit are refused before any connection, and nothing is written.
// Courier answers an APPEND into the folder the session holds read-only "NO Current box is selected
// READ-ONLY.", for every folder the copy goes to.
TEST(AccountCopy, CopiesToAServerThatRefusesAppendsIntoAReadOnlySelection) {
    Server().Deliver("tocourier@example.test", "INBOX", Message("k1@x", "1 vers Courier"));
    Server().Deliver("tocourier@example.test", "INBOX", Message("k2@x", "2 vers Courier"));
    testing::PlainImap courier(testing::MailPeers::Get().Certificate, {.Folders = {"INBOX.Work"}});
    TwoAccounts two(Account("tocourier@example.test"), testing::PeerProfile(courier.Port(), false));
    MailFolder work;
    for (const auto& f : two.profile.cache->Folders())
        if (f.Account == 1 && f.Path == "INBOX.Work") work = f;
    ASSERT_EQ(work.Path, "INBOX.Work");

    for (const MailFolder& to : {work, two.Folder(FolderSlot::Inbox)}) {
        SCOPED_TRACE(to.Path);
        EXPECT_EQ(two.Copy(two.Rows(0), to), (std::vector<int>{1, 2}));
        EXPECT_EQ(courier.Messages(to.Path).size(), 2u);
    }
    Transport(two.target).SyncFolders(*two.profile.sync, 1, two.profile.sync->Keys(1), {});
    for (const MailFolder& to : {work, two.Folder(FolderSlot::Inbox)}) {
        std::vector<std::string> stored, held;
        for (const Header& row : two.Rows(1, to.View)) stored.push_back(row.Subject);
        for (const auto& m : courier.Messages(to.Path)) {
            const std::size_t start = m.Bytes.find("Subject: ") + 9;
            held.push_back(m.Bytes.substr(start, m.Bytes.find("\r\n", start) - start));
        }
        std::sort(held.begin(), held.end());
        EXPECT_EQ(stored, held) << to.Path;
    }
}

// A server without UIDPLUS names no new copy: each is found again by its Message-Id or, without one,
// by its size and read back; a second run appends nothing, and the store matches the server after.
TEST(AccountCopy, CopiesToAServerWithoutUidplus) {
    Server().Deliver("nouid@example.test", "INBOX", Message("n1@x", "1 avec id"));
    Server().Deliver("nouid@example.test", "INBOX", Message("", "2 sans id"));
    testing::PlainImap plain(testing::MailPeers::Get().Certificate, {.Uidplus = false});
    TwoAccounts two(Account("nouid@example.test"), testing::PeerProfile(plain.Port(), false));
    const MailFolder inbox = two.Folder(FolderSlot::Inbox);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(two.Copy(two.Rows(0), inbox), (std::vector<int>{1, 2}));
        EXPECT_EQ(plain.Messages("INBOX").size(), 2u);
    }
    Transport(two.target).SyncFolders(*two.profile.sync, 1, two.profile.sync->Keys(1), {});
    std::vector<std::string> stored;
    for (const Header& row : two.Rows(1)) stored.push_back(row.Subject);
    EXPECT_EQ(stored, (std::vector<std::string>{"1 avec id", "2 sans id"}));
}

TEST(AccountCopy, RefusesBeforeConnecting) {
    Server().Deliver("from@example.test", "Trash", Message("t@x", "corbeille"));
    TwoAccounts two(Account("from@example.test"), Account("to@example.test"));
    const auto rows = two.Rows(0);
    ASSERT_FALSE(rows.empty());
    Profile sameServer = Account("from@example.test");
    sameServer.Label = "autre";
    struct Case {
        const char* name;
        std::vector<Header> rows;
        MailFolder folder;
    };
    MailFolder unknown = two.Folder(FolderSlot::Inbox);
    unknown.Path = "Ailleurs";
    unknown.View = FolderSlot::User;
    auto otherAccount = rows;
    otherAccount.back().Account = 1;
    auto noMailbox = rows;
    noMailbox.front().Mailbox.reset();
    const std::vector<Case> cases = {
        {"no rows", {}, two.Folder(FolderSlot::Inbox)},
        {"trash", rows, two.Folder(FolderSlot::Trash)},
        {"junk", rows, two.Folder(FolderSlot::Junk)},
        {"unknown folder", rows, unknown},
        {"rows of two accounts", otherAccount, two.Folder(FolderSlot::Inbox)},
        {"row without its account", noMailbox, two.Folder(FolderSlot::Inbox)},
    };
    for (const auto& c : cases)
        EXPECT_THROW(two.Copy(c.rows, c.folder), InvalidOperationException) << c.name;

    // The same server account under two profiles.
    testing::ProfileStore store(two.source);
    store.cache->Save(sameServer, nullptr);
    Transport(sameServer).SyncFolders(*store.sync, 1, store.sync->Keys(1), {});
    MailFolder inbox{1, "INBOX", FolderSlot::Inbox, 0, 0, u'/', {}};
    EXPECT_THROW(Transport(two.source).CopyAcross(*store.cache, rows, Transport(sameServer), inbox, {}, {}),
                 InvalidOperationException);
}

// Into a POP3 account the copy is stored under "copy:" and its fingerprint, once however often it is
// made; out of a POP3 account the stored raw message goes to an IMAP folder.
TEST(AccountCopy, PopAccountsOnEitherSide) {
    Server().Deliver("popsrc@example.test", "INBOX", Message("p@x", "vers pop"));
    TwoAccounts toPop(Account("popsrc@example.test"), Account("to@example.test", true));
    const auto rows = toPop.Rows(0);
    ASSERT_EQ(rows.size(), 1u);
    const MailFolder inbox{1, "INBOX", FolderSlot::Inbox, 0, 0, u'/', {}};
    EXPECT_EQ(toPop.Copy(rows, inbox), std::vector<int>{1});
    EXPECT_EQ(toPop.Copy(rows, inbox), std::vector<int>{1});
    const auto stored = toPop.Rows(1);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].Real->Key.starts_with("copy:"));
    EXPECT_EQ(stored[0].Real->Key.size(), 5u + 64u);
    EXPECT_EQ(stored[0].Subject, "vers pop");

    // Back out of the POP3 account into an IMAP folder of a third account.
    testing::ProfileStore back(toPop.target);
    back.cache->Save(Account("drafts@example.test"), nullptr);
    back.cache->Put(0, CachedMail{stored[0].Real.value(), "Bob", "vers pop", false, false,
                                  std::make_shared<const Bytes>(toPop.profile.cache->LocalMessage(stored[0]))},
                    FolderSlot::Inbox);
    Transport(Account("drafts@example.test")).SyncFolders(*back.sync, 1, back.sync->Keys(1), {});
    MailFolder archive;
    for (const auto& f : back.cache->Folders())
        if (f.Account == 1 && f.Path == "INBOX") archive = f;
    auto row = back.cache->Search(0, "", ListCursor{}, FolderSlot::Inbox, ListTab::All, "", false, 0);
    ASSERT_EQ(row.size(), 1u);
    row[0].Mailbox = toPop.target;
    const std::size_t before = Held("drafts@example.test", "INBOX").size();
    Transport(toPop.target).CopyAcross(*back.cache, row, Transport(Account("drafts@example.test")), archive, {}, {});
    EXPECT_EQ(Held("drafts@example.test", "INBOX").size(), before + 1);
}

}  // namespace
}  // namespace tarnwick
