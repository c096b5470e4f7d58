#pragma once
// The real servers of the mail tests, started once per test program on first use: a throwaway
// authority (trusted by this process only), Dovecot for IMAP and POP3, and the SMTP sink. The server
// certificate names "localhost" only, so connecting to 127.0.0.1 shows a certificate for another host.
#include <memory>

#include "accounts/AccountSecret.h"
#include "accounts/Profile.h"
#include "mail/MailTransport.h"
#include "mail/MailWire.h"
#include "support/DovecotPeer.h"
#include "support/SmtpSink.h"
#include "support/TestCa.h"

namespace tarnwick::testing {

struct MailPeers {
    TestCa Authority;
    TestCa::Issued Certificate = Authority.Issue("localhost", {"DNS:localhost"});
    DovecotPeer Dovecot{Certificate};
    SmtpSink Sink{Certificate};

    MailPeers() { TlsTrust::TrustForTests(Authority.AuthorityPem()); }

    static MailPeers& Get() {
        static MailPeers peers;
        return peers;
    }
};

// Alice's account on the peers: incoming on the given port, outgoing on the sink's TLS port.
inline Profile PeerProfile(int incomingPort, bool startTls, bool pop = false, std::string host = "localhost") {
    Profile p;
    p.Address = "alice@example.test";
    p.Pop = pop;
    p.Incoming = Endpoint{host, incomingPort, startTls, "alice@example.test"};
    p.Outgoing = Endpoint{host, MailPeers::Get().Sink.TlsPort(), false, "alice@example.test"};
    return p;
}

// A user's account on a Dovecot of a test program's own: IMAP (or POP3) over implicit TLS, the user's
// address as login on both sides.
inline Profile UserProfile(const DovecotPeer& server, const std::string& user, bool pop = false) {
    Profile p = PeerProfile(pop ? server.Pop3sPort() : server.ImapsPort(), false, pop);
    p.Address = user;
    p.Incoming.Login = user;
    p.Outgoing.Login = user;
    return p;
}

// The text of the cause a failure wraps (the server's or the library's detail); empty without one.
inline std::string InnerText(const Exception& e) {
    try {
        if (e.inner()) std::rethrow_exception(e.inner());
    } catch (const std::exception& inner) {
        return inner.what();
    }
    return {};
}

inline AccountSecret PeerPasswords() { return AccountSecret(nullptr, nullptr, "secret", "secret"); }

// Alice's IMAP account on Dovecot (implicit TLS) with the sink for sending.
inline MailTransport AliceTransport() {
    return MailTransport(PeerProfile(MailPeers::Get().Dovecot.ImapsPort(), false), PeerPasswords());
}

}  // namespace tarnwick::testing
