/*
 * Reads parts of a stored MIME message back into files in memory, finds the composer's inline
 * photos again, and classifies file names by extension. Restore flattens the part tree with
 * Leaves, uses the first HTML body to tell which photos are really shown, and hands each accepted
 * leaf to Decode. Decode reads through the filter stream that DecodedStream builds, so its limit
 * counts decoded bytes, not encoded ones. One budget runs through a whole Restore call and shrinks
 * with each photo. The two file name functions work on the extension alone and touch no message.
 */
#include "mail/Upload.h"

#include <gmime/gmime.h>

#include "base/Errors.h"
#include "mail/MessageComposer.h"
#include "text/Case.h"
#include "text/Mime.h"
#include "text/Utf16.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tarnwick {
namespace {

// The content stream of a leaf with its transfer encoding removed (a new reference), or null.
GMimeStream* DecodedStream(GMimeObject* part) {
    // Multiparts and attached messages are not GMimePart objects, so they give null here, which
    // Decode reports as NotSupportedException.
    if (!GMIME_IS_PART(part)) return nullptr;
    GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(part));
    if (wrapper == nullptr) return nullptr;
    GMimeStream* source = g_mime_data_wrapper_get_stream(wrapper);
    if (source == nullptr) return nullptr;
    // The wrapper lends its own stream, which stays where an earlier read left it; without the
    // reset, decoding the same part twice could start at the end and yield nothing.
    g_mime_stream_reset(source);
    GMimeStream* filtered = g_mime_stream_filter_new(source);
    switch (g_mime_data_wrapper_get_encoding(wrapper)) {
    case GMIME_CONTENT_ENCODING_BASE64:
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
    case GMIME_CONTENT_ENCODING_UUENCODE: {
        GMimeFilter* decoder = g_mime_filter_basic_new(g_mime_data_wrapper_get_encoding(wrapper), FALSE);
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered), decoder);
        // The filter stream took its own reference when the decoder was added, so this drops the
        // one held since creation.
        g_object_unref(decoder);
        break;
    }
    // 7bit, 8bit and binary content is stored unchanged, so the stream needs no filter to yield
    // the right bytes.
    default:
        break;
    }
    return filtered;
}

