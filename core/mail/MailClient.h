#pragma once
// What the transport needs of every protocol client (IMAP, POP3, SMTP): connect with TLS from the first
// byte or with a STARTTLS upgrade, tell whether TLS is in force, list the announced SASL mechanisms, log
// in with a password or an XOAUTH2 token, and say goodbye. Each call takes the caller's stop token; the
// session's timeout bounds every wait on the server.
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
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

    // startTls false: TLS from the first byte. startTls true: clear, then STARTTLS when the server offers
    // it; when it does not (or refuses the upgrade) the client stays connected in clear and IsSecure()
    // says so, for the caller to refuse the connection before any secret is sent.
    virtual void Connect(const std::string& host, int port, bool startTls, std::stop_token stop) = 0;
    bool IsConnected() const { return wire_ != nullptr && connected_; }
    bool IsSecure() const { return IsConnected() && wire_->Secure(); }

    // SASL mechanisms the server announces (upper case), as last seen (after STARTTLS: the new list).
    virtual std::vector<std::string> Mechanisms() const = 0;
    bool Announces(const std::string& mechanism) const;

    // Password login; the mechanism is chosen among the announced ones (SCRAM before PLAIN before LOGIN,
    // the protocol's own login command when none is announced). Refusal: MailAuthenticationException.
    virtual void Authenticate(const std::string& user, const std::string& password, std::stop_token stop) = 0;
    // XOAUTH2 with user name and access token. Refusal: MailAuthenticationException.
    virtual void AuthenticateOAuth2(const std::string& user, const std::string& token, std::stop_token stop) = 0;
    // LOGOUT or QUIT, then the connection is closed. A failing goodbye is not an error of the operation.
    virtual void Disconnect(std::stop_token stop) = 0;

protected:
    // The best password mechanism among `announced`; empty when none is usable.
    static std::string PasswordMechanism(const std::vector<std::string>& announced);
    // Throws the failure for a library call that returned an error: the connection's own fault when
    // there was one, else a refused login (authentication true) or a refused command, with the server's
    // reply as detail.
    [[noreturn]] void ThrowCallFailure(bool authentication, std::string detail) const;

    std::unique_ptr<MailWire> wire_;
    bool connected_ = false;
    std::chrono::milliseconds timeout_ = DefaultTimeout;
};

}  // namespace tarnwick
