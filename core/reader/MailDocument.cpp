/*
 * Turns a MIME message into the document the reader shows. FromSource parses raw bytes and passes
 * the message to FromMessage, which searches the part tree for an HTML and a plain body and then
 * collects pictures. Pictures are gathered only beside a non-blank HTML body, which refers to them
 * by key. AddImage tests the limits and the key before it decodes a part. The parts reached from a
 * message are borrowed from it, so the message must stay alive until FromMessage returns.
 */
#include "reader/MailDocument.h"

#include <gmime/gmime.h>

#include <cstring>
#include <vector>

#include "base/Encoding.h"
#include "base/Errors.h"
#include "reader/MailHtml.h"
#include "reader/StaticSvg.h"
#include "text/HtmlText.h"
#include "text/Utf16.h"
#include "text/Mime.h"
#include "text/WhiteSpace.h"

namespace tarnwick {
namespace {

bool IsAttachment(GMimeObject* part) {
    const char* disposition = g_mime_object_get_disposition(part);
    return disposition != nullptr && g_ascii_strcasecmp(disposition, "attachment") == 0;
}

// The body text of a subtype ("plain", "html"): the first inline text part of it, depth first, where
// an alternative prefers its last (richest) choice; attached messages are not entered.
std::optional<std::string> BodyText(GMimeObject* object, const char* subtype) {
    if (object == nullptr || GMIME_IS_MESSAGE_PART(object)) return std::nullopt;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        const bool alternative =
            g_mime_content_type_is_type(g_mime_object_get_content_type(object), "multipart", "alternative");
        for (int n = 0; n < count; ++n) {
            // With two children, an alternative visits child 1 and then child 0. For [text/plain,
            // text/html], a search for "plain" fails on child 1 and still finds child 0.
            GMimeObject* child = g_mime_multipart_get_part(multipart, alternative ? count - 1 - n : n);
            if (auto text = BodyText(child, subtype)) return text;
        }
        return std::nullopt;
    }
    // A text part marked as an attachment is a file, not body text; one that is inline or has no
    // disposition can be the body.
    if (!GMIME_IS_PART(object) || IsAttachment(object)) return std::nullopt;
    if (PartMediaType(object) != std::string("text/") + subtype) return std::nullopt;
    return PartText(object);
}

// Every leaf part of the tree in order, without entering attached messages.
void BodyParts(GMimeObject* object, std::vector<GMimeObject*>& parts) {
    if (object == nullptr) return;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        for (int n = 0; n < g_mime_multipart_get_count(multipart); ++n)
            BodyParts(g_mime_multipart_get_part(multipart, n), parts);
        return;
    }
    // Attached messages land here as leaves too, as do parts marked as attachments. FromMessage
    // picks by media type alone, so a picture sent as an attachment can still be shown by the
    // HTML.
    parts.push_back(object);
}

std::string MimeType(GMimeObject* part) {
    GMimeContentType* type = g_mime_object_get_content_type(part);
    const char* media = g_mime_content_type_get_media_type(type);
    const char* subtype = g_mime_content_type_get_media_subtype(type);
    return std::string(media ? media : "") + "/" + (subtype ? subtype : "");
}

}  // namespace

std::optional<std::string> MailDocument::PlainText(GMimeMessage* message) {
    return BodyText(g_mime_message_get_mime_part(message), "plain");
}

MailDocument MailDocument::FromMessage(GMimeMessage* message) {
    GMimeObject* root = g_mime_message_get_mime_part(message);
    std::optional<std::string> html = BodyText(root, "html");
    std::optional<std::string> plain = BodyText(root, "plain");
    MailDocument document;
    document.Text = DisplayText(plain, html);
    document.Html = html;
    // A blank HTML body stays in Html, but the part walk is skipped and Images remains empty.
    if (!html || IsWhiteSpace(*html)) return document;
    std::vector<GMimeObject*> parts;
    BodyParts(root, parts);
    for (GMimeObject* part : parts) {
        const char* media = g_mime_content_type_get_media_type(g_mime_object_get_content_type(part));
        if (media != nullptr && std::strcmp(media, "image") == 0) AddImage(document, part);
    }
    return document;
}

MailDocument MailDocument::FromSource(std::span<const std::uint8_t> raw) {
    EnsureMimeLibrary();
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(raw.data()), raw.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    // The parser holds its own reference to the stream, so ours can go at once.
    g_object_unref(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    if (message == nullptr) throw FormatException();
    // FromMessage can throw, so the message is released on both paths; the document keeps no
    // pointer into it.
    try {
        MailDocument document = FromMessage(message);
        g_object_unref(message);
        return document;
    } catch (...) {
        g_object_unref(message);
        throw;
    }
}

void MailDocument::AddImage(MailDocument& document, GMimeObject* part) {
    if (!GMIME_IS_PART(part)) return;
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
    if (content == nullptr) return;
    InlineImages& images = *document.Images;
    // The total is tested before the new image is added, so the last image accepted may carry it
    // past kMaxImageText.
    if (images.size() >= kMaxImages || images.TotalLength() >= kMaxImageText) return;
    std::string key;
    const char* id = g_mime_object_get_content_id(part);
    const char* location = g_mime_part_get_content_location(GMIME_PART(part));
    // The key has the form in which the HTML names the picture: a part with Content-ID logo@x is
    // found by src="cid:logo@x". A part with neither header cannot be referenced and is left out.
    if (id != nullptr && *id != '\0')
        key = std::string("cid:") + id;
    else if (location != nullptr && *location != '\0')
        key = location;
    else
        return;
    const std::string type = MimeType(part);
    if (!MailHtml::SupportedImage(type)) return;
    GMimeStream* encoded = g_mime_data_wrapper_get_stream(content);
    if (encoded == nullptr) return;
    // This is the length before transfer decoding: 6,000,000 characters of Base64 give at most
    // about 4,500,000 bytes. A negative length means that it could not be determined.
    const gint64 length = g_mime_stream_length(encoded);
    if (length < 0 || length > kMaxPartBytes) return;
    // The first part with a key keeps it. Testing here spares the decoding of a duplicate.
    if (images.Find(key) != nullptr) return;

    GMimeStream* decoded = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(content, decoded);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(decoded));
    // A view into the buffer of decoded, so the URL must be built before that stream is released.
    const std::span<const std::uint8_t> data(bytes->data, bytes->len);
    // An SVG is kept only in its static form: the sender-logo lookup shows stored images as they are.
    std::optional<std::string> url = MailHtml::Raster(type) ? std::optional("data:" + type + ";base64," + Base64Encode(data))
                                                            : StaticSvg::Encode(data);
    g_object_unref(decoded);
    // An SVG that could not be made static has no URL and does not take the key, so a later part
    // may still use it.
    if (url) images.Add(std::move(key), std::move(*url));
}

// Text and Html are written out in full, so the result can be as long as the message. Images is
// null only in a document that has been moved from.
std::string MailDocument::ToString() const {
    return "MailDocument { Text = " + Text + ", Html = " + Html.value_or("") + ", Images = " +
           std::to_string(Images ? Images->size() : 0) + " images, PreviewNotice = " + PreviewNotice.value_or("") + " }";
}

}  // namespace tarnwick
