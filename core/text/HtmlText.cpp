#include "text/HtmlText.h"

#include <gumbo.h>

#include <algorithm>
#include <cstdint>
#include <cctype>
#include <cstring>
#include <vector>

#include "text/Utf16.h"
#include "text/WhiteSpace.h"

namespace tarnwick {
namespace {

bool IsBlock(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_ADDRESS: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_ASIDE: case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_CENTER: case GUMBO_TAG_DD: case GUMBO_TAG_DIV: case GUMBO_TAG_DL: case GUMBO_TAG_DT:
        case GUMBO_TAG_FIELDSET: case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_FIGURE: case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_FORM: case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4:
        case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_HEADER: case GUMBO_TAG_HR: case GUMBO_TAG_LI:
        case GUMBO_TAG_MAIN: case GUMBO_TAG_NAV: case GUMBO_TAG_OL: case GUMBO_TAG_P: case GUMBO_TAG_PRE:
        case GUMBO_TAG_SECTION: case GUMBO_TAG_TABLE: case GUMBO_TAG_TR: case GUMBO_TAG_UL:
        case GUMBO_TAG_BODY: case GUMBO_TAG_CAPTION:
            return true;
        default:
            return false;
    }
}

bool IsSkipped(GumboTag tag) {
    return tag == GUMBO_TAG_HEAD || tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE ||
           tag == GUMBO_TAG_TITLE || tag == GUMBO_TAG_NOSCRIPT || tag == GUMBO_TAG_TEMPLATE;
}

class Writer {
public:
    // Ends the current line; at most one empty line ever separates two blocks.
    void Break(int lines) {
        if (out_.empty()) return;
        pendingSpace_ = false;
        pendingBreaks_ = std::max(pendingBreaks_, lines);
    }

    // <br>: one more line end, so that two of them leave an empty line.
    void LineBreak() {
        if (out_.empty()) return;
        pendingSpace_ = false;
        pendingBreaks_ = std::min(pendingBreaks_ + 1, 2);
    }

    void Text(std::string_view text, bool preformatted) {
        for (char c : text) {
            if (preformatted) {
                if (c == '\r') continue;
                if (c == '\n') { Flush(); out_ += '\n'; continue; }
                Put(c);
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
                pendingSpace_ = true;
                continue;
            }
            Put(c);
        }
    }

    std::string Take() { return std::move(out_); }

private:
    void Flush() {
        if (pendingBreaks_ > 0) {
            while (!out_.empty() && out_.back() == ' ') out_.pop_back();
            int have = 0;
            for (auto i = out_.rbegin(); i != out_.rend() && *i == '\n' && have < 2; ++i) ++have;
            for (int i = have; i < pendingBreaks_; ++i) out_ += '\n';
            pendingBreaks_ = 0;
            pendingSpace_ = false;
        } else if (pendingSpace_) {
            if (!out_.empty() && out_.back() != '\n') out_ += ' ';
            pendingSpace_ = false;
        }
    }
    void Put(char c) {
        Flush();
        out_ += c;
    }

    std::string out_;
    int pendingBreaks_ = 0;
    bool pendingSpace_ = false;
};

bool IsParagraph(GumboTag tag) {
    return tag == GUMBO_TAG_P || (tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6) || tag == GUMBO_TAG_BLOCKQUOTE ||
           tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_TABLE;
}

// Depth first, with a stack of our own: mail may nest elements deeper than any call stack allows.
void Walk(const GumboNode* root, Writer& out) {
    struct Frame {
        const GumboNode* node;
        const GumboVector* children;
        GumboTag tag;
        unsigned next;
        bool pre;
    };
    std::vector<Frame> stack;
    stack.push_back({root, &root->v.document.children, GUMBO_TAG_UNKNOWN, 0, false});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.children->length) {
            if (IsBlock(top.tag)) out.Break(IsParagraph(top.tag) ? 2 : 1);
            stack.pop_back();
            continue;
        }
        // Cells of one row stay on one line, apart.
        if (top.tag == GUMBO_TAG_TR && top.next > 0) out.Text(" ", false);
        const auto* node = static_cast<const GumboNode*>(top.children->data[top.next++]);
        const bool pre = top.pre;
        switch (node->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_CDATA:
            case GUMBO_NODE_WHITESPACE:
                out.Text(node->v.text.text, pre);
                continue;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE:
                break;
            default:
                continue;
        }
        const GumboTag tag = node->v.element.tag;
        if (IsSkipped(tag)) continue;
        if (tag == GUMBO_TAG_BR) {
            out.LineBreak();
            continue;
        }
        if (IsBlock(tag)) out.Break(IsParagraph(tag) ? 2 : 1);
        stack.push_back({node, &node->v.element.children, tag, 0,
                         pre || tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_TEXTAREA});
    }
}

