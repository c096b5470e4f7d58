#include "reader/FlowMail.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "html/HtmlTree.h"
#include "text/Case.h"

namespace tarnwick {
namespace {

bool FlowSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && FlowSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && FlowSpace(text.back())) text.remove_suffix(1);
    return text;
}

bool Digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits and "px", the number within [min, max].
std::optional<int> PixelSize(std::string_view value, int min, int max) {
    if (value.size() < 3 || !value.ends_with("px")) return std::nullopt;
    value.remove_suffix(2);
    if (!Digits(value) || value.size() > 6) return std::nullopt;
    int number = 0;
    std::from_chars(value.data(), value.data() + value.size(), number);
    if (number < min || number > max) return std::nullopt;
    return number;
}

// Digits with an optional "." and more digits; no sign, no exponent.
std::optional<double> Decimal(std::string_view value) {
    const std::size_t dot = value.find('.');
    const std::string_view whole = value.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : value.substr(dot + 1);
    if (whole.empty() && fraction.empty()) return std::nullopt;
    if ((!whole.empty() && !Digits(whole)) || (dot != std::string_view::npos && !fraction.empty() && !Digits(fraction)))
        return std::nullopt;
    if (value.size() > 32) return std::nullopt;
    double number = 0;
    const auto parsed = std::from_chars(value.data(), value.data() + value.size(), number, std::chars_format::fixed);
    if (parsed.ec != std::errc() || parsed.ptr != value.data() + value.size()) return std::nullopt;
    return number;
}

bool HexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The state of one walk; dropped once the document is returned.
class Walk {
public:
    explicit Walk(FlowMail& flow) : flow_(flow) {}

    bool Children(const HtmlNode* first, const FlowMail::Part& style, int depth) {
        std::vector<const HtmlNode*> nodes;
        for (const HtmlNode* node = first; node != nullptr; node = node->NextSibling()) nodes.push_back(node);
        return Nodes(nodes, style, depth);
    }

    bool Nodes(std::span<const HtmlNode* const> nodes, const FlowMail::Part& style, int depth) {
        if (depth > FlowMail::kMaxDepth) return false;
        for (const HtmlNode* node : nodes) {
            if (++visited_ > FlowMail::kMaxNodes) return false;
            if (node->Kind() == HtmlNodeKind::Comment) continue;
            if (node->Kind() == HtmlNodeKind::Text) {
                Text(node->Data(), style);
                continue;
            }
            if (!node->IsElement() || node->Namespace() != HtmlNamespace::Html || !node->Attributes().empty())
                return false;
            const std::string& name = node->LocalName();
            FlowMail::Part inner = style;
            int breaks = 0;
            if (name == "b" || name == "strong") {
                inner.Bold = true;
            } else if (name == "i" || name == "em") {
                inner.Italic = true;
            } else if (name == "u") {
                inner.Underline = true;
            } else if (name == "span") {
            } else if (name == "div") {
                breaks = 1;
            } else if (name == "p") {
                breaks = 2;
            } else if (name == "h1" || name == "h2" || name == "h3" || name == "h4") {
                static constexpr double kEm[] = {2.0, 1.5, 1.17, 1.0};
                inner.Bold = true;
                inner.Em = kEm[name[1] - '1'];
                breaks = 2;
            } else if (name == "br") {
                ++breaks_;
                space_ = false;
                continue;
            } else {
                return false;
            }
            if (breaks > 0 && !flow_.Parts.empty()) breaks_ = std::max(breaks_, breaks);
            if (!Children(node->FirstChild(), inner, depth + 1)) return false;
            if (breaks > 0 && !flow_.Parts.empty()) breaks_ = std::max(breaks_, breaks);
        }
        return true;
    }

private:
    void Text(const std::string& data, const FlowMail::Part& style) {
        text_.clear();
        for (char c : data) {
            if (FlowSpace(c)) {
                space_ = breaks_ > 0 ? false : !flow_.Parts.empty() || !text_.empty();
                continue;
            }
            if (breaks_ > 0)
                text_.append(static_cast<std::size_t>(breaks_), '\n');
            else if (space_)
                text_ += ' ';
            breaks_ = 0;
            space_ = false;
            text_ += c;
        }
        if (!text_.empty()) flow_.Parts.push_back({text_, style.Bold, style.Italic, style.Underline, style.Em});
    }

    FlowMail& flow_;
    std::string text_;
    int breaks_ = 0;
    bool space_ = false;
    int visited_ = 0;
};

}  // namespace

bool FlowMail::Part::operator==(const Part& other) const {
    const bool sameEm = Em == other.Em || (std::isnan(Em) && std::isnan(other.Em));
    return Text == other.Text && Bold == other.Bold && Italic == other.Italic && Underline == other.Underline && sameEm;
}

bool FlowMail::BodyStyle(std::string_view text) {
    if (text.size() > 256) return false;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find(';', at), text.size());
        const std::string_view piece = Trim(text.substr(at, end - at));
        at = end + 1;
        if (piece.empty()) continue;
        const std::size_t colon = piece.find(':');
        if (colon == std::string_view::npos) return false;
        const std::string name = LowerInvariant(Trim(piece.substr(0, colon)));
        const std::string value = LowerInvariant(Trim(piece.substr(colon + 1)));
        if (name == "font-size") {
            const std::optional<int> size = PixelSize(value, 10, 32);
            if (!size) return false;
            FontSize = *size;
        } else if (name == "font") {
            constexpr std::string_view kFamily = " sans-serif";
            if (value.size() < kFamily.size() || !std::string_view(value).ends_with(kFamily)) return false;
            const std::optional<int> size = PixelSize(std::string_view(value).substr(0, value.size() - kFamily.size()), 10, 32);
            if (!size) return false;
            FontSize = *size;
        } else if (name == "line-height") {
            const std::optional<double> height = Decimal(value);
            if (!height || *height < 1 || *height > 2.5) return false;
            LineHeight = *height;
        } else if (name == "color") {
            if (value.size() != 7 || value[0] != '#' || !std::all_of(value.begin() + 1, value.end(), HexDigit)) return false;
            Color = value;
        } else {
            return false;
        }
    }
    return true;
}

std::optional<FlowMail> FlowMail::Read(const HtmlNode* root, const HtmlNode* head, const HtmlNode* body) {
    if (body == nullptr || head == nullptr || root == nullptr) return std::nullopt;
    for (const HtmlNode* child = head->FirstChild(); child != nullptr; child = child->NextSibling())
        if (child->IsElement()) return std::nullopt;
    for (const HtmlAttribute& attribute : root->Attributes())
        if (attribute.QualifiedName() != "lang") return std::nullopt;
    FlowMail flow;
    for (const HtmlAttribute& attribute : body->Attributes()) {
        const std::string name = attribute.QualifiedName();
        if (name == "lang") continue;
        if (name != "style" || !flow.BodyStyle(attribute.Value)) return std::nullopt;
    }
    Walk walk(flow);
    if (!walk.Children(body->FirstChild(), Part{}, 0) || flow.Parts.empty()) return std::nullopt;
    return flow;
}

std::optional<FlowMail> FlowMail::Fragment(std::span<const HtmlNode* const> nodes) {
    FlowMail flow;
    Walk walk(flow);
    if (!walk.Nodes(nodes, Part{}, 0)) return std::nullopt;
    return flow;
}

}  // namespace tarnwick
