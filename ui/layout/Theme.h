#pragma once
// The window's palette: ten theme keys with a light and a dark value each, and the few brushes that are
// the same in both variants. Values are #AARRGGBB and never computed, so a review can compare them
// with the designer's table at a glance.
#include <QColor>
#include <QLinearGradient>
#include <QPalette>
#include <QString>

#include <array>
#include <string_view>

namespace tarnwick {

enum class ThemeVariant { Light, Dark };

namespace Theme {

inline constexpr std::array<std::string_view, 10> Keys = {"Ink",         "Muted",    "Paper",  "Side",
                                                          "Line",        "Accent",   "AccentHover",
                                                          "OnAccent",    "Active",   "Selected"};

// The theme brush of key in a variant, or the shared brush ("Brand", "OnPrimary") in either;
// an invalid colour for a key that is neither.
QColor Color(std::string_view key, ThemeVariant variant);

// Gives a brush of a variant another colour (the palette themes); Color answers it from then on. The
// brushes are shared by every control of the process: UI thread only.
void SetColor(std::string_view key, ThemeVariant variant, const QColor& color);

// A colour written as a theme reference ("@Ink") or as #AARRGGBB / #RRGGBB text.
QColor Resolve(std::string_view value, ThemeVariant variant);

// "PrimaryFill": from the top-left corner to full width and 35% of the height of area.
QLinearGradient PrimaryFill(const QRectF& area);

// A widget palette carrying the theme, for controls the window styles do not reach (scroll bars,
// drop-down popups, text selection).
QPalette Palette(ThemeVariant variant);

QString Name(ThemeVariant variant);

// Style-sheet rules for a thin vertical scroll bar in the theme's colours on a clear track (the style's
// own bar keeps its light face in the dark theme); scope, when given, is the selector of the scroll
// area the rules are for.
QString ScrollBarRules(ThemeVariant variant, const QString& scope = {});

// The window's one font family: the embedded family when installed, else Inter, else the platform's
// sans-serif. Style sheets keep a single family, so it is chosen once.
QString FontFamily();

}  // namespace Theme
}  // namespace tarnwick
