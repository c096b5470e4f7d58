#include "mail/ServerDrafts.h"

#include <gmime/gmime.h>

#include <algorithm>

#include "base/Encoding.h"
#include "mail/DeliveryErrors.h"
#include "mail/ImapUpload.h"
#include "mail/MailErrors.h"
#include "mail/MailTransport.h"
#include "mail/MessageAddresses.h"
#include "mail/SpooledMessage.h"
#include "store/MailFolder.h"
#include "store/MessageKey.h"
#include "text/Mime.h"

namespace tarnwick {
namespace {

// Largest copy a recovery accepts as an upload of ours; anything bigger is not a draft we wrote.
constexpr std::uint64_t MaxRecoveredSize = 32'000'000;

bool Contains(const std::vector<std::uint32_t>& uids, std::uint32_t uid) {
    return std::find(uids.begin(), uids.end(), uid) != uids.end();
}

std::string MessageIdOf(GMimeMessage* message) {
    const char* id = g_mime_message_get_message_id(message);
    return id != nullptr ? id : "";
}

}  // namespace

MimeMessagePtr ParsedMessage(const Bytes& bytes) {
    EnsureMimeLibrary();
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    MimeMessagePtr parsed(g_mime_parser_construct_message(parser, nullptr));
    g_object_unref(parser);
    g_object_unref(stream);
    if (!parsed) throw InvalidDataException(mailtext::AnswerUnreadable);
    return parsed;
}

ServerDrafts::ServerDrafts(const MailTransport& transport) : transport_(transport), profile_(transport.Profile()) {}

std::string ServerDrafts::SaveDraft(GMimeMessage* message, const MailFolder& drafts, std::stop_token stop,
                                    const std::optional<std::string>& previous,
                                    const std::function<void(const DraftUpload&)>& beforeUpload) const {
    EnsureMimeLibrary();
    if (profile_.Pop || drafts.View != FolderSlot::Drafts) throw InvalidOperationException();
    AccountSender(message, profile_.Address);
    if (previous && MessageKey::PathOf(*previous) != drafts.Path) throw InvalidOperationException();

    // The bytes uploaded, and their fingerprint (MailTransport::Fingerprint) for the record.
    const SpooledMessage bytes(message, false);
    ImapClient client;
    transport_.Login(client, false, stop);
    if (!client.Has("UIDPLUS")) throw FeatureMissingException(mailtext::SavingDraft, "UIDPLUS");
    const ImapMailbox folder = client.Open(drafts.Path, false, stop);
    if (folder.ReadOnly) throw UnauthorizedAccessException(mailtext::DraftsReadOnly);
    const std::uint32_t validity = folder.UidValidity;
    std::optional<std::uint32_t> old;
    if (previous) {
        old = MessageKey::UidOf(*previous);
        if (!MessageKey::OfValidity(*previous, validity)) throw DraftConflictException();
        // Deleted or moved by another client: the draft no longer has a server copy to replace.
        if (!Contains(SearchUids(client, {.Uid = *old, .NotDeleted = true}, stop), *old)) throw DraftConflictException();
    }
    if (beforeUpload) {
        ThrowIfCancelled(stop);
        const std::string id = MessageIdOf(message);
        if (id.empty()) throw InvalidDataException();
        beforeUpload(DraftUpload{drafts.Path, validity, id, HexUpper(bytes.Digest())});
    }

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
        throw InvalidDataException(mailtext::DraftUploadUnknown);
    return MessageKey{validity, stored->Uid, drafts.Path}.Text();
}

MimeMessagePtr ServerDrafts::ReadDraft(const std::string& key, std::stop_token stop) const {
    ImapClient client;
    transport_.OpenMessageFolder(client, key, true, stop);
    const auto bytes = FetchMessage(client, MessageKey::UidOf(key), stop);
    if (!bytes) throw InvalidDataException(mailtext::AnswerUnreadable);
    return ParsedMessage(*bytes);
}

std::optional<std::string> ServerDrafts::RecoverDraftUpload(const MailFolder& drafts, const DraftUpload& upload,
                                             const std::optional<std::string>& previous, std::stop_token stop) const {
    if (profile_.Pop || drafts.View != FolderSlot::Drafts || upload.Folder != drafts.Path) throw InvalidDataException();
    if (previous && (MessageKey::PathOf(*previous) != drafts.Path || !MessageKey::OfValidity(*previous, upload.Validity)))
        throw InvalidDataException();

    ImapClient client;
    transport_.Login(client, false, stop);
    // Read-write when a replacement may have to be finished; nothing is changed before the copy is proved.
    const ImapMailbox folder = client.Open(drafts.Path, !previous, stop);
    if (folder.UidValidity != upload.Validity) throw DraftConflictException();
    const auto found = SearchUids(
        client, {.NotDeleted = true, .Draft = true, .Header = std::pair{std::string("Message-ID"), upload.MessageId}},
        stop);
    std::optional<std::uint32_t> old;
    if (previous) old = MessageKey::UidOf(*previous);
    if (found.empty()) {
        // A copy the server stored is found by its Message-Id from the moment its APPEND was answered, so
        // none means the process died before that: the upload did not happen, provided what it was to
        // replace is still there as it was. A previous copy gone is someone else's doing: unknown.
        if (old && !Contains(SearchUids(client, {.Uid = *old, .NotDeleted = true}, stop), *old))
            throw DraftUploadUnknownException();
        return std::nullopt;
    }
    if (found.size() != 1) throw DraftUploadUnknownException();
    const std::uint32_t copy = found.front();
    if (old && *old == copy) throw DraftUploadUnknownException();
    const auto size = FetchSize(client, copy, stop);
    if (!size || *size < 1 || *size > MaxRecoveredSize) throw DraftUploadUnknownException();
    const auto bytes = FetchMessage(client, copy, stop);
    if (!bytes) throw DraftUploadUnknownException();
    const MimeMessagePtr stored = ParsedMessage(*bytes);
    // The copy is ours only with the recorded id and exactly the recorded bytes.
    if (OpenValidity(client) != upload.Validity || MessageIdOf(stored.get()) != upload.MessageId ||
        HexUpper(Sha256(*bytes)) != upload.Digest)
        throw DraftUploadUnknownException();
    // The new copy is proved: a previous copy still there (the upload ended between APPEND and STORE,
    // or between STORE and EXPUNGE) is what the replacement had left to remove, and this finishes it,
    // expunging that UID alone.
    if (old && Contains(SearchUids(client, {.Uid = *old}, stop), *old)) {
        if (!client.Has("UIDPLUS")) throw FeatureMissingException(mailtext::SavingDraft, "UIDPLUS");
        if (folder.ReadOnly) throw UnauthorizedAccessException(mailtext::DraftsReadOnly);
        MarkDeleted(client, *old, stop);
        ExpungeUid(client, *old, stop);
        if (Contains(SearchUids(client, {.Uid = *old}, stop), *old))
            throw DraftUploadUnknownException();
    }
    return MessageKey{upload.Validity, copy, drafts.Path}.Text();
}

void ServerDrafts::RemoveDraft(const std::string& key, std::stop_token stop) const {
    ImapClient client;
    const ImapMailbox folder = transport_.OpenMessageFolder(client, key, false, stop);
    if (!client.Has("UIDPLUS")) throw FeatureMissingException(mailtext::RemovingDraft, "UIDPLUS");
    if (folder.ReadOnly) throw UnauthorizedAccessException(mailtext::DraftsReadOnly);
    const std::uint32_t uid = MessageKey::UidOf(key);
    if (!Contains(SearchUids(client, {.Uid = uid}, stop), uid)) return;  // gone already
    MarkDeleted(client, uid, stop);
    ExpungeUid(client, uid, stop);
    if (Contains(SearchUids(client, {.Uid = uid}, stop), uid)) throw IOException(mailtext::DraftRemovalUnconfirmed);
}

}  // namespace tarnwick
