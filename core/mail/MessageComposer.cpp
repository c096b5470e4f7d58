#include "mail/MessageComposer.h"

#include <gmime/gmime.h>
#include <unistd.h>

#include <algorithm>

#include "base/Errors.h"
#include "base/Random.h"
#include "mail/HeaderText.h"
#include "mail/MessageFormatting.h"
#include "mail/SpooledMessage.h"
#include "text/Case.h"
#include "text/Mime.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

bool IsBlank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

int CountMailboxes(InternetAddressList* list) {
    int count = 0;
    for (int i = 0; i < internet_address_list_length(list); ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(address)) ++count;
        else if (INTERNET_ADDRESS_IS_GROUP(address))
            count += CountMailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)));
    }
    return count;
}

// Appends a typed address list to one recipient header: blank adds nothing; a control character
// (a line break could smuggle in a header), text that is not an address list, or a list without any
// mailbox fails the composition.
void AddRecipients(GMimeMessage* message, GMimeAddressType type, const std::string& text) {
    if (IsBlank(text)) return;
    if (HasControlCharacter(text) || text.find_first_of("\t\r\n") != std::string::npos) throw FormatException();
    InternetAddressList* parsed = internet_address_list_parse(nullptr, text.c_str());
    if (parsed == nullptr) throw FormatException();
    if (CountMailboxes(parsed) == 0) {
        g_object_unref(parsed);
        throw FormatException();
    }
    internet_address_list_append(g_mime_message_get_addresses(message, type), parsed);
    g_object_unref(parsed);
}

std::string LocalHostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return AsciiLower(name);
}

// Line ends made one: CRLF and a lone CR become LF, which the writer turns into CRLF. A lone CR left
// in would reach the wire as CRLF anyway (the SMTP library fixes it) while the stored copies kept it.
std::string UnixLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r')
            out += text[i];
        else {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        }
    }
    return out;
}

// Whether LF-separated content may go as 7bit (RFC 5322 and 2045): ASCII without NUL, lines of at
// most 998 characters.
bool SevenBitClean(std::span<const std::uint8_t> bytes) {
    std::size_t line = 0;
    for (std::uint8_t b : bytes) {
        if (b == '\n') {
            line = 0;
            continue;
        }
        if (b == 0 || b > 127 || ++line > 998) return false;
    }
    return true;
}

// Whether every line end is CRLF: text that survives a reader's line-end conversion byte for byte.
bool CanonicalLineEnds(std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n')) return false;
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) return false;
    }
    return true;
}

Bytes WithoutCarriageReturns(std::span<const std::uint8_t> bytes) {
    Bytes out;
    out.reserve(bytes.size());
    for (std::uint8_t b : bytes)
        if (b != '\r') out.push_back(b);
    return out;
}

// The content of a leaf part, with the transfer encoding chosen for it here rather than by the library
// (which sends long lines as 7bit and mostly-ASCII binaries with hard line breaks).
void SetContent(GMimePart* part, std::span<const std::uint8_t> bytes, GMimeContentEncoding encoding) {
    // An empty part has no buffer to copy.
    GMimeStream* stream = bytes.empty() ? g_mime_stream_mem_new()
                                        : g_mime_stream_mem_new_with_buffer(
                                              reinterpret_cast<const char*>(bytes.data()), bytes.size());
    GMimeDataWrapper* content = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
    g_mime_part_set_content(part, content);
    g_object_unref(content);
    g_object_unref(stream);
    g_mime_part_set_content_encoding(part, encoding);
}

// A leaf part with the file's bytes and the media type of its name. Text that keeps its bytes through
// a reader's line-end conversion (CRLF throughout) goes as 7bit or quoted-printable; everything else,
// text with bare line ends included, as base64, so that it arrives byte for byte.
GMimePart* FilePart(const Upload& file) {
    const std::string type = MediaTypeOf(file.Name);
    const auto slash = type.find('/');
    GMimePart* part =
        g_mime_part_new_with_type(type.substr(0, slash).c_str(), type.substr(slash + 1).c_str());
    if (type.starts_with("text/") && CanonicalLineEnds(file.Data)) {
        const Bytes lines = WithoutCarriageReturns(file.Data);
        SetContent(
            part, lines,
            SevenBitClean(lines) ? GMIME_CONTENT_ENCODING_7BIT : GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    } else {
        SetContent(part, file.Data, GMIME_CONTENT_ENCODING_BASE64);
    }
    return part;
}

std::string MediaType(GMimeObject* object) {
    GMimeContentType* type = g_mime_object_get_content_type(object);
    return std::string(g_mime_content_type_get_media_type(type)) + "/" +
           g_mime_content_type_get_media_subtype(type);
}

// Writes a header's value as given (already folded), replacing what the library would make of it.
void SetRawHeader(GMimeObject* object, const char* name, const std::string& raw) {
    GMimeHeader* header = g_mime_header_list_get_header(g_mime_object_get_header_list(object), name);
    if (header == nullptr) {
        g_mime_object_set_header(object, name, "", nullptr);
        header = g_mime_header_list_get_header(g_mime_object_get_header_list(object), name);
    }
    g_mime_header_set_raw_value(header, raw.c_str());
}

// The file name on a part: the Content-Type "name" and, for an attachment, the Content-Disposition
// "filename", in sections that never split a character.
void SetFileName(GMimeObject* part, const std::string& name, const char* disposition) {
    SetRawHeader(part, "Content-Type", ParameterizedValue(MediaType(part), {{"name", name}}));
    if (disposition != nullptr)
        SetRawHeader(part, "Content-Disposition", ParameterizedValue(disposition, {{"filename", name}}));
}

bool HasEightBit(std::span<const std::uint8_t> bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b > 127; });
}

