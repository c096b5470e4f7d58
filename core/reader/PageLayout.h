#pragma once
// The measured layout of a static page, as the capture script inside the reader's web view describes
// what the page draws: text runs with their fonts, filled or framed boxes and pictures, each placed in
// CSS pixels relative to the page's viewport. The reader copies it into native controls so that the
// web view can be released.
//
// The text comes from a page the message made, so it is read like any outside input: every member is
// checked for presence (KeyNotFoundException), JSON type (InvalidOperationException; FormatException
// for text that is no JSON or a colour that is not "#" and hex digits) and range (InvalidDataException
// for a malformed page). A page of another width than the one shown, or of no or too much height, is
// simply not used (none).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct PageLayout {
    static constexpr double kMaxHeight = 12'000;
    static constexpr double kWidthSlack = 2;  // the page may have been measured this much narrower or wider

    enum class Kind { Text, Picture, Box };
    struct Item {
        PageLayout::Kind Kind = PageLayout::Kind::Box;
        double X = 0, Y = 0, W = 0, H = 0;
        // Text: lines separated by line feeds; Dy is the step between line tops (H when not given).
        std::string Text;
        double Size = 0, Dy = 0;
        std::optional<std::string> Ink;
        bool Bold = false, Italic = false, Line = false;
        // Picture: a PNG data URL, checked and decoded by the drawing.
        std::string Png;
        std::string Alt;
        // Box: background, and a frame when Border is given.
        std::optional<std::string> Fill;
        std::optional<double> Border;
        std::optional<std::string> Stroke;
    };

    double Width = 0, Height = 0;
    std::vector<Item> Items;

    // The layout of a JSON text for a page shown width wide; none when the root is no object or the
    // page does not fit (see above). Throws for a malformed layout.
    static std::optional<PageLayout> Read(std::string_view json, double width);
};

}  // namespace tarnwick
