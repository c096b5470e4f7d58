#pragma once
// The six colours accounts get, the swatches of the name and colour page, and the ink that stays
// readable on a colour. Colour texts are "#RRGGBB" (or "#AARRGGBB", alpha first; alpha is ignored).
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct PaletteEntry {
    std::string_view Color;
    std::string_view Name;  // French, shown translated on the swatch
};

class AccountPalette {
public:
    static const std::array<PaletteEntry, 6>& Entries();
    // The colour of a new account when `stored` accounts exist already: the palette in turn.
    static std::string_view ToneFor(std::size_t stored);
    // "#000000" or "#FFFFFF", whichever reads on the colour (by its relative luminance).
    static std::string SwatchInk(std::string_view color);
    // True when the text starts with "#" and parses as a colour.
    static bool Drawable(std::string_view color);

    struct Swatch {
        std::string Color;
        std::string Name;  // French
        bool Selected = false;
    };
    // The palette's swatches, then one for a stored colour outside it (letter case ignored), named
    // "Couleur"; `tone` is selected, letter case ignored. Colours that cannot be drawn get none.
    static std::vector<Swatch> Swatches(const std::optional<std::string>& storedColor, std::string_view tone);
};

}  // namespace tarnwick
