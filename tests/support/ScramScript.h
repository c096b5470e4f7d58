#pragma once
// Scripts for ScriptedServer of a mail server that logs its user in with SCRAM-SHA-256 (RFC 5802,
// RFC 7677) on IMAP, POP3 or SMTP, each framed as the protocol frames SASL: IMAP "+ " challenges and a
// tagged completion (RFC 3501 6.2.2), POP3 "+ " and +OK/-ERR (RFC 5034), SMTP "334 " and 235/535
// (RFC 4954). The server's side is computed here with OpenSSL, apart from the client's code, so an
// honest script checks the client's proof and proves itself; a test bends it in one place to play a
// server that does not hold the password's keys. Each script keeps the state of the conversation it is
// in; the scripted server holds one conversation at a time.
#include <functional>
#include <optional>
#include <string>

#include "support/ScriptedServer.h"

namespace tarnwick::testing {

class ScramScript {
  public:
    enum class Protocol { Imap, Pop3, Smtp };

    struct Bend {
        // The server-first message sent, made from the honest one and the client's nonce; none: the
        // honest one. Returning "" sends a challenge that is not Base64.
        std::function<std::string(const std::string& honest, const std::string& clientNonce)> ServerFirst;
        // Sent in place of the honest server-final message, once the client's proof checked out; "" says
        // yes at once without one.
        std::optional<std::string> ServerFinal;
        // The server-final message comes as data of the yes (POP3 "+OK", SMTP "235") instead of as a last
        // challenge.
        bool FinalWithYes = false;
    };

    // The greeting, capabilities (SCRAM-SHA-256 and PLAIN, IMAP with SASL-IR), the login and what a
    // connection test asks afterwards (IMAP EXAMINE and LOGOUT, POP3 QUIT, SMTP QUIT), with TLS from the
    // first byte.
    static ScriptedServer::Script Make(Protocol protocol, const std::string& password, const Bend& bend,
                                       const TestCa::Issued& tls);

    // The protocol's name, for test traces.
    static const char* Name(Protocol protocol);
};

}  // namespace tarnwick::testing
