#pragma once
// The profile-wide preferences in the window: the one saver every settings page calls
// (`Inbox::RememberAppearance`), their restoring when the window binds to a store, the six themes, the
// text size, and the "Apparence" page (page 19) with the rows other settings pages show too (send delay,
// send checks, the two-part segmented control). Rules without widgets are AppearancePreferences'.
//
// Palette themes recolour the brushes of Theme (shared by every control) and record the colours they
// replaced, so the next theme puts them back first. UI thread only.
#include <QColor>
#include <QString>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "layout/Theme.h"
#include "settings/AppearancePreferences.h"

class QWidget;
class QComboBox;
class QListView;

namespace tarnwick {

class InboxComposer;
class InboxFind;
class PagesView;
class WindowServices;

// The features the preferences work with: the router's page titles, the composer's delivery (it reads
// the send checks and delay from here) and find in message (the body's spacing follows the text size);
// the window's reading layout ("message replaces the list"), its language, its restyle under a theme's
// variant and its panel layout.
struct AppearanceFeatures {
    PagesView& pages;
    InboxComposer& composer;
    InboxFind& find;
    bool& replacesList;
    std::function<void(int language)> applyLanguage;
    std::function<void(ThemeVariant variant)> restyle;
    std::function<void()> layoutPanels;
    // The preferences in memory that the reader and the list read.
    std::function<void(const std::string& key, int value)> keepPreference;
};

// The window hands the start sequence `RestoreAppearance`, the set-up's theme toggle `SetTheme` and the
// router page 19.
class InboxAppearance {
public:
    // Made once by the window, after the features it works with.
    InboxAppearance(WindowServices& window, AppearanceFeatures features);
    InboxAppearance(const InboxAppearance&) = delete;
    InboxAppearance& operator=(const InboxAppearance&) = delete;

    // Saves one preference (key, value). Without a store nothing is saved; while no account store is
    // bound only "language" and "theme" are. A failure shows the error notice and nothing else: the
    // window state the caller changed stays changed.
    void RememberAppearance(const std::string& key, int value);
    // Reads the preferences table once on the thread pool and applies every global preference.
    void RestoreAppearance();
    // Applies what was read (the second half of RestoreAppearance; also the tests' entry point).
    void ApplyStoredAppearance(const std::map<std::string, std::int32_t>& stored);
    // The reading preferences a cloud sync stored: the list's classes, the mark-as-read delay and what
    // the appearance page shows.
    void ShowReadingPreferences(bool compact, bool noPreview, bool noAvatar, int readDelaySeconds);
    void ApplyTheme(int theme);
    void SetTheme(int theme);
    void SetTextSize(int size);

    QWidget* Appearance();
    // The six interface languages, each named in itself; a change applies and saves "language".
    QWidget* LanguagePicker();
    QWidget* MailLayoutChoices();
    QWidget* MessageListPreview();
    QWidget* ReadTiming();
    QWidget* KeyboardTrashSetting();
    QWidget* SendTiming();
    QWidget* SendReviewSettings();
    QWidget* Segment(const QString& first, const QString& second, int selected, std::function<void(int)> changed);

    const AppearanceState& Preferences() const { return appearance_; }
    // Runs once the stored preferences are applied (the calendar takes its mode and hidden calendars).
    std::function<void()> appearanceApplied;
    // The brushes a palette theme overwrote, with the colours they had: empty unless one is applied.
    const std::vector<std::pair<std::pair<std::string, ThemeVariant>, QColor>>& SavedThemeColours() const {
        return savedThemeColours_;
    }

private:
    WindowServices& window_;
    AppearanceFeatures features_;
    void SetListClass(const QString& name, bool on);
    // The delivery reads the checks and the delay from here once they are known.
    void PublishSendSettings();
    QWidget* ThemeTile(int theme);
    QWidget* PickerRow(QComboBox* pick, const char* name, const QString& title, const QString& detail,
                       std::string_view icon);
    QWidget* Miniature(std::vector<QWidget*> columns, std::string_view definition, int height, int band);
    QWidget* Framed(QWidget* child, bool chosen, int padding, int radius, int spacingUnused = 0);
    void Redraw();

    AppearanceState appearance_;
    std::vector<std::pair<std::pair<std::string, ThemeVariant>, QColor>> savedThemeColours_;
    QListView* sample_ = nullptr;
};

}  // namespace tarnwick
