#include "mail/Submission.h"

#include <gmime/gmime.h>

#include <algorithm>

#include "base/StopAfter.h"
#include "mail/DeliveryErrors.h"
#include "mail/ImapUpload.h"
#include "mail/MailErrors.h"
#include "mail/MailTransport.h"
#include "mail/MessageAddresses.h"
#include "mail/MessageComposer.h"
#include "store/MailFolder.h"
#include "text/Mime.h"

namespace tarnwick {

namespace {

constexpr std::chrono::seconds PrepareLimit{20};
constexpr std::chrono::seconds NoopLimit{2};
constexpr std::chrono::seconds QuitLimit{1};

}  // namespace

Submission::Submission(const MailTransport& transport, ParkedSmtp& parked)
    : transport_(transport), profile_(transport.Profile()), warm_(parked) {}

void Submission::PrepareSmtp(std::stop_token stop) const {
    auto client = std::make_unique<SmtpClient>();
    {
        StopAfter login(stop, PrepareLimit);
        transport_.Login(*client, true, login.Token());
    }
    ThrowIfCancelled(stop);
    SmtpClient* expected = nullptr;
    if (warm_.Client.compare_exchange_strong(expected, client.get())) client.release();
    // else: a client is parked already; this one closes here, without QUIT.
}

void Submission::ReleaseSmtp() const { delete warm_.Client.exchange(nullptr); }

std::unique_ptr<SmtpClient> Submission::Client(std::stop_token stop) const {
    if (std::unique_ptr<SmtpClient> parked{warm_.Client.exchange(nullptr)}) {
        try {
            StopAfter noop(stop, NoopLimit);
            parked->Noop(noop.Token());
            return parked;
        } catch (const std::exception&) {
            // Closed by the server meanwhile, or too slow: a fresh login below.
        }
        parked.reset();
        ThrowIfCancelled(stop);
    }
    auto fresh = std::make_unique<SmtpClient>();
    transport_.Login(*fresh, true, stop);
    return fresh;
}

void Submission::Send(GMimeMessage* message, std::stop_token stop, const SmtpClient::Progress& progress,
                      const std::function<void()>& accepted) const {
    EnsureMimeLibrary();
    const std::string sender = AccountSender(message, profile_.Address);
    const std::vector<std::string> recipients = EnvelopeRecipients(message);
    // One encoded copy, in a spool file rather than in memory.
    auto content = std::make_unique<SpooledMessage>(message, true);
    std::unique_ptr<SmtpClient> client = Client(stop);
    // An attached message may keep its 8-bit content: said with BODY=8BITMIME where the server takes it,
    // else re-encoded first. The message itself changes, so that the sent copy holds what was sent.
    const bool eightBit = content->EightBit() && client->Has("8BITMIME");
    if (content->EightBit() && !eightBit) {
        content.reset();
        MessageComposer::ToSevenBit(message);
        content = std::make_unique<SpooledMessage>(message, true);
    }
    try {
        client->SendMail(sender, recipients, *content, eightBit, stop, progress);
    } catch (const SmtpCommandException&) {
        throw;  // the server's own refusal: certainly not sent
    } catch (...) {
        // A link cut before the content's end (MAIL FROM, RCPT TO, DATA or the content itself) delivers
        // nothing: a plain failure, which may simply be tried again.
        if (!client->DataEnded()) throw;
        throw DeliveryUnknownException(std::current_exception());
    }
    if (accepted) accepted();
    try {
        StopAfter quit({}, QuitLimit);
        client->Disconnect(quit.Token());
    } catch (const std::exception&) {
        // The message was accepted; a goodbye that fails changes nothing.
    }
}

void Submission::SaveSent(GMimeMessage* message, const MailFolder& sent, std::stop_token stop) const {
    if (profile_.Pop || sent.View != FolderSlot::Sent) throw InvalidOperationException();
    EnsureMimeLibrary();
    const char* id = g_mime_message_get_message_id(message);
    const SpooledMessage bytes(message, false);
    ImapClient client;
    transport_.Login(client, false, stop);
    const ImapMailbox folder = client.Open(sent.Path, true, stop);
    if (!folder.ReadOnly) throw InvalidOperationException();
    // A message with the same Message-Id counts as this copy only when it holds the same bytes: an
    // unrelated message (another client's copy, a forged id) must not stand in for it.
    if (id != nullptr && *id != '\0') {
        for (std::uint32_t uid : SearchUids(client, {.Header = std::pair{std::string("Message-Id"), std::string(id)}}, stop)) {
            if (HoldsCopy(client, uid, bytes, stop)) {
                client.Disconnect(stop);
                return;
            }
        }
    }
    // Some servers refuse an APPEND into the folder the session has open read-only ("NO Current box is
    // selected READ-ONLY."): the folder is left before the upload and opened again for the proof.
    ReleaseReadOnlyFolder(client, folder, stop);
    const auto stored = Append(client, sent.Path, bytes, UploadKind::Sent, InternalDateOf(message), stop);
    const ImapMailbox reopened = client.Open(sent.Path, true, stop);
    bool proved = stored && stored->Validity == reopened.UidValidity && HoldsCopy(client, stored->Uid, bytes, stop);
    if (!proved && !stored && id != nullptr && *id != '\0') {
        // Without APPENDUID: look for the copy by its id and bytes.
        for (std::uint32_t uid : SearchUids(client, {.Header = std::pair{std::string("Message-Id"), std::string(id)}}, stop))
            if ((proved = HoldsCopy(client, uid, bytes, stop))) break;
    }
    if (!proved) throw InvalidDataException(mailtext::SentCopyUnconfirmed);
    client.Disconnect(stop);
}

}  // namespace tarnwick
