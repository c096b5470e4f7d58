// Attachments from an IMAP body structure. The server sends parameters as they stood in the message,
// RFC 2047 words and RFC 2231 pieces alike: they are written back into one header value and decoded by
// the MIME parser, so that a listed name is the name the full message will show.
#include <gmime/gmime.h>
#include <libetpan/libetpan.h>

#include <algorithm>
#include <iterator>

#include "store/FilePart.h"
#include "text/Case.h"
#include "text/Mime.h"

namespace tarnwick {
namespace {

// The decoded value of one parameter (plain, RFC 2231 extended or continued), or none.
std::optional<std::string> Parameter(const FilePart::Parameters& params, std::string_view wanted) {
    // The common case, one plain ASCII value without encoded words, is the value itself.
    const auto plain = [](std::string_view v) {
        return v.find("=?") == std::string_view::npos &&
               std::all_of(v.begin(), v.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    };
    const auto at = std::find_if(params.begin(), params.end(),
                                 [&](const auto& p) { return StartsWithAsciiIgnoreCase(p.first, wanted); });
    if (at == params.end()) return std::nullopt;
    if (at->first.size() == wanted.size() && plain(at->second) &&
        std::none_of(std::next(at), params.end(), [&](const auto& p) { return StartsWithAsciiIgnoreCase(p.first, wanted); }))
        return std::string(at->second);
    std::string header = "x";
    bool any = false;
    for (const auto& [name, value] : params) {
        if (!StartsWithAsciiIgnoreCase(name, wanted)) continue;
        std::string_view rest = name.substr(wanted.size());
        if (!rest.empty() && rest.front() != '*') continue;
        any = true;
        header += "; " + std::string(name) + "=";
        if (!rest.empty() && rest.back() == '*') {
            header += value;  // percent-encoded: already a token
        } else {
            header += '"';
            for (char c : value) {
                if (c == '"' || c == '\\') header += '\\';
                if (c != '\r' && c != '\n' && c != '\0') header += c;
            }
            header += '"';
        }
    }
    if (!any) return std::nullopt;
    GMimeContentDisposition* parsed = g_mime_content_disposition_parse(nullptr, header.c_str());
    if (parsed == nullptr) return std::nullopt;
    std::optional<std::string> value;
    if (const char* v = g_mime_content_disposition_get_parameter(parsed, std::string(wanted).c_str())) value = v;
    g_object_unref(parsed);
    return value;
}

FilePart::Parameters Pairs(const mailimap_body_fld_param* params) {
    FilePart::Parameters pairs;
    if (params == nullptr || params->pa_list == nullptr) return pairs;
    for (clistiter* it = clist_begin(params->pa_list); it != nullptr; it = clist_next(it)) {
        auto* param = static_cast<mailimap_single_body_fld_param*>(clist_content(it));
        if (param->pa_name != nullptr && param->pa_value != nullptr) pairs.emplace_back(param->pa_name, param->pa_value);
    }
    return pairs;
}

void Collect(const mailimap_body* body, std::vector<FilePart>& out) {
    if (body == nullptr) return;
    if (body->bd_type == MAILIMAP_BODY_MPART) {
        if (const auto* multi = body->bd_data.bd_body_mpart)
            for (clistiter* it = clist_begin(multi->bd_list); it != nullptr; it = clist_next(it))
                Collect(static_cast<const mailimap_body*>(clist_content(it)), out);
        return;
    }
    const mailimap_body_type_1part* part = body->bd_data.bd_body_1part;
    if (part == nullptr) return;
    const mailimap_body_fld_dsp* disposition = part->bd_ext_1part ? part->bd_ext_1part->bd_disposition : nullptr;
    if (disposition == nullptr || !EqualsAsciiIgnoreCase(disposition->dsp_type, "attachment")) return;

    std::string type, subtype;
    const mailimap_body_fields* fields = nullptr;
    switch (part->bd_type) {
        case MAILIMAP_BODY_TYPE_1PART_BASIC:
            type = StructureMediaType(part->bd_data.bd_type_basic->bd_media_basic);
            subtype = part->bd_data.bd_type_basic->bd_media_basic->med_subtype;
            fields = part->bd_data.bd_type_basic->bd_fields;
            break;
        case MAILIMAP_BODY_TYPE_1PART_MSG:
            type = "message";
            subtype = "rfc822";
            fields = part->bd_data.bd_type_msg->bd_fields;
            break;
        case MAILIMAP_BODY_TYPE_1PART_TEXT:
            type = "text";
            subtype = part->bd_data.bd_type_text->bd_media_text;
            fields = part->bd_data.bd_type_text->bd_fields;
            break;
        default:
            return;
    }
    out.push_back(FilePart::Attached(AsciiLower(type), AsciiLower(subtype), Pairs(disposition->dsp_attributes),
                                     Pairs(fields != nullptr ? fields->bd_parameter : nullptr)));
}

}  // namespace

const char* StructureMediaType(const mailimap_media_basic* media) {
    switch (media->med_type) {
        case MAILIMAP_MEDIA_BASIC_APPLICATION: return "application";
        case MAILIMAP_MEDIA_BASIC_AUDIO: return "audio";
        case MAILIMAP_MEDIA_BASIC_IMAGE: return "image";
        case MAILIMAP_MEDIA_BASIC_MESSAGE: return "message";
        case MAILIMAP_MEDIA_BASIC_VIDEO: return "video";
        default: return media->med_basic_type ? media->med_basic_type : "application";
    }
}

FilePart FilePart::Attached(std::string_view type, std::string_view subtype, const Parameters& disposition,
                            const Parameters& content) {
    EnsureMimeLibrary();
    auto name = Parameter(disposition, "filename");
    if (!name) name = Parameter(content, "name");
    std::optional<std::string_view> raw;
    if (name) raw = *name;
    return Describe(raw, type, subtype);
}

std::vector<FilePart> FilePart::From(const mailimap_body* structure) {
    EnsureMimeLibrary();
    std::vector<FilePart> parts;
    Collect(structure, parts);
    return parts;
}

}  // namespace tarnwick
