// Message changes and folder operations that Dovecot cannot be made to show: Gmail's archive, labels
// and delayed INBOX view (the scripted Gmail of tests/support), servers without UIDPLUS, MOVE or
// COPYUID, and a personal namespace with a prefix.
#include <gtest/gtest.h>

#include <algorithm>

#include "accounts/GoogleMail.h"
#include "mail/MailErrors.h"
#include "mail/MailTransport.h"
#include "mail/tests/MailPeers.h"
#include "mail/tests/MemoryStore.h"
#include "store/MessageKey.h"
#include "support/GmailImap.h"
#include "support/ScriptedServer.h"

namespace tarnwick {
namespace {

using testing::GmailImap;
using testing::MailPeers;
using testing::MemoryStore;
using testing::ScriptedServer;
using testing::TestCa;
using Lines = std::vector<std::string>;

Lines Containing(const Lines& lines, const std::string& text) {
    Lines found;
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
}

// The key of message uid in the folder under that UIDVALIDITY.
std::string KeyIn(const MailFolder& folder, std::uint32_t validity, std::uint32_t uid) {
    return MessageKey{validity, uid, folder.Path}.Text();
}

const MailFolder kInbox{0, "INBOX", FolderSlot::Inbox, 0, 0, u'/', {}};

// Gmail's server answers under its own name: the connection is routed to the scripted one.
class GmailRoute {
public:
    explicit GmailRoute(const GmailImap& server) {
        TlsTrust::RouteForTests("imap.gmail.com", 993, server.Port());
    }
    ~GmailRoute() { TlsTrust::RouteForTests("imap.gmail.com", 993, 0); }
};

const TestCa::Issued& GmailCertificate() {
    static const TestCa::Issued issued = MailPeers::Get().Authority.Issue("gmail", {"DNS:imap.gmail.com"});
    return issued;
}

Profile Gmail() {
    return GoogleMail::ProfileFor("alice@gmail.com");
}

// INBOX rows of the given UIDs (UIDVALIDITY 7) in the store and as the mail list hands them over.
std::vector<Header> InboxRows(MemoryStore& store, std::initializer_list<std::uint32_t> uids) {
    std::vector<Header> rows;
    for (std::uint32_t uid : uids) {
        CachedMail mail;
        mail.Info.Key = KeyIn(kInbox, 7, uid);
        store.Put(0, mail, FolderSlot::Inbox);
        Header h;
        h.Folder = FolderSlot::Inbox;
        h.Real = mail.Info;
        h.Mailbox = store.Accounts().front();
        rows.push_back(std::move(h));
    }
    return rows;
}

TEST(GmailChanges, ArchiveLeavesTheInboxAndIsCheckedGone) {
    struct Case {
        const char* why;
        GmailImap::Options options;
        bool toAllMail;  // moved to the folder of all mail, else the \Inbox label removed
        bool retried;    // asked again after the pause
        bool confirmed;
    } cases[] = {
        {"MOVE and SPECIAL-USE: moved to the folder of all mail", {.Inbox = {5, 6, 7, 8}}, true, false, true},
        {"no MOVE: the label is removed", {.Inbox = {5, 6, 7, 8}, .Move = false}, false, false, true},
        {"no SPECIAL-USE: the label is removed",
         {.Inbox = {5, 6, 7, 8}, .SpecialUse = false},
         false,
         false,
         true},
        {"still seen once: confirmed on the second look",
         {.Inbox = {5, 6, 7, 8}, .LingeringSearches = 1},
         true,
         true,
         true},
        {"still there after the second look", {.Inbox = {5, 6, 7, 8}, .Stuck = {6}}, true, true, false},
        {"INBOX rebuilt before the second look",
         {.Inbox = {5, 6, 7, 8}, .ExamineValidity = 8, .LingeringSearches = 1},
         true,
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        GmailImap server(GmailCertificate(), c.options);
        GmailRoute route(server);
        MemoryStore store(Gmail());
        const std::vector<Header> rows = InboxRows(store, {5, 6, 7});
        Header archived = rows.front();
        archived.Folder = FolderSlot::Archive;
        const MailTransport transport(Gmail(), testing::PeerPasswords());
        if (c.confirmed) {
            EXPECT_TRUE(transport.ChangeRemoteBatch(rows, archived, std::nullopt, {}, &store));
            EXPECT_EQ(server.Inbox(), (std::set<std::uint32_t>{8}));
            EXPECT_TRUE(store.Rows.empty()) << "the archived rows stay in the INBOX";
        } else {
            try {
                transport.ChangeRemoteBatch(rows, archived, std::nullopt, {}, &store);
                ADD_FAILURE() << "an unconfirmed archive passed";
            } catch (const MailMoveException& e) {
                EXPECT_EQ(e.Message(), mailtext::GmailArchiveUnconfirmed);
            }
            EXPECT_EQ(store.Rows.size(), 3u);
        }
        const Lines lines = server.Lines();
        EXPECT_EQ(server.AllMail().empty(), !c.toAllMail);
        EXPECT_EQ(Containing(lines, "X-GM-LABELS").size(), c.toAllMail ? 0u : 1u);
        EXPECT_EQ(Containing(lines, "EXAMINE INBOX").size(), c.retried ? 1u : 0u);
        // The INBOX of a key is opened as such, never looked up; only the folder of all mail is.
        EXPECT_EQ(Containing(lines, "LIST").size(), c.options.Move && c.options.SpecialUse ? 1u : 0u);
        for (const std::string& search : Containing(lines, "UID SEARCH"))
            EXPECT_NE(search.find("UID 5:7"), std::string::npos);
    }
}

TEST(GmailChanges, ALargeArchiveIsChangedAndCheckedIn500UidChunks) {
    std::set<std::uint32_t> inbox;
    for (std::uint32_t uid = 1; uid <= 1200; ++uid) inbox.insert(uid);
    for (bool move : {true, false}) {
        SCOPED_TRACE(move);
        GmailImap server(GmailCertificate(), {.Inbox = inbox, .Move = move});
        GmailRoute route(server);
        const MailTransport transport(Gmail(), testing::PeerPasswords());
        std::vector<std::uint32_t> uids(inbox.rbegin(), inbox.rend());  // any order: checked sorted
        {
            ImapClient client;
            const ImapMailbox box = transport.OpenMessageFolder(client, KeyIn(kInbox, 7, 1), false, {});
            transport.ArchiveGmail(client, box, uids, {});
        }
        EXPECT_TRUE(server.Inbox().empty());
        const Lines lines = server.Lines();
        const Lines searches = Containing(lines, "UID SEARCH");
        ASSERT_EQ(searches.size(), 3u);
        EXPECT_NE(searches[0].find("UID SEARCH UID 1:500"), std::string::npos) << searches[0];
        EXPECT_NE(searches[1].find("UID SEARCH UID 501:1000"), std::string::npos) << searches[1];
        EXPECT_NE(searches[2].find("UID SEARCH UID 1001:1200"), std::string::npos) << searches[2];
        EXPECT_EQ(Containing(lines, move ? "UID MOVE" : "X-GM-LABELS").size(), 3u);

        ImapClient readOnly;
        const ImapMailbox examined = transport.OpenMessageFolder(readOnly, KeyIn(kInbox, 7, 1), true, {});
        EXPECT_THROW(transport.ArchiveGmail(readOnly, examined, {1}, {}), UnauthorizedAccessException);
    }
}

TEST(GmailChanges, ALabelIsDeletedOnlyWithoutSublabels) {
    GmailImap server(GmailCertificate(), {.Labels = {"Projets", "Projets/2024", "Solo"}});
    GmailRoute route(server);
    MemoryStore store(Gmail());
    const MailFolder projets = store.Register(0, "Projets", std::nullopt, u'/');
    const MailFolder solo = store.Register(0, "Solo", std::nullopt, u'/');
    const MailFolder trash = store.Register(0, "[Gmail]/Trash", FolderSlot::Trash, u'/');
    const MailTransport transport(Gmail(), testing::PeerPasswords());

    EXPECT_THROW(
        transport.RenameFolder(store, projets, "", std::nullopt, false, {}, std::nullopt, false, true),
        InvalidOperationException);
    EXPECT_TRUE(Containing(server.Lines(), "DELETE").empty());
    // Gmail labels do not go to the trash: deleting is the only way.
    EXPECT_THROW(transport.RenameFolder(store, solo, "", trash, false, {}), InvalidOperationException);
    transport.RenameFolder(store, solo, "", std::nullopt, false, {}, std::nullopt, false, true);
    EXPECT_EQ(Containing(server.Lines(), "DELETE").size(), 1u);
    EXPECT_EQ(Containing(server.Lines(), "DELETE Solo").size(), 1u);
    EXPECT_TRUE(store.Remaps.empty()) << "the next synchronisation drops the label";
}

// A server of the given capabilities with an INBOX, a trash and a junk folder (UIDVALIDITY 7) that
// accepts every change and answers moves without COPYUID.
ScriptedServer Plain(const std::string& capabilities, const std::string& namespaces = "((\"\" \"/\"))") {
    return ScriptedServer(
        {.Greeting = "* OK [CAPABILITY " + capabilities + "] ready\r\n",
         .Rules = {{"CAPABILITY", "* CAPABILITY " + capabilities + "\r\n{tag} OK done\r\n"},
                   {"LOGIN", "{tag} OK in\r\n"},
                   {"NAMESPACE", "* NAMESPACE " + namespaces + " NIL NIL\r\n{tag} OK done\r\n"},
                   {"LIST",
                    "* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n"
                    "* LIST (\\HasNoChildren \\Trash) \"/\" \"Trash\"\r\n"
                    "* LIST (\\HasNoChildren \\Junk) \"/\" \"Junk\"\r\n"
                    "* LIST (\\HasNoChildren) \"/\" \"Work\"\r\n{tag} OK listed\r\n"},
                   {"SELECT", "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n{tag} OK [READ-WRITE] selected\r\n"},
                   {"EXAMINE", "* 0 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n{tag} OK [READ-ONLY] examined\r\n"},
                   {"UID SEARCH", "* SEARCH\r\n{tag} OK searched\r\n"},
                   {"UID", "{tag} OK done\r\n"},
                   {"CREATE", "{tag} OK created\r\n"},
                   {"LOGOUT", "* BYE\r\n{tag} OK bye\r\n"}},
         .Tagged = true,
         .Unknown = "{tag} BAD what\r\n",
         .Tls = MailPeers::Get().Certificate});
}

TEST(ScriptedChanges, EmptyingTheTrashNeedsUidExpunge) {
    const MailFolder trash{0, "Trash", FolderSlot::Trash, 2, 0, u'/', {}};
    const std::vector<std::string> trashKeys = {KeyIn(trash, 7, 1), KeyIn(trash, 7, 2)};
    {
        ScriptedServer server = Plain("IMAP4rev1 MOVE");
        const MailTransport transport(testing::PeerProfile(server.Port(), false), testing::PeerPasswords());
        MemoryStore store(transport.Profile());
        try {
            transport.EmptyTrash(store, trash, trashKeys, {});
            ADD_FAILURE() << "emptied without UID EXPUNGE";
        } catch (const FeatureMissingException& e) {
            EXPECT_EQ(e.Operation(), mailtext::EmptyingTrash);
            EXPECT_EQ(e.detail(), " imap=Missing capability=UIDPLUS");
        }
        EXPECT_TRUE(Containing(server.Lines(), "UID").empty());
    }
}

TEST(ScriptedChanges, MovesWithoutCopyUidLeaveTheStoreToARefresh) {
    ScriptedServer server = Plain("IMAP4rev1 UIDPLUS MOVE");
    const MailTransport transport(testing::PeerProfile(server.Port(), false), testing::PeerPasswords());
    MemoryStore store(transport.Profile());
    const MailFolder work = store.Register(0, "Work", std::nullopt, u'/');
    const MailFolder trash = store.Register(0, "Trash", FolderSlot::Trash, u'/');
    MailFolder junk = store.Register(0, "Junk", FolderSlot::Junk, u'/');

    // A change batch answers false: the caller refreshes.
    const std::vector<Header> rows = InboxRows(store, {5, 6});
    Header filed = rows.front();
    filed.Folder = work.View;
    EXPECT_FALSE(transport.ChangeRemoteBatch(rows, filed, work, {}, &store));
    EXPECT_EQ(store.Moves, 0);

    // Junk back to the INBOX of a folder that takes no keywords (no \* among its permanent flags): only
    // moved.
    std::vector<Header> spam;
    for (std::uint32_t uid : {8u, 9u}) {
        Header h;
        h.Folder = FolderSlot::Junk;
        h.Real = MessageInfo{};
        h.Real->Key = KeyIn(junk, 7, uid);
        h.Mailbox = transport.Profile();
        spam.push_back(std::move(h));
    }
    Header notJunk = spam.front();
    notJunk.Folder = FolderSlot::Inbox;
    EXPECT_FALSE(transport.ChangeRemoteBatch(spam, notJunk, kInbox, {}, &store));
    EXPECT_TRUE(Containing(server.Lines(), "UID STORE").empty());
    EXPECT_EQ(Containing(server.Lines(), "UID MOVE").size(), 2u);

    // Emptying the junk refreshes both folders itself (here the server shows them empty).
    std::vector<std::string> keys;
    for (std::uint32_t uid : {1u, 2u}) {
        CachedMail mail;
        mail.Info.Key = KeyIn(junk, 7, uid);
        store.Put(0, mail, FolderSlot::Junk);
        keys.push_back(mail.Info.Key);
    }
    junk.Total = 2;
    std::vector<int> progress;
    transport.EmptyJunk(store, junk, trash, keys, {}, [&](int moved) { progress.push_back(moved); });
    EXPECT_EQ(progress, std::vector<int>{2});
    EXPECT_EQ(store.Moves, 0);
    for (const std::string& key : keys) EXPECT_FALSE(store.Rows.contains(key)) << key;
    const Lines lines = server.Lines();
    EXPECT_EQ(Containing(lines, "EXAMINE Junk").size(), 1u);
    EXPECT_EQ(Containing(lines, "EXAMINE Trash").size(), 1u);
}

TEST(ScriptedChanges, NewTopFoldersGoBelowThePersonalNamespacesPrefix) {
    ScriptedServer server = Plain("IMAP4rev1 NAMESPACE", "((\"INBOX.\" \".\"))");
    const MailTransport transport(testing::PeerProfile(server.Port(), false), testing::PeerPasswords());
    transport.CreateChild("", "Notes", {});
    EXPECT_EQ(Containing(server.Lines(), "CREATE \"INBOX.Notes\"").size(), 1u);
    EXPECT_THROW(transport.CreateChild("", "a.b", {}), ArgumentException);
    EXPECT_THROW(transport.CreateChild("", "tab\there", {}), ArgumentException);
    EXPECT_EQ(Containing(server.Lines(), "CREATE").size(), 1u);
}

}  // namespace
}  // namespace tarnwick
