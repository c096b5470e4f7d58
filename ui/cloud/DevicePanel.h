#pragma once
// The devices card of the cloud settings page: this device's name and status, its automatic sync, the
// account backup it publishes, the choice between this device's and the vault's appearance, a sync and a
// one-time pairing code, the automated organizer jobs of its cloud space and the other devices of the
// account, each revoked by a second click on its own row. Without a registered device (a local
// development server only) the same card is the form that creates an account or joins with a code.
//
// The card is rebuilt with the page on every draw and reads the controller's state (InboxCloud); every
// action ends by redrawing the page, through the controller's runner for service work. A revoked
// identity is only set aside: "Dissocier et recommencer" moves its state file to a ".bak" beside it, since
// that file may hold the only copy of the vault key, and sends nothing.
//
// The organizer jobs of other pages come in through `jobs`: each slot returns the rows it shows for the
// space (none by default), so the pages that own them plug in without this card changing.
// UI thread only.
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QWidget;

namespace tarnwick {

class InboxCloud;
class WindowServices;

class InboxDevicePanel {
public:
    InboxDevicePanel(WindowServices& window, InboxCloud& cloud);
    InboxDevicePanel(const InboxDevicePanel&) = delete;
    InboxDevicePanel& operator=(const InboxDevicePanel&) = delete;

    // The card (with or without a registered device).
    QWidget* DevicePanel();
    // The status line's text, first rule that holds: the failure, revoked, version choice, paused,
    // waiting, the time of the last sync.
    std::string CloudStatus() const;
    // "Garder la version locale", translated; the conflict review shares it.
    static QString KeepDeviceLabel(const WindowServices& window);

    // The actions of the card (each redraws the page).
    void SwitchAutomatic(bool on);
    void StopAccountBackup();
    void AskRevoke(const std::string& id);
    void ConfirmRevoke(const std::string& id);
    void CreateCode();
    void UnpairRevoked();

    // A button of the whole width keeps its text on one line: a wrapping label centred in a button takes
    // a guessed, narrow width. The button itself.
    static QAbstractButton* OneLine(QAbstractButton* button);

    // Moves a device state file aside to path + "." + 32 hex digits + ".bak" (never over a file); the
    // new path, none when there was no file. IOException when it cannot be moved.
    static std::optional<std::filesystem::path> SetAside(const std::filesystem::path& state);

    // The organizer jobs of the space, in the card's order: the address-book follow panel (before the
    // new-contact rules this card lists itself), the availability copy panel with its rule rows, and
    // the contact replications.
    struct OrganizerJobs {
        std::function<std::vector<QWidget*>(const std::string& space)> bookFollow, availability, replications;
    } jobs;

private:
    QWidget* RegisteredPanel();
    QWidget* DevelopmentForm();
    std::vector<QWidget*> JobRows(const std::string& space);
    QWidget* Pair(QAbstractButton* first, QAbstractButton* second, int spacing);
    void Redraw();

    WindowServices& window_;
    InboxCloud& cloud_;
};

}  // namespace tarnwick
