#pragma once
// The "À propos" page (page 27) and its update panel, and when the window asks for a newer release:
// once after start (12 s later, unless the profile holds the marker file "no-update-check" or the window
// runs a demonstration or test mode) and whenever the user asks. The check itself is AppUpdate's (signed
// manifest, nothing downloaded); a release found is fetched by the user's web browser from its address.
// The panel is disabled while a check or a download start runs, so a second one never overlaps.
//
// State lives as long as the window and is never saved; each check replaces the release found and the
// status line. UI thread only: the check runs on the thread pool through RunInBackground.
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "update/AppUpdate.h"

class QWidget;

namespace tarnwick {

class WindowServices;

class InboxAbout {
public:
    explicit InboxAbout(WindowServices& window);
    InboxAbout(const InboxAbout&) = delete;
    InboxAbout& operator=(const InboxAbout&) = delete;

    static constexpr const char* kMarkerFile = "no-update-check";
    static constexpr const char* kVersion = "1.0.1";

    // Update packages exist for this platform and the window is not the second-device test profile.
    bool CanCheckUpdates() const;
    // automatic: the start-up check (after a pause, skipped in the test modes and with the marker file).
    void CheckUpdates(bool automatic);
    // Opens the release's address in the web browser; nothing unless it is the release found last.
    void InstallUpdate(const AppUpdate& update);
    QWidget* UpdatePanel();
    // Page 27 (the window hands it to the router).
    QWidget* About();

    bool UpdateBusy() const { return updateBusy_; }
    const std::optional<AppUpdate>& FoundUpdate() const { return foundUpdate_; }
    const std::optional<std::string>& UpdateStatus() const { return updateStatus_; }
    std::filesystem::path UpdateMarker() const;

    // Where updates come from, and the pause before the automatic check: tests replace them.
    UpdateChannel updateChannel = UpdateChannel::Built();
    int automaticCheckDelayMs = 12'000;
    // Opens an address in the user's web browser; false when it could not.
    std::function<bool(const QString&)> openAddress;

private:
    WindowServices& window_;
    void RunCheck(bool automatic);
    void Redraw();

    bool updateBusy_ = false;
    std::optional<AppUpdate> foundUpdate_;
    std::optional<std::string> updateStatus_;
};

}  // namespace tarnwick
