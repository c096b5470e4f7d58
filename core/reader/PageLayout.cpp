#include "reader/PageLayout.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/Errors.h"

namespace tarnwick {
namespace {

using Json = nlohmann::json;

const Json& Member(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) throw KeyNotFoundException();
    return *found;
}

double Number(const Json& object, const char* name) {
    const Json& value = Member(object, name);
    if (!value.is_number()) throw InvalidOperationException();
    const double number = value.get<double>();
    if (!std::isfinite(number)) throw InvalidDataException();
    return number;
}

bool Flag(const Json& object, const char* name) {
    const Json& value = Member(object, name);
    if (!value.is_boolean()) throw InvalidOperationException();
    return value.get<bool>();
}

std::string Text(const Json& value) {
    if (!value.is_string()) throw InvalidOperationException();
    return value.get<std::string>();
}

bool Hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "#" and 3 or 6 hexadecimal digits, or null for none.
std::optional<std::string> Colour(const Json& value) {
    if (value.is_null()) return std::nullopt;
    std::string text = Text(value);
    if ((text.size() != 7 && text.size() != 4) || text[0] != '#' || !std::all_of(text.begin() + 1, text.end(), Hex))
        throw FormatException();
    return text;
}

}  // namespace

std::optional<PageLayout> PageLayout::Read(std::string_view json, double width) {
    Json root;
    try {
        root = Json::parse(json.begin(), json.end());
    } catch (const Json::exception&) {
        throw FormatException();
    }
    if (!root.is_object()) return std::nullopt;
    PageLayout page;
    page.Width = Number(root, "width");
    page.Height = Number(root, "height");
    if (std::abs(page.Width - width) > kWidthSlack || page.Height <= 0 || page.Height > kMaxHeight || page.Width <= 0)
        return std::nullopt;
    const Json& items = Member(root, "items");
    if (!items.is_array()) throw InvalidOperationException();
    page.Items.reserve(items.size());
    for (const Json& entry : items) {
        if (!entry.is_object()) throw InvalidOperationException();
        Item item;
        item.X = Number(entry, "x");
        item.Y = Number(entry, "y");
        item.W = Number(entry, "w");
        item.H = Number(entry, "h");
        if (item.X < -1 || item.Y < -1 || item.X + item.W > page.Width + 2 || item.Y + item.H > page.Height + 2 ||
            item.W <= 0 || item.H <= 0)
            throw InvalidDataException();
        if (entry.contains("text")) {
            item.Kind = Kind::Text;
            item.Text = Text(entry["text"]);
            item.Size = Number(entry, "size");
            if (item.Size < 8 || item.Size > 72) throw InvalidDataException();
            item.Dy = entry.contains("dy") ? Number(entry, "dy") : item.H;
            if (item.Dy <= 0 || item.Dy > 128) throw InvalidDataException();
            item.Ink = Colour(Member(entry, "ink"));
            item.Bold = Flag(entry, "bold");
            item.Italic = Flag(entry, "italic");
            item.Line = Flag(entry, "line");
        } else if (entry.contains("png")) {
            item.Kind = Kind::Picture;
            item.Png = Text(entry["png"]);
            const Json& alt = Member(entry, "alt");
            if (!alt.is_null()) item.Alt = Text(alt);
        } else {
            item.Kind = Kind::Box;
            item.Fill = Colour(Member(entry, "fill"));
            if (entry.contains("border")) {
                item.Border = Number(entry, "border");
                if (*item.Border < 0 || *item.Border > 48) throw InvalidDataException();
                item.Stroke = Colour(Member(entry, "stroke"));
            }
        }
        page.Items.push_back(std::move(item));
    }
    return page;
}

}  // namespace tarnwick
