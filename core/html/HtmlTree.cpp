#include "html/HtmlTree.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "text/HtmlText.h"

namespace tarnwick {
namespace {

struct GumboFree {
    void operator()(GumboOutput* output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = Lower(c);
    return out;
}

HtmlNamespace FromGumbo(GumboNamespaceEnum ns) {
    switch (ns) {
        case GUMBO_NAMESPACE_SVG: return HtmlNamespace::Svg;
        case GUMBO_NAMESPACE_MATHML: return HtmlNamespace::MathMl;
        default: return HtmlNamespace::Html;
    }
}

// gumbo names known tags by an enum and keeps the source text of the others; SVG names get their
// mixed case back ("foreignObject") from gumbo's own table.
std::string ElementName(const GumboElement& element) {
    GumboStringPiece original = element.original_tag;
    if (original.data != nullptr && original.length > 0) gumbo_tag_from_original_text(&original);
    if (element.tag_namespace == GUMBO_NAMESPACE_SVG && original.data != nullptr) {
        if (const char* svg = gumbo_normalize_svg_tagname(&original)) return svg;
    }
    if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
    if (original.data == nullptr) return {};
    return LowerAscii(std::string_view(original.data, original.length));
}

HtmlAttribute FromGumbo(const GumboAttribute& attribute) {
    HtmlAttribute out{{}, attribute.name, attribute.value};
    switch (attribute.attr_namespace) {
        case GUMBO_ATTR_NAMESPACE_XLINK: out.Prefix = "xlink"; break;
        case GUMBO_ATTR_NAMESPACE_XML: out.Prefix = "xml"; break;
        case GUMBO_ATTR_NAMESPACE_XMLNS:
            if (out.Name != "xmlns") out.Prefix = "xmlns";
            break;
        default: break;
    }
    // gumbo keeps "xlink:href" whole in some versions and gives the local name in others.
    if (!out.Prefix.empty() && out.Name.starts_with(out.Prefix + ":")) out.Name.erase(0, out.Prefix.size() + 1);
    return out;
}

bool IsVoid(const HtmlNode& element) {
    static constexpr std::array<std::string_view, 18> kVoid = {
        "area", "base", "basefont", "bgsound", "br",    "col",    "embed", "frame", "hr",
        "img",  "input", "keygen",  "link",    "meta", "param", "source", "track", "wbr"};
    return element.Namespace() == HtmlNamespace::Html &&
           std::find(kVoid.begin(), kVoid.end(), element.LocalName()) != kVoid.end();
}

bool IsRawText(const HtmlNode* element) {
    static constexpr std::array<std::string_view, 7> kRaw = {"style",   "script",   "xmp",      "iframe",
                                                             "noembed", "noframes", "plaintext"};
    return element != nullptr && element->IsElement() && element->Namespace() == HtmlNamespace::Html &&
           std::find(kRaw.begin(), kRaw.end(), element->LocalName()) != kRaw.end();
}

void Escape(std::string& out, std::string_view text, bool attribute) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (attribute) out += "&quot;";
                else out += c;
                break;
            case '\xC2':
                if (i + 1 < text.size() && text[i + 1] == '\xA0') {
                    out += "&#160;";  // not &nbsp;: inline SVG goes on to an XML reader
                    ++i;
                } else {
                    out += c;
                }
                break;
            default: out += c;
        }
    }
}

// Text of a raw-text element is written as it stands, except a "</name" that would end the element
// early when read again (text set by code can hold one); CSS reads "<\/" as "</".
void RawText(std::string& out, std::string_view text, std::string_view element) {
    std::size_t from = 0;
    for (std::size_t at = text.find("</"); at != std::string_view::npos; at = text.find("</", at + 2)) {
        const std::string_view rest = text.substr(at + 2, element.size());
        if (rest.size() == element.size() && LowerAscii(rest) == element) {
            out.append(text.substr(from, at + 1 - from));
            out += '\\';
            from = at + 1;
        }
    }
    out.append(text.substr(from));
}

void OpenTag(std::string& out, const HtmlNode& element) {
    out += '<';
    out += element.LocalName();
    for (const HtmlAttribute& attribute : element.Attributes()) {
        out += ' ';
        out += attribute.QualifiedName();
        out += "=\"";
        Escape(out, attribute.Value, true);
        out += '"';
    }
    out += '>';
}

// The parser drops one line feed right after these start tags, so a text that begins with one needs
// another in front to read back the same.
bool EatsFirstLineFeed(const HtmlNode& element) {
    return element.Namespace() == HtmlNamespace::Html &&
           (element.LocalName() == "pre" || element.LocalName() == "textarea" || element.LocalName() == "listing");
}