// An attached file: a message/rfc822 file is embedded as a message when it parses as one. Its 8-bit
// content stays as it is (re-encoding would break its signatures); the part says 8bit, and sending
// re-encodes it only for a server without 8BITMIME.
GMimeObject* AttachmentPart(const Upload& file) {
    if (MediaTypeOf(file.Name) == "message/rfc822") {
        GMimeStream* stream = file.Data.empty()
                                  ? g_mime_stream_mem_new()
                                  : g_mime_stream_mem_new_with_buffer(
                                        reinterpret_cast<const char*>(file.Data.data()), file.Data.size());
        GMimeParser* parser = g_mime_parser_new_with_stream(stream);
        GMimeMessage* inner = g_mime_parser_construct_message(parser, nullptr);
        g_object_unref(parser);
        g_object_unref(stream);
        if (inner != nullptr) {
            GMimeMessagePart* part = g_mime_message_part_new_with_message("rfc822", inner);
            g_object_unref(inner);
            if (HasEightBit(file.Data))
                g_mime_object_set_header(GMIME_OBJECT(part), "Content-Transfer-Encoding", "8bit", nullptr);
            SetFileName(GMIME_OBJECT(part), file.Name, GMIME_DISPOSITION_ATTACHMENT);
            return GMIME_OBJECT(part);
        }
    }
    GMimePart* part = FilePart(file);
    SetFileName(GMIME_OBJECT(part), file.Name, GMIME_DISPOSITION_ATTACHMENT);
    return GMIME_OBJECT(part);
}

// A text body in UTF-8, labelled so: its own bytes, line ends made one, 7bit when every line fits and
// every byte is ASCII, else quoted-printable.
GMimeTextPart* TextPart(const char* subtype, const std::string& text) {
    GMimeTextPart* part = g_mime_text_part_new_with_subtype(subtype);
    const std::string lines = UnixLineEnds(text);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(lines.data()),
                                              lines.size());
    SetContent(GMIME_PART(part), bytes,
               SevenBitClean(bytes) ? GMIME_CONTENT_ENCODING_7BIT : GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", "utf-8");
    return part;
}

std::string Utf8Of(char16_t unit) { return ToUtf8(std::u16string_view(&unit, 1)); }

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

void GObjectUnref::operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
}