bool IsVoid(std::string_view name) {
    static const char* const names[] = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link",
                                        "meta", "param", "source", "track", "wbr"};
    for (const char* v : names)
        if (name.size() == std::strlen(v) && std::equal(name.begin(), name.end(), v, [](char a, char b) {
                return (a >= 'A' && a <= 'Z' ? char(a + 32) : a) == b;
            }))
            return true;
    return false;
}

// Gumbo's tree building is quadratic in the nesting depth (each start tag looks through the open
// elements): 20,000 nested <div> in a 100 KB mail take seconds. Tags nested deeper than any real mail
// are dropped before parsing; their text stays. A rough reading of the markup is enough for that.
std::string LimitNesting(std::string_view html, int limit) {
    std::string out;
    int depth = 0;
    bool changed = false;
    std::size_t copied = 0;
    for (std::size_t i = 0; (i = html.find('<', i)) != std::string_view::npos;) {
        if (html.substr(i, 4) == "<!--") {
            const auto end = html.find("-->", i + 4);
            i = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        const bool closing = i + 1 < html.size() && html[i + 1] == '/';
        const std::size_t nameStart = i + (closing ? 2 : 1);
        std::size_t nameEnd = nameStart;
        while (nameEnd < html.size() && std::isalnum(static_cast<unsigned char>(html[nameEnd]))) ++nameEnd;
        const auto close = html.find('>', nameEnd);
        if (nameEnd == nameStart || close == std::string_view::npos) {
            ++i;
            continue;
        }
        const std::string_view name = html.substr(nameStart, nameEnd - nameStart);
        bool drop = false;
        if (closing) {
            drop = depth > limit;
            depth = std::max(0, depth - 1);
        } else if (!IsVoid(name) && html[close - 1] != '/') {
            drop = ++depth > limit;
        }
        if (drop) {
            out.append(html.substr(copied, i - copied));
            copied = close + 1;
            changed = true;
        }
        i = close + 1;
    }
    if (!changed) return {};
    out.append(html.substr(copied));
    return out;
}

constexpr int kNestingLimit = 400;

}  // namespace

std::string ClampCharacterReferences(std::string_view html) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t i = 0; (i = html.find("&#", i)) != std::string_view::npos;) {
        std::size_t at = i + 2;
        const bool hex = at < html.size() && (html[at] == 'x' || html[at] == 'X');
        if (hex) ++at;
        const std::size_t digits = at;
        std::uint32_t value = 0;
        bool outOfRange = false;
        for (; at < html.size(); ++at) {
            const char c = html[at];
            int digit;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            else break;
            // Stops growing past the last code point, so that no length of digits wraps around.
            if (!outOfRange) value = value * (hex ? 16 : 10) + std::uint32_t(digit);
            outOfRange = outOfRange || value > 0x10FFFF;
        }
        if (!outOfRange || at == digits) {
            i = at;
            continue;
        }
        if (at < html.size() && html[at] == ';') ++at;
        out.append(html.substr(copied, i - copied)).append("&#xFFFD;");
        copied = i = at;
    }
    if (copied == 0) return {};
    out.append(html.substr(copied));
    return out;
}

std::string HtmlToText(std::string_view html) {
    const std::string clamped = ClampCharacterReferences(html);
    if (!clamped.empty()) html = clamped;
    const std::string limited = LimitNesting(html, kNestingLimit);
    if (!limited.empty()) html = limited;
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    Writer writer;
    Walk(output->document, writer);
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    // Gumbo replaces malformed input with U+FFFD; this holds the output to that whatever it leaves.
    std::string text = writer.Take();
    return IsValidUtf8(text) ? text : ToValidUtf8(text);
}

std::string DisplayText(const std::optional<std::string>& text, const std::optional<std::string>& html) {
    if (text && !IsWhiteSpace(*text)) return *text;
    if (!html || html->empty()) return {};
    return TrimWhiteSpace(HtmlToText(*html));
}

}  // namespace tarnwick
