#pragma once
// The client side of a SCRAM login (RFC 5802), for SCRAM-SHA-256 (RFC 7677) and SCRAM-SHA-1, without
// channel binding ("n,,"). Three steps, each a plain function of the exchange so far and of the
// server's message, so that a fixed nonce replays a known exchange:
//   ClientFirst       "n,,n=<user>,r=<nonce>"
//   ClientFinal       answers the server-first message: "c=biws,r=<nonce>,p=<proof>"
//   CheckServerFinal  "v=<signature>": the server's proof that it knows the password as well
// A server message that breaks the rules, a server error ("e=") or a server that cannot prove itself
// is refused with ScramException; the login has failed then, whatever the server says next. The
// server's "e=invalid-proof" and "e=unknown-user" say that our credentials were wrong, not that the
// server is: they carry the reason kCredentialsRefused.
//
// The password is used as its UTF-8 bytes, not normalised with SASLprep: that is what the servers we
// speak to store and compare (Dovecot hashes the bytes it is given), and the two agree for every
// password of plain ASCII.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/Bytes.h"
#include "base/Errors.h"

namespace tarnwick {

// A SCRAM message refused on the client's side. reason() says which rule it broke, for the diagnostic
// log; it never holds a secret or the server's message.
class ScramException : public Exception {
public:
    static constexpr std::string_view kCredentialsRefused = "server refused the credentials";

    explicit ScramException(const char* reason, std::source_location where = std::source_location::current())
        : Exception(std::string(), where), reason_(reason) {}
    std::string_view name() const noexcept override { return "ScramException"; }
    const char* reason() const noexcept { return reason_; }

private:
    const char* reason_;
};

class ScramClient {
public:
    enum class Hash { Sha1, Sha256 };

    // A hostile server may ask for any iteration count; beyond this one (some 0.6 s of one core) the
    // login is refused rather than let the client spin for minutes. Servers use 4,096 (Dovecot,
    // Cyrus, PostgreSQL) up to some tens of thousands.
    static constexpr std::uint32_t MaxIterations = 1'000'000;
    // Fewer rounds make the stored keys cheap to attack; RFC 7677 asks for at least this many, and a
    // server that asks for fewer is not proving itself the way a real one would.
    static constexpr std::uint32_t MinIterations = 4'096;

    // The hash of a mechanism name ("SCRAM-SHA-256", "SCRAM-SHA-1", any letter case); none for others.
    static std::optional<Hash> ForMechanism(std::string_view mechanism);
    // A fresh client nonce: 24 bytes of the secure generator in Base64 (printable, never a comma).
    static std::string NewNonce();

    // nonce: NewNonce(), or a fixed one to replay a known exchange.
    ScramClient(Hash hash, std::string_view user, std::string nonce);

    const std::string& ClientFirst() const { return clientFirst_; }
    // The client-final message for the server-first message, proving the password. The caller wipes
    // the text once it is sent. Throws ScramException for a server-first message that is malformed,
    // does not extend our nonce, asks for an iteration count below MinIterations or beyond MaxIterations, or carries
    // a mandatory extension; InvalidOperationException when called twice.
    std::string ClientFinal(std::string_view serverFirst, std::string_view password);
    // Passes only when the server-final message carries the signature that only a server holding the
    // password's keys can make. Throws ScramException for a server error, a wrong or missing signature
    // or a malformed message; InvalidOperationException before ClientFinal.
    void CheckServerFinal(std::string_view serverFinal) const;

private:
    Hash hash_;
    std::string nonce_;
    std::string clientFirst_;
    SecretBytes serverSignature_;  // empty until ClientFinal
};

}  // namespace tarnwick
