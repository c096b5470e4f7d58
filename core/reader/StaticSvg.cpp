#include "reader/StaticSvg.h"

#include <expat.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "base/Encoding.h"

namespace tarnwick {
namespace {

constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";
// Separates a namespace name from the local name in expat's names. Never part of XML 1.0 text.
constexpr char kSeparator = '\x01';

constexpr std::array<std::string_view, 18> kElements = {
    "svg",  "g",        "defs",           "path",           "circle", "ellipse",  "line", "rect",  "polyline",
    "polygon", "linearGradient", "radialGradient", "stop", "clipPath", "text", "tspan", "title", "desc"};
constexpr std::array<std::string_view, 4> kTextElements = {"text", "tspan", "title", "desc"};
constexpr std::array<std::string_view, 8> kDrawing = {"line",   "path",    "rect",    "text",
                                                      "circle", "ellipse", "polygon", "polyline"};
constexpr std::array<std::string_view, 39> kAttributes = {
    "id", "viewBox", "preserveAspectRatio", "width", "height", "x", "y", "x1", "x2", "y1", "y2", "cx", "cy",
    "r", "rx", "ry", "fx", "fy", "d", "points", "transform", "gradientUnits", "gradientTransform", "offset",
    "opacity", "fill-rule", "fill-opacity", "clip-rule", "stroke-width", "stroke-opacity", "stroke-linecap",
    "stroke-linejoin", "stroke-dasharray", "stroke-miterlimit", "stop-opacity", "font-size", "font-weight",
    "text-anchor", "letter-spacing"};
constexpr std::array<std::string_view, 5> kPaint = {"fill", "stroke", "stop-color", "color", "clip-path"};

template <std::size_t N>
bool In(const std::array<std::string_view, N>& set, std::string_view name) {
    return std::find(set.begin(), set.end(), name) != set.end();
}

const RE2& PaintPattern() {
    static const RE2 pattern(R"(^(?:#[a-fA-F0-9]{3,8}|[a-zA-Z]+|rgba?\([0-9.,% /]+\)|url\(#[\w.-]+\))\z)");
    return pattern;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsXmlSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsXmlSpace(text.back())) text.remove_suffix(1);
    return text;
}

void Escape(std::string& out, std::string_view text, bool attribute) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += attribute ? "&quot;" : "\""; break;
            case '\t': out += attribute ? "&#9;" : "\t"; break;
            case '\n': out += attribute ? "&#10;" : "\n"; break;
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
}

// The copy is written while expat reads: an element's start tag stays open ("<path d=...") until we
// know whether it gets content, so an empty element ends as "/>".
struct Run {
    XML_Parser parser = nullptr;
    std::string out;
    bool failed = false;
    bool drawing = false;
    int count = 0;
    // One entry per open source element: whether it is copied, and its name when it is.
    struct Open {
        bool copied;
        std::string name;
    };
    std::vector<Open> open;
    bool tagPending = false;  // the last copied start tag still lacks its ">"

    void Fail() {
        failed = true;
        XML_StopParser(parser, XML_FALSE);
    }
    void CloseTag() {
        if (tagPending) out += '>';
        tagPending = false;
    }
    int CopiedDepth() const {
        int depth = -1;
        for (const Open& o : open) depth += o.copied ? 1 : 0;
        return depth;
    }
};

// "namespace\x01local" or "local".
std::pair<std::string_view, std::string_view> Split(const XML_Char* name) {
    const std::string_view full(name);
    const std::size_t at = full.rfind(kSeparator);
    if (at == std::string_view::npos) return {{}, full};
    return {full.substr(0, at), full.substr(at + 1)};
}

void XMLCALL Start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& run = *static_cast<Run*>(data);
    if (run.failed) return;
    const auto [ns, local] = Split(name);
    const bool root = run.open.empty();
    const bool parentCopied = root || run.open.back().copied;
    if (root && (ns != kSvgNamespace || local != "svg")) return run.Fail();
    if (!parentCopied || ns != kSvgNamespace || !In(kElements, local)) {
        run.open.push_back({false, {}});
        return;
    }
    // The depth of this element is one more than the copied elements above it.
    const int depth = run.CopiedDepth() + 1;
    if (depth > StaticSvg::kMaxDepth || ++run.count > StaticSvg::kMaxElements) return run.Fail();
    if (!root && In(kDrawing, local)) run.drawing = true;
    run.CloseTag();
    run.out += '<';
    run.out += local;
    if (root) {
        run.out += " xmlns=\"";
        run.out += kSvgNamespace;
        run.out += '"';
    }
    for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
        const auto [attributeNs, attributeName] = Split(a[0]);
        if (!attributeNs.empty()) continue;
        const std::string_view value = Trim(a[1]);
        bool keep = In(kAttributes, attributeName);
        if (!keep && In(kPaint, attributeName))
            keep = value.size() <= 256 && RE2::FullMatch(re2::StringPiece(value.data(), value.size()), PaintPattern());
        if (!keep) continue;
        run.out += ' ';
        run.out += attributeName;
        run.out += "=\"";
        Escape(run.out, value, true);
        run.out += '"';
    }
    run.tagPending = true;
    run.open.push_back({true, std::string(local)});
}

void XMLCALL End(void* data, const XML_Char*) {
    auto& run = *static_cast<Run*>(data);
    if (run.failed || run.open.empty()) return;
    const Run::Open element = std::move(run.open.back());
    run.open.pop_back();
    if (!element.copied) return;
    if (run.tagPending) {
        run.out += "/>";
        run.tagPending = false;
    } else {
        run.out += "</";
        run.out += element.name;
        run.out += '>';
    }
}

void XMLCALL Text(void* data, const XML_Char* text, int length) {
    auto& run = *static_cast<Run*>(data);
    if (run.failed || run.open.empty() || !run.open.back().copied || !In(kTextElements, run.open.back().name))
        return;
    run.CloseTag();
    Escape(run.out, std::string_view(text, static_cast<std::size_t>(length)), false);
}

void XMLCALL Doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Run*>(data)->Fail();
}

void XMLCALL EntityDeclaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                               const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<Run*>(data)->Fail();
}

struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

std::optional<std::string> StaticSvg::Encode(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > kMaxBytes) return std::nullopt;
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> parser(XML_ParserCreateNS(nullptr, kSeparator));
    if (!parser) return std::nullopt;
    Run run;
    run.parser = parser.get();
    XML_SetUserData(parser.get(), &run);
    XML_SetElementHandler(parser.get(), Start, End);
    XML_SetCharacterDataHandler(parser.get(), Text);
    XML_SetStartDoctypeDeclHandler(parser.get(), Doctype);
    XML_SetEntityDeclHandler(parser.get(), EntityDeclaration);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    const XML_Status status =
        XML_Parse(parser.get(), reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), XML_TRUE);
    if (status != XML_STATUS_OK || run.failed || !run.drawing) return std::nullopt;
    return "data:image/svg+xml;base64," +
           Base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(run.out.data()), run.out.size()));
}

}  // namespace tarnwick
