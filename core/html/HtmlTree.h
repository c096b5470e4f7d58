#pragma once
// A mutable HTML tree. gumbo parses a whole document (no scripting, nothing loaded) into a read-only
// tree; HtmlDocument copies it into nodes that can be changed, moved and removed, and writes them back
// as HTML text.
//
// Ownership: the document owns every node it ever made, also detached ones, until it is destroyed.
// Removing a node only unlinks it, so a list of nodes taken before a change stays safe to walk: the
// rewrite of a mail visits every element of its first snapshot, also those whose ancestor went.
//
// Serialisation follows the HTML fragment serialisation algorithm, with two additions that keep the
// output parsing back to the same tree and usable as XML for inline SVG: "<" and ">" in attribute
// values and U+00A0 are written as references, and a raw-text element whose text would close it early
// ("</style" inside a style element) has that "/" escaped as CSS reads it ("<\/style").
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

enum class HtmlNamespace : std::uint8_t { Html, Svg, MathMl };
enum class HtmlNodeKind : std::uint8_t { Document, Element, Text, Comment };

struct HtmlAttribute {
    std::string Prefix;  // "xlink", "xml", "xmlns" or empty
    std::string Name;    // local name, lower case for HTML elements
    std::string Value;
    // Prefix + ":" + Name when there is a prefix, else Name.
    std::string QualifiedName() const;
    bool operator==(const HtmlAttribute&) const = default;
};

class HtmlDocument;

class HtmlNode {
public:
    HtmlNodeKind Kind() const noexcept { return kind_; }
    bool IsElement() const noexcept { return kind_ == HtmlNodeKind::Element; }
    // Elements: the local name ("p", "o:p", "linearGradient"); empty for other nodes.
    const std::string& LocalName() const noexcept { return name_; }
    HtmlNamespace Namespace() const noexcept { return namespace_; }
    // Text of a text or comment node.
    const std::string& Data() const noexcept { return data_; }
    void SetData(std::string data) { data_ = std::move(data); }

    HtmlNode* Parent() const noexcept { return parent_; }
    HtmlNode* ParentElement() const noexcept;
    HtmlNode* FirstChild() const noexcept { return first_; }
    HtmlNode* LastChild() const noexcept { return last_; }
    HtmlNode* NextSibling() const noexcept { return next_; }
    HtmlNode* PreviousSibling() const noexcept { return previous_; }
    // Child elements, in order.
    std::vector<HtmlNode*> ChildElements() const;

    // Attributes under their qualified name, compared exactly.
    const std::vector<HtmlAttribute>& Attributes() const noexcept { return attributes_; }
    const std::string* Attribute(std::string_view qualifiedName) const;
    bool HasAttribute(std::string_view qualifiedName) const { return Attribute(qualifiedName) != nullptr; }
    // Replaces the value of the attribute of that qualified name, or appends a new one without prefix.
    void SetAttribute(std::string_view qualifiedName, std::string value);
    bool RemoveAttribute(std::string_view qualifiedName);

    // Every descendant text node joined, in document order (comments left out).
    std::string TextContent() const;
    // Elements: replaces all children by one text node (none when the text is empty).
    void SetTextContent(std::string text);

    std::string OuterHtml() const;
    std::string InnerHtml() const;

    // A free mark for one pass over the tree (the mail rewrite keeps "hidden" in it).
    std::uint32_t Mark = 0;

    // Only a document makes nodes.
    class Key {
        friend class HtmlDocument;
        friend class HtmlNode;
        Key() = default;
    };
    HtmlNode(Key, std::deque<HtmlNode>* arena, HtmlNodeKind kind) : arena_(arena), kind_(kind) {}

private:
    friend class HtmlDocument;

    std::deque<HtmlNode>* arena_;  // the nodes of the owning document; it outlives every node
    HtmlNodeKind kind_;
    HtmlNamespace namespace_ = HtmlNamespace::Html;
    std::string name_;
    std::string data_;
    std::vector<HtmlAttribute> attributes_;
    HtmlNode* parent_ = nullptr;
    HtmlNode* first_ = nullptr;
    HtmlNode* last_ = nullptr;
    HtmlNode* next_ = nullptr;
    HtmlNode* previous_ = nullptr;
};

class HtmlDocument {
public:
    // Parses text as a complete document: there is always a root "html" with a "head" and a "body".
    // Invalid UTF-8 becomes U+FFFD. Never fails on content.
    static HtmlDocument Parse(std::string_view html);

    HtmlDocument(const HtmlDocument&) = delete;
    HtmlDocument& operator=(const HtmlDocument&) = delete;
    HtmlDocument(HtmlDocument&&) = default;

    HtmlNode* DocumentNode() noexcept { return document_; }
    HtmlNode* Root() const noexcept;
    HtmlNode* Head() const noexcept;
    HtmlNode* Body() const noexcept;

    // All elements below the document node, in document order.
    std::vector<HtmlNode*> Elements() const;
    static std::vector<HtmlNode*> Descendants(const HtmlNode* node);

    HtmlNode* CreateElement(std::string localName, HtmlNamespace ns = HtmlNamespace::Html);
    HtmlNode* CreateText(std::string text);
    HtmlNode* CreateComment(std::string text);

    // Moves node (detached first when it has a parent) in front of reference, a child of parent; a null
    // reference appends.
    static void InsertBefore(HtmlNode* parent, HtmlNode* node, HtmlNode* reference);
    static void Append(HtmlNode* parent, HtmlNode* node) { InsertBefore(parent, node, nullptr); }
    static void Prepend(HtmlNode* parent, HtmlNode* node) { InsertBefore(parent, node, parent->FirstChild()); }
    // Unlinks the node with its subtree; it stays owned by the document.
    static void Remove(HtmlNode* node);

private:
    HtmlDocument() = default;
    HtmlNode* Make(HtmlNodeKind kind);

    // On the heap, so that nodes keep their arena when the document is moved.
    std::unique_ptr<std::deque<HtmlNode>> nodes_ = std::make_unique<std::deque<HtmlNode>>();
    HtmlNode* document_ = nullptr;
};

}  // namespace tarnwick
