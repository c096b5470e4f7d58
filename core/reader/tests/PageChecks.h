#pragma once
// What a prepared page must never hold, checked on the page parsed again: an element or attribute
// outside the allowed sets, an image reference that is not inline data, or CSS that can reach the
// network. Shared by the tests and the fuzz target; the empty text means the page is inert.
#include <cctype>
#include <string>
#include <string_view>
#include <unordered_set>

#include "html/HtmlTree.h"
#include "text/Case.h"

namespace tarnwick::testing {

// Scans CSS as a browser tokenises it (strings end at their quote or a line end, a backslash escapes
// the next character) and looks at what stands outside strings: every url( must hold inline data
// between quotes, and no @import may be left.
inline std::string CssFault(std::string_view css) {
    const std::string lower = AsciiLower(css);
    for (std::size_t i = 0; i < lower.size(); ++i) {
        const char c = lower[i];
        if (c == '\\') {
            ++i;
        } else if (c == '"' || c == '\'') {
            for (++i; i < lower.size() && lower[i] != c && lower[i] != '\n' && lower[i] != '\r' && lower[i] != '\f'; ++i)
                if (lower[i] == '\\') ++i;
        } else if (lower.compare(i, 7, "@import") == 0) {
            return "css @import: " + std::string(css.substr(i, 60));
        } else if (lower.compare(i, 4, "url(") == 0 && !(i >= 2 && lower.compare(i - 2, 2, "x-") == 0)) {
            if (lower.compare(i + 4, 6, "'data:") != 0) return "css url not inline: " + std::string(css.substr(i, 60));
            const std::size_t close = lower.find('\'', i + 5);
            if (close == std::string::npos || lower.compare(close, 2, "')") != 0) return "css url left its quotes";
            i = close + 1;
        }
    }
    return {};
}

inline std::string PageFault(std::string_view page) {
    static const std::unordered_set<std::string_view> elements = {
        "html", "head", "body", "style", "p", "div", "span", "center", "font", "b", "strong", "i", "em", "del",
        "s", "strike", "sub", "sup", "small", "big", "u", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote",
        "address", "hr", "br", "wbr", "pre", "code", "kbd", "samp", "q", "tt", "abbr", "time", "mark", "a", "img",
        "table", "caption", "tr", "td", "th", "tbody", "thead", "tfoot", "col", "colgroup", "ul", "ol", "li",
        "dl", "dt", "dd", "header", "footer", "main", "section", "article", "aside", "nav", "figure",
        "figcaption", "bdi", "bdo", "ins", "var", "ruby", "rt", "rp", "acronym", "dfn", "cite", "details",
        "summary", "menu"};
    static const std::unordered_set<std::string_view> attributes = {
        "id", "class", "style", "dir", "lang", "align", "valign", "width", "height", "bgcolor", "color", "text",
        "link", "vlink", "face", "size", "border", "cellpadding", "cellspacing", "colspan", "rowspan", "nowrap",
        "scope", "start", "type", "role", "alt", "title", "hspace", "vspace", "media", "src", "background"};
    HtmlDocument document = HtmlDocument::Parse(page);
    for (const HtmlNode* element : document.Elements()) {
        if (element->Namespace() != HtmlNamespace::Html || !elements.contains(element->LocalName()))
            return "element " + element->LocalName();
        for (const HtmlAttribute& attribute : element->Attributes()) {
            const std::string name = attribute.QualifiedName();
            if (!attributes.contains(name)) return "attribute " + name + " on " + element->LocalName();
            // URI schemes are case-insensitive (RFC 3986 3.1): "daTa:image/" is inline data as well.
            std::string scheme = attribute.Value.substr(0, 11);
            for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if ((name == "src" || name == "background") && scheme != "data:image/")
                return name + " not inline: " + attribute.Value.substr(0, 80);
            if (name == "style")
                if (std::string fault = CssFault(attribute.Value); !fault.empty()) return fault;
        }
        if (element->LocalName() == "style")
            if (std::string fault = CssFault(element->TextContent()); !fault.empty()) return fault;
    }
    return {};
}

}  // namespace tarnwick::testing
