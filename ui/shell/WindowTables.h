#pragma once
// Fixed tables of the main window that several pages read: currencies, recurrence frequencies, the
// numeric choices of the settings pages, the account colours offered, the theme colours of the three
// palettes, the appearance classes and the product logo.
#include <array>
#include <string_view>

namespace tarnwick::window {

inline constexpr std::array<std::string_view, 4> kCurrencies{"CHF", "EUR", "USD", "GBP"};
// The first entry is "no recurrence".
inline constexpr std::array<std::string_view, 5> kFrequencies{"", "DAILY", "WEEKLY", "MONTHLY", "YEARLY"};
inline constexpr std::array<int, 2> kOffOn{0, 1};
inline constexpr std::array<int, 7> kFullSyncMinutes{2, 5, 10, 15, 30, 60, 120};
inline constexpr std::array<int, 4> kShortChoices{2, 15, 30, 0};

inline constexpr std::array<std::string_view, 6> kAccountColors{"#2563EB", "#6961C5", "#38BDF8",
                                                                "#F97316", "#CC4777", "#BA2034"};

// Names of the theme colours, and the values each palette gives them in the same order.
inline constexpr std::array<std::string_view, 10> kThemeColors{"Ink",    "Muted",  "Paper",    "Side",   "Line",
                                                               "Accent", "AccentHover", "OnAccent", "Active", "Selected"};
using Palette = std::array<std::string_view, 10>;
inline constexpr Palette kBluePalette{"#122E48", "#496780", "#FBFDFF", "#EAF4FC", "#CBDEEE",
                                      "#0260A4", "#00487F", "#FFFFFF", "#CDE7FF", "#E1F1FF"};
inline constexpr Palette kVioletPalette{"#342347", "#6D587E", "#FFFCFF", "#F4EFFB", "#E6DCF1",
                                        "#7040AD", "#562C8A", "#FFFFFF", "#E6D6FF", "#F3E9FF"};
inline constexpr Palette kDarkPalette{"#EEF1FF", "#ABBBDB", "#192139", "#10162A", "#34405F",
                                      "#99BDFF", "#1F52B8", "#0D214A", "#293F69", "#233556"};

// Classes switched on the window by the appearance preferences of the same names.
inline constexpr std::array<std::string_view, 3> kAppearanceClasses{"compact", "noPreview", "noAvatar"};

inline constexpr std::string_view kLogoLight = "TWK.png";
inline constexpr std::string_view kLogoDark = "TWKDark.png";

}  // namespace tarnwick::window
