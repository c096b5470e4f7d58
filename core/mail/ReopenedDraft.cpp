#include "mail/ReopenedDraft.h"

#include <gmime/gmime.h>

#include "base/Errors.h"
#include "mail/MessageComposer.h"
#include "text/HtmlText.h"
#include "text/Mime.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

std::string LineFeeds(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

GMimeHeader* HeaderOf(GMimeMessage* message, const char* name) {
    return g_mime_header_list_get_header(g_mime_object_get_header_list(GMIME_OBJECT(message)), name);
}

// Header texts read with the mail charsets; whatever cannot be read becomes U+FFFD.
std::string Text(GMimeMessage* message, const char* name) {
    GMimeHeader* header = HeaderOf(message, name);
    return header != nullptr ? ToValidUtf8(HeaderText(header)) : std::string();
}

std::string Addresses(GMimeMessage* message, const char* name) {
    GMimeHeader* header = HeaderOf(message, name);
    if (header == nullptr) return {};
    InternetAddressList* list = ParseAddressHeader(header);
    if (list == nullptr) return {};
    std::string out;
    if (internet_address_list_length(list) > 0) {
        char* text = internet_address_list_to_string(list, nullptr, FALSE);
        out = text != nullptr ? ToValidUtf8(text) : "";
        g_free(text);
    }
    g_object_unref(list);
    return out;
}

// Collects the texts and the attachments; the photos are read by InlinePhoto::Restore.
struct Walk {
    ReopenedDraft& draft;
    std::optional<std::string> plain;
    std::vector<GMimeObject*> attached;

    void Visit(GMimeObject* object) {
        if (GMIME_IS_MULTIPART(object)) {
            GMimeMultipart* multipart = GMIME_MULTIPART(object);
            for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) Visit(g_mime_multipart_get_part(multipart, i));
            return;
        }
        // An attached message or anything else that is not a leaf with content.
        if (!GMIME_IS_PART(object) || g_mime_part_get_content(GMIME_PART(object)) == nullptr) {
            if (!GMIME_IS_PART(object) || g_mime_part_is_attachment(GMIME_PART(object))) throw NotSupportedException();
            return;
        }
        if (g_mime_part_is_attachment(GMIME_PART(object))) return attached.push_back(object);
        const std::string type = PartMediaType(object);
        if (type == "text/plain" && !plain) plain = LineFeeds(PartText(object));
        else if (type == "text/html" && !draft.Html) draft.Html = LineFeeds(PartText(object));
    }
};

}  // namespace

ReopenedDraft ReopenedDraft::Read(GMimeMessage* message, std::int64_t budget, const std::string& unnamed,
                                  std::stop_token stop) {
    EnsureMimeLibrary();
    ReopenedDraft draft;
    draft.Subject = Text(message, "Subject");
    draft.To = Addresses(message, "To");
    draft.Cc = Addresses(message, "Cc");
    draft.Bcc = Addresses(message, "Bcc");
    if (std::string reference = Trimmed(Text(message, "In-Reply-To")); !reference.empty())
        draft.InReplyTo = std::move(reference);
    Walk walk{draft, std::nullopt, {}};
    if (GMimeObject* body = g_mime_message_get_mime_part(message)) walk.Visit(body);
    if (walk.plain) draft.Body = std::move(*walk.plain);
    else if (draft.Html) draft.Body = LineFeeds(HtmlToText(*draft.Html));
    draft.Photos = InlinePhoto::Restore(message, draft.Body, stop);
    for (const InlinePhoto& photo : draft.Photos) budget -= static_cast<std::int64_t>(photo.File.Data.size());
    for (GMimeObject* part : walk.attached) {
        Upload file = Upload::Decode(part, unnamed, budget, stop);
        budget -= static_cast<std::int64_t>(file.Data.size());
        draft.Files.push_back(std::move(file));
    }
    if (budget < 0) throw NotSupportedException("Limite de 15 Mo par message.");
    return draft;
}

DraftSummary DraftSummary::Of(GMimeMessage* message) {
    DraftSummary summary;
    if (GDateTime* date = g_mime_message_get_date(message)) summary.Date = g_date_time_to_unix(date);
    const char* id = g_mime_message_get_message_id(message);
    summary.MessageId = id != nullptr ? id : "";
    summary.Subject = Text(message, "Subject");
    summary.To = Addresses(message, "To");
    return summary;
}

}  // namespace tarnwick
