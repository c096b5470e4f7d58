#include "mail/MessageComposer.h"

#include <gmime/gmime.h>
#include <unistd.h>

#include <algorithm>

#include "base/Errors.h"
#include "base/Random.h"
#include "mail/MessageFormatting.h"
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

// A leaf part with the file's bytes and the media type of its name.
GMimePart* FilePart(const Upload& file) {
    const std::string type = MediaTypeOf(file.Name);
    const auto slash = type.find('/');
    GMimePart* part = g_mime_part_new_with_type(type.substr(0, slash).c_str(), type.substr(slash + 1).c_str());
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(file.Data.data()),
                                                            file.Data.size());
    GMimeDataWrapper* content = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
    g_mime_part_set_content(part, content);
    g_object_unref(content);
    g_object_unref(stream);
    return part;
}

// An attached file: a message/rfc822 file is embedded as a message when it parses as one.
GMimeObject* AttachmentPart(const Upload& file) {
    if (MediaTypeOf(file.Name) == "message/rfc822") {
        GMimeStream* stream = g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(file.Data.data()),
                                                                file.Data.size());
        GMimeParser* parser = g_mime_parser_new_with_stream(stream);
        GMimeMessage* inner = g_mime_parser_construct_message(parser, nullptr);
        g_object_unref(parser);
        g_object_unref(stream);
        if (inner != nullptr) {
            GMimeMessagePart* part = g_mime_message_part_new_with_message("rfc822", inner);
            g_object_unref(inner);
            g_mime_object_set_disposition(GMIME_OBJECT(part), GMIME_DISPOSITION_ATTACHMENT);
            g_mime_object_set_content_disposition_parameter(GMIME_OBJECT(part), "filename", file.Name.c_str());
            return GMIME_OBJECT(part);
        }
    }
    GMimePart* part = FilePart(file);
    g_mime_object_set_disposition(GMIME_OBJECT(part), GMIME_DISPOSITION_ATTACHMENT);
    g_mime_part_set_filename(part, file.Name.c_str());
    return GMIME_OBJECT(part);
}

GMimeTextPart* TextPart(const char* subtype, const std::string& text) {
    GMimeTextPart* part = g_mime_text_part_new_with_subtype(subtype);
    g_mime_text_part_set_text(part, text.c_str());
    g_mime_text_part_set_charset(part, "utf-8");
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
    g_mime_message_set_subject(m, subject.c_str(), "utf-8");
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
            g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "name", photo.File.Name.c_str());
            g_mime_part_set_content_location(part, photo.File.Name.c_str());
            g_mime_part_set_content_id(part, contentId.c_str());
            GMimeContentDisposition* inline_ = g_mime_content_disposition_new();
            g_mime_content_disposition_set_disposition(inline_, GMIME_DISPOSITION_INLINE);
            g_mime_object_set_content_disposition(GMIME_OBJECT(part), inline_);
            g_object_unref(inline_);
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
    // Transfer encodings fit for any server: 7-bit safe, chosen by the library per part.
    g_mime_object_encode(GMIME_OBJECT(m), GMIME_ENCODING_CONSTRAINT_7BIT);
    return message;
}

Bytes MessageComposer::Serialize(GMimeMessage* message, bool forSending) {
    EnsureMimeLibrary();
    GMimeFormatOptions* options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    // Blind copies must not reach the other recipients: the envelope carries them, the header does not.
    if (forSending) g_mime_format_options_add_hidden_header(options, "Bcc");
    GMimeStream* memory = g_mime_stream_mem_new();
    g_mime_object_write_to_stream(GMIME_OBJECT(message), options, memory);
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory));
    Bytes bytes(array->data, array->data + array->len);
    g_object_unref(memory);
    g_mime_format_options_free(options);
    return bytes;
}

}  // namespace tarnwick
