#pragma once
// A small element tree read from outside XML (autoconfig files) with expat. The reader refuses any
// document type declaration, so no entity of the document's own can expand (no "billion laughs", no
// external entity reaching a file or the network), and a document of more than the caller's limit of
// characters. Names in a namespace are "uri|local"; names without one are the bare local name, so a
// lookup of "clientConfig" only matches an element in no namespace.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Errors.h"

namespace tarnwick {

// Malformed XML, a document type declaration, or a document over the limit.
TARNWICK_EXCEPTION(XmlException, FormatException);

struct XmlElement {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Attributes;
    std::vector<XmlElement> Children;
    // The character data directly inside this element, pieces joined.
    std::string Text;

    // The value of the attribute of that name (no namespace), or none.
    std::optional<std::string_view> Attribute(std::string_view name) const;
    // The child elements of that name, in document order.
    std::vector<const XmlElement*> Elements(std::string_view name) const;
    const XmlElement* Element(std::string_view name) const;
    // All character data of the element and its descendants, in document order.
    std::string InnerText() const;
};

struct XmlDocument {
    XmlElement Root;

    // Throws XmlException for malformed XML, any DOCTYPE, or more than maxCharacters characters.
    static XmlDocument Parse(std::string_view text, std::size_t maxCharacters);
};

}  // namespace tarnwick
