#pragma once
// An ESMTP submission client on libetpan over a verified MailWire (RFC 5321; STARTTLS of RFC 3207,
// AUTH with SASL of RFC 4954, XOAUTH2 as Google and Microsoft define it).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "mail/MailClient.h"
#include "mail/SpooledMessage.h"

struct mailsmtp;

namespace tarnwick {

class SmtpClient final : public MailClient {
public:
    SmtpClient() = default;
    ~SmtpClient() override;

    // Refusal: MailAuthenticationException; no AUTH announced at all: NotSupportedException.
    void Authenticate(const std::string& user, const std::string& password, std::stop_token stop) override;
    void AuthenticateOAuth2(const std::string& user, const std::string& token, std::stop_token stop) override;

    // NOOP: proves that the connection still answers. Any failure throws as a command does.
    void Noop(std::stop_token stop);

    // Progress of the message content written so far, in bytes, and its whole size.
    using Progress = std::function<void(std::size_t done, std::size_t total)>;
    // One mail transaction: MAIL FROM the sender (with BODY=8BITMIME when eightBit: RFC 6152, for a
    // server that announced it), RCPT TO each recipient in order, DATA with the message (CRLF line ends,
    // read piece by piece and dot-stuffed on the way, so the server receives exactly its bytes). The
    // server refusing any of these with an error reply throws SmtpCommandException with that reply code:
    // the message was not accepted. Any other failure (broken connection, time-out, stop, an answer that
    // is not SMTP) throws the connection's own failure or MailLibraryException: whether the message was
    // accepted is then unknown once DataEnded() is true, and it certainly was not before (a server
    // delivers nothing of a transaction whose content's final "." never came, RFC 5321 4.1.1.4).
    void SendMail(const std::string& from, const std::vector<std::string>& recipients,
                  const MessageSource& message, bool eightBit, std::stop_token stop,
                  const Progress& progress = {});

    // Whether the last transaction handed its content's final "." to the connection.
    bool DataEnded() const { return dataEnded_; }

    mailsmtp* Session() const { return session_; }

private:
    bool Greet(_mailstream* stream) override;
    void Refresh(std::stop_token stop) override;  // EHLO (HELO for a server without ESMTP)
    bool OffersStartTls() const override;
    bool RequestStartTls() override;
    void Goodbye() override;
    std::string Reply() const override;
    std::exception_ptr Refusal(std::exception_ptr inner) const override;
    // Throws the failure of a command of the transaction that returned r (an error).
    [[noreturn]] void ThrowTransactionFailure(const std::string& command) const;
    // MAIL FROM with BODY=8BITMIME, which the library has no call for; its reply code.
    int MailEightBit(const std::string& from);
    // The message content after DATA, the final "." included, and the server's reply code.
    int WriteContent(const MessageSource& message, const Progress& progress);

    mailsmtp* session_ = nullptr;
    bool dataEnded_ = false;
};

}  // namespace tarnwick
