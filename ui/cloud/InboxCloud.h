#pragma once
// The cloud device controller of the main window: which sync server this profile uses, its device state
// (loaded and saved through DeviceStore, one protected file per server kind), the cloud state every
// cloud page reads, and the one runner every cloud action goes through.
//
// The runner allows one operation at a time: a call while one runs is dropped, not queued. Each failure
// is logged and turned into one translated sentence that stays on the cloud pages until the next
// success or server change; the same sentence is announced once. After a failure automatic work pauses
// (15, 30, 60 ... 300 s, a row's own pause, or the service's retry-after); a 401 with a registered device
// revokes it for good: automatic work stops and the saved state has Automatic off.
//
// An operation is started on the UI thread and calls its continuation on the UI thread once, with the
// failure or none; its server work runs on the thread pool (RunInBackground) and makes its own
// short-lived client through `clientFactory`, disposed at the end. The clock, the client factory and
// the key store probe are members tests replace; the window's parts the controller touches (texts,
// notices, log, redraws, the poll timer) come in through CloudWindow, so tests drive it without a
// window. The hooks of CloudWindow marked "later" do nothing until the page or loop that owns them
// exists. The cloud state every page reads, with the members tests replace, is the controller's view
// (ui/shell/CloudView.h), which the sources that need no more of it take instead. UI thread only.
#include <QPointer>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/AccountSecret.h"
#include "cloud/CloudDeviceRecords.h"
#include "cloud/CloudServer.h"
#include "cloud/DeviceIdentity.h"
#include "cloud/DeviceState.h"
#include "cloud/OrganizerRecords.h"
#include "replication/ProfileChoice.h"
#include "replication/ProfileConflict.h"
#include "shell/CloudView.h"

class QLabel;
class QObject;
class QTimer;
class QWidget;

namespace tarnwick {

class AccountCache;
class CloudDevice;
class CloudLive;
class CloudSync;
class CloudThrottleException;
class WindowServices;

// What the controller uses of the window.
struct CloudWindow {
    // The context of the thread-pool answers (the window); nothing comes back once it is gone.
    QObject* context = nullptr;
    // The 250 ms timer of the poll tick (the window's), started by StartCloud.
    QTimer* pollTimer = nullptr;
    std::filesystem::path profileDirectory;
    // The command line (whole arguments).
    std::vector<std::string> arguments;
    std::function<int()> language;
    // A notice card (the text already translated) and a diagnostic line, with the caller's place.
    std::function<void(const std::string& text, bool error, std::source_location caller)> notify;
    std::function<void(std::string_view event, std::exception_ptr failure, std::source_location caller)> diagnostic;
    // The router's page and its redraw.
    std::function<int()> page;
    std::function<void()> draw;

    // The poll tick and live tracking's stop (the controller's live sync, CloudLive.h, unless a test
    // replaces them); later: the files view's reset, the synced-account selection with its ticked
    // accounts, the cloud pages' own state reset with the server and the status line's text.
    std::function<void()> poll, stopPush, resetFiles, clearAccountSelection, resetPageState;
    std::function<std::string()> cloudStatus;
    // The storage state a service answer brought (the files card's, which notices a rising alert).
    std::function<void(const std::optional<CloudStorage>&)> updateStorage;
    // The sync run a new device starts with; the controller's own run unless a test replaces it.
    std::function<void(CloudDone)> syncCloud;

    // What the sync runs read and change of the window. The store and its binding (none and false
    // before the start binds one); a new store object over the profile folder (the window's store
    // factory; AccountCache's own without one), called on the thread pool.
    std::function<std::shared_ptr<AccountCache>()> store;
    std::function<bool()> bound;
    std::function<std::shared_ptr<AccountCache>(const std::filesystem::path&)> openStore;
    // Makes a new store object and its unlocked credentials the window's; then the binding, the unread
    // counts and the unified list's first page, each calling its continuation when done.
    std::function<void(std::shared_ptr<AccountCache>, std::map<int, AccountSecret>)> adopt;
    std::function<void(std::function<void()>)> bindLive, refreshCounts, loadFirstPage;
    // The list's classes "compact", "noPreview", "noAvatar" and the mark-as-read delay of an appearance.
    std::function<void(const CloudAppearance&)> showAppearance;
    // The refreshes after a profile sync: the stored appearance, the organizer services' states from
    // the store, the organizer lists and the upcoming pane; whether the upcoming pane shows and whether
    // an editor or a transfer between books is open (no redraw then).
    std::function<void()> restoreAppearance, followServices, refreshOrganizer, refreshUpcoming;
    std::function<bool()> upcomingVisible, editing;
    // The refreshes that read the store first, each calling its continuation when done (also when the
    // read failed): the preferences and every account's mail settings with the listeners, the local
    // calendars, the contacts list's own rows ("Moi" first unless removed).
    std::function<void(std::function<void()>)> reloadMailSettings, reloadCalendars, rebuildContacts;

