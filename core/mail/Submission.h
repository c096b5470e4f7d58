#pragma once
// Sending over SMTP, through a client logged in ahead of the send when there is one, and the copy of a
// sent message in the Sent folder (view 1) of an IMAP account.
#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>

#include "accounts/Profile.h"
#include "mail/SmtpClient.h"
#include "store/MailFolder.h"

typedef struct _GMimeMessage GMimeMessage;

namespace tarnwick {

class MailTransport;

// The SMTP client parked ahead of a send: one at most, only ever swapped atomically, so exactly one
// owner takes it out. The copies of a transport share it; the last of them closes it.
struct ParkedSmtp {
    std::atomic<SmtpClient*> Client{nullptr};
    ParkedSmtp() = default;
    ParkedSmtp(const ParkedSmtp&) = delete;
    ParkedSmtp& operator=(const ParkedSmtp&) = delete;
    ~ParkedSmtp() { delete Client.exchange(nullptr); }
};

class Submission {
public:
    // parked: the transport's slot.
    Submission(const MailTransport& transport, ParkedSmtp& parked);

    // Logs an SMTP client in ahead of a send (within 20 s) and parks it; when a client is parked
    // already, the new one is closed. Failures propagate and park nothing.
    void PrepareSmtp(std::stop_token stop) const;
    // Closes the parked client, if any.
    void ReleaseSmtp() const;
    // A logged-in SMTP client for one submission: the parked one when it answers NOOP within 2 s, else a
    // new one. The caller owns it.
    std::unique_ptr<SmtpClient> Client(std::stop_token stop) const;
    // Submits the message to the envelope of its To, Cc and Bcc mailboxes (each address once), without
    // its Bcc header. The sender must be the account address exactly (InvalidOperationException).
    // A refusal by the server is its SmtpCommandException; any other failure once the content's final
    // "." was handed over is DeliveryUnknownException; failures before it (login, stop, a link cut at
    // MAIL FROM, RCPT TO, DATA or inside the content) pass unchanged: nothing was delivered.
    // accepted runs as soon as the server's final reply took the message, before the goodbye: a caller
    // that records the send there knows it went even when the process dies during QUIT. What it throws
    // propagates (the message was accepted all the same).
    void Send(GMimeMessage* message, std::stop_token stop, const SmtpClient::Progress& progress = {},
              const std::function<void()>& accepted = {}) const;
    // Files the sent message in the Sent folder, unless that very message (same bytes) is there already;
    // a copy written is fetched back and compared before this returns.
    void SaveSent(GMimeMessage* message, const MailFolder& sent, std::stop_token stop) const;

private:
    const MailTransport& transport_;
    const Profile& profile_;
    ParkedSmtp& warm_;
};

}  // namespace tarnwick
