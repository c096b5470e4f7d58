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

    // Refusal: MailAuthenticationException; no AUTH announced at all: NotSupportedException.
    void Authenticate(const std::string& user, const std::string& password, std::stop_token stop) override;
    void AuthenticateOAuth2(const std::string& user, const std::string& token, std::stop_token stop) override;

    mailsmtp* Session() const { return session_; }

private:
    bool Greet(_mailstream* stream) override;
    void Refresh(std::stop_token stop) override;  // EHLO (HELO for a server without ESMTP)
    bool OffersStartTls() const override;
    bool RequestStartTls() override;
    void Goodbye() override;
    std::string Reply() const override;
    std::exception_ptr Refusal(std::exception_ptr inner) const override;

    mailsmtp* session_ = nullptr;
};

}  // namespace tarnwick
