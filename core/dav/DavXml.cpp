/*
 * Turns a DavElement tree into request text and searches parsed answers for the elements the DAV
 * layer needs. Writing recurses from the root, which alone carries the namespace declarations;
 * reading compares names in the "namespace|local" form that Name builds. The search results are
 * pointers into the parsed tree, so that tree must outlive them.
 */
#include "dav/DavXml.h"

namespace tarnwick {
namespace {

// One pass over the input, so an ampersand written as part of an entity is not escaped again:
// a<b&c gives a&lt;b&amp;c. Double quotes need escaping only inside attributes, which WriteElement
// delimits with them.
void Escape(std::string& out, std::string_view text, bool attribute) {
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (attribute) out += "&quot;";
                else out += c;
                break;
            default: out += c;
        }
    }
}

void WriteElement(std::string& out, const DavElement& element, std::string_view declarations) {
    const std::string name = std::string(element.Dav ? "d:" : "c:") + element.Local;
    out += '<';
    out += name;
    out += declarations;
    for (const auto& [attribute, value] : element.Attributes) {
        out += ' ';
        out += attribute;
        out += "=\"";
        Escape(out, value, true);
        out += '"';
    }
    // An element without text and children closes itself, as in <d:prop />.
    if (element.Children.empty() && element.Text.empty()) {
        out += " />";
        return;
    }
    out += '>';
    Escape(out, element.Text, false);
    // Children get no declarations, as the root's prefixes are in scope for them.
    for (const DavElement& child : element.Children) WriteElement(out, child, {});
    out += "</";
    out += name;
    out += '>';
}

void Collect(const XmlElement& element, std::string_view name, std::vector<const XmlElement*>& found,
             bool firstOnly) {
    for (const XmlElement& child : element.Children) {
        // Tested before each sibling, so a hit found deeper in the previous child also ends the
        // search.
        if (firstOnly && !found.empty()) return;
        // Added before its own children are searched, which gives document order. A match nested
        // in another match is found too.
        if (child.Name == name) found.push_back(&child);
        Collect(child, name, found, firstOnly);
    }
}

}  // namespace

std::string DavXml::Write(const DavElement& root, std::string_view serviceNamespace) {
    std::string declarations = " xmlns:d=\"DAV:\" xmlns:c=\"";
    Escape(declarations, serviceNamespace, true);
    declarations += '"';
    std::string out;
    WriteElement(out, root, declarations);
    return out;
}

std::string DavXml::Name(std::string_view ns, std::string_view local) {
    std::string name(ns);
    name += '|';
    name += local;
    return name;
}

std::vector<const XmlElement*> DavXml::Descendants(const XmlElement& element, std::string_view name) {
    std::vector<const XmlElement*> found;
    Collect(element, name, found, false);
    return found;
}

const XmlElement* DavXml::FirstDescendant(const XmlElement& element, std::string_view name) {
    std::vector<const XmlElement*> found;
    Collect(element, name, found, true);
    return found.empty() ? nullptr : found.front();
}

std::optional<std::string> DavXml::Href(const XmlElement& element) {
    static const std::string href = Name(kDavNamespace, "href");
    const XmlElement* child = element.Element(href);
    // No href gives no value, while an empty href gives an empty string.
    if (child == nullptr) return std::nullopt;
    return std::string(Trim(child->InnerText()));
}

std::vector<const XmlElement*> DavXml::Responses(const XmlElement& multistatus) {
    static const std::string response = Name(kDavNamespace, "response");
    return multistatus.Elements(response);
}

bool DavXml::HasResourceType(const XmlElement& response, std::string_view name) {
    static const std::string resourceType = Name(kDavNamespace, "resourcetype");
    // Looks at each resourcetype in the response, since a multistatus response may spread
    // properties over several propstat blocks.
    for (const XmlElement* type : Descendants(response, resourceType))
        if (type->Element(name) != nullptr) return true;
    return false;
}

// The result is a view into the argument and must not outlive it; text that is all blank gives an
// empty view.
std::string_view DavXml::Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace tarnwick