MimeMessagePtr MessageComposer::Compose(const std::string& to, const std::string& cc, const std::string& bcc,
                                        const std::string& subject, const std::string& body,
                                        const std::vector<Upload>& attachments, const std::string& inReplyTo,
                                        bool draft, const std::optional<SignatureBlock>& signature,
                                        const std::optional<Bytes>& styles,
                                        const std::optional<std::vector<InlinePhoto>>& photos) const {
    EnsureMimeLibrary();
    MimeMessagePtr message(g_mime_message_new(TRUE));
    GMimeMessage* m = message.get();
    // Text a reader would decode (an encoded word typed as text), non-ASCII or unfoldable text goes as
    // encoded words of our own; plain ASCII as it is.
    if (PlainHeaderText(subject))
        g_mime_message_set_subject(m, subject.c_str(), "utf-8");
    else
        SetRawHeader(GMIME_OBJECT(m), "Subject", EncodedWordsValue(subject));
    GDateTime* now = g_date_time_new_now_local();
    g_mime_message_set_date(m, now);
    g_date_time_unref(now);
    char* id = g_mime_utils_generate_message_id(LocalHostName().c_str());
    g_mime_message_set_message_id(m, id);
    g_free(id);
    g_mime_message_add_mailbox(m, GMIME_ADDRESS_TYPE_FROM, "", address_.c_str());

    AddRecipients(m, GMIME_ADDRESS_TYPE_TO, to);
    AddRecipients(m, GMIME_ADDRESS_TYPE_CC, cc);
    AddRecipients(m, GMIME_ADDRESS_TYPE_BCC, bcc);
    auto count = [&](GMimeAddressType type) { return internet_address_list_length(g_mime_message_get_addresses(m, type)); };
    if (!draft && count(GMIME_ADDRESS_TYPE_TO) + count(GMIME_ADDRESS_TYPE_CC) + count(GMIME_ADDRESS_TYPE_BCC) == 0)
        throw FormatException();

    if (!IsBlank(inReplyTo)) {
        std::string reference = inReplyTo.substr(inReplyTo.find_first_not_of(" \t"));
        reference.erase(reference.find_last_not_of(" \t") + 1);
        if (HasControlCharacter(reference)) throw FormatException();
        if (!reference.starts_with('<')) reference = "<" + reference + ">";
        g_mime_object_set_header(GMIME_OBJECT(m), "In-Reply-To", reference.c_str(), nullptr);
    }

    // Photos placed in the text become related parts; one whose marker was deleted is dropped.
    MessageFormatting::PhotoTable table;
    std::vector<GMimeObject*> related;
    std::string plain = body;
    auto releaseRelated = [&] {
        for (auto* part : related) g_object_unref(part);
    };
    try {
        for (const auto& photo : photos ? *photos : std::vector<InlinePhoto>{}) {
            const std::string marker = Utf8Of(photo.Marker);
            if (body.find(marker) == std::string::npos) continue;
            if (table.contains(photo.Marker)) throw ArgumentException("photos");
            const std::string contentId = "twk-photo-" + std::to_string(static_cast<unsigned>(photo.Marker)) + "-" +
                                          std::to_string(photo.Width) + "-" + NewGuidHex() + "@" + PhotoDomain;
            GMimePart* part = FilePart(photo.File);
            // Content-Location is a URI (RFC 2557): the file name percent-encoded.
            g_mime_part_set_content_location(part, RelativeUri(photo.File.Name).c_str());
            g_mime_part_set_content_id(part, contentId.c_str());
            GMimeContentDisposition* inline_ = g_mime_content_disposition_new();
            g_mime_content_disposition_set_disposition(inline_, GMIME_DISPOSITION_INLINE);
            g_mime_object_set_content_disposition(GMIME_OBJECT(part), inline_);
            g_object_unref(inline_);
            SetFileName(GMIME_OBJECT(part), photo.File.Name, nullptr);
            related.push_back(GMIME_OBJECT(part));
            table.emplace(photo.Marker, std::pair{contentId, photo.Width});
            if (!draft) ReplaceAll(plain, marker, "[Photo]");
        }

        GMimeObject* content = GMIME_OBJECT(TextPart("plain", plain));
        const auto html = MessageFormatting::Render(body, styles, signature, draft,
                                                    table.empty() ? std::nullopt : std::optional(table));
        if (html) {
            GMimeObject* htmlPart = GMIME_OBJECT(TextPart("html", *html));
            if (!related.empty()) {
                // The root is the first part (RFC 2387), so no start parameter is needed.
                GMimeMultipart* group = g_mime_multipart_new_with_subtype("related");
                g_mime_object_set_content_type_parameter(GMIME_OBJECT(group), "type", "text/html");
                g_mime_multipart_add(group, htmlPart);
                g_object_unref(htmlPart);
                for (auto* part : related) g_mime_multipart_add(group, part);
                htmlPart = GMIME_OBJECT(group);
            }
            GMimeMultipart* alternative = g_mime_multipart_new_with_subtype("alternative");
            g_mime_multipart_add(alternative, content);
            g_mime_multipart_add(alternative, htmlPart);
            g_object_unref(content);
            g_object_unref(htmlPart);
            content = GMIME_OBJECT(alternative);
        }
        if (!attachments.empty()) {
            GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
            g_mime_multipart_add(mixed, content);
            g_object_unref(content);
            for (const auto& file : attachments) {
                GMimeObject* part = AttachmentPart(file);
                g_mime_multipart_add(mixed, part);
                g_object_unref(part);
            }
            content = GMIME_OBJECT(mixed);
        }
        g_mime_message_set_mime_part(m, content);
        g_object_unref(content);
    } catch (...) {
        releaseRelated();
        throw;
    }
    releaseRelated();
    // Every leaf has its transfer encoding already; only an attached message may hold 8-bit bytes.
    return message;
}

Bytes MessageComposer::Serialize(GMimeMessage* message, bool forSending) {
    return SpooledMessage(message, forSending).All();
}

namespace {

// Gives every 8-bit leaf under object a 7-bit transfer encoding; inside attached messages too.
void LeavesToSevenBit(GMimeObject* object) {
    if (GMIME_IS_MULTIPART(object)) {
        for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(object)); ++i)
            LeavesToSevenBit(g_mime_multipart_get_part(GMIME_MULTIPART(object), i));
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object))) {
            if (GMimeObject* body = g_mime_message_get_mime_part(inner)) LeavesToSevenBit(body);
        }
        g_mime_object_remove_header(object, "Content-Transfer-Encoding");
    } else if (GMIME_IS_PART(object)) {
        GMimePart* part = GMIME_PART(object);
        switch (g_mime_part_get_content_encoding(part)) {
            case GMIME_CONTENT_ENCODING_BASE64:
            case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
            case GMIME_CONTENT_ENCODING_UUENCODE:
                return;
            default:
                g_mime_part_set_content_encoding(
                    part, g_mime_part_get_best_content_encoding(part, GMIME_ENCODING_CONSTRAINT_7BIT));
        }
    }
}

}  // namespace

void MessageComposer::ToSevenBit(GMimeMessage* message) {
    EnsureMimeLibrary();
    if (GMimeObject* body = g_mime_message_get_mime_part(message)) LeavesToSevenBit(body);
}

}  // namespace tarnwick
