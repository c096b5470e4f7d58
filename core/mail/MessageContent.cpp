#include "mail/MessageContent.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <memory>

#include "base/Errors.h"
#include "mail/BodyStructure.h"
#include "mail/MailErrors.h"
#include "mail/MailTransport.h"
#include "mail/MessageParts.h"
#include "store/MessageKey.h"
#include "text/Case.h"
#include "text/Mime.h"

namespace tarnwick {

namespace {

ImapSummary TheOne(std::vector<ImapSummary> summaries, std::uint32_t uid) {
    std::vector<ImapSummary> matching;
    for (ImapSummary& s : summaries)
        if (s.Uid == uid) matching.push_back(std::move(s));
    if (matching.size() != 1) throw MessageGoneException();
    return std::move(matching.front());
}

// The decoder of a transfer encoding between the server's bytes and the file; none for the encodings
// that store the bytes as they are.
struct Decoder {
    GMimeFilter* filter = nullptr;
    ~Decoder() {
        if (filter != nullptr) g_object_unref(filter);
    }
};

void Write(std::ostream& out, const char* data, std::size_t size) {
    out.write(data, static_cast<std::streamsize>(size));
    if (!out) throw IOException();
}

}  // namespace

ImapSummary MessageContent::OpenSummary(ImapClient& client, const std::string& key, unsigned items,
                                        std::stop_token stop, ImapMailbox* folder) const {
    std::uint32_t uid = 0;
    try {
        uid = MessageKey::UidOf(key);
    } catch (const ArgumentOutOfRangeException&) {
        throw ArgumentOutOfRangeException("id");
    }
    ImapMailbox opened = transport_.OpenMessageFolder(client, key, true, stop);
    if (folder != nullptr) *folder = std::move(opened);
    const std::uint32_t one[] = {uid};
    return TheOne(FetchSummaries(client, one, items, stop), uid);
}

AttachmentSummary MessageContent::OpenAttachmentSummary(ImapClient& client, const Header& row,
                                                        std::stop_token stop) const {
    const Profile& account = transport_.Profile();
    if (!row.Mailbox || !(*row.Mailbox == account) || account.Pop || !row.Real || !MessageKey::Server(row.Real->Key))
        throw InvalidDataException();
    AttachmentSummary found;
    try {
        found.Summary = OpenSummary(client, row.Real->Key, FetchItem::Parts, stop, &found.Folder);
    } catch (const InvalidOperationException&) {
        throw InvalidDataException();
    }
    if (!found.Summary.Body) throw InvalidDataException();
    found.Uid = found.Summary.Uid;
    return found;
}

MailDocument MessageContent::ReadDocument(const std::string& key, std::stop_token stop) const {
    ImapClient client;
    const ImapSummary summary = OpenSummary(client, key, FetchItem::Parts, stop);
    return MessageParts::Read(client, summary, stop);
}

MessageHeaders MessageContent::ReadHeaders(const std::string& key, std::stop_token stop) const {
    ImapClient client;
    std::uint32_t uid = 0;
    try {
        uid = MessageKey::UidOf(key);
    } catch (const ArgumentOutOfRangeException&) {
        throw ArgumentOutOfRangeException("id");
    }
    transport_.OpenMessageFolder(client, key, true, stop);
    // The labels are asked only once the login has shown the server's extensions.
    const bool labels = MailTransport::GoogleAccount(transport_.Profile()) && client.Has("X-GM-EXT-1");
    const std::uint32_t one[] = {uid};
    const ImapSummary summary =
        TheOne(FetchSummaries(client, one, FetchItem::Header | (labels ? FetchItem::Labels : 0u), stop), uid);
    if (!summary.Header) throw InvalidDataException();
    const bool important = summary.Labels && std::any_of(summary.Labels->begin(), summary.Labels->end(), [](const auto& l) {
                               return EqualsAsciiIgnoreCase(l, "\\Important");
                           });
    return MessageHeaders::Parse(*summary.Header, important);
}

std::vector<FilePart> MessageContent::AttachmentList(const Header& row, std::stop_token stop) const {
    ImapClient client;
    const AttachmentSummary found = OpenAttachmentSummary(client, row, stop);
    return AttachmentsOf(*found.Summary.Body);
}

std::vector<FilePart> MessageContent::AttachmentNames(const Header& row, std::stop_token stop) const {
    std::vector<FilePart> names = AttachmentList(row, stop);
    if (names.empty()) throw InvalidDataException();
    return names;
}

void MessageContent::DownloadAttachment(const Header& row, std::size_t ordinal, const FilePart& expected,
                                        std::ostream& out, std::stop_token stop, const Progress& progress) const {
    ImapClient client;
    const AttachmentSummary found = OpenAttachmentSummary(client, row, stop);
    const ImapSummary& summary = found.Summary;
    const std::vector<FilePart> names = AttachmentsOf(*summary.Body);
    std::vector<const ImapBodyPart*> parts;
    for (const ImapBodyPart* leaf : summary.Body->Leaves())
        if (leaf->Attachment) parts.push_back(leaf);
    if (ordinal >= names.size() || ordinal >= parts.size() || !(names[ordinal] == expected))
        throw InvalidDataException();
    const ImapBodyPart& part = *parts[ordinal];

    EnsureMimeLibrary();
    const std::string encoding = part.Encoding.empty() ? "7bit" : part.Encoding;
    Decoder decoder;
    if (encoding != "7bit" && encoding != "8bit" && encoding != "binary") {
        const GMimeContentEncoding known = g_mime_content_encoding_from_string(encoding.c_str());
        if (known != GMIME_CONTENT_ENCODING_BASE64 && known != GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE &&
            known != GMIME_CONTENT_ENCODING_UUENCODE)
            throw InvalidDataException();
        decoder.filter = g_mime_filter_basic_new(known, FALSE);
        if (decoder.filter == nullptr) throw std::bad_alloc();
    }
    // The decoder hands back pieces of its own buffer; 65,536 bytes go through it at a time.
    auto pass = [&](const char* data, std::size_t size, bool last) {
        if (decoder.filter == nullptr) return Write(out, data, size);
        constexpr std::size_t Buffer = 65'536;
        for (std::size_t at = 0; at < size || (last && at == size); at += Buffer) {
            const std::size_t n = std::min(Buffer, size - at);
            const bool end = last && at + n >= size;
            char* result = nullptr;
            gsize length = 0, prespace = 0;
            auto* input = const_cast<char*>(data + at);
            if (end)
                g_mime_filter_complete(decoder.filter, input, n, 0, &result, &length, &prespace);
            else
                g_mime_filter_filter(decoder.filter, input, n, 0, &result, &length, &prespace);
            if (length > 0) Write(out, result, length);
            if (end) break;
        }
    };

    const std::vector<std::uint32_t> section = part.Section.empty() ? std::vector<std::uint32_t>{1} : part.Section;
    const std::uint64_t size = part.Size;
    std::uint64_t offset = 0;
    while (offset < size) {
        ThrowIfCancelled(stop);
        const auto chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(size - offset, Chunk));
        // One byte more at the declared end shows a part longer than its structure says.
        const std::uint32_t asked = chunk + (offset + chunk == size ? 1 : 0);
        const std::optional<Bytes> data =
            FetchPartial(client, summary.Uid, section, std::pair{static_cast<std::uint32_t>(offset), asked}, stop);
        if (!data || data->size() != chunk) throw InvalidDataException();
        offset += chunk;
        pass(reinterpret_cast<const char*>(data->data()), data->size(), offset >= size);
        if (offset < size && progress) progress(static_cast<double>(offset) / static_cast<double>(size));
    }
    if (size == 0) pass("", 0, true);
    out.flush();
    if (progress) progress(1.0);
}

}  // namespace tarnwick
