// The transport under faults a real server does not show on request: a message described unreadably
// among 300, a folder answered for unreadably as a whole, a connection dropped or ended by BYE after the
// TLS handshake, a server that goes silent, a literal far beyond any need, a send accepted right before
// the goodbye, and a draft replacement killed between its APPEND and its STORE.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "base/Files.h"
#include "mail/ArchiveReader.h"
#include "mail/DeliveryErrors.h"
#include "mail/ImapUpload.h"
#include "mail/MailErrors.h"
#include "mail/MailTransport.h"
#include "mail/tests/MailPeers.h"
#include "mail/tests/MemoryStore.h"
#include "mail/tests/ProfileStoreFixture.h"
#include "store/BackgroundCheckpoints.h"
#include "store/MailFolder.h"
#include "store/MessageKey.h"
#include "support/FaultProxy.h"
#include "support/ScriptedServer.h"

namespace tarnwick {
namespace {

using testing::MailPeers;
using testing::MemoryStore;
using testing::PeerPasswords;
using testing::PeerProfile;
using testing::ScriptedServer;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool AnyLine(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// An IMAP server over TLS with a login and the given rules before the catch-all ones.
ScriptedServer::Script Imap(std::vector<ScriptedServer::Rule> rules) {
    rules.push_back({"CAPABILITY", "* CAPABILITY IMAP4rev1 UIDPLUS\r\n{tag} OK done\r\n"});
    rules.push_back({"LOGIN", "{tag} OK logged in\r\n"});
    rules.push_back({"LOGOUT", "* BYE\r\n{tag} OK bye\r\n"});
    return {.Greeting = "* OK [CAPABILITY IMAP4rev1 UIDPLUS] ready\r\n",
            .Rules = std::move(rules),
            .Tagged = true,
            .Unknown = "{tag} BAD what\r\n",
            .Tls = MailPeers::Get().Certificate};
}

// An SMTP server over TLS that takes the login and the envelope, then gives these replies to the
// message's end (".") and to QUIT.
// A rule given first wins over the usual one of its command.
ScriptedServer::Script Smtp(const std::string& accepted, const std::string& quit,
                            std::optional<ScriptedServer::Rule> first = std::nullopt) {
    ScriptedServer::Script script{
            .Greeting = "220 ready\r\n",
            .Rules = {{"EHLO", "250-localhost\r\n250 AUTH PLAIN\r\n"},
                      {"AUTH", "235 accepted\r\n"},
                      {"MAIL", "250 ok\r\n"},
                      {"RCPT", "250 ok\r\n"},
                      {"DATA", "354 go ahead\r\n"},
                      {".", accepted},
                      {"QUIT", quit}},
            .Unknown = "500 what\r\n",
            .Tls = MailPeers::Get().Certificate};
    if (first) script.Rules.insert(script.Rules.begin(), *first);
    return script;
}

MailTransport SendingTo(const ScriptedServer& server) {
    Profile account = PeerProfile(1, false);
    account.Outgoing.Port = server.Port();
    return MailTransport(account, PeerPasswords());
}

MimeMessagePtr Letter(const MailTransport& transport, const std::string& subject) {
    return transport.Compose("bob@example.test", "", "", subject, "Bonjour", {}, "", false, std::nullopt, std::nullopt,
                             std::nullopt);
}

// The UIDs of a UID FETCH line's sequence set ("1:5,9").
std::vector<std::uint32_t> FetchedUids(const std::string& line) {
    std::istringstream in(line.substr(line.find("FETCH ") + 6));
    std::string set;
    in >> set;
    std::vector<std::uint32_t> uids;
    std::istringstream ranges(set);
    for (std::string range; std::getline(ranges, range, ',');) {
        const auto colon = range.find(':');
        const std::uint32_t first = std::stoul(range.substr(0, colon));
        const std::uint32_t last = colon == std::string::npos ? first : std::stoul(range.substr(colon + 1));
        for (std::uint32_t uid = first; uid <= last; ++uid) uids.push_back(uid);
    }
    return uids;
}

std::string Summary(std::uint32_t uid, const std::string& envelope) {
    return "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) +
           " FLAGS (\\Seen) INTERNALDATE \"17-Jul-2024 02:44:25 +0000\" ENVELOPE " + envelope +
           " BODYSTRUCTURE (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 5 1) BODY[HEADER.FIELDS (REFERENCES)] {0}\r\n)\r\n";
}

std::string Envelope(std::uint32_t uid) {
    return "(\"Wed, 17 Jul 2024 02:44:25 +0000\" \"Message " + std::to_string(uid) +
           "\" ((\"Alice\" NIL \"alice\" \"example.test\")) NIL NIL ((NIL NIL \"bob\" \"example.test\")) NIL NIL NIL "
           "\"<m" + std::to_string(uid) + "@example.test>\")";
}

// INBOX: UIDs 1 to 300, of which 150 comes with an envelope whose subject never ends. "Bad": a search
// answer that is no list of UIDs. "Work", listed after it: three plain messages.
TEST(TransportFaults, OneUnreadableMessageCostsItselfAndAnUnreadableFolderOnlyThatFolder) {
    std::string open;  // the folder last opened, on the server's thread
    auto examine = [&](const std::string& line) {
        open = line.find("\"Bad\"") != std::string::npos || line.find(" Bad") != std::string::npos ? "Bad"
               : line.find("Work") != std::string::npos                                             ? "Work"
                                                                                                    : "INBOX";
        return std::string("* 3 EXISTS\r\n* OK [UIDVALIDITY 9] v\r\n{tag} OK [READ-ONLY] examined\r\n");
    };
    auto search = [&](const std::string&) {
        if (open == "Bad") return std::string("* SEARCH 1 2 ?\r\n{tag} OK searched\r\n");
        if (open == "Work") return std::string("* SEARCH 1 2 3\r\n{tag} OK searched\r\n");
        std::string all = "* SEARCH";
        for (int uid = 1; uid <= 300; ++uid) all += " " + std::to_string(uid);
        return all + "\r\n{tag} OK searched\r\n";
    };
    auto fetch = [&](const std::string& line) {
        std::string answer;
        for (std::uint32_t uid : FetchedUids(line))
            answer += Summary(uid, open == "INBOX" && uid == 150 ? "(\"Wed\" \"never ends)" : Envelope(uid));
        return answer + "{tag} OK fetched\r\n";
    };
    ScriptedServer server(Imap({{"LIST", "* LIST () \"/\" \"INBOX\"\r\n* LIST () \"/\" \"Bad\"\r\n"
                                         "* LIST () \"/\" \"Work\"\r\n{tag} OK listed\r\n"},
                                {"EXAMINE", "", examine},
                                {"UID SEARCH", "", search},
                                {"UID FETCH", "", fetch}}));
    const Profile account = PeerProfile(server.Port(), false);
    MemoryStore store(account);
    MailTransport transport(account, PeerPasswords());
    try {
        transport.SyncFolders(store, 0, store.Keys(0), {});
        ADD_FAILURE() << "the unreadable folder went unreported";
    } catch (const FolderSyncException& e) {
        EXPECT_EQ(e.Message(), "Dossiers non synchronisés · Bad");
    }
    std::size_t inbox = 0, work = 0;
    for (const auto& [key, row] : store.Rows) (MessageKey::PathOf(key) == "Work" ? work : inbox)++;
    EXPECT_EQ(inbox, 299u);
    EXPECT_EQ(work, 3u);
    EXPECT_FALSE(store.Rows.contains(MessageKey{9, 150}.Text()));
    EXPECT_TRUE(store.Rows.contains(MessageKey{9, 151}.Text()));
    EXPECT_TRUE(store.Rows.contains(MessageKey{9, 149}.Text()));

    // The next run asks for the one message again and reports it left out once more.
    const FolderSyncResult again = transport.RefreshAffected(store, 0, {"INBOX"}, {});
    EXPECT_EQ(again.Added, 0);
    EXPECT_EQ(again.Unreadable, (std::vector<std::pair<std::string, std::size_t>>{{"INBOX", 1}}));
}

// A server that hangs up right after the handshake, or says BYE and goes, broke the connection: the
// certificate and the TLS mode were fine.
TEST(TransportFaults, AConnectionEndedAfterTheHandshakeIsAClosedConnection) {
    for (const std::string reply : {"{drop}", "* BYE shutting down\r\n{drop}", "* BYE shutting down\r\n{close}"}) {
        SCOPED_TRACE(reply);
        ScriptedServer server(Imap({{"EXAMINE", reply}}));
        MailTransport transport(PeerProfile(server.Port(), false), PeerPasswords());
        try {
            transport.CheckIncoming({});
            ADD_FAILURE() << "went on after the server left";
        } catch (const SocketException& e) {
            EXPECT_EQ(e.Message(), mailtext::Unreachable);
        } catch (const Exception& e) {
            ADD_FAILURE() << e.name() << ": " << e.Message();
        }
    }
}

// A silent server is reported after one command timeout, however many steps would still wait on it
// (the goodbye, SMTP's QUIT when the client goes).
TEST(TransportFaults, ASilentServerCostsOneTimeout) {
    constexpr auto limit = std::chrono::milliseconds(1500);
    {
        ScriptedServer server(Imap({{"EXAMINE", "* 3 EXISTS\r\n{stall}"}}));
        MailTransport transport(PeerProfile(server.Port(), false), PeerPasswords());
        transport.SetCommandTimeout(limit);
        const auto start = Clock::now();
        EXPECT_THROW(transport.CheckIncoming({}), TimeoutException);
        EXPECT_LT(SecondsSince(start), 2.5);
    }
    {
        ScriptedServer server(Smtp("{stall}", "221 bye\r\n"));
        MailTransport transport = SendingTo(server);
        transport.SetCommandTimeout(limit);
        auto message = Letter(transport, "Silence");
        const auto start = Clock::now();
        EXPECT_THROW(transport.Send(message.get(), {}), DeliveryUnknownException);
        EXPECT_LT(SecondsSince(start), 2.5);
    }
}

// A link cut before the content's final "." delivers nothing, whatever step it hit: a plain failure
// that may be tried again. Only a cut after the "." leaves the outcome unknown.
TEST(TransportFaults, OnlyACutAfterTheContentsEndIsAnUnknownOutcome) {
    const struct {
        const char* command;
        bool unknown;
    } cases[] = {{"MAIL", false}, {"RCPT", false}, {"DATA", false}, {".", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ScriptedServer server(Smtp("250 queued\r\n", "221 bye\r\n", ScriptedServer::Rule{c.command, "{drop}"}));
        MailTransport transport = SendingTo(server);
        auto message = Letter(transport, "Cut");
        try {
            transport.Send(message.get(), {});
            ADD_FAILURE() << "a cut link counted as sent";
        } catch (const DeliveryUnknownException&) {
            EXPECT_TRUE(c.unknown) << "nothing can have been delivered before the content's end";
        } catch (const SmtpCommandException&) {
            ADD_FAILURE() << "no server reply came";
        } catch (const Exception& e) {
            EXPECT_FALSE(c.unknown) << e.name();
        }
    }
}

// A message of 200 MB announced in a FETCH answer fails the command at once: not a byte of it is
// waited for or kept (the server sends a little and then nothing).
TEST(TransportFaults, AnOversizedLiteralFailsTheCommandBeforeItIsRead) {
    ScriptedServer server(Imap({{"EXAMINE", "* 1 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n{tag} OK [READ-ONLY] examined\r\n"},
                                {"UID FETCH", "* 1 FETCH (UID 5 BODY[] {209715200}\r\n" + std::string(4096, 'x') + "{stall}"}}));
    MailTransport transport(PeerProfile(server.Port(), false), PeerPasswords());
    transport.SetCommandTimeout(std::chrono::seconds(20));
    const auto start = Clock::now();
    try {
        transport.ReadDraft(MessageKey{7, 5}.Text(), {});
        ADD_FAILURE() << "took a 200 MB literal";
    } catch (const MailLibraryException& e) {
        EXPECT_EQ(e.Message(), mailtext::AnswerTooLarge);
        EXPECT_EQ(e.detail(), " imap=TooLarge");
    }
    EXPECT_LT(SecondsSince(start), 10.0);  // not the timeout
}

// The caller hears of the acceptance while the server has not yet been told goodbye.
TEST(TransportFaults, SendReportsAcceptanceBeforeQuit) {
    ScriptedServer server(Smtp("250 queued\r\n", "{stall}"));
    MailTransport transport = SendingTo(server);
    auto message = Letter(transport, "Accepted");
    std::optional<bool> quitBefore;
    transport.Send(message.get(), {}, {}, [&] { quitBefore = AnyLine(server.Lines(), "QUIT"); });
    ASSERT_TRUE(quitBefore);
    EXPECT_FALSE(*quitBefore);
    EXPECT_TRUE(AnyLine(server.Lines(), "Subject: Accepted"));
}

MailFolder Drafts() { return MailFolder{.Path = "Drafts", .View = FolderSlot::Drafts}; }

std::uint32_t UidOf(const std::string& key) { return MessageKey::UidOf(key); }

// The composer saves a draft again: the new copy is appended and its process is killed (SIGKILL) right
// before it sends the STORE that marks the old copy deleted, after writing down the upload as the
// composer does. Both copies are on the server; recovery with that record proves the new one, finishes
// the replacement and returns its key.
TEST(TransportFaultsDeathTest, ADraftReplacementKilledBetweenAppendAndStoreIsFinishedByRecovery) {
    auto& peers = MailPeers::Get();
    auto transport = testing::AliceTransport();
    auto first = transport.Compose("", "", "", "Before the kill", "Brouillon", {}, "", true, std::nullopt,
                                   std::nullopt, std::nullopt);
    const std::string previous = transport.SaveDraft(first.get(), Drafts(), {}, std::nullopt, {});
    auto second = transport.Compose("", "", "", "After the kill", "Brouillon", {}, "", true, std::nullopt,
                                    std::nullopt, std::nullopt);

    // The saving process tells its id through the pipe; the proxy kills it at the STORE line, which
    // never reaches the server.
    int pids[2];
    ASSERT_EQ(::pipe2(pids, O_CLOEXEC), 0);
    testing::FaultProxy proxy(peers.Certificate, peers.Dovecot.ImapPort(), [&](const std::string& line) {
        if (line.find(" UID STORE ") == std::string::npos) return false;
        pid_t saver = 0;
        if (::read(pids[0], &saver, sizeof saver) == sizeof saver && saver > 0) ::kill(saver, SIGKILL);
        return true;
    });
    TempDirectory spool("Tarnwick-kill-");
    const std::filesystem::path record = spool.path() / "imap_pending";
    MailTransport killed(PeerProfile(proxy.Port(), false), PeerPasswords());
    GTEST_FLAG_SET(death_test_style, "fast");  // the saver is this process forked, proxy and server stay here
    EXPECT_EXIT(
        {
            const pid_t self = ::getpid();
            [[maybe_unused]] auto written = ::write(pids[1], &self, sizeof self);
            killed.SaveDraft(second.get(), Drafts(), {}, previous, [&](const DraftUpload& u) {
                std::ofstream(record) << u.Folder << "\n" << u.Validity << "\n" << u.MessageId << "\n" << u.Digest << "\n";
            });
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    ::close(pids[0]);
    ::close(pids[1]);
    // The proxy's thread notes the cut after it killed the saver: wait for its note.
    const auto noted = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!proxy.Cut() && std::chrono::steady_clock::now() < noted)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(proxy.Cut());
    DraftUpload recorded;
    {
        std::ifstream in(record);
        std::getline(in, recorded.Folder);
        in >> recorded.Validity >> recorded.MessageId >> recorded.Digest;
        ASSERT_TRUE(in) << "nothing recorded before the upload";
    }
    EXPECT_EQ(recorded.MessageId, g_mime_message_get_message_id(second.get()));

    ImapClient look;
    transport.Login(look, false, {});
    look.Open("Drafts", true, {});
    const auto copies = SearchUids(look, {.NotDeleted = true, .Header = std::pair{std::string("Message-ID"), recorded.MessageId}}, {});
    ASSERT_EQ(copies.size(), 1u);
    ASSERT_FALSE(SearchUids(look, {.Uid = UidOf(previous), .NotDeleted = true}, {}).empty());  // the old one stayed

    const std::string key = transport.RecoverDraftUpload(Drafts(), recorded, previous, {}).value_or("");
    EXPECT_EQ(key, (MessageKey{recorded.Validity, copies.front(), "Drafts"}.Text()));
    Noop(look, {});
    EXPECT_TRUE(SearchUids(look, {.Uid = UidOf(previous)}, {}).empty());  // expunged, not just marked
    EXPECT_EQ(SearchUids(look, {.Uid = copies.front(), .NotDeleted = true}, {}), copies);
    // Done once: a recovery run again finds the same key and nothing left to do.
    EXPECT_EQ(transport.RecoverDraftUpload(Drafts(), recorded, previous, {}), key);
}

// A first synchronisation merges chunk after chunk into the profile store: its write-ahead log is
// folded back and started over along the way, so the disk holds little more than the database.
TEST(TransportFaults, AFirstSyncsLogStaysBoundedBesideTheDatabase) {
    const Profile account = PeerProfile(1, false);
    testing::ProfileStore profile(account);
    AccountCacheSync& store = *profile.sync;
    const MailFolder inbox = store.Register(0, "INBOX", FolderSlot::Inbox, u'/');
    const std::filesystem::path database = profile.dir.path() / "accounts.sqlite3";
    auto size = [](const std::filesystem::path& file) {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(file, error);
        return error ? std::uintmax_t{0} : bytes;
    };
    std::uintmax_t peak = 0, largestLog = 0;
    for (std::uint32_t chunk = 0; chunk < 120; ++chunk) {
        MergeBatch batch;
        for (std::uint32_t i = 0; i < 100; ++i) {
            const std::uint32_t uid = 20000 - chunk * 100 - i;
            CachedMail mail;
            mail.Info.Key = MessageKey{9, uid}.Text();
            mail.Info.Date = 1'700'000'000 + uid;
            mail.Info.From = "sender" + std::to_string(uid) + "@example.test";
            mail.Info.MessageId = "<" + std::to_string(uid) + "@example.test>";
            mail.Info.Recipients = std::string(200, 'r') + std::to_string(uid);
            mail.Info.Cc = std::string(200, 'c');
            mail.Subject = "Message " + std::to_string(uid) + " " + std::string(300, 's');
            mail.Name = "Sender " + std::to_string(uid);
            batch.Added.push_back(std::move(mail));
        }
        store.Merge(inbox, batch);
        const std::uintmax_t log = size(database.string() + "-wal");
        largestLog = std::max(largestLog, log);
        peak = std::max(peak, size(database) + log + size(database.string() + "-shm"));
    }
    BackgroundCheckpoints::Drain();
    ConnectionPool::ClearAll();
    const std::uintmax_t final = size(database);
    EXPECT_LT(largestLog, std::uintmax_t{BackgroundCheckpoints::kLogLimitBytes} * 2) << final;
    EXPECT_LT(peak, final * 2) << "peak " << peak << ", database " << final;
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// An IMAP server whose UID FETCH of a size announces `size` (none: no RFC822.SIZE item) and whose
// fetch of the message sends `sent` bytes.
ScriptedServer::Script ArchiveServer(std::optional<std::uint64_t> size, std::size_t sent) {
    return Imap({{"EXAMINE", "* 1 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n{tag} OK [READ-ONLY] examined\r\n"},
                 {"UID FETCH", "", [size, sent](const std::string& line) {
                      const std::string done = line.substr(0, line.find(' ')) + " OK done\r\n";
                      if (line.find("RFC822.SIZE") != std::string::npos)
                          return "* 1 FETCH (UID 5" + (size ? " RFC822.SIZE " + std::to_string(*size) : "") + ")\r\n" +
                                 done;
                      return "* 1 FETCH (UID 5 BODY[] {" + std::to_string(sent) + "}\r\n" + std::string(sent, 'm') +
                             ")\r\n" + done;
                  }}});
}

Header ArchiveRow(const Profile& account) {
    Header row;
    row.Real = MessageInfo{};
    row.Real->Key = MessageKey{7, 5}.Text();
    row.Mailbox = account;
    return row;
}

// A message over the archive's 64 MiB, of no size or of none announced is refused before its bytes are
// asked for; one above the client's usual literal limit is read whole.
TEST(TransportFaults, AnArchiveReadAsksForTheBytesOfAMessageOfAllowedSizeOnly) {
    for (const std::optional<std::uint64_t> size :
         {std::optional<std::uint64_t>(0), std::optional<std::uint64_t>(67'108'865), std::optional<std::uint64_t>()}) {
        ScriptedServer server(ArchiveServer(size, 10));
        const Profile account = PeerProfile(server.Port(), false);
        const MailTransport transport(account, PeerPasswords());
        MailTransport::ArchiveReader reader(transport);
        EXPECT_THROW(reader.Read(ArchiveRow(account), {}), InvalidDataException);
        EXPECT_FALSE(AnyLine(server.Lines(), "BODY.PEEK"));
    }
    const std::size_t large = ImapClient::MaxLiteral + 1'000'000;
    ScriptedServer server(ArchiveServer(large, large));
    const Profile account = PeerProfile(server.Port(), false);
    const MailTransport transport(account, PeerPasswords());
    MailTransport::ArchiveReader reader(transport);
    EXPECT_EQ(reader.Read(ArchiveRow(account), {}).size(), large);
}

// The archive's reader takes exactly the size the server announced: a literal one byte longer, or one
// byte shorter, fails the read, and the reader lets its connection go.
TEST(TransportFaults, AnArchiveReadTakesExactlyTheAnnouncedSize) {
    for (const std::size_t sent : {std::size_t{1'001}, std::size_t{999}}) {
        ScriptedServer server(ArchiveServer(1'000, sent));
        const Profile account = PeerProfile(server.Port(), false);
        const MailTransport transport(account, PeerPasswords());
        MailTransport::ArchiveReader reader(transport);
        if (sent > 1'000)
            EXPECT_THROW(reader.Read(ArchiveRow(account), {}), InvalidDataException);
        else
            EXPECT_THROW(reader.Read(ArchiveRow(account), {}), IOException);
        // The server's thread records the goodbye when it reads it, maybe after the read has failed here.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!AnyLine(server.Lines(), "LOGOUT") && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(AnyLine(server.Lines(), "LOGOUT")) << sent;
    }
}

}  // namespace
}  // namespace tarnwick
