#include "mail/ServerDrafts.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "base/Encoding.h"
#include "mail/DeliveryErrors.h"
#include "mail/ImapUpload.h"
#include "mail/MailTransport.h"
#include "mail/MessageAddresses.h"
#include "store/MailFolder.h"
#include "text/Mime.h"

namespace tarnwick {
namespace {

// Largest copy a recovery accepts as an upload of ours; anything bigger is not a draft we wrote.
constexpr std::uint64_t MaxRecoveredSize = 32'000'000;

// The UID of a message key ("validity:uid[:path]"): decimal, white space around it and a leading plus
// sign accepted. FormatException for a key without it or a field that is no number, OverflowException
// beyond 32 bits, ArgumentOutOfRangeException for 0.
std::uint32_t KeyUid(const std::string& key) {
    const auto first = key.find(':');
    if (first == std::string::npos) throw FormatException();
    const auto second = key.find(':', first + 1);
    std::string_view field(key);
    field = field.substr(first + 1, second == std::string::npos ? std::string_view::npos : second - first - 1);
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!field.empty() && space(field.front())) field.remove_prefix(1);
    while (!field.empty() && space(field.back())) field.remove_suffix(1);
    if (field.starts_with('+')) field.remove_prefix(1);
    if (field.empty() || !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw FormatException();
    std::uint64_t value = 0;
    for (char c : field) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) throw OverflowException();
    }
    if (value == 0) throw ArgumentOutOfRangeException();
    return static_cast<std::uint32_t>(value);
}

std::string KeyValidity(const std::string& key) { return key.substr(0, key.find(':')); }

bool Contains(const std::vector<std::uint32_t>& uids, std::uint32_t uid) {
    return std::find(uids.begin(), uids.end(), uid) != uids.end();
}

std::string MessageIdOf(GMimeMessage* message) {
    const char* id = g_mime_message_get_message_id(message);
    return id != nullptr ? id : "";
}

MimeMessagePtr ParsedMessage(const Bytes& bytes) {
    EnsureMimeLibrary();
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    MimeMessagePtr parsed(g_mime_parser_construct_message(parser, nullptr));
    g_object_unref(parser);
    g_object_unref(stream);
    if (!parsed) throw InvalidDataException();
    return parsed;
}

}  // namespace

ServerDrafts::ServerDrafts(const MailTransport& transport) : transport_(transport), profile_(transport.Profile()) {}

std::string ServerDrafts::SaveDraft(GMimeMessage* message, const MailFolder& drafts, std::stop_token stop,
                                    const std::optional<std::string>& previous,
                                    const std::function<void(const DraftUpload&)>& beforeUpload) const {
    EnsureMimeLibrary();
    if (profile_.Pop || drafts.View != FolderSlot::Drafts) throw InvalidOperationException();
    AccountSender(message, profile_.Address);
    if (previous && MailFolder::PathOf(*previous) != drafts.Path) throw InvalidOperationException();

    ImapClient client;
    transport_.Login(client, false, stop);
    if (!client.Has("UIDPLUS")) throw NotSupportedException();
    const ImapMailbox folder = client.Open(drafts.Path, false, stop);
    if (folder.ReadOnly) throw UnauthorizedAccessException();
    const std::uint32_t validity = folder.UidValidity;
    std::optional<std::uint32_t> old;
    if (previous) {
        old = KeyUid(*previous);
        if (KeyValidity(*previous) != std::to_string(validity)) throw DraftConflictException();
        // Deleted or moved by another client: the draft no longer has a server copy to replace.
        if (!Contains(SearchUids(client, {.Uid = *old, .NotDeleted = true}, stop), *old)) throw DraftConflictException();
    }
    if (beforeUpload) {
        ThrowIfCancelled(stop);
        const std::string id = MessageIdOf(message);
        if (id.empty()) throw InvalidDataException();
        const Sha256Digest digest = MailTransport::Fingerprint(message);
        beforeUpload(DraftUpload{drafts.Path, validity, id, HexUpper(digest)});
    }

    const Bytes bytes = MessageComposer::Serialize(message, false);
    const auto date = InternalDateOf(message);
    std::optional<AppendedUid> stored;
    if (old && client.Has("REPLACE")) {
        stored = Replace(client, *old, drafts.Path, bytes, UploadKind::Draft, date, stop);
    } else {
        stored = Append(client, drafts.Path, bytes, UploadKind::Draft, date, stop);
        if (old) {
            MarkDeleted(client, *old, stop);
            ExpungeUid(client, *old, stop);
        }
    }
    // Without a usable UID the upload may still have happened: RecoverDraftUpload settles it.
    if (!stored || stored->Validity != validity || OpenValidity(client) != validity || stored->Uid == 0 ||
        (old && stored->Uid == *old))
        throw InvalidDataException();
    return drafts.Key(validity, stored->Uid);
}

