// The restoring rules of the profile-wide preferences, without a window: each key's default and its
// handling of values out of range, the hidden calendars, and the command line's theme.
#include <gtest/gtest.h>

#include "settings/AppearancePreferences.h"

namespace tarnwick {
namespace {

using Stored = std::map<std::string, std::int32_t>;

// Compares the whole state, so the defaults are whatever a fresh AppearanceState holds, except the
// theme. The second argument of Restore is the theme used when the table has no "theme" key, and
// the third, empty here, is the command line's.
TEST(AppearancePreferences, EmptyTableGivesTheDefaults) {
    AppearanceState expected;
    expected.ThemeIndex = 1;  // the application asked for dark
    EXPECT_EQ(AppearancePreferences::Restore({}, 1, std::nullopt), expected);
    // A second value shows that the fallback theme is passed through: 1 gives 1 and 2 gives 2.
    EXPECT_EQ(AppearancePreferences::Restore({}, 2, std::nullopt).ThemeIndex, 2);
}

// Each row stores one key alone, restores it and reads back one field, so a failure points at a
// single rule.
TEST(AppearancePreferences, RestoreRules) {
    struct Case {
        const char* what;
        Stored stored;
        // Projects the state to one int. The switches are cast from bool to int in their readers,
        // so that one expected type serves every row.
        std::function<int(const AppearanceState&)> read;
        int expected;
    };
    const auto theme = [](const AppearanceState& s) { return s.ThemeIndex; };
    const auto textSize = [](const AppearanceState& s) { return s.TextSize; };
    const auto sendDelay = [](const AppearanceState& s) { return s.SendDelaySeconds; };
    const auto calendarMode = [](const AppearanceState& s) { return s.CalendarMode; };
    const auto language = [](const AppearanceState& s) { return s.Language; };
    const auto readDelay = [](const AppearanceState& s) { return s.ReadDelaySeconds; };
    const auto twoColumns = [](const AppearanceState& s) { return static_cast<int>(s.TwoColumns); };
    const auto confirm = [](const AppearanceState& s) { return static_cast<int>(s.ConfirmTrash); };
    const auto upcoming = [](const AppearanceState& s) { return static_cast<int>(s.ShowUpcoming); };
    const auto compact = [](const AppearanceState& s) { return static_cast<int>(s.Compact); };
    const auto bcc = [](const AppearanceState& s) { return static_cast<int>(s.Review.Bcc); };
    // Three kinds of rule meet here. Text size, send delay and calendar mode go to the nearest end
    // of their range: a send delay of 90 becomes 60 and -5 becomes 0. Theme, language and read
    // delay fall back to one fixed value, on whichever side the stored one lies: theme 9 and -1
    // both give 2. Switches differ by their default: two columns, upcoming and compact need
    // exactly 1, while confirm trash and the Bcc check stay on unless the value is 0.
    const Case cases[] = {
        {"theme 4 kept", {{"theme", 4}}, theme, 4},
        {"theme 9 is Système", {{"theme", 9}}, theme, 2},
        {"theme -1 is Système", {{"theme", -1}}, theme, 2},
        {"text size 5 is Grand", {{"textSize", 5}}, textSize, 2},
        {"text size -3 is Petit", {{"textSize", -3}}, textSize, 0},
        {"send delay 90 is 60", {{"mail.sendDelay", 90}}, sendDelay, 60},
        {"send delay -5 is 0", {{"mail.sendDelay", -5}}, sendDelay, 0},
        {"calendar mode -4 is 0", {{"calendar.mode", -4}}, calendarMode, 0},
        {"calendar mode 7 is 3", {{"calendar.mode", 7}}, calendarMode, 3},
        {"language 8 is French", {{"language", 8}}, language, 0},
        {"language -1 is French", {{"language", -1}}, language, 0},
        {"language 3 kept", {{"language", 3}}, language, 3},
        {"read delay 7 kept", {{"read_delay", 7}}, readDelay, 7},
        {"read delay never kept", {{"read_delay", -1}}, readDelay, -1},
        {"read delay 3601 is the default", {{"read_delay", 3601}}, readDelay, 2},
        {"read delay -2 is the default", {{"read_delay", -2}}, readDelay, 2},
        {"two columns only at 1", {{"mail.twoColumns", 2}}, twoColumns, 0},
        {"two columns at 1", {{"mail.twoColumns", 1}}, twoColumns, 1},
        {"confirm trash on unless 0", {{"mail.confirmKeyboardTrash", 5}}, confirm, 1},
        {"confirm trash off at 0", {{"mail.confirmKeyboardTrash", 0}}, confirm, 0},
        {"upcoming off unless 1", {{"upcoming", 2}}, upcoming, 0},
        {"compact at 1", {{"compact", 1}}, compact, 1},
        {"compact off at 3", {{"compact", 3}}, compact, 0},
        {"Bcc check off at 0", {{"mail.review.Bcc", 0}}, bcc, 0},
        {"Bcc check on at -1", {{"mail.review.Bcc", -1}}, bcc, 1},
    };
    // The fallback theme is 0, which no theme row expects, so those rows cannot pass by ignoring
    // the stored value. EXPECT lets the remaining rows run after a failure, and the streamed text
    // names the row.
    for (const Case& c : cases) EXPECT_EQ(c.read(AppearancePreferences::Restore(c.stored, 0, std::nullopt)), c.expected) << c.what;
}

// The stored theme is valid in both calls, so only precedence is tested. The second call passes 0,
// a real theme: code that took 0 for "not given" would return 5.
TEST(AppearancePreferences, CommandLineThemeWinsOverTheStoredOne) {
    EXPECT_EQ(AppearancePreferences::Restore({{"theme", 4}}, 0, 1).ThemeIndex, 1);
    EXPECT_EQ(AppearancePreferences::Restore({{"theme", 5}}, 0, 0).ThemeIndex, 0);
}

// The calendar id is the text after "calendar.hidden." read as a whole number. Surrounding blanks
// and one sign are accepted, so " +7 " gives 7. An empty or non-numeric suffix, trailing letters,
// a doubled sign and a number too large for an int are skipped without disturbing the other keys.
TEST(AppearancePreferences, HiddenCalendars) {
    const Stored stored = {
        {"calendar.hidden.12", 1}, {"calendar.hidden.13", 0}, {"calendar.hidden. +7 ", 1}, {"calendar.hidden.-3", 1},
        {"calendar.hidden.x", 1},  {"calendar.hidden.", 1},   {"calendar.hidden.4x", 1},  {"calendar.hidden.99999999999", 1},
        {"calendar.hiddenx.5", 1}, {"calendar.hidden.++8", 1},
    };
    // 13 is missing because its value is 0, which means shown.
    EXPECT_EQ(AppearancePreferences::Restore(stored, 0, std::nullopt).HiddenCalendars, (std::set<int>{-3, 7, 12}));
    EXPECT_TRUE(AppearancePreferences::Restore({{"calendar.hidden.12", 0}}, 0, std::nullopt).HiddenCalendars.empty());
}

// The first argument of the label functions is the language index. The order of ReadDelays matters
// as well as its content, since the picker is addressed by position: the last entry, index 9, is
// "Jamais", stored as -1.
TEST(AppearancePreferences, DelayLabels) {
    std::vector<std::string> labels;
    for (int seconds : AppearancePreferences::ReadDelays()) labels.push_back(AppearancePreferences::ReadDelayLabel(0, seconds));
    EXPECT_EQ(labels, (std::vector<std::string>{"Immédiatement", "1 seconde", "2 secondes", "3 secondes", "5 secondes",
                                                "10 secondes", "15 secondes", "30 secondes", "1 minute", "Jamais"}));
    EXPECT_EQ(AppearancePreferences::ReadDelayLabel(1, 15), "15 seconds");
    EXPECT_EQ(AppearancePreferences::SendDelayLabel(0, 0), "Immédiatement");
    EXPECT_EQ(AppearancePreferences::SendDelayLabel(0, 1), "1 seconde");
    // The two label functions part at 60: the read delay says "1 minute", the send delay keeps
    // counting in seconds.
    EXPECT_EQ(AppearancePreferences::SendDelayLabel(0, 60), "60 secondes");
    EXPECT_EQ(AppearancePreferences::SendDelayLabel(3, 60), "60 Sekunden");
}

}  // namespace
}  // namespace tarnwick
