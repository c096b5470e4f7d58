#pragma once
// The per-account mail settings pages: "Notifications" (page 23: the alert switches and the quiet
// hours) and "Paramètres avancés" (page 24: the check rate and full-sync interval, the send rows, the
// size of the profile database and the diagnostics). Both edit the settings of the account chosen in
// their account picker; every change goes into the window's settings first and is then saved through
// the preference saver. UI thread only.
#include <QString>
#include <optional>

class QLineEdit;
class QWidget;

namespace tarnwick {

class InboxAppearance;
class InboxCheck;
class InboxDiagnostics;
class InboxImages;
class InboxListeners;
class InboxNotices;
class PagesView;
class WindowServices;

// The features the alert and advanced pages work with: the settings pages' title and account choice
// (router), each account's mail preferences and arrival alerts (mail check), the push listeners, the
// image privacy and protection rows (images), the kept appearance and sending rows (appearance), the
// notice simulation (notices) and the diagnostic section.
struct MailSettingsFeatures {
    PagesView& pages;
    InboxCheck& check;
    InboxListeners& listeners;
    InboxImages& images;
    InboxAppearance& appearance;
    InboxNotices& notices;
    InboxDiagnostics& diagnostics;
};
struct MailPreferences;

class InboxMailSettings {
public:
    InboxMailSettings(WindowServices& window, MailSettingsFeatures features);
    InboxMailSettings(const InboxMailSettings&) = delete;
    InboxMailSettings& operator=(const InboxMailSettings&) = delete;

    // Pages 23 and 24 (the window hands them to the router).
    QWidget* Alerts();
    QWidget* Advanced();
    QWidget* SyncSettings(int account);

    // "HH:mm" exactly (two-digit hour 00..23, colon, two-digit minute) after trimming: the minutes
    // after midnight; none for anything else.
    static std::optional<int> ParseClock(const QString& text);
    // The full-sync choice as the picker shows it ("30 min", "1 h").
    static QString FullSyncLabel(int minutes);
    // The database size as the page shows it: megabytes with one decimal in the language's format.
    static QString DatabaseSize(int language, std::uintmax_t bytes);

private:
    WindowServices& window_;
    MailSettingsFeatures features_;
    // The account the pages edit, and its settings (extended to one per account first).
    int SettingsIndex();
    MailPreferences& SettingsOf(int account);
    void SaveSetting(int account, const char* name, int value);
    void TakeClock(QLineEdit* field, int account, bool start);
    void Redraw();
};

}  // namespace tarnwick
