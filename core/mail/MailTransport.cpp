#include "mail/MailTransport.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "accounts/GoogleMail.h"
#include "mail/ImapFolders.h"
#include "mail/MailErrors.h"
#include "store/MailFolder.h"
#include "text/Case.h"
#include "text/HtmlText.h"
#include "text/Mime.h"

namespace tarnwick {

MailTransport::MailTransport(tarnwick::Profile profile, AccountSecret secret, std::shared_ptr<SessionTokens> tokens)
    : profile_(std::move(profile)), secret_(std::move(secret)), tokens_(std::move(tokens)) {
    profile_.Validate();
}

void MailTransport::Login(MailClient& client, bool outgoing, std::stop_token stop) const {
    const Endpoint& endpoint = outgoing ? profile_.Outgoing : profile_.Incoming;
    client.SetTimeout(CommandTimeout);
    client.Connect(endpoint.Host, endpoint.Port, endpoint.StartTls, stop);
    if (!client.IsSecure()) throw InvalidOperationException(mailtext::TlsRequired);
    if (secret_.Google) {
        if (!GoogleMail::Matches(profile_) || !client.Announces("XOAUTH2"))
            throw GoogleMailException(mailtext::NoGoogleSignIn);
        if (!tokens_) throw InvalidOperationException();
        std::string token = tokens_->Google(*secret_.Google, stop);
        client.AuthenticateOAuth2(endpoint.Login, token, stop);
        Wipe(token);
        return;
    }
    if (secret_.Microsoft) {
        if (!client.Announces("XOAUTH2")) throw InvalidOperationException();
        if (!tokens_) throw InvalidOperationException();
        std::string token = tokens_->Microsoft(*secret_.Microsoft, profile_, stop);
        client.AuthenticateOAuth2(endpoint.Login, token, stop);
        Wipe(token);
        return;
    }
    client.Authenticate(endpoint.Login, outgoing ? secret_.OutgoingSecret : secret_.IncomingSecret, stop);
}

ImapMailbox MailTransport::Inbox(ImapClient& client, std::stop_token stop) const {
    Login(client, false, stop);
    return client.Open("INBOX", true, stop);
}

ImapMailbox MailTransport::OpenMessageFolder(ImapClient& client, const std::string& key, bool readOnly,
                                             std::stop_token stop) const {
    const std::string path = MailFolder::PathOf(key);
    Login(client, false, stop);
    ImapMailbox folder = client.Open(path, readOnly, stop);
    if (key.substr(0, key.find(':')) != std::to_string(folder.UidValidity)) throw InvalidDataException();
    return folder;
}

void MailTransport::CheckIncoming(std::stop_token stop) const {
    if (profile_.Pop) {
        Pop3Client client;
        Login(client, false, stop);
        if (!client.SupportsUids()) throw NotSupportedException(mailtext::UidlRequired);
        client.Disconnect(stop);
        return;
    }
    ImapClient client;
    Inbox(client, stop);
    client.Disconnect(stop);
}

void MailTransport::CheckSmtp(std::stop_token stop) const {
    SmtpClient client;
    Login(client, true, stop);
    client.Disconnect(stop);
}

bool MailTransport::GoogleAccount(const tarnwick::Profile& profile) { return GoogleMail::Matches(profile); }

int MailTransport::Kind(const ServerFolder& folder) {
    auto has = [&](std::string_view attribute) { return HasAttribute(folder, attribute); };
    if (has("\\Inbox") || EqualsAsciiIgnoreCase(folder.FullName, "INBOX")) return 0;
    static const std::array<std::pair<std::string_view, int>, 5> uses = {
        {{"\\Sent", 1}, {"\\Drafts", 2}, {"\\Archive", 3}, {"\\Trash", 4}, {"\\Junk", 5}}};
    for (auto [attribute, kind] : uses)
        if (has(attribute)) return kind;
    static const std::array<std::pair<std::string_view, int>, 16> names = {{
        {"sent", 1}, {"envoyés", 1}, {"sent items", 1}, {"sent messages", 1},
        {"drafts", 2}, {"brouillons", 2},
        {"archive", 3}, {"archives", 3},
        {"trash", 4}, {"corbeille", 4}, {"deleted items", 4},
        {"spam", 5}, {"junk", 5}, {"pourriel", 5},
        {"templates", 6}, {"modèles", 6},
    }};
    const std::string name = LowerInvariant(folder.FullName);
    for (auto [candidate, kind] : names)
        if (name == candidate) return kind;
    return -1;
}

std::string MailTransport::Display(const std::optional<std::string>& text, const std::optional<std::string>& html) {
    return DisplayText(text, html);
}

Sha256Digest MailTransport::Fingerprint(GMimeMessage* message) {
    EnsureMimeLibrary();
    GMimeFormatOptions* options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    GMimeStream* memory = g_mime_stream_mem_new();
    g_mime_object_write_to_stream(GMIME_OBJECT(message), options, memory);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory));
    Sha256Digest digest = Sha256(std::span<const std::uint8_t>(bytes->data, bytes->len));
    g_object_unref(memory);
    g_mime_format_options_free(options);
    return digest;
}

}  // namespace tarnwick
