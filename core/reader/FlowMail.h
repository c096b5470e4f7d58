#pragma once
// The flow form of a short mail: its body as a flat list of text parts, each with its own weight,
// slant, underline and size factor, and three settings for the whole mail (text colour, font size,
// line height). The reader draws it as one native, selectable text block instead of a web page.
//
// Only a small form of HTML has one: text, comments and a dozen tags without any attribute, under a
// body whose only styling is a short inline style, at most 512 nodes and 24 levels deep. Anything else
// answers none and the reader falls back to the table form or the web view; nothing here throws. A
// document is built by one call and only read afterwards, from any thread.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class HtmlNode;

struct FlowMail {
    static constexpr int kMaxNodes = 512;
    static constexpr int kMaxDepth = 24;

    // One run of text. The same shape is the inherited style while the tree is walked (its text unused).
    struct Part {
        std::string Text;
        bool Bold = false;
        bool Italic = false;
        bool Underline = false;
        double Em = 1.0;  // size of this part as a factor of FontSize
        bool operator==(const Part& other) const;
    };

    std::string Color = "#141826";  // "#" and six lower-case hexadecimal digits
    int FontSize = 14;              // pixels
    double LineHeight = 1.45;       // factor of the font size
    std::vector<Part> Parts;

    // The flow form of a prepared tree: root, head and body elements (any may be missing).
    static std::optional<FlowMail> Read(const HtmlNode* root, const HtmlNode* head, const HtmlNode* body);
    // The flow document of a run of sibling nodes, with the default settings; also when it has no part.
    static std::optional<FlowMail> Fragment(std::span<const HtmlNode* const> nodes);
    // Reads a body's inline style into the settings; false when it holds anything else.
    bool BodyStyle(std::string_view text);
};

}  // namespace tarnwick
