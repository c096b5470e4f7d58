#pragma once
// The XML of the DAV exchange. Request bodies are small trees of elements of two namespaces, DAV: and
// the service's (CalDAV or CardDAV), written with the prefixes "d" and "c" declared on the root,
// without indentation or XML declaration. Answers are read by the one XML reader of the program
// (discovery/XmlDocument: expat, any DOCTYPE refused so no entity can be declared or expand, nothing
// fetched, the size checked before parsing), whose names are "namespace|local", so a server may use
// any prefixes ("ns0:" included). The readers below only look: they never fail on an odd answer,
// the request layer decides what is missing.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "discovery/XmlDocument.h"

namespace tarnwick {

inline constexpr std::string_view kDavNamespace = "DAV:";

struct DavElement {
    bool Dav = true;  // DAV: (prefix d), else the service namespace (prefix c)
    std::string Local;
    std::vector<std::pair<std::string, std::string>> Attributes;
    std::vector<DavElement> Children;
    std::string Text;

    static DavElement D(std::string local, std::vector<DavElement> children = {}) {
        return {true, std::move(local), {}, std::move(children), {}};
    }
    static DavElement C(std::string local, std::vector<DavElement> children = {}) {
        return {false, std::move(local), {}, std::move(children), {}};
    }
    DavElement&& With(std::string name, std::string value) && {
        Attributes.emplace_back(std::move(name), std::move(value));
        return std::move(*this);
    }
};

class DavXml {
  public:
    // The body text: the root declares "d" as DAV: and "c" as serviceNamespace.
    static std::string Write(const DavElement& root, std::string_view serviceNamespace);

    // The reader's name of an element of a namespace.
    static std::string Name(std::string_view ns, std::string_view local);

    // Every element of that name inside element (not element itself), in document order.
    static std::vector<const XmlElement*> Descendants(const XmlElement& element, std::string_view name);
    // The first of them, or null.
    static const XmlElement* FirstDescendant(const XmlElement& element, std::string_view name);
    // The text of the first DAV href child of element, trimmed; none when it has none.
    static std::optional<std::string> Href(const XmlElement& element);
    // The direct DAV response children of a multistatus root.
    static std::vector<const XmlElement*> Responses(const XmlElement& multistatus);
    // Whether a DAV resourcetype inside the response has a child of that name.
    static bool HasResourceType(const XmlElement& response, std::string_view name);

    // Leading and trailing white space (space, tab, CR, LF) removed.
    static std::string_view Trim(std::string_view text);
};

}  // namespace tarnwick
