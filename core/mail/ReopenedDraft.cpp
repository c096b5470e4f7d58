#include "mail/ReopenedDraft.h"

#include <gmime/gmime.h>

#include "base/Errors.h"
#include "mail/MessageComposer.h"
#include "text/HtmlText.h"
#include "text/Mime.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

constexpr std::string_view PhotoPrefix = "twk-photo-";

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

std::string FileName(GMimePart* part, const std::string& unnamed) {
    const char* name = g_mime_part_get_filename(part);
    return name != nullptr && *name != 0 ? ToValidUtf8(name) : unnamed;
}

// The decoded content of a leaf; none for a part without content.
std::optional<Bytes> Content(GMimePart* part) {
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (wrapper == nullptr) return std::nullopt;
    GMimeStream* stream = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(wrapper, stream);
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    Bytes bytes(array->data, array->data + array->len);
    g_object_unref(stream);
    return bytes;
}

// The marker and width the composer wrote into a photo's Content-ID ("twk-photo-<marker>-<width>-...").
std::optional<std::pair<char16_t, std::int32_t>> PhotoId(const char* contentId) {
    if (contentId == nullptr) return std::nullopt;
    std::string_view id(contentId);
    if (!id.starts_with(PhotoPrefix) || !id.ends_with(std::string("@") + MessageComposer::PhotoDomain)) return std::nullopt;
    id.remove_prefix(PhotoPrefix.size());
    std::uint64_t numbers[2] = {0, 0};
    for (auto& number : numbers) {
        const auto dash = id.find('-');
        if (dash == 0 || dash == std::string_view::npos || dash > 6) return std::nullopt;
        for (char c : id.substr(0, dash)) {
            if (c < '0' || c > '9') return std::nullopt;
            number = number * 10 + static_cast<unsigned>(c - '0');
        }
        id.remove_prefix(dash + 1);
    }
    if (numbers[0] < 0xE000 || numbers[0] > 0xF8FF || numbers[1] > 100'000) return std::nullopt;
    return std::pair{static_cast<char16_t>(numbers[0]), static_cast<std::int32_t>(numbers[1])};
}

struct Walk {
    ReopenedDraft& draft;
    std::int64_t budget;
    const std::string& unnamed;
    std::optional<std::string> plain;

    void Visit(GMimeObject* object, bool related) {
        if (GMIME_IS_MULTIPART(object)) {
            GMimeMultipart* multipart = GMIME_MULTIPART(object);
            const bool inside = related || PartMediaType(object) == "multipart/related";
            for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
                Visit(g_mime_multipart_get_part(multipart, i), inside);
            return;
        }
        if (!GMIME_IS_PART(object)) {
            // An attached message or anything else that is not a leaf with content.
            throw NotSupportedException();
        }
        GMimePart* part = GMIME_PART(object);
        const std::string type = PartMediaType(object);
        if (related) {
            if (const auto photo = PhotoId(g_mime_object_get_content_id(object))) {
                for (const InlinePhoto& seen : draft.Photos)
                    if (seen.Marker == photo->first) throw ArgumentException("photos");
                auto data = Content(part);
                if (!data) throw NotSupportedException();
                Spend(data->size());
                draft.Photos.push_back(InlinePhoto{photo->first, Upload{FileName(part, unnamed), std::move(*data)}, photo->second});
                return;
            }
        }
        if (g_mime_part_is_attachment(part)) {
            auto data = Content(part);
            if (!data) throw NotSupportedException();
            Spend(data->size());
            draft.Files.push_back(Upload{FileName(part, unnamed), std::move(*data)});
            return;
        }
        if (type == "text/plain" && !plain) plain = LineFeeds(PartText(object));
        else if (type == "text/html" && !draft.Html) draft.Html = LineFeeds(PartText(object));
    }

    void Spend(std::size_t bytes) {
        budget -= static_cast<std::int64_t>(bytes);
        if (budget < 0) throw InvalidDataException("Limite de 15 Mo par message.");
    }
};

}  // namespace

ReopenedDraft ReopenedDraft::Read(GMimeMessage* message, std::int64_t budget, const std::string& unnamed) {
    EnsureMimeLibrary();
    ReopenedDraft draft;
    draft.Subject = Text(message, "Subject");
    draft.To = Addresses(message, "To");
    draft.Cc = Addresses(message, "Cc");
    draft.Bcc = Addresses(message, "Bcc");
    if (std::string reference = Trimmed(Text(message, "In-Reply-To")); !reference.empty())
        draft.InReplyTo = std::move(reference);
    Walk walk{draft, budget, unnamed, std::nullopt};
    if (GMimeObject* body = g_mime_message_get_mime_part(message)) walk.Visit(body, false);
    if (walk.plain) draft.Body = std::move(*walk.plain);
    else if (draft.Html) draft.Body = LineFeeds(HtmlToText(*draft.Html));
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
