// The name of an attachment listed in an IMAP body structure. The server sends parameters as they stood
// in the message, RFC 2047 words and RFC 2231 pieces alike: they are written back into one header value
// and decoded by the MIME parser, so that a listed name is the name the full message will show.
#include <gmime/gmime.h>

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

}  // namespace

FilePart FilePart::Attached(std::string_view type, std::string_view subtype, const Parameters& disposition,
                            const Parameters& content) {
    EnsureMimeLibrary();
    auto name = Parameter(disposition, "filename");
    if (!name) name = Parameter(content, "name");
    std::optional<std::string_view> raw;
    if (name) raw = *name;
    return Describe(raw, type, subtype);
}

}  // namespace tarnwick
