#pragma once
// The cloud settings page (router page 28): the connection test, the ways into the wizard, the choice of
// what this device synchronises, the devices card, and for a device that only publishes its accounts a
// sealed preview of what it would send beside the vault's current version.
//
// The page is rebuilt from the controller's state (InboxCloud) on every draw; its content stack is
// disabled while a cloud operation runs, and the controller keeps it to do so without a redraw. Service
// work goes through the controller's runner, which redraws the page when it ends.
//
// The sealed preview never leaves the device: the settings are captured, sealed under a fresh random key
// and opened again on the thread pool, and the key is wiped on every path. The accounts it shows carry no
// secret. A device state of another server is set aside (".bak" beside it), never deleted.
//
// Panels of other pages come in through the slots below (none until those pages exist). UI thread only.
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "cloud/CloudSettings.h"

class QWidget;

namespace tarnwick {

class CloudWizard;
class InboxCloud;
class InboxDevicePanel;
class InboxSyncChoices;
class WindowServices;

struct CloudPageFeatures {
    InboxCloud& cloud;
    CloudWizard& wizard;
    InboxSyncChoices& choices;
    InboxDevicePanel& devices;
    // The page title with its subtitle (the router pages' own).
    std::function<QWidget*(const QString& title, const QString& subtitle)> title;
};

class InboxCloudPage {
public:
    InboxCloudPage(WindowServices& window, CloudPageFeatures features);
    InboxCloudPage(const InboxCloudPage&) = delete;
    InboxCloudPage& operator=(const InboxCloudPage&) = delete;

    // The page.
    QWidget* Cloud();
    // The subtitle of normal runs: the host of the installed channel's sync service.
    static std::string CloudServerDescription();

    // The page's actions.
    void CheckConnection();
    void UnpairOtherServer();
    void PreparePreview();
    void BackupAccounts();
    // A card of the appearance line and one line per account.
    QWidget* SettingsSummary(const CloudSettings& settings);
    // Forgets the verified preview (a flipped choice, another server).
    void ResetPreview();

    // The settings read back from the last verified sealed preview, and the sealed blob's length.
    std::optional<CloudSettings> Preview;
    std::int32_t PreviewSize = 0;

    // Panels of other pages: the conflict review, the synced-account picker and the cloud files.
    std::function<QWidget*()> conflictPanel, accountPicker, filePanel;

private:
    QWidget* PreviewSection(bool registered);
    void Redraw();

    WindowServices& window_;
    CloudPageFeatures features_;
};

}  // namespace tarnwick