// Writes the children of node, without recursion: mail can nest elements thousands deep.
void SerializeChildren(std::string& out, const HtmlNode& node) {
    const HtmlNode* current = node.FirstChild();
    while (current != nullptr) {
        bool descend = false;
        switch (current->Kind()) {
            case HtmlNodeKind::Element:
                OpenTag(out, *current);
                if (!IsVoid(*current)) {
                    if (EatsFirstLineFeed(*current) && current->FirstChild() != nullptr &&
                        current->FirstChild()->Kind() == HtmlNodeKind::Text &&
                        current->FirstChild()->Data().starts_with('\n'))
                        out += '\n';
                    descend = current->FirstChild() != nullptr;
                    if (!descend) {
                        out += "</";
                        out += current->LocalName();
                        out += '>';
                    }
                }
                break;
            case HtmlNodeKind::Text:
                if (IsRawText(current->Parent())) RawText(out, current->Data(), current->Parent()->LocalName());
                else Escape(out, current->Data(), false);
                break;
            case HtmlNodeKind::Comment:
                out += "<!--";
                out += current->Data();
                out += "-->";
                break;
            case HtmlNodeKind::Document: break;
        }
        if (descend) {
            current = current->FirstChild();
            continue;
        }
        while (current != &node && current->NextSibling() == nullptr) {
            current = current->Parent();
            if (current == &node || current == nullptr) return;
            out += "</";
            out += current->LocalName();
            out += '>';
        }
        if (current == &node) return;
        current = current->NextSibling();
    }
}

}  // namespace

std::string HtmlAttribute::QualifiedName() const { return Prefix.empty() ? Name : Prefix + ":" + Name; }

HtmlNode* HtmlNode::ParentElement() const noexcept {
    return parent_ != nullptr && parent_->IsElement() ? parent_ : nullptr;
}

std::vector<HtmlNode*> HtmlNode::ChildElements() const {
    std::vector<HtmlNode*> out;
    for (HtmlNode* child = first_; child != nullptr; child = child->next_)
        if (child->IsElement()) out.push_back(child);
    return out;
}

const std::string* HtmlNode::Attribute(std::string_view qualifiedName) const {
    for (const HtmlAttribute& attribute : attributes_) {
        if (attribute.Prefix.empty() ? attribute.Name == qualifiedName
                                     : attribute.QualifiedName() == qualifiedName)
            return &attribute.Value;
    }
    return nullptr;
}

void HtmlNode::SetAttribute(std::string_view qualifiedName, std::string value) {
    for (HtmlAttribute& attribute : attributes_) {
        if (attribute.QualifiedName() == qualifiedName) {
            attribute.Value = std::move(value);
            return;
        }
    }
    attributes_.push_back({{}, std::string(qualifiedName), std::move(value)});
}

bool HtmlNode::RemoveAttribute(std::string_view qualifiedName) {
    const auto at = std::find_if(attributes_.begin(), attributes_.end(), [&](const HtmlAttribute& a) {
        return a.QualifiedName() == qualifiedName;
    });
    if (at == attributes_.end()) return false;
    attributes_.erase(at);
    return true;
}

std::string HtmlNode::TextContent() const {
    if (kind_ == HtmlNodeKind::Text) return data_;
    std::string out;
    for (const HtmlNode* n : HtmlDocument::Descendants(this))
        if (n->Kind() == HtmlNodeKind::Text) out += n->Data();
    return out;
}

std::string HtmlNode::OuterHtml() const {
    std::string out;
    switch (kind_) {
        case HtmlNodeKind::Element:
            OpenTag(out, *this);
            if (IsVoid(*this)) return out;
            if (EatsFirstLineFeed(*this) && first_ != nullptr && first_->kind_ == HtmlNodeKind::Text &&
                first_->data_.starts_with('\n'))
                out += '\n';
            SerializeChildren(out, *this);
            out += "</";
            out += name_;
            out += '>';
            return out;
        case HtmlNodeKind::Text:
            if (IsRawText(parent_)) RawText(out, data_, parent_->name_);
            else Escape(out, data_, false);
            return out;
        case HtmlNodeKind::Comment: return "<!--" + data_ + "-->";
        case HtmlNodeKind::Document: SerializeChildren(out, *this); return out;
    }
    return out;
}

std::string HtmlNode::InnerHtml() const {
    std::string out;
    if (EatsFirstLineFeed(*this) && first_ != nullptr && first_->kind_ == HtmlNodeKind::Text &&
        first_->data_.starts_with('\n'))
        out += '\n';
    SerializeChildren(out, *this);
    return out;
}