MimeMessagePtr ServerDrafts::ReadDraft(const std::string& key, std::stop_token stop) const {
    ImapClient client;
    transport_.OpenMessageFolder(client, key, true, stop);
    const auto bytes = FetchMessage(client, KeyUid(key), stop);
    if (!bytes) throw InvalidDataException();
    return ParsedMessage(*bytes);
}

std::string ServerDrafts::RecoverDraftUpload(const MailFolder& drafts, const DraftUpload& upload,
                                             const std::optional<std::string>& previous, std::stop_token stop) const {
    if (profile_.Pop || drafts.View != FolderSlot::Drafts || upload.Folder != drafts.Path) throw InvalidDataException();
    if (previous && (MailFolder::PathOf(*previous) != drafts.Path ||
                     !previous->starts_with(std::to_string(upload.Validity) + ":")))
        throw InvalidDataException();

    ImapClient client;
    transport_.Login(client, false, stop);
    const ImapMailbox folder = client.Open(drafts.Path, true, stop);
    if (folder.UidValidity != upload.Validity) throw DraftConflictException();
    const auto found = SearchUids(
        client, {.NotDeleted = true, .Draft = true, .Header = std::pair{std::string("Message-ID"), upload.MessageId}},
        stop);
    if (found.size() != 1) throw DraftUploadUnknownException();
    const std::uint32_t copy = found.front();
    if (previous) {
        const std::uint32_t old = KeyUid(*previous);
        // The previous copy still there means the replacement did not finish: which one is current is
        // not for this call to guess.
        if (old == copy || Contains(SearchUids(client, {.Uid = old, .NotDeleted = true}, stop), old))
            throw DraftUploadUnknownException();
    }
    const auto size = FetchSize(client, copy, stop);
    if (!size || *size < 1 || *size > MaxRecoveredSize) throw DraftUploadUnknownException();
    const auto bytes = FetchMessage(client, copy, stop);
    if (!bytes) throw DraftUploadUnknownException();
    const MimeMessagePtr stored = ParsedMessage(*bytes);
    // The copy is ours only with the recorded id and exactly the recorded bytes.
    if (OpenValidity(client) != upload.Validity || MessageIdOf(stored.get()) != upload.MessageId ||
        HexUpper(Sha256(*bytes)) != upload.Digest)
        throw DraftUploadUnknownException();
    return drafts.Key(upload.Validity, copy);
}

void ServerDrafts::RemoveDraft(const std::string& key, std::stop_token stop) const {
    ImapClient client;
    const ImapMailbox folder = transport_.OpenMessageFolder(client, key, false, stop);
    if (!client.Has("UIDPLUS")) throw NotSupportedException();
    if (folder.ReadOnly) throw UnauthorizedAccessException();
    const std::uint32_t uid = KeyUid(key);
    if (!Contains(SearchUids(client, {.Uid = uid}, stop), uid)) return;  // gone already
    MarkDeleted(client, uid, stop);
    ExpungeUid(client, uid, stop);
    if (Contains(SearchUids(client, {.Uid = uid}, stop), uid)) throw IOException(mailtext::DraftRemovalUnconfirmed);
}

}  // namespace tarnwick
