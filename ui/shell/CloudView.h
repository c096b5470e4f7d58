#pragma once
// What the neighbours of the cloud pages, the previews and the window's tests use of the cloud device
// controller: its state (the server, the device state, failures and pauses, what the cloud pages show),
// the members tests replace (its clock, client factory and key store probe), the one runner, the sync
// run, the device state's save and live sync. The controller (`InboxCloud`) is it; a source that takes
// this view instead of it is not rebuilt when the controller's operations or window parts change.
// UI thread only.
#include <QPointer>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/CloudDeviceRecords.h"
#include "cloud/CloudServer.h"
#include "cloud/DeviceIdentity.h"
#include "cloud/DeviceState.h"
#include "cloud/OrganizerRecords.h"
#include "replication/ProfileChoice.h"
#include "replication/ProfileConflict.h"

class QLabel;
class QWidget;

namespace tarnwick {

class CloudDevice;
class CloudLive;

using CloudDone = std::function<void(std::exception_ptr)>;
// One cloud operation: started on the UI thread, it calls its continuation once, on the UI thread.
using CloudOperation = std::function<void(CloudDone)>;

class CloudView {
public:
    virtual ~CloudView() = default;

    // Stores the state for the current server (with its base address) and makes it current.
    virtual void SaveDevice(DeviceState state) = 0;
    bool Hosted() const { return ServerKind == CloudServer::Hosted; }
    // Runs one operation unless one runs already (then nothing happens at all).
    virtual void RunCloud(CloudOperation operation, bool automatic) = 0;
    // The shown failure, translated; none when there is none.
    virtual std::optional<std::string> cloudFailure() const = 0;
    // The one sync run: light or complete mode by the device state.
    virtual void SyncCloud(std::optional<int> versionChoice, std::optional<ProfileChoice> choice, CloudDone done) = 0;
    // Live sync (ui/cloud/CloudLive.h): the poll tick, tracking, the change feed and the recovery monitor.
    virtual CloudLive& Live() = 0;

    // The cloud members of the window, with their initial values.
    using Clock = std::chrono::system_clock;
    CloudServer ServerKind = CloudServer::Local;
    const int LocalPort = 52781;
    std::optional<DeviceState> CurrentDevice;
    bool CloudStarted = false;
    bool OtherServer = false;
    bool IdentityUnreadable = false;
    bool DeviceRevoked = false;
    std::optional<std::string> FailureText, FailureArgument;
    std::optional<int> ThrottleWait;
    int BackoffSeconds = 15;
    Clock::time_point PausedUntil = Clock::time_point::min();
    bool CloudBusy = false;
    // A restore from a history dialog runs: the wizard and the restore chooser wait for it.
    bool HistoryRestoring = false;
    bool SyncDue = false;
    std::int64_t KnownRevision = -1;
    std::int64_t SyncedStamp = -1;
    Clock::time_point LastSync = Clock::time_point::min();
    std::optional<CloudSettings> VaultSettings;
    bool VersionChoicePending = false;
    std::optional<CloudAppearance> ChoiceAppearance;
    std::vector<DeviceInfo> DeviceList;
    std::vector<ProfileConflict> PendingConflicts;
    std::optional<CloudStorage> StorageState;
    bool JoinMode = false;
    std::string AccountNameInput, PairingCodeInput;
    std::optional<std::string> DeviceNameChoice;
    // Page state reset with the server: the devices panel's one-time code with its expiry and the device
    // pending removal; the preview switches "Comptes", "Signatures" and "Préférences".
    std::optional<std::string> OneTimeCode, PendingRemoval;
    Clock::time_point CodeExpiry = Clock::time_point::min();
    bool PreviewAccounts = false, PreviewSignatures = false, PreviewPreferences = true;
    // The cloud settings page's content stack and status line, set by that page when it draws them.
    QPointer<QWidget> ContentStack;
    QPointer<QLabel> StatusLine;

    // Replaced by tests; the controller sets them when it is made.
    std::function<Clock::time_point()> now;
    std::function<std::unique_ptr<CloudDevice>(CloudServer, std::optional<DeviceIdentity>, int port)> clientFactory;
    std::function<bool()> protectionAvailable;

protected:
    CloudView() = default;
    CloudView(const CloudView&) = delete;
    CloudView& operator=(const CloudView&) = delete;
};

}  // namespace tarnwick
