/*
 * Logs mail clients in to the servers of one account and builds the settings checks and the folder
 * openings on that. Login is the common path: it picks the endpoint, connects, insists on TLS,
 * then authenticates with an access token or a password. Inbox and OpenMessageFolder call it
 * themselves, so they must be given a client that is not connected yet. The remaining functions
 * need no connection, such as the one that maps a server folder to a system slot.
 */
#include "mail/MailTransport.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "accounts/GoogleMail.h"
#include "mail/ImapFolders.h"
#include "mail/MailErrors.h"
#include "mail/SpooledMessage.h"
#include "store/MailFolder.h"
#include "store/MessageKey.h"
#include "text/Case.h"
#include "text/HtmlText.h"
#include "text/Mime.h"

namespace tarnwick {

MailTransport::MailTransport(tarnwick::Profile profile, AccountSecret secret, std::shared_ptr<SessionTokens> tokens)
    : profile_(std::move(profile)), secret_(std::move(secret)), tokens_(std::move(tokens)) {
    // Runs on the stored copy, after the moves; when it throws, no transport comes to exist, so
    // the other methods can count on a validated profile.
    profile_.Validate();
}

void MailTransport::Login(MailClient& client, bool outgoing, std::stop_token stop) const {
    const Endpoint& endpoint = outgoing ? profile_.Outgoing : profile_.Incoming;
    client.SetTimeout(timeout_);
    client.Connect(endpoint.Host, endpoint.Port, endpoint.StartTls, stop);
    if (!client.IsSecure()) throw TlsRequiredException(mailtext::TlsRequired);  // Connect refuses first
    // The order decides: a Google session wins over a Microsoft one, and the passwords are used
    // when the secret holds neither. A session that cannot be used throws; it does not fall back
    // to the password.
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
    const std::string path = MessageKey::PathOf(key);
    Login(client, false, stop);
    ImapMailbox folder = client.Open(path, readOnly, stop);
    // Can be checked only once the folder is open, because the server gives its current
    // UIDVALIDITY then. The throw comes before any caller can apply the key's UID to a renumbered
    // folder.
    if (!MessageKey::OfValidity(key, folder.UidValidity)) throw FolderRenumberedException();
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
    // The returned mailbox is dropped on purpose: that the login and the opening did not throw is
    // the whole result.
    Inbox(client, stop);
    client.Disconnect(stop);
}

void MailTransport::CheckSmtp(std::stop_token stop) const {
    SmtpClient client;
    Login(client, true, stop);
    client.Disconnect(stop);
}

bool MailTransport::GoogleAccount(const tarnwick::Profile& profile) { return GoogleMail::Matches(profile); }

std::optional<FolderSlot> MailTransport::Kind(const ServerFolder& folder) {
    auto has = [&](std::string_view attribute) { return HasAttribute(folder, attribute); };
    if (has("\\Inbox") || EqualsAsciiIgnoreCase(folder.FullName, "INBOX")) return FolderSlot::Inbox;
    static const std::array<std::pair<std::string_view, FolderSlot>, 5> uses = {
        {{"\\Sent", FolderSlot::Sent}, {"\\Drafts", FolderSlot::Drafts}, {"\\Archive", FolderSlot::Archive}, {"\\Trash", FolderSlot::Trash}, {"\\Junk", FolderSlot::Junk}}};
    // Table order settles a folder that carries several attributes: with both \Archive and \Trash
    // it is Archive. Attributes come before names, so a folder named "Trash" but flagged \Sent is
    // Sent.
    for (auto [attribute, kind] : uses)
        if (has(attribute)) return kind;
    // Entries must be in lower case, since they are compared exactly with a lowered name.
    // Templates has no attribute in the table above and is found by name alone.
    static const std::array<std::pair<std::string_view, FolderSlot>, 16> names = {{
        {"sent", FolderSlot::Sent}, {"envoyés", FolderSlot::Sent}, {"sent items", FolderSlot::Sent}, {"sent messages", FolderSlot::Sent},
        {"drafts", FolderSlot::Drafts}, {"brouillons", FolderSlot::Drafts},
        {"archive", FolderSlot::Archive}, {"archives", FolderSlot::Archive},
        {"trash", FolderSlot::Trash}, {"corbeille", FolderSlot::Trash}, {"deleted items", FolderSlot::Trash},
        {"spam", FolderSlot::Junk}, {"junk", FolderSlot::Junk}, {"pourriel", FolderSlot::Junk},
        {"templates", FolderSlot::Templates}, {"modèles", FolderSlot::Templates},
    }};
    // Servers that keep every folder under the personal namespace "INBOX." (Courier, Cyrus, many hosts)
    // list Sent as "INBOX.Sent": the name is matched with the namespace prefix removed.
    std::string_view path = folder.FullName;
    // Strictly longer, so a folder named exactly like the namespace keeps its name instead of
    // becoming empty. "INBOX.Work.Sent" under "INBOX." leaves "work.sent", which matches no entry:
    // a nested folder does not take a slot by its last part.
    if (!folder.Namespace.empty() && path.size() > folder.Namespace.size() &&
        StartsWithAsciiIgnoreCase(path, folder.Namespace))
        path.remove_prefix(folder.Namespace.size());
    const std::string name = LowerInvariant(std::string(path));
    for (auto [candidate, kind] : names)
        if (name == candidate) return kind;
    return std::nullopt;
}

std::string MailTransport::Display(const std::optional<std::string>& text, const std::optional<std::string>& html) {
    return DisplayText(text, html);
}

Sha256Digest MailTransport::Fingerprint(GMimeMessage* message) { return SpooledMessage(message, false).Digest(); }

}  // namespace tarnwick
