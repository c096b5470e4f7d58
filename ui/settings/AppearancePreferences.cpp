/*
 * Turns the stored map of integer rows into one AppearanceState, and supplies the fixed theme
 * table and the picker labels. Restore looks up each setting on its own, and the small helpers
 * above it each hold one rule for absent or odd values. The functions work from their arguments
 * and share no changing state; the theme and delay tables are constants built on first use.
 */
#include "settings/AppearancePreferences.h"

#include <algorithm>
#include <charconv>

#include "text/WhiteSpace.h"
#include "texts/Texts.h"

namespace tarnwick {
namespace {

constexpr std::string_view kHiddenPrefix = "calendar.hidden.";

// An empty result keeps an absent row apart from a stored 0, which matters for settings whose
// default is not 0.
std::optional<std::int32_t> Find(const std::map<std::string, std::int32_t>& stored, std::string_view key) {
    const auto it = stored.find(std::string(key));
    if (it == stored.end()) return std::nullopt;
    return it->second;
}

// The fallback serves only an absent row; a present one moves to the nearest bound. For textSize
// (fallback 1, range 0 to 2) a stored 7 gives 2, -4 gives 0 and no row gives 1.
int Clamped(const std::map<std::string, std::int32_t>& stored, std::string_view key, int fallback, int low,
            int high) {
    return std::clamp(static_cast<int>(Find(stored, key).value_or(fallback)), low, high);
}

// A present row decides alone: "upcoming" falls back to true, yet a stored 2 reads as off because
// only 1 counts as on.
bool OnWhenOne(const std::map<std::string, std::int32_t>& stored, std::string_view key, bool fallback) {
    const auto value = Find(stored, key);
    return value ? *value == 1 : fallback;
}

// The opposite leaning to OnWhenOne: only an explicit 0 switches these off, so an odd value such
// as 5 keeps the confirmation or review active.
bool OnWhenNotZero(const std::map<std::string, std::int32_t>& stored, std::string_view key) {
    return Find(stored, key).value_or(1) != 0;
}

// The rest of a "calendar.hidden." key as a decimal id: white space around it and a sign allowed.
std::optional<int> CalendarId(std::string_view rest) {
    // digits below is a view into this string, so it must live until parsing ends.
    std::string text = TrimWhiteSpace(rest);
    std::string_view digits = text;
    // std::from_chars accepts a minus sign but no plus, so one plus is dropped first: " +12 "
    // gives 12.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '+') return std::nullopt;
    int id = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // Both tests are needed. An id too large for int is reported through error, while "12a" parses
    // as 12 without one and is refused only because end stops at the a.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return id;
}

std::string Seconds(int language, int seconds) {
    return std::to_string(seconds) + " " + T(language, "secondes");
}

}  // namespace

// The position of an entry is the theme number that Restore yields, and HasPalette counts on the
// entries with colours starting at index 3. Reordering would change what stored rows mean.
const std::array<ThemeEntry, AppearancePreferences::kThemes>& AppearancePreferences::Themes() {
    static const std::array<ThemeEntry, kThemes> themes = {{
        {"Clair", ThemeBase::Light, {}, {"#F8FAFC", "#2563EB", "#FFFFFF"}},
        {"Sombre", ThemeBase::Dark, {}, {"#0F172A", "#38BDF8", "#172239"}},
        {"Système", ThemeBase::System, {}, {"#F8FAFC", "#2563EB", "#172239"}},
        {"Océan",
         ThemeBase::Light,
         {"#122E48", "#496780", "#FBFDFF", "#EAF4FC", "#CBDEEE", "#0260A4", "#00487F", "#FFFFFF", "#CDE7FF",
          "#E1F1FF"},
         {"#EAF4FC", "#0260A4", "#FBFDFF"}},
        {"Lavande",
         ThemeBase::Light,
         {"#342347", "#6D587E", "#FFFCFF", "#F4EFFB", "#E6DCF1", "#7040AD", "#562C8A", "#FFFFFF", "#E6D6FF",
          "#F3E9FF"},
         {"#F4EFFB", "#7040AD", "#FFFCFF"}},
        {"Minuit",
         ThemeBase::Dark,
         {"#EEF1FF", "#ABBBDB", "#192139", "#10162A", "#34405F", "#99BDFF", "#1F52B8", "#0D214A", "#293F69",
          "#233556"},
         {"#10162A", "#99BDFF", "#192139"}},
    }};
    return themes;
}

AppearanceState AppearancePreferences::Restore(const std::map<std::string, std::int32_t>& stored, int systemTheme,
                                               std::optional<int> forcedTheme) {
    AppearanceState s;
    s.TwoColumns = OnWhenOne(stored, "mail.twoColumns", false);
    s.ConfirmTrash = OnWhenNotZero(stored, "mail.confirmKeyboardTrash");
    s.Compact = OnWhenOne(stored, "compact", false);
    s.NoPreview = OnWhenOne(stored, "noPreview", false);
    s.NoAvatar = OnWhenOne(stored, "noAvatar", false);
    s.TextSize = Clamped(stored, "textSize", 1, 0, 2);
    // The map is sorted, so the keys with this prefix are adjacent: lower_bound finds the first
    // and the loop ends at the first key without it. Rows with another value than 1, or an
    // unreadable id, are passed over.
    for (auto it = stored.lower_bound(std::string(kHiddenPrefix));
         it != stored.end() && it->first.starts_with(kHiddenPrefix); ++it)
        if (it->second == 1)
            if (const auto id = CalendarId(std::string_view(it->first).substr(kHiddenPrefix.size())))
                s.HiddenCalendars.insert(*id);
    s.CalendarMode = Clamped(stored, "calendar.mode", 2, 0, 3);
    s.ShowUpcoming = OnWhenOne(stored, "upcoming", true);
    // The writer accepts -1..3600; a value outside that cannot come from this program and would turn
    // the mark-as-read timer into nonsense, so it loads as the default.
    const int delay = Find(stored, "read_delay").value_or(2);
    // Replaced, not clamped: 5000 loads as 2, not as 3600.
    s.ReadDelaySeconds = delay >= -1 && delay <= 3600 ? delay : 2;
    s.SendDelaySeconds = Clamped(stored, "mail.sendDelay", 10, 0, 60);
    s.Review = {OnWhenNotZero(stored, "mail.review.Subject"), OnWhenNotZero(stored, "mail.review.Attachment"),
                OnWhenNotZero(stored, "mail.review.Bcc")};
    const int language = Find(stored, "language").value_or(0);
    s.Language = language >= 0 && language < kLanguages ? language : 0;
    if (forcedTheme) {
        // Taken as it is, without the range check of the other branch, so the caller must pass a
        // valid theme index.
        s.ThemeIndex = *forcedTheme;
    } else {
        // The check covers systemTheme as well as the stored row; a stored 9 becomes 2, the theme
        // that follows the system.
        const int theme = Find(stored, "theme").value_or(systemTheme);
        s.ThemeIndex = theme >= 0 && theme < kThemes ? theme : 2;
    }
    return s;
}

// The choices are a subset of what Restore accepts: a stored 7 loads unchanged although it is not
// listed here.
const std::vector<int>& AppearancePreferences::ReadDelays() {
    static const std::vector<int> delays = {0, 1, 2, 3, 5, 10, 15, 30, 60, -1};
    return delays;
}

// Values without a wording of their own, listed or not, fall through to the plural form, so 30
// reads "30" followed by the translated word for seconds.
std::string AppearancePreferences::ReadDelayLabel(int language, int seconds) {
    switch (seconds) {
        case 0: return T(language, "Immédiatement");
        case 1: return T(language, "1 seconde");
        case 60: return T(language, "1 minute");
        case -1: return T(language, "Jamais");
        default: return Seconds(language, seconds);
    }
}

// Unlike the read-delay label, 60 stays in seconds here.
std::string AppearancePreferences::SendDelayLabel(int language, int seconds) {
    if (seconds == 0) return T(language, "Immédiatement");
    if (seconds == 1) return T(language, "1 seconde");
    return Seconds(language, seconds);
}

}  // namespace tarnwick