HtmlDocument HtmlDocument::Parse(std::string_view html) {
    const std::string clamped = ClampCharacterReferences(html);
    if (!clamped.empty()) html = clamped;
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;  // the error list only costs memory here
    std::unique_ptr<GumboOutput, GumboFree> output(gumbo_parse_with_options(&options, html.data(), html.size()));
    HtmlDocument document;
    document.document_ = document.Make(HtmlNodeKind::Document);
    // Copy without recursion, depth first: (gumbo node, the copy's parent).
    std::vector<std::pair<const GumboNode*, HtmlNode*>> pending;
    const GumboVector& top = output->document->v.document.children;
    for (unsigned i = top.length; i-- > 0;)
        pending.emplace_back(static_cast<const GumboNode*>(top.data[i]), document.document_);
    while (!pending.empty()) {
        const auto [source, parent] = pending.back();
        pending.pop_back();
        HtmlNode* copy = nullptr;
        switch (source->type) {
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: {
                const GumboElement& element = source->v.element;
                copy = document.Make(HtmlNodeKind::Element);
                copy->name_ = ElementName(element);
                copy->namespace_ = FromGumbo(element.tag_namespace);
                copy->attributes_.reserve(element.attributes.length);
                for (unsigned i = 0; i < element.attributes.length; ++i)
                    copy->attributes_.push_back(FromGumbo(*static_cast<const GumboAttribute*>(element.attributes.data[i])));
                for (unsigned i = element.children.length; i-- > 0;)
                    pending.emplace_back(static_cast<const GumboNode*>(element.children.data[i]), copy);
                break;
            }
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_CDATA:
            case GUMBO_NODE_WHITESPACE:
                copy = document.Make(HtmlNodeKind::Text);
                copy->data_ = source->v.text.text;
                break;
            case GUMBO_NODE_COMMENT:
                copy = document.Make(HtmlNodeKind::Comment);
                copy->data_ = source->v.text.text;
                break;
            default: continue;
        }
        // Children were pushed in reverse, so each arrives after its elder siblings.
        Append(parent, copy);
    }
    return document;
}

HtmlNode* HtmlDocument::Root() const noexcept {
    for (HtmlNode* child = document_->first_; child != nullptr; child = child->next_)
        if (child->IsElement()) return child;
    return nullptr;
}

HtmlNode* HtmlDocument::Head() const noexcept {
    HtmlNode* root = Root();
    if (root == nullptr) return nullptr;
    for (HtmlNode* child = root->first_; child != nullptr; child = child->next_)
        if (child->IsElement() && child->name_ == "head") return child;
    return nullptr;
}

HtmlNode* HtmlDocument::Body() const noexcept {
    HtmlNode* root = Root();
    if (root == nullptr) return nullptr;
    for (HtmlNode* child = root->first_; child != nullptr; child = child->next_)
        if (child->IsElement() && child->name_ == "body") return child;
    return nullptr;
}

std::vector<HtmlNode*> HtmlDocument::Descendants(const HtmlNode* node) {
    std::vector<HtmlNode*> out;
    HtmlNode* current = node->first_;
    while (current != nullptr) {
        out.push_back(current);
        if (current->first_ != nullptr) {
            current = current->first_;
            continue;
        }
        while (current != nullptr && current->next_ == nullptr) {
            current = current->parent_;
            if (current == node) return out;
        }
        if (current != nullptr) current = current->next_;
    }
    return out;
}

std::vector<HtmlNode*> HtmlDocument::Elements() const {
    std::vector<HtmlNode*> all = Descendants(document_);
    std::erase_if(all, [](const HtmlNode* n) { return !n->IsElement(); });
    return all;
}

HtmlNode* HtmlDocument::Make(HtmlNodeKind kind) { return &nodes_->emplace_back(HtmlNode::Key{}, nodes_.get(), kind); }

HtmlNode* HtmlDocument::CreateElement(std::string localName, HtmlNamespace ns) {
    HtmlNode* node = Make(HtmlNodeKind::Element);
    node->name_ = std::move(localName);
    node->namespace_ = ns;
    return node;
}

HtmlNode* HtmlDocument::CreateText(std::string text) {
    HtmlNode* node = Make(HtmlNodeKind::Text);
    node->data_ = std::move(text);
    return node;
}

HtmlNode* HtmlDocument::CreateComment(std::string text) {
    HtmlNode* node = Make(HtmlNodeKind::Comment);
    node->data_ = std::move(text);
    return node;
}

void HtmlDocument::Remove(HtmlNode* node) {
    HtmlNode* parent = node->parent_;
    if (parent == nullptr) return;
    (node->previous_ != nullptr ? node->previous_->next_ : parent->first_) = node->next_;
    (node->next_ != nullptr ? node->next_->previous_ : parent->last_) = node->previous_;
    node->parent_ = node->next_ = node->previous_ = nullptr;
}

void HtmlDocument::InsertBefore(HtmlNode* parent, HtmlNode* node, HtmlNode* reference) {
    if (node == reference) return;
    Remove(node);
    node->parent_ = parent;
    node->next_ = reference;
    node->previous_ = reference != nullptr ? reference->previous_ : parent->last_;
    (node->previous_ != nullptr ? node->previous_->next_ : parent->first_) = node;
    (reference != nullptr ? reference->previous_ : parent->last_) = node;
}

void HtmlNode::SetTextContent(std::string text) {
    while (first_ != nullptr) HtmlDocument::Remove(first_);
    if (kind_ != HtmlNodeKind::Element) {
        data_ = std::move(text);
        return;
    }
    if (text.empty()) return;
    HtmlNode* node = &arena_->emplace_back(Key{}, arena_, HtmlNodeKind::Text);
    node->data_ = std::move(text);
    HtmlDocument::Append(this, node);
}

}  // namespace tarnwick
