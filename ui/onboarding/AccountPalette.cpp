#include "onboarding/AccountPalette.h"

#include <QColor>
#include <cmath>

#include "text/Case.h"

namespace tarnwick {
namespace {

QColor Parse(std::string_view color) { return QColor(QString::fromUtf8(color.data(), static_cast<int>(color.size()))); }

double Linear(int byte) {
    const double c = byte / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

const std::array<PaletteEntry, 6>& AccountPalette::Entries() {
    static const std::array<PaletteEntry, 6> entries{{{"#2563EB", "Bleu"},
                                                      {"#6961C5", "Violet"},
                                                      {"#38BDF8", "Bleu"},
                                                      {"#F97316", "Orange"},
                                                      {"#CC4777", "Rose"},
                                                      {"#BA2034", "Rouge"}}};
    return entries;
}

std::string_view AccountPalette::ToneFor(std::size_t stored) { return Entries()[stored % Entries().size()].Color; }

std::string AccountPalette::SwatchInk(std::string_view color) {
    const QColor c = Parse(color);
    const double luminance = 0.2126 * Linear(c.red()) + 0.7152 * Linear(c.green()) + 0.0722 * Linear(c.blue());
    return luminance > 0.179 ? "#000000" : "#FFFFFF";
}

bool AccountPalette::Drawable(std::string_view color) { return !color.empty() && color.front() == '#' && Parse(color).isValid(); }

std::vector<AccountPalette::Swatch> AccountPalette::Swatches(const std::optional<std::string>& storedColor,
                                                             std::string_view tone) {
    std::vector<Swatch> swatches;
    const auto add = [&](std::string_view color, std::string_view name) {
        if (Drawable(color))
            swatches.push_back({std::string(color), std::string(name), EqualsAsciiIgnoreCase(color, tone)});
    };
    bool inPalette = false;
    for (const PaletteEntry& entry : Entries()) {
        add(entry.Color, entry.Name);
        inPalette |= storedColor && EqualsAsciiIgnoreCase(*storedColor, entry.Color);
    }
    if (storedColor && !inPalette) add(*storedColor, "Couleur");
    return swatches;
}

}  // namespace tarnwick