    // The window's parts for these.
    static CloudWindow Of(WindowServices& window, QTimer& pollTimer);
};

class InboxCloud : public CloudView {
public:
    explicit InboxCloud(CloudWindow window);
    InboxCloud(const InboxCloud&) = delete;
    InboxCloud& operator=(const InboxCloud&) = delete;
    ~InboxCloud();

    static constexpr int kCloudPage = 28;
    static constexpr int kAboutPage = 27;

    // Starts the controller once: the hosted service's device state, then the poll tick. Nothing starts
    // without a key store or with "--probe", "--gallery", "--preview", "--onboarding-test", "--cloud-test".
    void StartCloud();
    // Selects a server kind, resets every per-device state and loads its device state; with `forget`
    // the loaded state is saved again without its appearance base and with automatic sync off. A file
    // that cannot be read or rewritten sets IdentityUnreadable and shows one sentence; it never throws.
    void LoadServer(CloudServer kind, bool forget);
    // Stores the state for the current server (with its base address) and makes it current.
    // PlatformNotSupportedException without a key store; InvalidOperationException for another server's.
    void SaveDevice(DeviceState state) override;
    std::filesystem::path DevicePath() const;
    // The name sent when registering or joining (translated).
    std::string deviceName() const;

    // Runs one operation unless one runs already (then nothing happens at all). `automatic` only for the
    // sync the poll tick dispatches.
    void RunCloud(CloudOperation operation, bool automatic) override;
    // The service's readiness probe on an anonymous client of the hosted service; a local kind fails at
    // once with PlatformNotSupportedException.
    void EnsureCloud(CloudDone done);
    // The readiness check, then `call` on the thread pool with a new client of the current server (of
    // `identity`, anonymous without one), disposed once it answered whatever the outcome; `apply` runs
    // on the UI thread with the answer, then `done` (with apply's failure, if it throws). Made for the
    // answers of the wizard's steps and the devices card (see InboxCloud.cpp).
    template <class Answer>
    void Service(std::function<Answer(CloudDevice&)> call, std::function<void(Answer)> apply, CloudDone done,
                 std::optional<DeviceIdentity> identity = std::nullopt);
    // The no-device form's action: a new account (local kind) or joining with the pairing code.
    void ConnectDevice(CloudDone done);
    // Keeps a storage state through the window's hook (none changes nothing).
    void UpdateStorage(const std::optional<CloudStorage>& storage);
    // Sets the shown failure and announces it when it changed.
    void CloudError(std::optional<std::string> text, std::optional<int> wait, std::optional<std::string> argument);
    // The shown failure, translated; none when there is none.
    std::optional<std::string> cloudFailure() const override;
    std::string DelayMessage(int seconds) const;
    // Doubles the delay (30..300), waits at least the server's retry-after, sets `until`; the wait.
    int Backoff(const CloudThrottleException& throttle, int& delay, std::chrono::system_clock::time_point& until) const;
    // Whether the poll tick may dispatch automatic work now.
    bool AutomaticDue() const;

    // The one sync run (CloudSync.h): light or complete mode by the device state. Requires a current
    // device state. versionChoice: 1 keeps this device's appearance, 2 takes the vault's.
    void SyncCloud(std::optional<int> versionChoice, std::optional<ProfileChoice> choice, CloudDone done) override;
    // The complete mode's reconciliation and the window's refresh after it.
    void SyncProfile(std::shared_ptr<CloudDevice> client, DeviceState state,
                     std::optional<ProfileChoice> choice, CloudDone done);
    // "{0} · Aperçu {1} · Initiales {2} · Lecture {3}", translated.
    std::string AppearanceSummary(const CloudAppearance& appearance) const;
    // The window's parts, for the window to wire the hooks of features made after the controller.
    CloudWindow& Window() { return window_; }
    // Live sync (CloudLive.h): the poll tick, tracking, the change feed and the recovery monitor.
    CloudLive& Live() override { return *live_; }

private:
    struct Snapshot;
    Snapshot Take() const;
    void Finish(const Snapshot& before, bool automatic, std::exception_ptr failure, std::source_location site);
    void Apply(const std::exception_ptr& failure);
    void Revoke();
    bool Has(std::string_view argument) const;
    std::string T(std::string_view french) const;
    // The anonymous client of the current kind.
    std::shared_ptr<CloudDevice> Anonymous() const;

    CloudWindow window_;
    std::unique_ptr<CloudSync> sync_;
    std::unique_ptr<CloudLive> live_;
    // Set by the feed recovery monitor when it takes over the retry of a lost connection (no back-off).
    bool networkDeferred_ = false;
};

}  // namespace tarnwick
