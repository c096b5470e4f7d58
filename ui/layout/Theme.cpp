#include "layout/Theme.h"

#include <QFontDatabase>

#include <map>
#include <string>
#include <utility>

namespace tarnwick::Theme {
namespace {

struct Entry {
    std::string_view key;
    std::string_view light;
    std::string_view dark;
};

constexpr std::array<Entry, 10> Palettes = {{
    {"Ink", "#FF0F172A", "#FFF8FAFC"},
    {"Muted", "#FF475569", "#FFB7C6DC"},
    {"Paper", "#FFFFFFFF", "#FF172239"},
    {"Side", "#FFF8FAFC", "#FF0F172A"},
    {"Line", "#FFDEE6F0", "#FF324361"},
    {"Accent", "#FF2563EB", "#FF38BDF8"},
    {"AccentHover", "#FF1E40AF", "#FF1E40AF"},
    {"OnAccent", "#FFFFFFFF", "#FF0F172A"},
    {"Active", "#FFE7F0FF", "#FF203D63"},
    {"Selected", "#FFEFF6FF", "#FF1B3456"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 2> Shared = {{
    {"Brand", "#FF2563EB"},
    {"OnPrimary", "#FFFFFFFF"},
}};

// Brushes recoloured at run time, by variant and key.
std::map<std::pair<ThemeVariant, std::string>, QColor>& Recoloured() {
    static std::map<std::pair<ThemeVariant, std::string>, QColor> brushes;
    return brushes;
}

QColor FromText(std::string_view text) {
    return QColor::fromString(QLatin1StringView(text.data(), static_cast<qsizetype>(text.size())));
}

}  // namespace

QColor Color(std::string_view key, ThemeVariant variant) {
    if (!Recoloured().empty())
        if (const auto it = Recoloured().find({variant, std::string(key)}); it != Recoloured().end()) return it->second;
    for (const auto& e : Palettes)
        if (e.key == key) return FromText(variant == ThemeVariant::Light ? e.light : e.dark);
    for (const auto& [k, v] : Shared)
        if (k == key) return FromText(v);
    return {};
}

void SetColor(std::string_view key, ThemeVariant variant, const QColor& color) {
    Recoloured()[{variant, std::string(key)}] = color;
}

QColor Resolve(std::string_view value, ThemeVariant variant) {
    if (!value.empty() && value.front() == '@') return Color(value.substr(1), variant);
    return FromText(value);
}

QLinearGradient PrimaryFill(const QRectF& area) {
    QLinearGradient g(area.topLeft(), QPointF(area.left() + area.width(), area.top() + 0.35 * area.height()));
    g.setColorAt(0, FromText("#FF2563EB"));
    g.setColorAt(1, FromText("#FF1D4ED8"));
    return g;
}

QPalette Palette(ThemeVariant variant) {
    auto c = [variant](std::string_view key) { return Color(key, variant); };
    QPalette p;
    p.setColor(QPalette::Window, c("Paper"));
    p.setColor(QPalette::WindowText, c("Ink"));
    p.setColor(QPalette::Base, c("Paper"));
    p.setColor(QPalette::AlternateBase, c("Side"));
    p.setColor(QPalette::Text, c("Ink"));
    p.setColor(QPalette::PlaceholderText, c("Muted"));
    p.setColor(QPalette::Button, c("Paper"));
    p.setColor(QPalette::ButtonText, c("Ink"));
    p.setColor(QPalette::ToolTipBase, c("Paper"));
    p.setColor(QPalette::ToolTipText, c("Ink"));
    p.setColor(QPalette::Highlight, c("Selected"));
    p.setColor(QPalette::HighlightedText, c("Ink"));
    p.setColor(QPalette::Mid, c("Line"));
    p.setColor(QPalette::Dark, c("Line"));
    p.setColor(QPalette::Link, c("Accent"));
    return p;
}

QString Name(ThemeVariant variant) { return variant == ThemeVariant::Light ? QStringLiteral("Light") : QStringLiteral("Dark"); }

QString ScrollBarRules(ThemeVariant variant, const QString& scope) {
    const auto css = [variant](std::string_view key) { return Color(key, variant).name(QColor::HexArgb); };
    const QString at = scope.isEmpty() ? QString() : scope + QLatin1Char(' ');
    return at + "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 2px 2px 0; }" + at +
           "QScrollBar::handle:vertical { background: " + css("Line") + "; border-radius: 4px; min-height: 32px; }" +
           at + "QScrollBar::handle:vertical:hover { background: " + css("Muted") + "; }" + at +
           "QScrollBar::add-line:vertical, " + at + "QScrollBar::sub-line:vertical { height: 0; }" + at +
           "QScrollBar::add-page:vertical, " + at + "QScrollBar::sub-page:vertical { background: transparent; }";
}

QString FontFamily() {
    static const QString family = [] {
        for (const char* name : {"Plus Jakarta Sans", "Inter"})
            if (QFontDatabase::hasFamily(QString::fromLatin1(name))) return QString::fromLatin1(name);
        return QStringLiteral("sans-serif");
    }();
    return family;
}

}  // namespace tarnwick::Theme
