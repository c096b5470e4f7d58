#include "reader/TableMail.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/Encoding.h"
#include "base/Errors.h"
#include "html/HtmlTree.h"
#include "text/Case.h"

namespace tarnwick {
namespace {

// The one way the parser refuses; caught by Read, never seen outside.
TARNWICK_EXCEPTION(TableMailUnsupported, Exception);

[[noreturn]] void Refuse() { throw TableMailUnsupported(); }

bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && Space(text.front())) text.remove_prefix(1);
    while (!text.empty() && Space(text.back())) text.remove_suffix(1);
    return text;
}

// Pieces of text between separators, trimmed, empty ones dropped.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find(separator, at), text.size());
        const std::string_view piece = Trim(text.substr(at, end - at));
        if (!piece.empty()) pieces.push_back(piece);
        at = end + 1;
    }
    return pieces;
}

bool Digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int Number(const std::string* text, int min, int max) {
    if (text == nullptr) Refuse();
    return [&] {
        std::string_view digits = *text;
        if (!Digits(digits)) Refuse();
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        if (digits.size() > 9) Refuse();
        int value = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (value < min || value > max) Refuse();
        return value;
    }();
}

int Number(std::string_view text, int min, int max) {
    const std::string copy(text);
    return Number(&copy, min, max);
}

int Pixels(std::string_view text, int min, int max) {
    if (text == "0" && min == 0) return 0;
    if (text.size() < 3 || !text.ends_with("px")) Refuse();
    return Number(text.substr(0, text.size() - 2), min, max);
}

bool HexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string Hex(std::string_view text) {
    if (text.empty() || text[0] != '#' || !std::all_of(text.begin() + 1, text.end(), HexDigit)) Refuse();
    if (text.size() == 7) return std::string(text);
    if (text.size() != 4) Refuse();
    return std::string{'#', text[1], text[1], text[2], text[2], text[3], text[3]};
}

std::string Alignment(std::string_view text) {
    if (text != "left" && text != "right" && text != "center") Refuse();
    return std::string(text);
}

std::optional<double> Decimal(std::string_view value) {
    const std::size_t dot = value.find('.');
    const std::string_view whole = value.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : value.substr(dot + 1);
    if ((whole.empty() && fraction.empty()) || value.size() > 32) return std::nullopt;
    if ((!whole.empty() && !Digits(whole)) || (!fraction.empty() && !Digits(fraction))) return std::nullopt;
    double number = 0;
    const auto parsed = std::from_chars(value.data(), value.data() + value.size(), number, std::chars_format::fixed);
    if (parsed.ec != std::errc() || parsed.ptr != value.data() + value.size()) return std::nullopt;
    return number;
}

