#include "store/FilePart.h"

#include <gmime/gmime.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <iterator>

#include "accounts/Endpoint.h"
#include "text/Case.h"
#include "text/Charset.h"
#include "text/Mime.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

constexpr std::size_t kMaxUnits = 160;

bool IsControl(UChar32 c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }
bool IsFormat(UChar32 c) { return u_charType(c) == U_FORMAT_CHAR; }
bool IsWhite(char16_t c) { return u_isUWhiteSpace(c); }

std::u16string_view TrimWhite(std::u16string_view s) {
    while (!s.empty() && IsWhite(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsWhite(s.back())) s.remove_suffix(1);
    return s;
}

// Code points of a UTF-16 text in order (a lone surrogate comes out as itself).
template <class F>
void ForEachCodePoint(std::u16string_view s, F f) {
    for (int32_t i = 0, n = static_cast<int32_t>(s.size()); i < n;) {
        UChar32 c;
        U16_NEXT(s.data(), i, n, c);
        f(c);
    }
}

void Append(std::u16string& out, UChar32 c) {
    if (U_IS_BMP(c)) {
        out += static_cast<char16_t>(c);
    } else {
        out += U16_LEAD(c);
        out += U16_TRAIL(c);
    }
}

// An attachment listed in an IMAP body structure: the server sends parameters as they stood in the
// message, RFC 2047 words and RFC 2231 pieces alike. They are written back into one header value and
// decoded by the MIME parser, so that a listed name is the name the full message will show.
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
    const bool alone =
        at->first.size() == wanted.size() &&
        std::none_of(std::next(at), params.end(), [&](const auto& p) { return StartsWithAsciiIgnoreCase(p.first, wanted); });
    if (alone && plain(at->second)) return std::string(at->second);
    // Encoded words in a parameter (not RFC 2231, but what many senders write): GMime joins adjacent
    // words of one charset before decoding them, and a first word ending in Base64 padding then takes
    // the others with it. Each word is decoded on its own instead.
    if (alone && at->second.find("=?") != std::string_view::npos) return DecodeHeaderText(at->second);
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

bool FilePart::Reserved(std::string_view name) {
    std::u16string stem = ToUtf16(name.substr(0, name.find('.')));
    while (!stem.empty() && IsWhite(stem.back())) stem.pop_back();
    for (auto& c : stem) c = static_cast<char16_t>(u_toupper(c));
    if (stem == u"CON" || stem == u"AUX" || stem == u"PRN" || stem == u"NUL") return true;
    return stem.size() == 4 && (stem.starts_with(u"COM") || stem.starts_with(u"LPT")) && u_isdigit(stem[3]);
}

FilePart FilePart::Describe(std::optional<std::string_view> raw, std::string_view type, std::string_view subtype) {
    std::u16string name = ToUtf16(ToValidUtf8(raw.value_or("")));
    for (auto& c : name)
        if (c == u'\\') c = u'/';
    if (auto slash = name.rfind(u'/'); slash != std::u16string::npos) name.erase(0, slash + 1);

    std::u16string clean;
    ForEachCodePoint(name, [&](UChar32 c) {
        if (IsControl(c) || IsFormat(c)) return;
        switch (c) {
            case '<': case '>': case ':': case '"': case '|': case '?': case '*':
                clean += u'_';
                return;
            default:
                Append(clean, c);
        }
    });

    std::u16string_view trimmed = TrimWhite(clean);
    while (!trimmed.empty() && trimmed.back() == u'.') trimmed.remove_suffix(1);
    std::u16string result(trimmed);

    if (result.size() > kMaxUnits) {
        std::size_t keep = kMaxUnits - 3;
        if (U16_IS_TRAIL(result[result.size() - keep])) --keep;
        result = u"..." + result.substr(result.size() - keep);
    }
    std::string out = ToUtf8(result);
    if (TrimWhite(result).empty()) {
        bool mail = EqualsAsciiIgnoreCase(type, "message") && EqualsAsciiIgnoreCase(subtype, "rfc822");
        out = mail ? "message.eml" : "attachment.bin";
    }
    if (Reserved(out)) out = "_" + out;
    return {out, std::string(type) + "/" + std::string(subtype)};
}

bool FilePart::SafeLeaf(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    std::u16string units = ToUtf16(name);
    if (units.size() > kMaxUnits + 1 || !IsValidUtf8(name)) return false;
    bool safe = true;
    ForEachCodePoint(units, [&](UChar32 c) {
        if (IsControl(c) || IsFormat(c) || (c < 0x80 && std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) !=
                                                             std::string_view::npos))
            safe = false;
    });
    return safe && !Reserved(name);
}

