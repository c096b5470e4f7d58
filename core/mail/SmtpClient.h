#pragma once
// An ESMTP submission client on libetpan over a verified MailWire (RFC 5321; STARTTLS of RFC 3207,
// AUTH with SASL of RFC 4954, XOAUTH2 as Google and Microsoft define it).
#include "mail/MailClient.h"

struct mailsmtp;

namespace tarnwick {

class SmtpClient final : public MailClient {
public:
    SmtpClient() = default;
    ~SmtpClient() override;

    void Connect(const std::string& host, int port, bool startTls, std::stop_token stop) override;
    std::vector<std::string> Mechanisms() const override { return mechanisms_; }
    // An EHLO keyword the server announced (upper case, e.g. "8BITMIME"), as last seen.
    bool Has(const std::string& extension) const;
    // Refusal: MailAuthenticationException; no AUTH announced at all: NotSupportedException.
    void Authenticate(const std::string& user, const std::string& password, std::stop_token stop) override;
    void AuthenticateOAuth2(const std::string& user, const std::string& token, std::stop_token stop) override;
    void Disconnect(std::stop_token stop) override;

    mailsmtp* Session() const { return session_; }

private:
    void Hello(std::stop_token stop);
    std::string Reply() const;

    mailsmtp* session_ = nullptr;
    std::vector<std::string> extensions_, mechanisms_;
};

}  // namespace tarnwick
