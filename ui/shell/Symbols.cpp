/*
 * Maps icon names to SVG path data through one constant table, which both the lookup and the name
 * list read, so a new row reaches both at once. The data is outline only, in the 24-unit box that
 * StrokeIcon uses by default, and carries no colour or thickness: the drawing side supplies them.
 * The views handed out point into string literals and stay valid for the whole run.
 */
#include "shell/Symbols.h"

#include <string>
#include <utility>

#include "base/Errors.h"

namespace tarnwick {
namespace {

// Shapes rely on being stroked, not filled. A circle is two half arcs: in "sun", the path starts
// at 16,12, arcs to 8,12 and returns, giving radius 4 around 12,12. A tiny line such as "h.01" in
// "more" shows as a dot only because StrokeIcon draws round line caps. The icon names in
// PageRouter's Prefs and Tools are all keys here, so renaming one means changing both places.
constexpr std::pair<std::string_view, std::string_view> kSymbols[] = {
    {"pc", "M3 4h18v12H3z M8 20h8 M12 16v4"},
    {"tablet", "M5 2h14v20H5z M11 18h2"},
    {"phone", "M7 2h10v20H7z M11 18h2"},
    {"up", "M6 15l6-6 6 6"},
    {"down", "M6 9l6 6 6-6"},
    {"right", "M9 6l6 6-6 6"},
    {"back", "M19 12H5 M11 6l-6 6 6 6"},
    {"forward", "M15 5l6 6-6 6 M21 11H10a7 7 0 0 0-7 7v1"},
    {"reply", "M9 5L3 11l6 6 M3 11h11a7 7 0 0 1 7 7v1"},
    {"pen", "M4 20l1-5L16 4l4 4L9 19z M14 6l4 4 M3 22h18"},
    {"edit", "M11 4H4v16h16v-7 M18 2l4 4-9 9H9v-4z"},
    {"sun", "M16 12a4 4 0 1 1-8 0 4 4 0 0 1 8 0 M12 2v2M12 20v2M2 12h2M20 12h2M5 5l1.5 1.5M17.5 17.5L19 19M5 19l1.5-1.5M17.5 6.5L19 5"},
    {"moon", "M21 13A9 9 0 1 1 11 3a7 7 0 0 0 10 10z"},
    {"fit", "M3 8V3h5 M16 3h5v5 M21 16v5h-5 M8 21H3v-5 M8 9h8v6H8z"},
    {"bell", "M18 16V11a6 6 0 0 0-12 0v5l-2 2h16z M10 21h4"},
    {"clip", "M21 11l-9 9a5 5 0 0 1-7-7l9-9a3.5 3.5 0 0 1 5 5l-9 9a2 2 0 0 1-3-3l8-8"},
    {"call", "M5 3h4l2 5-3 2a11 11 0 0 0 6 6l2-3 5 2v4a2 2 0 0 1-2 2A18 18 0 0 1 3 5a2 2 0 0 1 2-2z"},
    {"file", "M6 2h8l5 5v15H6z M14 2v5h5 M9 13h7M9 17h7"},
    {"image", "M3 4h18v16H3z M3 17l5-5 4 4 3-3 6 6 M16 9a1.5 1.5 0 1 1-3 0 1.5 1.5 0 0 1 3 0"},
    {"folder", "M2 5h8l2 3h10v12H2z"},
    {"archive", "M3 4h18v4H3z M5 8v12h14V8 M10 12h4"},
    {"inbox", "M3 13l3-9h12l3 9v7H3z M3 13h5l1 3h6l1-3h5"},
    {"allMail", "M5 8h16v12H5z M5 9l8 6 8-6 M3 5h15 M3 5v11"},
    {"mail", "M2 5h20v14H2z M2 6l10 7 10-7"},
    {"info", "M22 12a10 10 0 1 1-20 0 10 10 0 0 1 20 0 M12 11v6M12 7v1"},
    {"warning", "M12 3L2 21h20z M12 10v5M12 17v1"},
    {"check", "M4 13l5 5L20 6"},
    {"clock", "M22 12a10 10 0 1 1-20 0 10 10 0 0 1 20 0 M12 6v6l4 2"},
    {"lock", "M5 11h14v10H5z M8 11V7a4 4 0 0 1 8 0v4"},
    {"shield", "M12 2l8 3v6c0 5-3.5 9-8 11-4.5-2-8-6-8-11V5z M8 12l3 3 5-6"},
    {"menu", "M3 6h18M3 12h18M3 18h18"},
    {"more", "M5 12h.01M12 12h.01M19 12h.01"},
    {"plus", "M12 5v14M5 12h14"},
    {"close", "M6 6l12 12M6 18 18 6"},
    {"star", "M12 3l2.8 5.7 6.2.9-4.5 4.4 1.1 6.2L12 17.3 6.4 20.2l1.1-6.2L3 9.6l6.2-.9z"},
    {"important", "M3 5h13l5 7-5 7H3l4-7z"},
    {"label", "M3 3h9l9 9-9 9-9-9z M8 8h.01"},
    {"send", "M22 2L11 13 M22 2l-7 20-4-9-9-4z"},
    {"user", "M16 7a4 4 0 1 1-8 0 4 4 0 0 1 8 0 M4 21a8 8 0 0 1 16 0"},
    {"zoom", "M17 10a7 7 0 1 1-14 0 7 7 0 0 1 14 0 M15 15l6 6 M10 7v6M7 10h6"},
    {"search", "M17 10a7 7 0 1 1-14 0 7 7 0 0 1 14 0 M15 15l6 6"},
    {"trash", "M3 6h18 M8 6V3h8v3 M5 6l1 15h12l1-15 M10 10v7M14 10v7"},
    {"cloud", "M7 19a5 5 0 0 1-.5-10A6 6 0 0 1 18 8a4.5 4.5 0 0 1-.5 11z"},
    {"filter", "M4 7h16 M4 17h16 M9 4v6 M15 14v6"},
    {"branch", "M6 3v12 M6 21a2 2 0 1 0 0-4 2 2 0 0 0 0 4 M6 15c0-5 6-4 10-8 M12 5h5v5"},
    {"refresh", "M20 11a8 8 0 0 0-14-5L3 9 M3 3v6h6 M4 13a8 8 0 0 0 14 5l3-3 M21 21v-6h-6"},
    {"preview", "M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12z M15 12a3 3 0 1 1-6 0 3 3 0 0 1 6 0"},
    {"download", "M12 3v12 M7 10l5 5 5-5 M4 17v4h16v-4"},
    {"settings", "M18.9 9.9L21.5 10.5L21.5 13.5L18.9 14.1L18.4 15.4L19.8 17.6L17.6 19.8L15.4 18.4L14.1 18.9L13.5 21.5L10.5 21.5L9.9 18.9L8.6 18.4L6.4 19.8L4.2 17.6L5.6 15.4L5.1 14.1L2.5 13.5L2.5 10.5L5.1 9.9L5.6 8.6L4.2 6.4L6.4 4.2L8.6 5.6L9.9 5.1L10.5 2.5L13.5 2.5L14.1 5.1L15.4 5.6L17.6 4.2L19.8 6.4L18.4 8.6Z M15 12a3 3 0 1 1-6 0 3 3 0 0 1 6 0"},
};

}  // namespace

// Compares names exactly, case included, from the top of the table, so the first of two equal keys
// would win.
std::string_view Symbols::Path(std::string_view name) {
    for (const auto& [key, data] : kSymbols)
        if (key == name) return data;
    // An unknown or empty name throws instead of giving an empty path; the exception carries the
    // name that was asked for.
    throw ArgumentException(std::string(name));
}

// Builds a new vector at each call, in table order, so the caller may sort or change it without
// touching the table.
std::vector<std::string_view> Symbols::Names() {
    std::vector<std::string_view> names;
    for (const auto& entry : kSymbols) names.push_back(entry.first);
    return names;
}

}  // namespace tarnwick
