#pragma once
// The Dovecot of one window test program: started once with the users the program names, its
// certificate trusted through a test authority; and an account of one of its users as the window
// stores it (IMAPS on loopback, the outgoing side never used).
#include <string>
#include <vector>

#include "accounts/Profile.h"
#include "mail/MailWire.h"
#include "support/DovecotPeer.h"
#include "support/TestCa.h"

namespace tarnwick::testing {

template <const std::vector<DovecotPeer::User>& Users>
struct DovecotPeers {
    TestCa authority;
    TestCa::Issued certificate = authority.Issue("localhost", {"DNS:localhost"});
    DovecotPeer dovecot{certificate, Users};
    DovecotPeers() { TlsTrust::TrustForTests(authority.AuthorityPem()); }
    static DovecotPeers& Get() {
        static DovecotPeers peers;
        return peers;
    }
};

inline Profile LoopbackAccount(const std::string& user, int imapsPort, const std::string& label) {
    Profile p;
    p.Address = user;
    p.Incoming = Endpoint{"localhost", imapsPort, false, user};
    p.Outgoing = Endpoint{"localhost", 465, false, user};
    p.Label = label;
    p.Color = "#0E7490";
    return p;
}

}  // namespace tarnwick::testing
