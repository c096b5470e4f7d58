#pragma once
// The connection test of account setup (CheckIncoming, or CheckSmtp for SMTP) of an account whose
// incoming and outgoing endpoints are both host:port, with the same password on each side: what it
// threw, or none when it passed.
#include <exception>
#include <string>

#include "mail/MailTransport.h"
#include "support/ScramScript.h"

namespace tarnwick::testing {

inline std::exception_ptr ConnectionCheckFailure(ScramScript::Protocol protocol, const std::string& host,
                                                 int port, bool startTls, const std::string& password) {
    Profile profile;
    profile.Address = "alice@example.test";
    profile.Pop = protocol == ScramScript::Protocol::Pop3;
    profile.Incoming = profile.Outgoing = Endpoint{host, port, startTls, "alice@example.test"};
    try {
        MailTransport transport(profile, AccountSecret(nullptr, nullptr, password, password));
        if (protocol == ScramScript::Protocol::Smtp)
            transport.CheckSmtp({});
        else
            transport.CheckIncoming({});
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

}  // namespace tarnwick::testing
