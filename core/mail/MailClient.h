#pragma once
// What the transport needs of every protocol client (IMAP, POP3, SMTP): connect with TLS from the first
// byte or with a STARTTLS upgrade, tell whether TLS is in force, list the announced SASL mechanisms, log
// in with a password or an XOAUTH2 token, and say goodbye. Each call takes the caller's stop token; the
// session's timeout bounds every wait on the server.
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "mail/MailWire.h"

namespace tarnwick {

class MailClient {
public:
    static constexpr std::chrono::milliseconds DefaultTimeout{30'000};

    MailClient() = default;
    MailClient(const MailClient&) = delete;
    MailClient& operator=(const MailClient&) = delete;
    virtual ~MailClient() = default;

    void SetTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds Timeout() const { return timeout_; }

    // startTls false: TLS from the first byte. startTls true: clear, then STARTTLS, which is required: a
    // server that does not offer it or refuses it, bytes sent in clear right behind its answer, and an
    // IMAP greeting that logs the client in at once end the connection with TlsRequiredException, before
    // anything secret is sent.
    void Connect(const std::string& host, int port, bool startTls, std::stop_token stop);
    bool IsConnected() const { return wire_ != nullptr && connected_; }
    bool IsSecure() const { return IsConnected() && wire_->Secure(); }

    // SASL mechanisms the server announces (upper case), as last seen (after STARTTLS: the new list).
    const std::vector<std::string>& Mechanisms() const { return mechanisms_; }
    bool Announces(const std::string& mechanism) const;
    // A capability the server announced (IMAP CAPABILITY, POP3 CAPA, EHLO keyword), as last seen.
    bool Has(const std::string& capability) const;

    // Password login; the mechanism is chosen among the announced ones (SCRAM before PLAIN before LOGIN,
    // the protocol's own login command when none is announced); SCRAM through ScramLogin, on every
    // protocol. Refusal: MailAuthenticationException; a SCRAM server that could not prove itself:
    // ServerIdentityException (a kind of it).
    virtual void Authenticate(const std::string& user, const std::string& password, std::stop_token stop) = 0;
    // XOAUTH2 with user name and access token. Refusal: MailAuthenticationException.
    virtual void AuthenticateOAuth2(const std::string& user, const std::string& token, std::stop_token stop) = 0;
    // LOGOUT or QUIT, then the connection is closed. A failing goodbye is not an error of the operation.
    void Disconnect(std::stop_token stop);

protected:
    // The protocol's own steps of Connect and Disconnect, each run as one library call.
    virtual bool Greet(_mailstream* stream) = 0;           // makes the session, reads the greeting
    virtual void Refresh(std::stop_token stop) = 0;        // learns the capabilities anew
    virtual bool OffersStartTls() const = 0;
    virtual bool PreAuthenticated() const { return false; }  // the greeting logged the client in
    virtual bool RequestStartTls() = 0;                    // true when the server agreed
    virtual void Goodbye() = 0;
    // The server's last reply text, for failure details.
    virtual std::string Reply() const = 0;
    // The protocol's failure kind for a refused or unreadable command.
    virtual std::exception_ptr Refusal(std::exception_ptr inner) const = 0;
    // The largest literal the protocol takes from the server (MailWire::LimitLiterals); 0: none.
    virtual std::size_t LiteralLimit() const { return 0; }

    // Runs one library call under the stop token (a stop cancels the stream).
    template <class F>
    auto Call(std::stop_token stop, F&& f) {
        MailWire::CallScope scope(*wire_, stop);
        return f();
    }
    // One line of the server during a SASL exchange, as the protocol frames it.
    struct SaslLine {
        enum Kind { Other, Challenge, Success, Failure };
        Kind What = Other;      // Other: a line the exchange skips (IMAP's untagged data, a reply's first lines)
        std::string_view Data;  // Challenge: the server's message in Base64; Success: what came with the yes
    };
    // A SCRAM login (ScramClient) on the session's stream: sends `command`, with the client-first
    // message as its last word when the line stays within initialResponseUpTo octets, answers each
    // challenge that `classify` finds, and cancels the exchange with "*" at the first server message the
    // client refuses; then reads on to the completion. Returns the completion line once the server proved
    // that it holds the password's keys (its final message as a last challenge, or as data of the yes)
    // and said yes. Throws ServerIdentityException when the server could not prove it,
    // MailAuthenticationException when it said no; the password is never sent, only the proof.
    std::string ScramLogin(_mailstream* stream, const std::string& mechanism, const std::string& command,
                           std::size_t initialResponseUpTo, const std::string& user, const std::string& password,
                           const std::function<SaslLine(std::string_view line)>& classify, std::stop_token stop);
    static constexpr std::size_t NoInitialResponse = 0, AnyLength = static_cast<std::size_t>(-1);

    // The best password mechanism among `announced`; empty when none is usable.
    static std::string PasswordMechanism(const std::vector<std::string>& announced);
    // Throws the failure for a library call that returned an error: the connection's own fault when
    // there was one, else a refused login (authentication true) or a refused command, with the server's
    // reply as detail.
    [[noreturn]] void ThrowCallFailure(bool authentication, std::string detail) const;
    // The connection itself failed (a broken or timed-out read or write), not the server's answer.
    bool Faulted() const { return wire_ && wire_->LastFault() != MailWire::Fault::None; }

    std::unique_ptr<MailWire> wire_;
    bool connected_ = false;
    std::vector<std::string> capabilities_, mechanisms_;  // upper case; Refresh fills them
    std::chrono::milliseconds timeout_ = DefaultTimeout;
};

}  // namespace tarnwick
