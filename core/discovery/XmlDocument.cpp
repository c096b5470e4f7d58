#include "discovery/XmlDocument.h"

#include <expat.h>

#include <memory>
#include <stdexcept>

namespace tarnwick {
namespace {

constexpr char kNamespaceSeparator = '|';

struct Builder {
    XML_Parser parser = nullptr;
    XmlDocument document;
    std::vector<XmlElement*> open;
    bool rootSeen = false;
    const char* refusal = nullptr;

    void Refuse(const char* why) {
        if (refusal == nullptr) refusal = why;
        XML_StopParser(parser, XML_FALSE);
    }
};

void OnStart(void* user, const XML_Char* name, const XML_Char** attributes) {
    auto& b = *static_cast<Builder*>(user);
    XmlElement* element = nullptr;
    if (b.open.empty()) {
        b.rootSeen = true;
        element = &b.document.Root;
    } else {
        element = &b.open.back()->Children.emplace_back();
    }
    element->Name = name;
    for (const XML_Char** a = attributes; *a != nullptr; a += 2) element->Attributes.emplace_back(a[0], a[1]);
    b.open.push_back(element);
}

void OnEnd(void* user, const XML_Char*) {
    static_cast<Builder*>(user)->open.pop_back();
}

void OnText(void* user, const XML_Char* text, int length) {
    auto& b = *static_cast<Builder*>(user);
    if (!b.open.empty()) b.open.back()->Text.append(text, static_cast<std::size_t>(length));
}

void OnDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Builder*>(user)->Refuse("document type declaration");
}

// Entities can only be declared inside a DOCTYPE, which is refused first; this is the second wall.
void OnEntity(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
              const XML_Char*, const XML_Char*) {
    static_cast<Builder*>(user)->Refuse("entity declaration");
}

// The reason stays out of the message, which is for the user: such failures only skip a source.
[[noreturn]] void Refused(const char* why) {
    throw XmlException(std::string(), std::make_exception_ptr(std::runtime_error(why)));
}

std::size_t CountCharacters(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;  // every byte that starts a UTF-8 sequence
    return count;
}

}  // namespace

std::optional<std::string_view> XmlElement::Attribute(std::string_view name) const {
    for (const auto& [key, value] : Attributes)
        if (key == name) return value;
    return std::nullopt;
}

std::vector<const XmlElement*> XmlElement::Elements(std::string_view name) const {
    std::vector<const XmlElement*> found;
    for (const auto& child : Children)
        if (child.Name == name) found.push_back(&child);
    return found;
}

const XmlElement* XmlElement::Element(std::string_view name) const {
    for (const auto& child : Children)
        if (child.Name == name) return &child;
    return nullptr;
}

std::string XmlElement::InnerText() const {
    // Text pieces and children interleave in the document; the tree keeps them apart, which only
    // changes the order of text around nested elements, never which characters there are. The
    // elements read here hold plain text.
    std::string text = Text;
    for (const auto& child : Children) text += child.InnerText();
    return text;
}

XmlDocument XmlDocument::Parse(std::string_view text, std::size_t maxCharacters) {
    if (CountCharacters(text) > maxCharacters) Refused("document too large");
    const auto free = [](XML_Parser p) { XML_ParserFree(p); };
    std::unique_ptr<XML_ParserStruct, decltype(free)> parser(XML_ParserCreateNS(nullptr, kNamespaceSeparator),
                                                             free);
    if (!parser) Refused("no parser");
    Builder builder;
    builder.parser = parser.get();
    XML_SetUserData(parser.get(), &builder);
    XML_SetElementHandler(parser.get(), OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser.get(), OnText);
    XML_SetStartDoctypeDeclHandler(parser.get(), OnDoctype);
    XML_SetEntityDeclHandler(parser.get(), OnEntity);
    // External entities are never fetched: no handler is set and parameter entities stay unparsed.
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    const XML_Status status = XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE);
    if (builder.refusal != nullptr) Refused(builder.refusal);
    if (status != XML_STATUS_OK || !builder.rootSeen)
        Refused(XML_ErrorString(XML_GetErrorCode(parser.get())));
    return std::move(builder.document);
}

}  // namespace tarnwick
