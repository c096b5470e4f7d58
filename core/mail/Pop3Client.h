#pragma once
// A POP3 client on libetpan over a verified MailWire (RFC 1939; CAPA and STLS of RFC 2449/2595, AUTH
// with SASL of RFC 5034, XOAUTH2 as Google and Microsoft define it).
#include "base/Errors.h"
#include "mail/MailClient.h"

struct mailpop3;

namespace tarnwick {

class Pop3Client final : public MailClient {
public:
    Pop3Client() = default;
    ~Pop3Client() override;

    void Authenticate(const std::string& user, const std::string& password, std::stop_token stop) override;
    void AuthenticateOAuth2(const std::string& user, const std::string& token, std::stop_token stop) override;

    // Whether the server keeps unique message ids (UIDL), as its capabilities say.
    bool SupportsUids() const { return Has("UIDL"); }

    // Runs one library call of the operations built on this client (listing, search, fetch, download)
    // under the stop token; a failing status throws what a failing command of the client throws.
    template <class F>
    void Run(std::stop_token stop, const std::string& what, F&& f) {
        if (!IsConnected()) throw InvalidOperationException();
        const int status = Call(stop, std::forward<F>(f));
        if (status == 0) return;
        refused_ = Refused(status);
        ThrowCallFailure(false, what + ": " + Reply());
    }

    mailpop3* Session() const { return session_; }

private:
    bool Greet(_mailstream* stream) override;
    void Refresh(std::stop_token stop) override;
    bool OffersStartTls() const override { return Has("STLS"); }
    bool RequestStartTls() override;
    void Goodbye() override;
    std::string Reply() const override;
    std::exception_ptr Refusal(std::exception_ptr inner) const override;

    // The library's status of a command the server answered "-ERR" (not a broken or unreadable answer).
    static bool Refused(int status);

    mailpop3* session_ = nullptr;
    bool refused_ = false;  // the failing call was answered "-ERR"
};

}  // namespace tarnwick