bool Among(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool ClassName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

bool HtmlElement(const HtmlNode* node, std::string_view name) {
    return node->IsElement() && node->Namespace() == HtmlNamespace::Html && node->LocalName() == name;
}

class Parser {
public:
    Parser(std::string_view marker, std::int32_t slots) : marker_(marker), slots_(slots) {}

    void Styles(const HtmlNode& head) {
        for (const HtmlNode* element : head.ChildElements()) {
            if (!HtmlElement(element, "style") || !element->Attributes().empty()) Refuse();
            const std::string text = element->TextContent();
            if (text.size() > TableMail::kMaxStyleText) Refuse();
            for (std::string_view rule : Split(Trim(text), '}')) {
                const std::vector<std::string_view> parts = [&] {
                    std::vector<std::string_view> out;
                    std::size_t at = 0;
                    while (true) {
                        const std::size_t end = rule.find('{', at);
                        out.push_back(Trim(rule.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at)));
                        if (end == std::string_view::npos) break;
                        at = end + 1;
                    }
                    return out;
                }();
                if (parts.size() != 2) Refuse();
                std::size_t at = 0;
                const std::string_view selectors = parts[0];
                while (at <= selectors.size()) {
                    const std::size_t end = std::min(selectors.find(',', at), selectors.size());
                    const std::string_view selector = Trim(selectors.substr(at, end - at));
                    at = end + 1;
                    const bool known = Among(selector, {"p", "h1", "h2", "h3", "h4", "td", "th", "tr", "div", "body",
                                                        "table", "tbody", "tfoot", "thead"}) ||
                                       (selector.size() > 1 && selector[0] == '.' && ClassName(selector.substr(1)));
                    if (!known || rules_.size() >= TableMail::kMaxRules) Refuse();
                    rules_.emplace_back(std::string(selector), std::string(parts[1]));
                }
            }
        }
    }

    TableMail::Style Decorate(const HtmlNode& element, TableMail::Style style) {
        const std::string& tag = element.LocalName();
        const bool cell = tag == "td" || tag == "th";
        for (const HtmlAttribute& attribute : element.Attributes()) {
            const std::string name = attribute.QualifiedName();
            const std::string& value = attribute.Value;
            if (Among(name, {"id", "lang", "role", "title", "class", "style"})) continue;
            if (name == "dir" && value == "ltr") continue;
            if (name == "align") style.Align = Alignment(value);
            else if (name == "bgcolor") style.Background = Hex(value);
            else if (name == "width" && tag == "table" && value == "100%") continue;
            else if (name == "border" && tag == "table") style.Border = Number(&value, 0, 6);
            else if ((name == "cellpadding" || name == "cellspacing") && tag == "table") continue;
            else if ((name == "colspan" || name == "rowspan" || name == "scope") && cell) continue;
            else Refuse();
        }
        for (const auto& [selector, declarations] : rules_)
            if (selector == tag) style = Apply(style, declarations, tag);
        if (const std::string* classes = element.Attribute("class")) {
            std::vector<std::string_view> names;
            std::size_t at = 0;
            while (at < classes->size()) {
                while (at < classes->size() && Space((*classes)[at])) ++at;
                std::size_t end = at;
                while (end < classes->size() && !Space((*classes)[end])) ++end;
                if (end > at) names.emplace_back(classes->data() + at, end - at);
                at = end;
            }
            for (const auto& [selector, declarations] : rules_)
                if (selector.starts_with('.') &&
                    std::find(names.begin(), names.end(), std::string_view(selector).substr(1)) != names.end())
                    style = Apply(style, declarations, tag);
        }
        if (const std::string* inline_ = element.Attribute("style")) style = Apply(style, *inline_, tag);
        return style;
    }

    TableMail::Style Apply(TableMail::Style style, std::string_view declarations, const std::string& tag) {
        if (declarations.size() > TableMail::kMaxDeclarations) Refuse();
        for (std::string_view piece : Split(declarations, ';')) {
            const std::size_t colon = piece.find(':');
            if (colon == std::string_view::npos) Refuse();
            const std::string name = LowerInvariant(Trim(piece.substr(0, colon)));
            const std::string value = LowerInvariant(Trim(piece.substr(colon + 1)));
            if (name.empty() || value.empty()) Refuse();
            if (name == "color") {
                style.Color = Hex(value);
            } else if (name == "background" || name == "background-color") {
                style.Background = Hex(value);
            } else if (name == "font-size") {
                style.FontSize = Pixels(value, 10, 48);
            } else if (name == "font") {
                constexpr std::string_view kFamily = " sans-serif";
                if (value.size() < kFamily.size() || !value.ends_with(kFamily)) Refuse();
                style.FontSize = Pixels(std::string_view(value).substr(0, value.size() - kFamily.size()), 10, 48);
            } else if (name == "font-family") {
                if (!Among(value, {"arial", "sans-serif", "arial,sans-serif", "arial, sans-serif"})) Refuse();
            } else if (name == "font-weight") {
                if (value == "normal" || value == "400") style.Bold = false;
                else if (value == "bold" || value == "700") style.Bold = true;
                else Refuse();
            } else if (name == "line-height") {
                const std::optional<double> height = Decimal(value);
                if (!height || *height < 1 || *height > 2.5) Refuse();
                style.LineHeight = *height;
            } else if (name == "text-align") {
                style.Align = Alignment(value);
            } else if (name == "padding" && !Among(tag, {"tr", "thead", "tfoot", "tbody"})) {
                style.Padding = Pixels(value, 0, 48);
            } else if (name == "border" && Among(tag, {"table", "td", "th"})) {
                if (value == "0") {
                    style.Border = 0;
                } else {
                    const std::vector<std::string_view> words = Split(value, ' ');
                    if (words.size() != 3 || words[1] != "solid") Refuse();
                    style.Border = Pixels(words[0], 0, 6);
                    style.BorderColor = Hex(words[2]);
                }
            } else if (name == "width" && tag == "table" && value == "100%") {
            } else {
                Refuse();
            }
        }
        return style;
    }

    std::shared_ptr<const TableMail::Group> Content(const HtmlNode& element, const TableMail::Style& style, int depth) {
        if (depth > TableMail::kMaxDepth || ++contents_ > TableMail::kMaxContainers) Refuse();
        const TableMail::Style child = style.Child();
        auto group = std::make_shared<TableMail::Group>();
        std::vector<const HtmlNode*> pending;
        const auto flush = [&] {
            if (pending.empty()) return;
            std::optional<FlowMail> fragment = FlowMail::Fragment(pending);
            if (!fragment) Refuse();
            if (!fragment->Parts.empty()) {
                auto paragraph = std::make_shared<TableMail::Paragraph>();
                paragraph->Flow = std::make_shared<const FlowMail>(std::move(*fragment));
                paragraph->Style = child;
                group->Children.push_back(std::move(paragraph));
            }
            pending.clear();
        };
        for (const HtmlNode* node = element.FirstChild(); node != nullptr; node = node->NextSibling()) {
            if (node->Kind() == HtmlNodeKind::Comment) continue;
            if (node->Kind() == HtmlNodeKind::Text) {
                pending.push_back(node);
                continue;
            }
            if (!node->IsElement() || node->Namespace() != HtmlNamespace::Html) Refuse();
            const std::string& name = node->LocalName();
            if (Among(name, {"b", "i", "u", "br", "em", "span", "strong"})) {
                pending.push_back(node);
                continue;
            }
            flush();
            if (name == "img") {
                group->Children.push_back(Image(*node));
            } else if (name == "table") {
                group->Children.push_back(Grid(*node, child, depth + 1));
            } else if (Among(name, {"p", "div", "footer", "header", "section", "h1", "h2", "h3", "h4"})) {
                TableMail::Style block = child;
                if (name[0] == 'h' && name.size() == 2) {
                    block.Bold = true;
                    if (name == "h1") block.FontSize = block.FontSize * 2;
                    else if (name == "h2") block.FontSize = block.FontSize * 3 / 2;
                    else if (name == "h3") block.FontSize = block.FontSize * 7 / 6;
                    if (block.FontSize > 64) Refuse();
                }
                group->Children.push_back(Content(*node, Decorate(*node, block), depth + 1));
            } else {
                Refuse();
            }
        }
        flush();
        group->Style = style;
        group->Spacing = Among(element.LocalName(), {"p", "h1", "h2", "h3", "h4"}) ? 6 : 0;
        return group;
    }

    std::shared_ptr<const TableMail::Table> Grid(const HtmlNode& table, const TableMail::Style& style, int depth) {
        const TableMail::Style tableStyle = Decorate(table, style);
        const std::string* cellpadding = table.Attribute("cellpadding");
        const std::string* cellspacing = table.Attribute("cellspacing");
        const std::string* borderAttribute = table.Attribute("border");
        const int padding = cellpadding ? Number(cellpadding, 0, 48) : 1;
        const int spacing = cellspacing ? Number(cellspacing, 0, 24) : 2;
        const int border = borderAttribute ? Number(borderAttribute, 0, 6) : 0;
        int row = 0, columns = 0;
        std::array<int, TableMail::kMaxColumns> occupied{};
        auto grid = std::make_shared<TableMail::Table>();
        for (const HtmlNode* section : table.ChildElements()) {
            if (section->Namespace() != HtmlNamespace::Html || !Among(section->LocalName(), {"thead", "tbody", "tfoot"}))
                Refuse();
            const TableMail::Style sectionStyle = Decorate(*section, tableStyle.Child());
            for (const HtmlNode* tr : section->ChildElements()) {
                if (!HtmlElement(tr, "tr") || row >= TableMail::kMaxRows) Refuse();
                const TableMail::Style rowStyle = Decorate(*tr, sectionStyle.Child());
                int col = 0;
                for (const HtmlNode* cell : tr->ChildElements()) {
                    if (!HtmlElement(cell, "td") && !HtmlElement(cell, "th")) Refuse();
                    if (++cells_ > TableMail::kMaxCells) Refuse();
                    while (col < TableMail::kMaxColumns && occupied[col] > row) ++col;
                    const std::string* colspanText = cell->Attribute("colspan");
                    const std::string* rowspanText = cell->Attribute("rowspan");
                    const int colspan = colspanText ? Number(colspanText, 1, TableMail::kMaxColumns) : 1;
                    const int rowspan = rowspanText ? Number(rowspanText, 1, TableMail::kMaxRows) : 1;
                    if (col + colspan > TableMail::kMaxColumns) Refuse();
                    for (int c = col; c < col + colspan; ++c) {
                        if (occupied[c] > row) Refuse();
                        occupied[c] = row + rowspan;
                    }
                    TableMail::Style cellStyle = rowStyle.Child();
                    if (cell->LocalName() == "th") cellStyle.Bold = true;
                    cellStyle.Padding = padding;
                    cellStyle.Border = border > 0 ? 1 : 0;
                    cellStyle.Background = rowStyle.Background ? rowStyle.Background : sectionStyle.Background;
                    grid->Cells.push_back({row, col, rowspan, colspan, Content(*cell, Decorate(*cell, cellStyle), depth + 1)});
                    col += colspan;
                    columns = std::max(columns, col);
                }
                ++row;
            }
            if (std::any_of(occupied.begin(), occupied.end(), [&](int until) { return until > row; })) Refuse();
        }
        if (columns == 0) Refuse();
        grid->Rows = row;
        grid->Columns = columns;
        grid->Style = tableStyle;
        grid->Spacing = spacing;
        return grid;
    }

    std::shared_ptr<const TableMail::Picture> Image(const HtmlNode& img) {
        if (++pictures_ > TableMail::kMaxPictures) Refuse();
        for (const HtmlAttribute& attribute : img.Attributes())
            if (!Among(attribute.QualifiedName(), {"src", "width", "height", "alt", "title"})) Refuse();
        const std::string* src = img.Attribute("src");
        if (src == nullptr) Refuse();
        auto picture = std::make_shared<TableMail::Picture>();
        if (const std::string* alt = img.Attribute("alt")) picture->Alt = *alt;
        if (const std::string* width = img.Attribute("width")) picture->Width = Number(width, 1, 2048);
        if (const std::string* height = img.Attribute("height")) picture->Height = Number(height, 1, 2048);
        constexpr std::string_view kPng = "data:image/png;base64,";
        if (src->size() >= kPng.size() && StartsWithAsciiIgnoreCase(*src, kPng)) {
            picture->Data = *src;
        } else if (!marker_.empty() && src->starts_with(marker_) && src->size() > marker_.size() && src->ends_with('!')) {
            if (slots_ <= 0) Refuse();
            picture->Slot = Number(std::string_view(*src).substr(marker_.size(), src->size() - marker_.size() - 1), 0,
                                   slots_ - 1);
        } else {
            Refuse();
        }
        return picture;
    }

private:
    std::string marker_;
    std::int32_t slots_;
    std::vector<std::pair<std::string, std::string>> rules_;
    int contents_ = 0, pictures_ = 0, cells_ = 0;
};