// The upper bound on the length also keeps std::stoi in PhotoId within range, since at most five
// digits reach it.
bool Digits(std::string_view text, std::size_t least, std::size_t most) {
    return text.size() >= least && text.size() <= most &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Marker and width of a Content-ID the composition wrote: "twk-photo-" five digits "-" one to four
// digits "-" 32 lower-case hexadecimal digits "@" and the photo domain, nothing else.
std::optional<std::pair<int, int>> PhotoId(std::string_view id) {
    // For example "twk-photo-57344-640-", 32 hexadecimal digits and the domain give {57344, 640};
    // 57344 is U+E000 in decimal.
    constexpr std::string_view prefix = "twk-photo-";
    const std::string domain = std::string("@") + MessageComposer::PhotoDomain;
    // The domain part starts with '@', which the prefix does not contain, so the two matches
    // cannot overlap and both removals stay inside the string.
    if (!id.starts_with(prefix) || !id.ends_with(domain)) return std::nullopt;
    id.remove_prefix(prefix.size());
    id.remove_suffix(domain.size());
    const auto first = id.find('-');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = id.find('-', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::string_view marker = id.substr(0, first), width = id.substr(first + 1, second - first - 1),
                           guid = id.substr(second + 1);
    // A further '-' would land in guid and fail its test. Widths such as 0 or 9999 still pass
    // here; Restore checks the ranges of both numbers.
    if (!Digits(marker, 5, 5) || !Digits(width, 1, 4) || guid.size() != 32 ||
        !std::all_of(guid.begin(), guid.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return std::nullopt;
    return std::pair{std::stoi(std::string(marker)), std::stoi(std::string(width))};
}

// Collects the leaves depth first, in document order. The pointers are borrowed and live only as
// long as the message. An attached message is neither multipart nor part, so its content is not
// entered and its photos are not taken for this message's own.
void Leaves(GMimeObject* object, std::vector<GMimeObject*>& out) {
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
            Leaves(g_mime_multipart_get_part(multipart, i), out);
    } else if (GMIME_IS_PART(object)) {
        out.push_back(object);
    }
}

}  // namespace

// Reads the decoded stream chunk by chunk, taking each chunk off limit, so limit is the room left
// rather than the original value once the loop runs. A null part ends in the same exception as one
// without content.
Upload Upload::Decode(GMimeObject* part, const std::string& fallbackName, std::int64_t limit, std::stop_token stop) {
    ThrowIfCancelled(stop);
    if (limit < 0 || limit > kMessageUploadLimit) throw NotSupportedException("limit");
    GMimeStream* stream = part != nullptr ? DecodedStream(part) : nullptr;
    if (stream == nullptr) throw NotSupportedException();
    // One byte more than the limit is enough to notice an excess in small parts: with limit 10 the
    // chunk is 11, so 11 bytes of content fail on the first read. With limit 0 the chunk is 1, and
    // empty content still passes.
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(limit + 1, 65'536));
    Bytes data, buffer(chunk);
    try {
        for (;;) {
            ThrowIfCancelled(stop);
            const auto read = g_mime_stream_read(stream, reinterpret_cast<char*>(buffer.data()), chunk);
            if (read < 0) throw NotSupportedException();
            if (read == 0) break;
            // Tested before the bytes are appended, so data never grows past the limit and limit
            // never drops below zero. Content of exactly the limit passes, because the next read
            // returns 0.
            if (read > limit) throw NotSupportedException("Limite de 15 Mo par message.");
            limit -= read;
            data.insert(data.end(), buffer.begin(), buffer.begin() + read);
        }
    } catch (...) {
        // The stream is a plain reference without an owning wrapper, so a stop request, a read
        // error or a failed allocation must release it here.
        g_object_unref(stream);
        throw;
    }
    g_object_unref(stream);
    const char* name = GMIME_IS_PART(part) ? g_mime_part_get_filename(GMIME_PART(part)) : nullptr;
    // An empty file name counts as missing and gives way to fallbackName; a present one is made
    // valid UTF-8 first.
    return Upload{name != nullptr && *name != 0 ? ToValidUtf8(name) : fallbackName, std::move(data)};
}

std::vector<InlinePhoto> InlinePhoto::Restore(GMimeMessage* message, std::string_view text, std::stop_token stop) {
    EnsureMimeLibrary();
    std::vector<InlinePhoto> photos;
    std::vector<GMimeObject*> leaves;
    if (GMimeObject* body = message != nullptr ? g_mime_message_get_mime_part(message) : nullptr) Leaves(body, leaves);
    std::optional<std::string> html;
    for (GMimeObject* leaf : leaves)
        if (!g_mime_part_is_attachment(GMIME_PART(leaf)) && PartMediaType(leaf) == "text/html") {
            // Only the first HTML leaf that is not an attachment decides; an attached HTML file
            // must not vouch for photos.
            html = PartText(leaf);
            break;
        }
    // Without an HTML body nothing can refer to a photo, so the result is empty rather than an
    // error.
    if (!html) return photos;
    std::int64_t budget = kMessageUploadLimit;
    for (GMimeObject* leaf : leaves) {
        GMimePart* part = GMIME_PART(leaf);
        const char* contentId = g_mime_object_get_content_id(leaf);
        if (g_mime_part_is_attachment(part) || g_mime_part_get_content(part) == nullptr || contentId == nullptr) continue;
        const auto found = PhotoId(contentId);
        // The search includes both quotes, so an id that is merely the beginning of a longer one
        // does not match.
        if (!found || html->find("src=\"cid:" + std::string(contentId) + "\"") == std::string::npos) continue;
        const auto [marker, width] = *found;
        // The range test comes before the casts below: a five-digit marker can be as large as
        // 99999, which char16_t cannot hold.
        if (marker < 0xE000 || marker > 0xF8FF || width < 1 || width > 1200) continue;
        if (text.find(ToUtf8(std::u16string(1, static_cast<char16_t>(marker)))) == std::string_view::npos) continue;
        // A repeated marker is dropped before decoding, so the first photo wins and the duplicate
        // uses none of the budget.
        if (std::any_of(photos.begin(), photos.end(), [&](const InlinePhoto& p) { return p.Marker == marker; })) continue;
        // Decode gets what is left of the common budget: after a photo of 9,000,000 bytes,
        // 6,000,000 remain, and a second one of 7,000,000 makes the whole call throw. As Decode
        // returns at most budget bytes, the next limit stays valid.
        Upload file = Upload::Decode(leaf, "photo.png", budget, stop);
        budget -= static_cast<std::int64_t>(file.Data.size());
        photos.push_back(InlinePhoto{static_cast<char16_t>(marker), std::move(file), width});
    }
    return photos;
}

// Looks at the text after the last dot, ignoring ASCII case: "a.b.PNG" is accepted, "png" without
// a dot and "photo." are not. The list is narrower than the image types of MediaTypeOf, which also
// knows heic, tiff and svg.
bool IsPhotoName(std::string_view fileName) {
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string extension = AsciiLower(fileName.substr(dot + 1));
    for (std::string_view accepted : {"png", "jpg", "jpeg", "webp", "gif", "bmp"})
        if (extension == accepted) return true;
    return false;
}

std::string MediaTypeOf(std::string_view fileName) {
    // The array size must match the number of entries: a spare slot would hold an empty extension
    // and match a name ending in a dot, giving an empty type. Extensions are written in lower case
    // because the lookup compares them with a lowered one.
    static const std::array<std::pair<std::string_view, std::string_view>, 40> types = {{
        {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"png", "image/png"}, {"gif", "image/gif"},
        {"webp", "image/webp"}, {"heic", "image/heic"}, {"heif", "image/heif"}, {"bmp", "image/bmp"},
        {"tif", "image/tiff"}, {"tiff", "image/tiff"}, {"svg", "image/svg+xml"}, {"ico", "image/x-icon"},
        {"pdf", "application/pdf"}, {"txt", "text/plain"}, {"htm", "text/html"}, {"html", "text/html"},
        {"csv", "text/csv"}, {"ics", "text/calendar"}, {"vcf", "text/vcard"}, {"eml", "message/rfc822"},
        {"json", "application/json"}, {"xml", "application/xml"}, {"zip", "application/zip"},
        {"gz", "application/gzip"}, {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"odt", "application/vnd.oasis.opendocument.text"}, {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
        {"rtf", "application/rtf"}, {"mp3", "audio/mpeg"}, {"wav", "audio/wav"}, {"m4a", "audio/mp4"},
        {"mp4", "video/mp4"}, {"mov", "video/quicktime"}, {"webm", "video/webm"}, {"7z", "application/x-7z-compressed"},
    }};
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    // Only the last extension counts, so "backup.tar.gz" gives application/gzip.
    const std::string extension = AsciiLower(fileName.substr(dot + 1));
    for (auto [ext, type] : types)
        if (ext == extension) return std::string(type);
    return "application/octet-stream";
}

}  // namespace tarnwick
