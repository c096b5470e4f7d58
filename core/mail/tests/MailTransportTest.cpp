#include "mail/MailTransport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/Encoding.h"
#include "mail/MailErrors.h"
#include "mail/tests/MailPeers.h"
#include "support/LoopbackPort.h"
#include "support/SilentServer.h"

namespace tarnwick {
namespace {

using testing::InnerText;
using testing::MailPeers;
using testing::PeerProfile;

AccountSecret Passwords(std::string incoming = "secret", std::string outgoing = "secret") {
    return AccountSecret(nullptr, nullptr, std::move(incoming), std::move(outgoing));
}

// Runs the check and returns the failure it threw (rethrown as what it is), or none.
template <class Check>
std::exception_ptr Failure(Check check) {
    try {
        check();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Expects the check to pass; on failure shows the library's or server's detail as well.
template <class Check>
void ExpectSucceeds(Check check) {
    try {
        check();
    } catch (const Exception& e) {
        ADD_FAILURE() << e.name() << ": " << e.Message() << " / " << InnerText(e);
    }
}

TEST(MailTransportCheck, SucceedsOverImplicitTlsAndStartTls) {
    auto& peers = MailPeers::Get();
    struct Case {
        const char* name;
        int port;
        bool startTls;
        bool pop;
    } cases[] = {
        {"IMAPS", peers.Dovecot.ImapsPort(), false, false},
        {"IMAP+STARTTLS", peers.Dovecot.ImapPort(), true, false},
        {"POP3S", peers.Dovecot.Pop3sPort(), false, true},
        {"POP3+STLS", peers.Dovecot.Pop3Port(), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailTransport transport(PeerProfile(c.port, c.startTls, c.pop), Passwords());
        ExpectSucceeds([&] { transport.CheckIncoming({}); });
    }
    for (bool startTls : {false, true}) {
        SCOPED_TRACE(startTls ? "SMTP+STARTTLS" : "SMTPS");
        Profile profile = PeerProfile(peers.Dovecot.ImapsPort(), false);
        profile.Outgoing.Port = startTls ? peers.Sink.StartTlsPort() : peers.Sink.TlsPort();
        profile.Outgoing.StartTls = startTls;
        MailTransport transport(profile, Passwords());
        ExpectSucceeds([&] { transport.CheckSmtp({}); });
    }
}

TEST(MailTransportCheck, InboxIsOpenedReadOnly) {
    auto& peers = MailPeers::Get();
    MailTransport transport(PeerProfile(peers.Dovecot.ImapsPort(), false), Passwords());
    ImapClient client;
    ImapMailbox inbox = transport.Inbox(client, {});
    EXPECT_EQ(inbox.Path, "INBOX");
    EXPECT_TRUE(inbox.ReadOnly);
    EXPECT_NE(inbox.UidValidity, 0u);
    EXPECT_TRUE(client.IsSecure());
    EXPECT_EQ(client.Timeout(), MailTransport::CommandTimeout);
    client.Disconnect({});
}

TEST(MailTransportCheck, WrongPasswordIsALoginRefusal) {
    auto& peers = MailPeers::Get();
    for (auto [port, startTls, pop] : {std::tuple{peers.Dovecot.ImapsPort(), false, false},
                                       std::tuple{peers.Dovecot.ImapPort(), true, false},
                                       std::tuple{peers.Dovecot.Pop3sPort(), false, true}}) {
        SCOPED_TRACE(port);
        MailTransport transport(PeerProfile(port, startTls, pop), Passwords("wrong"));
        try {
            transport.CheckIncoming({});
            ADD_FAILURE() << "logged in with a wrong password";
        } catch (const MailAuthenticationException& e) {
            EXPECT_EQ(e.Message(), mailtext::LoginRefused);
        }
    }
    MailTransport smtp(PeerProfile(peers.Dovecot.ImapsPort(), false), Passwords("secret", "wrong"));
    EXPECT_THROW(smtp.CheckSmtp({}), MailAuthenticationException);
}

TEST(MailTransportCheck, EachSideSendsItsOwnPassword) {
    auto& peers = MailPeers::Get();
    MailTransport transport(PeerProfile(peers.Dovecot.ImapsPort(), false), Passwords("wrong", "secret"));
    ExpectSucceeds([&] { transport.CheckSmtp({}); });
    EXPECT_THROW(transport.CheckIncoming({}), MailAuthenticationException);
}

TEST(MailTransportCheck, ClearConnectionsAreRefusedBeforeAnySecret) {
    auto& peers = MailPeers::Get();
    // STARTTLS asked of a server that offers none: refused, and the sink saw no login at all.
    Profile profile = PeerProfile(peers.Dovecot.ImapsPort(), false);
    profile.Outgoing.Port = peers.Sink.PlainPort();
    profile.Outgoing.StartTls = true;
    MailTransport transport(profile, Passwords());
    try {
        transport.CheckSmtp({});
        ADD_FAILURE() << "sent over a clear connection";
    } catch (const InvalidOperationException& e) {
        EXPECT_EQ(e.Message(), mailtext::TlsRequired);
    }
    for (const auto& attempt : peers.Sink.Logins()) EXPECT_NE(attempt.Port, peers.Sink.PlainPort());

    // TLS from the first byte against a server that speaks in clear: the handshake fails.
    for (auto [port, pop] : {std::pair{peers.Dovecot.ImapPort(), false}, std::pair{peers.Dovecot.Pop3Port(), true}}) {
        MailTransport clear(PeerProfile(port, false, pop), Passwords());
        try {
            clear.CheckIncoming({});
            ADD_FAILURE() << "connected in clear";
        } catch (const TlsHandshakeException& e) {
            EXPECT_EQ(e.Message(), mailtext::TlsRefused);
        }
    }
}

TEST(MailTransportCheck, CertificateMustNameTheHostAndComeFromATrustedAuthority) {
    auto& peers = MailPeers::Get();
    MailTransport otherHost(PeerProfile(peers.Dovecot.ImapsPort(), false, false, "127.0.0.1"), Passwords());
    try {
        otherHost.CheckIncoming({});
        ADD_FAILURE() << "accepted a certificate for another host";
    } catch (const TlsHandshakeException& e) {
        EXPECT_EQ(e.Message(), mailtext::TlsRefused);
        EXPECT_NE(InnerText(e).find("mismatch"), std::string::npos) << InnerText(e);
    }
    Profile smtpOtherHost = PeerProfile(peers.Dovecot.ImapsPort(), false, false, "127.0.0.1");
    EXPECT_THROW(MailTransport(smtpOtherHost, Passwords()).CheckSmtp({}), TlsHandshakeException);

    // Without the test setting the throwaway authority is nobody's: the system store does not know it.
    TlsTrust::TrustForTests({});
    auto failure = Failure([&] { MailTransport(PeerProfile(peers.Dovecot.ImapsPort(), false), Passwords()).CheckIncoming({}); });
    TlsTrust::TrustForTests(peers.Authority.AuthorityPem());
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), TlsHandshakeException);
}

std::string Validity(const std::string& folder) {
    std::string output;
    MailPeers::Get().Dovecot.Doveadm({"mailbox", "status", "-u", "alice@example.test", "uidvalidity", folder}, &output);
    return output.substr(output.find('=') + 1, output.find_first_of("\r\n") - output.find('=') - 1);
}

TEST(MailTransportFolders, OpenMessageFolderChecksTheKeysValidity) {
    auto& peers = MailPeers::Get();
    ASSERT_EQ(peers.Dovecot.Doveadm({"mailbox", "create", "-u", "alice@example.test", "Été/台北"}), 0);
    const std::string path = "Été/台北";
    const std::string encoded = Base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(path.data()), path.size()));
    MailTransport transport(PeerProfile(peers.Dovecot.ImapsPort(), false), Passwords());
    {
        ImapClient client;
        ImapMailbox folder = transport.OpenMessageFolder(client, Validity(path) + ":7:" + encoded, false, {});
        EXPECT_EQ(folder.Path, path);
        EXPECT_FALSE(folder.ReadOnly);
    }
    {
        ImapClient client;
        ImapMailbox inbox = transport.OpenMessageFolder(client, Validity("INBOX") + ":3", true, {});
        EXPECT_EQ(inbox.Path, "INBOX");
        EXPECT_TRUE(inbox.ReadOnly);
    }
    ImapClient stale;
    EXPECT_THROW(transport.OpenMessageFolder(stale, "1:7:" + encoded, true, {}), InvalidDataException);
}

// Sessions that must never be asked for a token.
class RefusingTokens : public SessionTokens {
public:
    std::string Google(GoogleSession&, std::stop_token) override { return ++calls, "token"; }
    std::string Microsoft(MicrosoftSession&, const Profile&, std::stop_token) override { return ++calls, "token"; }
    std::atomic<int> calls = 0;
};

TEST(MailTransportCheck, TokenSessionsNeedXoauth2) {
    auto& peers = MailPeers::Get();
    auto tokens = std::make_shared<RefusingTokens>();
    AccountSecret google;
    google.Google = std::make_shared<GoogleSession>("id.apps.googleusercontent.com", "refresh", std::nullopt,
                                                    std::nullopt);
    try {
        MailTransport(PeerProfile(peers.Dovecot.ImapsPort(), false), google, tokens).CheckIncoming({});
        ADD_FAILURE();
    } catch (const GoogleMailException& e) {
        EXPECT_EQ(e.Message(), mailtext::NoGoogleSignIn);
    }
    AccountSecret microsoft;
    microsoft.Microsoft = std::make_shared<MicrosoftSession>(
        "alice@example.test", *Guid::Parse("00000000-0000-0000-0000-000000000001"), Bytes{});
    try {
        MailTransport(PeerProfile(peers.Dovecot.ImapsPort(), false), microsoft, tokens).CheckIncoming({});
        ADD_FAILURE();
    } catch (const InvalidOperationException& e) {
        EXPECT_EQ(e.Message(), "");
    }
    EXPECT_EQ(tokens->calls, 0);
}

TEST(MailWire, SilentServerTimesOutAndStopEndsTheWaitAtOnce) {
    testing::SilentServer silent;
    ImapClient timed;
    timed.SetTimeout(std::chrono::milliseconds(300));
    auto start = std::chrono::steady_clock::now();
    try {
        timed.Connect("127.0.0.1", silent.Port(), true, {});
        ADD_FAILURE();
    } catch (const TimeoutException& e) {
        EXPECT_EQ(e.Message(), mailtext::TimedOut);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // The transport's own 30 s wait, cut short by a stop from another thread; also during TLS.
    for (bool startTls : {true, false}) {
        std::stop_source stop;
        MailTransport transport(PeerProfile(silent.Port(), startTls, false, "127.0.0.1"), Passwords());
        std::jthread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            stop.request_stop();
        });
        start = std::chrono::steady_clock::now();
        EXPECT_THROW(transport.CheckIncoming(stop.get_token()), OperationCanceledException);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

TEST(MailWire, ClosedPortIsUnreachable) {
    const int port = testing::FreeLoopbackPort();
    MailTransport transport(PeerProfile(port, false, false, "127.0.0.1"), Passwords());
    try {
        transport.CheckIncoming({});
        ADD_FAILURE();
    } catch (const SocketException& e) {
        EXPECT_EQ(e.Message(), mailtext::Unreachable);
        EXPECT_EQ(e.detail(), " socket=ConnectionRefused");
    }
}

TEST(MailTransport, InvalidProfileMakesNoTransport) {
    Profile profile = PeerProfile(993, false);
    profile.Address = "not an address";
    EXPECT_THROW(MailTransport(profile, Passwords()), ArgumentException);
}

}  // namespace
}  // namespace tarnwick
