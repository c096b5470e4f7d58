#include "mail/MessageParts.h"

#include <gmime/gmime.h>

#include <memory>

#include "mail/ImapFetch.h"
#include "mail/MailErrors.h"
#include "mail/MailTransport.h"
#include "reader/MailHtml.h"
#include "text/Case.h"
#include "text/Mime.h"

namespace tarnwick {
namespace {

struct GObjectDeleter {
    void operator()(void* object) const {
        if (object != nullptr) g_object_unref(object);
    }
};

// The body of a subtype ("plain", "html"): the first inline text part of it, depth first, where an
// alternative prefers its last (richest) choice; attached messages are not entered. The same choice as
// MailDocument::FromMessage makes on a whole message.
const ImapBodyPart* BodyOf(const ImapBodyPart& part, std::string_view subtype) {
    if (part.Multipart()) {
        const bool alternative = part.Subtype == "alternative";
        const std::size_t count = part.Children.size();
        for (std::size_t n = 0; n < count; ++n)
            if (const ImapBodyPart* body = BodyOf(part.Children[alternative ? count - 1 - n : n], subtype)) return body;
        return nullptr;
    }
    if (part.Attachment || part.Type != "text" || part.Subtype != subtype) return nullptr;
    return &part;
}

// The part a message opens with (first child after first child), when it is not an attachment: the
// body of a message that has neither a plain nor an HTML body, such as one that is only a PDF.
const ImapBodyPart* LeadPart(const ImapBodyPart& root) {
    const ImapBodyPart* part = &root;
    while (part->Multipart()) {
        if (part->Children.empty()) return nullptr;
        part = &part->Children.front();
    }
    return part->Attachment ? nullptr : part;
}

std::string WithoutAngles(std::string_view id) {
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
    return std::string(id);
}

// A MIME part made from the structure's description and the content as the server stores it, so that
// GMime decodes the transfer encoding and the charset as it does for a whole message. Nothing the
// server wrote becomes header text: each value is set on its own.
std::unique_ptr<GMimeObject, GObjectDeleter> MakePart(const ImapBodyPart& description, const Bytes& content) {
    EnsureMimeLibrary();
    GMimePart* part = description.Type == "text"
                          ? GMIME_PART(g_mime_text_part_new_with_subtype(description.Subtype.c_str()))
                          : g_mime_part_new_with_type(description.Type.c_str(), description.Subtype.c_str());
    std::unique_ptr<GMimeObject, GObjectDeleter> owned(GMIME_OBJECT(part));
    if (auto charset = description.Parameter("charset"); charset && !charset->empty())
        g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", charset->c_str());
    if (description.ContentId) {
        const std::string id = WithoutAngles(*description.ContentId);
        if (!id.empty()) g_mime_object_set_content_id(GMIME_OBJECT(part), id.c_str());
    }
    if (description.Location && !description.Location->empty())
        g_mime_part_set_content_location(part, description.Location->c_str());
    // An empty part arrives as an empty buffer without storage, which GMime refuses: it is an empty stream.
    GMimeStream* stream = content.empty() ? g_mime_stream_mem_new()
                                          : g_mime_stream_mem_new_with_buffer(
                                                reinterpret_cast<const char*>(content.data()), content.size());
    const GMimeContentEncoding encoding = description.Encoding.empty()
                                              ? GMIME_CONTENT_ENCODING_DEFAULT
                                              : g_mime_content_encoding_from_string(description.Encoding.c_str());
    GMimeDataWrapper* wrapper = g_mime_data_wrapper_new_with_stream(stream, encoding);
    g_mime_part_set_content(part, wrapper);
    g_object_unref(wrapper);
    g_object_unref(stream);
    return owned;
}

MailDocument Notice(const char* sentence) {
    MailDocument document;
    document.PreviewNotice = sentence;
    return document;
}

}  // namespace

MailDocument MessageParts::Read(ImapClient& client, const ImapSummary& summary, std::stop_token stop) {
    if (!summary.Body || summary.Uid == 0) throw InvalidDataException();
    const ImapBodyPart& root = *summary.Body;
    const ImapBodyPart* html = BodyOf(root, "html");
    const ImapBodyPart* plain = BodyOf(root, "plain");
    // An empty HTML body beside a text body shows nothing: the text is the body, as on the whole message.
    const bool htmlShows = html != nullptr && html->Size > 0 && html->Size <= MaxBodyPart;
    const ImapBodyPart* chosen = htmlShows ? html : plain != nullptr ? plain : html;
    if (chosen == nullptr) chosen = LeadPart(root);
    if (chosen == nullptr) return MailDocument{};
    if (chosen->Size > MaxBodyPart) return Notice(mailtext::BodyTooLarge);
    // Only text can be shown: a body of another type is not worth downloading.
    if (chosen->Type != "text") return Notice(mailtext::UnsupportedBody);

    ThrowIfCancelled(stop);
    const std::optional<Bytes> content = FetchSection(client, summary.Uid, chosen->Section, stop);
    if (!content) throw InvalidDataException();
    auto part = MakePart(*chosen, *content);
    std::string text = PartText(part.get());

    MailDocument document;
    if (chosen->Subtype != "html") {
        document.Text = std::move(text);
        return document;
    }
    document.Text = MailTransport::Display(std::nullopt, text);
    document.Html = std::move(text);

    const std::vector<const ImapBodyPart*> leaves = root.Leaves();
    const std::string lowered = AsciiLower(*document.Html);
    auto mentioned = [&](const std::optional<std::string>& reference) {
        return reference && !reference->empty() && lowered.find(AsciiLower(*reference)) != std::string::npos;
    };
    std::uint64_t budget = ImageBudget;
    std::size_t candidates = 0;
    for (const ImapBodyPart* image : leaves) {
        if (!MailHtml::SupportedImage(image->MediaType())) continue;
        if (++candidates > MaxImageCandidates) break;
        if (image->Size > MaxImagePart || image->Size > budget) continue;
        const std::optional<std::string> id =
            image->ContentId ? std::optional<std::string>(WithoutAngles(*image->ContentId)) : std::nullopt;
        if (!mentioned(id) && !mentioned(image->Location)) continue;
        budget -= image->Size;
        ThrowIfCancelled(stop);
        const std::optional<Bytes> bytes = FetchSection(client, summary.Uid, image->Section, stop);
        if (!bytes) throw InvalidDataException();
        MailDocument::AddImage(document, MakePart(*image, *bytes).get());
    }
    return document;
}

}  // namespace tarnwick
