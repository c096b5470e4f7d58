#pragma once
// A POP3 client on libetpan over a verified MailWire (RFC 1939; CAPA and STLS of RFC 2449/2595, AUTH
// with SASL of RFC 5034, XOAUTH2 as Google and Microsoft define it).
#include "mail/MailClient.h"

struct mailpop3;

namespace tarnwick {

class Pop3Client final : public MailClient {
public:
    Pop3Client() = default;
    ~Pop3Client() override;

    void Connect(const std::string& host, int port, bool startTls, std::stop_token stop) override;
    std::vector<std::string> Mechanisms() const override { return mechanisms_; }
    // A capability the server's CAPA listed (upper case, e.g. "UIDL"), as last seen.
    bool Has(const std::string& capability) const;
    void Authenticate(const std::string& user, const std::string& password, std::stop_token stop) override;
    void AuthenticateOAuth2(const std::string& user, const std::string& token, std::stop_token stop) override;
    void Disconnect(std::stop_token stop) override;

    // Whether the server keeps unique message ids (UIDL), as its capabilities say.
    bool SupportsUids() const { return Has("UIDL"); }

    mailpop3* Session() const { return session_; }

private:
    void RefreshCapabilities(std::stop_token stop);
    std::string Reply() const;

    mailpop3* session_ = nullptr;
    std::vector<std::string> capabilities_, mechanisms_;
};

}  // namespace tarnwick