bool HasTableOrPicture(const HtmlNode& body) {
    for (const HtmlNode* node : HtmlDocument::Descendants(&body))
        if (HtmlElement(node, "table") || HtmlElement(node, "img")) return true;
    return false;
}

}  // namespace

TableMail::Style TableMail::Style::Child() const {
    Style child;
    child.Color = Color;
    child.FontSize = FontSize;
    child.LineHeight = LineHeight;
    child.Bold = Bold;
    child.Align = Align;
    return child;
}

std::optional<TableMail> TableMail::Read(const HtmlNode* root, const HtmlNode* head, const HtmlNode* body,
                                         std::string_view marker, std::int32_t slots) {
    if (head == nullptr || body == nullptr || root == nullptr) return std::nullopt;
    for (const HtmlAttribute& attribute : root->Attributes())
        if (attribute.QualifiedName() != "lang") return std::nullopt;
    if (!HasTableOrPicture(*body)) return std::nullopt;
    try {
        Parser parser(marker, slots);
        parser.Styles(*head);
        const Style bodyStyle = parser.Decorate(*body, Style{});
        TableMail mail;
        mail.Root = parser.Content(*body, bodyStyle, 0);
        return mail;
    } catch (const TableMailUnsupported&) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>> TableMail::DecodePng(std::string_view data, std::int64_t& budget) {
    constexpr std::string_view kPng = "data:image/png;base64,";
    if (data.size() < kPng.size() || !StartsWithAsciiIgnoreCase(data, kPng) || data.size() > kMaxPngDataUrl)
        return std::nullopt;
    Bytes bytes = Base64Decode(data.substr(kPng.size()));
    static constexpr std::array<std::uint8_t, 16> kHead = {137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    if (bytes.size() <= 32 || !std::equal(kHead.begin(), kHead.end(), bytes.begin())) return std::nullopt;
    const auto word = [&](std::size_t at) {
        return (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16) | (std::uint32_t(bytes[at + 2]) << 8) |
               std::uint32_t(bytes[at + 3]);
    };
    const std::uint32_t width = word(16), height = word(20);
    if (width < 1 || width > kMaxPngSide || height < 1 || height > kMaxPngSide) return std::nullopt;
    const std::int64_t pixels = std::int64_t(width) * height;
    if (budget < pixels) return std::nullopt;
    budget -= pixels;
    return bytes;
}

}  // namespace tarnwick
