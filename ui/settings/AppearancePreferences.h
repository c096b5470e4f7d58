#pragma once
// The profile-wide preferences of the window as integer rows of the preferences table, and the rules
// that read them back: a value out of range is clamped or replaced, never refused, so a damaged or
// hand-edited table never leaves the window in a state it cannot show. Also the six themes with their
// palettes and the label tables of the read-delay and send-delay pickers. No widgets: tests drive it.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mail/SendReview.h"

namespace tarnwick {

// The window's preferences as they are before a store is bound.
struct AppearanceState {
    int ThemeIndex = 2;
    int Language = 0;
    int TextSize = 1;
    bool TwoColumns = false;
    bool ConfirmTrash = true;
    bool Compact = false, NoPreview = false, NoAvatar = false;
    int ReadDelaySeconds = 2;
    int SendDelaySeconds = 10;
    SendReview Review;
    int CalendarMode = 2;
    bool ShowUpcoming = true;
    std::set<int> HiddenCalendars;
    bool operator==(const AppearanceState&) const = default;
};

enum class ThemeBase { Light, Dark, System };

struct ThemeEntry {
    std::string_view Label;
    ThemeBase Base;
    // One colour per key of Theme::Keys, in that order; empty for the themes without a palette.
    std::array<std::string_view, 10> Palette;
    // The tile's miniature: side block, accent band, last block.
    std::array<std::string_view, 3> Miniature;
};

class AppearancePreferences {
public:
    static constexpr int kThemes = 6, kLanguages = 6;

    static const std::array<ThemeEntry, kThemes>& Themes();
    static bool HasPalette(int theme) { return theme >= 3 && theme < kThemes; }

    // Reads every global preference of the table. systemTheme: the theme an absent "theme" row stands
    // for (1 when the application asks for dark, 0 for light, else 2); forcedTheme: "--dark" or
    // "--light" on the command line, which win over the stored value without replacing it.
    static AppearanceState Restore(const std::map<std::string, std::int32_t>& stored, int systemTheme,
                                   std::optional<int> forcedTheme);

    // While the window shows the sample mailboxes only these keys reach the store.
    static bool SavedWithoutAccounts(std::string_view key) { return key == "language" || key == "theme"; }

    // The read-delay choices in picker order, and their labels in a language.
    static const std::vector<int>& ReadDelays();
    static std::string ReadDelayLabel(int language, int seconds);
    // The send-delay choices are 0..60.
    static std::string SendDelayLabel(int language, int seconds);
};

}  // namespace tarnwick
