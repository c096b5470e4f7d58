#pragma once
// The synced-account picker of the cloud settings page (full-profile mode with the accounts category):
// which mail accounts the vault keeps replicating to every device. The others stay local on each device
// and their copies already in the vault are kept paused, so they can be chosen again.
//
// The picker is collapsed (one button) until a read of the vault's selection answers while page 28 is
// shown; the read and its ticks are dropped by "Annuler", at the start of every apply, by a change of
// the synchronised categories and when the page is left. An apply is based on the revision of that
// read: when another device applied first the service refuses it, and the picker reads the vault's
// current choice again. Both operations run through the controller's runner (failures are its to
// report). Answers that come back after the page was left or the device changed are dropped.
// UI thread only.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cloud/CloudSettings.h"
#include "cloud/DeviceState.h"
#include "shell/CloudView.h"

class QWidget;

namespace tarnwick {

class InboxCloud;
class WindowServices;

class InboxAccountPicker {
public:
    InboxAccountPicker(WindowServices& window, InboxCloud& cloud);
    InboxAccountPicker(const InboxAccountPicker&) = delete;
    InboxAccountPicker& operator=(const InboxAccountPicker&) = delete;

    // The card, or its collapsed button.
    QWidget* AccountPicker(const DeviceState& device);
    // Reads the vault's selection into CachedSelection and ChosenAccounts (a runner operation).
    void ReadAccountSelection(CloudDone done);
    // Stores ChosenAccounts, or every account with `all`, as the vault's selection (a runner operation).
    void ApplyAccountSelection(const CloudAccountSelection& selection, bool all, CloudDone done);
    // Collapses the picker: the read selection and its ticks are forgotten.
    void ClearAccountSelection();

    // Ticks and unticks; addresses compare without regard to case.
    bool Chosen(const std::string& address) const;
    void Choose(const std::string& address, bool on);

    std::optional<CloudAccountSelection> CachedSelection;
    // The ticked addresses, in the order they were ticked.
    std::vector<std::string> ChosenAccounts;

private:
    bool Selecting(const std::optional<DeviceState>& device) const;
    void Redraw();

    WindowServices& window_;
    InboxCloud& cloud_;
};

}  // namespace tarnwick