namespace {

// The parameters of a raw header value ("attachment; filename=\"a b.pdf\"; size=3"), quotes removed, in
// the views' own storage (kept).
FilePart::Parameters SplitParameters(std::string_view value, std::vector<std::string>& storage) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t at = value.find(';');
    while (at != std::string_view::npos && at < value.size()) {
        ++at;
        while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) ++at;
        const std::size_t equals = value.find('=', at);
        if (equals == std::string_view::npos) break;
        std::string name(value.substr(at, equals - at));
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        std::string text;
        at = equals + 1;
        while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) ++at;
        if (at < value.size() && value[at] == '"') {
            for (++at; at < value.size() && value[at] != '"'; ++at) {
                if (value[at] == '\\' && at + 1 < value.size()) ++at;
                text += value[at];
            }
            at = value.find(';', at);
        } else {
            const std::size_t end = value.find(';', at);
            text = std::string(value.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
            while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
            at = end;
        }
        pairs.emplace_back(std::move(name), std::move(text));
    }
    storage.clear();
    storage.reserve(pairs.size() * 2);
    for (auto& [name, text] : pairs) {
        storage.push_back(std::move(name));
        storage.push_back(std::move(text));
    }
    FilePart::Parameters params;
    for (std::size_t i = 0; i + 1 < storage.size(); i += 2) params.emplace_back(storage[i], storage[i + 1]);
    return params;
}

// The parameter read from the header as the message holds it, by the same reading as a body
// structure's parameters; none when the header or the parameter is absent.
std::optional<std::string> RawParameter(GMimeObject* part, const char* header, std::string_view wanted) {
    GMimeHeader* found = g_mime_header_list_get_header(g_mime_object_get_header_list(part), header);
    const char* raw = found != nullptr ? g_mime_header_get_raw_value(found) : nullptr;
    if (raw == nullptr) return std::nullopt;
    std::string unfolded;
    for (const char* c = raw; *c != '\0'; ++c)
        if (*c != '\r' && *c != '\n') unfolded += *c;
    std::vector<std::string> storage;
    return Parameter(SplitParameters(unfolded, storage), wanted);
}

}  // namespace

FilePart FilePart::From(GMimeObject* part) {
    EnsureMimeLibrary();
    std::optional<std::string> fromHeader = RawParameter(part, "Content-Disposition", "filename");
    if (!fromHeader) fromHeader = RawParameter(part, "Content-Type", "name");
    if (fromHeader) {
        GMimeContentType* type = g_mime_object_get_content_type(part);
        const char* media = type ? g_mime_content_type_get_media_type(type) : nullptr;
        const char* sub = type ? g_mime_content_type_get_media_subtype(type) : nullptr;
        return Describe(std::string_view(*fromHeader), AsciiLower(media ? media : "application"),
                        AsciiLower(sub ? sub : "octet-stream"));
    }
    const char* name = nullptr;
    if (GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(part))
        name = g_mime_content_disposition_get_parameter(disposition, "filename");
    GMimeContentType* type = g_mime_object_get_content_type(part);
    if (name == nullptr && type != nullptr) name = g_mime_content_type_get_parameter(type, "name");
    const char* media = type ? g_mime_content_type_get_media_type(type) : nullptr;
    const char* sub = type ? g_mime_content_type_get_media_subtype(type) : nullptr;
    std::optional<std::string_view> raw;
    if (name != nullptr) raw = name;
    return Describe(raw, AsciiLower(media ? media : "application"), AsciiLower(sub ? sub : "octet-stream"));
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

std::string FilePart::ToString() const { return "FilePart { Name = " + Name + ", MediaType = " + MediaType + " }"; }

std::string MailCacheProgress::ToString() const {
    return "MailCacheProgress { Stored = " + std::to_string(Stored) + ", Total = " + std::to_string(Total) +
           ", Paused = " + BoolText(Paused) + ", LowSpace = " + BoolText(LowSpace) + " }";
}

}  // namespace tarnwick
