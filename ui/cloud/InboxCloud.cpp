/*
 * Holds the window's cloud state and runs operations on it one at a time. LoadServer reads the
 * stored device for a server, and SaveDevice writes a changed one to disk before memory follows.
 * RunCloud takes a snapshot and gives the operation a one-shot continuation; Finish then records
 * the outcome, sets the pause that AutomaticDue respects and redraws what changed. EnsureCloud and
 * Service do the network work in the background, with a client per step that is disposed there,
 * and report through a `done` callback. The window is reached through hooks that are tested before
 * use where they may be empty.
 */
#include "cloud/InboxCloud.h"

#include <QLabel>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <utility>

#include "base/Errors.h"
#include "base/ReleaseChannel.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudErrors.h"
#include "cloud/CloudFailures.h"
#include "cloud/CloudLive.h"
#include "cloud/CloudSync.h"
#include "cloud/DeviceStore.h"
#include "diagnostics/DiagnosticLog.h"
#include "keys/DeviceProtection.h"
#include "shell/Background.h"
#include "shell/WindowOptions.h"
#include "shell/WindowServices.h"
#include "texts/Texts.h"

namespace tarnwick {

namespace {

constexpr const char* kUnreadable =
    "Identité Cloud illisible. Vérifiez le coffre de cet appareil et le serveur sélectionné.";
constexpr const char* kThrottled = "Trop de demandes. Réessayez dans {0} s.";

void Call(const std::function<void()>& hook) {
    if (hook) hook();
}

// Only ASCII white space counts, so a name made of a non-breaking space (bytes C2 A0) is not
// blank. An empty text is blank, since all_of holds over nothing.
bool Blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace

// What the cloud pages show, taken when a run starts: the end of the run redraws only when it changed.
struct InboxCloud::Snapshot {
    std::vector<ProfileConflict> Conflicts;
    std::optional<CloudStorage> Storage;
    std::vector<DeviceInfo> Devices;
    std::optional<std::string> Failure;
    std::int64_t Revision = -1;
    bool VersionChoice = false;
};

// The hooks capture `window` by reference, so it must outlive the result. poll, stopPush and
// syncCloud are not set here; the constructor of InboxCloud fills them when they are empty.
CloudWindow CloudWindow::Of(WindowServices& window, QTimer& pollTimer) {
    CloudWindow w;
    w.context = &window.Surface();
    w.pollTimer = &pollTimer;
    w.profileDirectory = window.ProfileDirectory();
    w.arguments = window.Options().Args;
    w.language = [&window] { return window.Language(); };
    w.notify = [&window](const std::string& text, bool error, std::source_location caller) {
        window.Notify(text, error, caller);
    };
    w.diagnostic = [&window](std::string_view event, std::exception_ptr failure, std::source_location caller) {
        window.Log().Diagnostic(event, std::move(failure), std::nullopt, caller);
    };
    w.page = [&window] { return window.Page(); };
    w.draw = [&window] { window.Draw(); };
    w.store = [&window] { return window.Store(); };
    w.bound = [&window] { return window.StoreBound(); };
    return w;
}

InboxCloud::InboxCloud(CloudWindow window)
    : window_(std::move(window)),
      sync_(std::make_unique<CloudSync>(*this, window_)),
      live_(std::make_unique<CloudLive>(*this, window_)) {
    now = [] { return Clock::now(); };
    clientFactory = [](CloudServer server, std::optional<DeviceIdentity> identity, int port) {
        return std::make_unique<CloudDevice>(server, std::move(identity), port);
    };
    protectionAvailable = [] { return DeviceProtection::Available(); };
    // Defaults go only into hooks the caller left empty, so a caller can put its own polling, push
    // stop or sync in their place. They capture `this`, and the object must therefore stay where
    // it was built.
    if (!window_.poll) window_.poll = [this] { live_->Poll(); };
    if (!window_.stopPush) window_.stopPush = [this] { live_->StopPush(); };
    if (!window_.syncCloud)
        window_.syncCloud = [this](CloudDone done) {
            SyncCloud(std::nullopt, std::nullopt, std::move(done));
        };
}

// Defaulted here, where CloudSync and CloudLive are complete types, as deleting them through their
// owning pointers needs.
InboxCloud::~InboxCloud() = default;

void InboxCloud::SyncCloud(std::optional<int> versionChoice, std::optional<ProfileChoice> choice,
                           CloudDone done) {
    sync_->SyncCloud(versionChoice, std::move(choice), std::move(done));
}

void InboxCloud::SyncProfile(std::shared_ptr<CloudDevice> client, DeviceState state,
                             std::optional<ProfileChoice> choice, CloudDone done) {
    sync_->SyncProfile(std::move(client), std::move(state), std::move(choice), std::move(done));
}

std::string InboxCloud::AppearanceSummary(const CloudAppearance& appearance) const {
    return sync_->AppearanceSummary(appearance);
}

bool InboxCloud::Has(std::string_view argument) const {
    return std::find(window_.arguments.begin(), window_.arguments.end(), argument) != window_.arguments.end();
}

std::string InboxCloud::T(std::string_view french) const {
    return tarnwick::T(window_.language ? window_.language() : 0, french);
}

// Takes effect once per window: CloudStarted is set before the load, so a second call neither
// reloads the device nor connects the timer twice. The returns above it leave the flag unset.
void InboxCloud::StartCloud() {
    if (!protectionAvailable()) return;
    if (Has("--probe") || Has("--gallery") || Has("--preview")) return;
    if (CloudStarted) return;
    if (Has("--onboarding-test") || Has("--cloud-test")) return;
    CloudStarted = true;
    // The hosted service is always the server a window starts with.
    LoadServer(CloudServer::Hosted, false);
    // Looks the hook up on each tick, so a hook replaced later takes effect without connecting
    // again.
    const auto poll = [this] { Call(window_.poll); };
    if (window_.pollTimer) {
        QObject::connect(window_.pollTimer, &QTimer::timeout, window_.context, poll);
        window_.pollTimer->start();
    }
    // The first poll right after the current work instead of a tick later.
    if (window_.context) QMetaObject::invokeMethod(window_.context, poll, Qt::QueuedConnection);
}

// Clears what belongs to the previous server before reading the device file of the new one. Push
// is stopped while ServerKind still names the old server. Each early return after the clearing
// leaves CurrentDevice empty, which keeps AutomaticDue false.
void InboxCloud::LoadServer(CloudServer kind, bool forget) {
    if (!protectionAvailable()) return;
    Call(window_.stopPush);
    ServerKind = kind;

    Call(window_.clearAccountSelection);
    BackoffSeconds = 15;
    OtherServer = false;
    Call(window_.resetFiles);
    CurrentDevice.reset();
    PendingConflicts.clear();
    DeviceList.clear();
    VaultSettings.reset();
    StatusLine = nullptr;
    PendingRemoval.reset();
    OneTimeCode.reset();
    FailureText.reset();
    FailureArgument.reset();
    ThrottleWait.reset();
    KnownRevision = -1;
    // The smallest time point means no pause: now() is past it at once.
    PausedUntil = Clock::time_point::min();
    CodeExpiry = LastSync = Clock::time_point::min();
    ChoiceAppearance.reset();
    IdentityUnreadable = DeviceRevoked = VersionChoicePending = JoinMode = false;
    PreviewAccounts = PreviewSignatures = false;
    PreviewPreferences = true;
    AccountNameInput.clear();
    PairingCodeInput.clear();
    DeviceNameChoice.reset();
    Call(window_.resetPageState);

    try {
        std::optional<DeviceState> state = DeviceStore::Load(DevicePath());
        const std::string address = CloudDevice::Address(kind, LocalPort);
        // A state of another server is left on disk as it is, for the settings page to move aside.
        if (state && (!state->Identity || state->Identity->Server != kind || !state->Matches(address))) {
            OtherServer = true;
            return;
        }
        // A state from before base addresses were kept names its server from now on.
        if (state && !state->BaseAddress) {
            state->BaseAddress = address;
            // Saves a copy, because `state` is still needed below. SaveDevice also makes that copy
            // the current device, which the branches below then replace.
            SaveDevice(*state);
        }
        // Forgetting keeps the identity but drops the baseline and switches automatic work off, on
        // disk as well as in memory. The plain load changes memory only.
        if (forget && state) {
            DeviceState copy = *state;
            copy.Baseline.reset();
            copy.Automatic = false;
            SaveDevice(std::move(copy));
        } else {
            CurrentDevice = std::move(state);
        }
    } catch (...) {
        // A failed save in this block ends here too, not just a failed read. FailureText was
        // cleared above, so CloudError sees a change and notifies even when the last load failed
        // in the same way.
        IdentityUnreadable = true;
        CloudError(kUnreadable, std::nullopt, std::nullopt);
    }
}

// Memory follows the disk: if Save throws, CurrentDevice and the file listing stay as they were.
// The state must carry an identity of the selected server, or nothing is written. The base address
// and selection version are set here, so callers need not fill them.
void InboxCloud::SaveDevice(DeviceState state) {
    if (!protectionAvailable()) throw PlatformNotSupportedException();
    if (!state.Identity || state.Identity->Server != ServerKind) throw InvalidOperationException();
    state.BaseAddress = CloudDevice::Address(ServerKind, LocalPort);
    // What the file holds from now on, so the state in memory equals the one the next start reads.
    state.SelectionVersion = DeviceState::kSelectionVersion;
    DeviceStore::Save(DevicePath(), state);
    // Compared before CurrentDevice is replaced. With no current device this is false, so a first
    // save resets the file listing and the account selection as a change of identity does.
    const bool sameIdentity = CurrentDevice && CurrentDevice->Identity && CurrentDevice->Identity->Id == state.Identity->Id;
    if (!sameIdentity) {
        Call(window_.resetFiles);
        Call(window_.clearAccountSelection);
    }
    CurrentDevice = std::move(state);
}

std::filesystem::path InboxCloud::DevicePath() const {
    return DeviceStore::PathFor(window_.profileDirectory, ServerKind);
}

// A chosen name wins even when it is empty; ConnectDevice is where a blank one is refused.
std::string InboxCloud::deviceName() const {
    if (DeviceNameChoice) return *DeviceNameChoice;
    return T(Has("--cloud-test") ? "PC de test" : "Mon appareil");
}

// The values follow the order of Snapshot's fields. The failure is taken as the translated text,
// so a change of language during a run counts as a change.
InboxCloud::Snapshot InboxCloud::Take() const {
    return {PendingConflicts, StorageState, DeviceList, cloudFailure(), KnownRevision, VersionChoicePending};
}

// Every operation must call its continuation or throw: CloudBusy stays set until then, and further
// calls return without starting anything or reporting back.
void InboxCloud::RunCloud(CloudOperation operation, bool automatic) {
    const std::source_location site = std::source_location::current();
    // One operation per window; a call meanwhile is lost, whoever makes it.
    if (CloudBusy) return;
    // Taken before anything is drawn or run, so Finish compares against what the page showed
    // beforehand.
    auto before = std::make_shared<const Snapshot>(Take());
    CloudBusy = true;
    if (!automatic) {
        // A manual run redraws with CloudBusy already set. An automatic one leaves the page as it
        // is and only disables its content, which Finish enables again.
        Call(window_.draw);
    } else if (window_.page && window_.page() == kCloudPage && ContentStack) {
        ContentStack->setEnabled(false);
    }
    networkDeferred_ = false;
    // The continuation runs once, also when an operation both fails and throws.
    auto ended = std::make_shared<bool>(false);
    // The flag is shared because std::function copies its target; a bool captured by value would
    // be separate in each copy, and two copies could both finish the run.
    const auto finish = [this, before, automatic, site, ended](std::exception_ptr failure) {
        if (std::exchange(*ended, true)) return;
        Finish(*before, automatic, std::move(failure), site);
    };
    try {
        operation(finish);
    } catch (...) {
        finish(std::current_exception());
    }
}

// Settles the outcome first, then clears CloudBusy, then draws, so the page is drawn in its idle
// state. A success wipes the failure, the pause and the grown back-off together.
void InboxCloud::Finish(const Snapshot& before, bool automatic, std::exception_ptr failure, std::source_location site) {
    if (failure) {
        if (window_.diagnostic) window_.diagnostic(automatic ? "cloud.auto" : "cloud", failure, site);
        // A lost connection of an automatic run is retried by the recovery monitor, not the back-off.
        if (automatic && live_->Recovery &&
            ClassifyCloudFailure(failure, Hosted(), ReleaseChannel::Host()).Kind == CloudFailure::Row::ConnectionLost) {
            // Keeps the back-off below from adding its own pause. Apply still runs, so the lost
            // connection is shown like other failures.
            networkDeferred_ = true;
            live_->Interrupted();
        }
        Apply(failure);
    } else {
        live_->Succeeded();
        BackoffSeconds = 15;
        PausedUntil = Clock::time_point::min();
        FailureText.reset();
        FailureArgument.reset();
        ThrottleWait.reset();
    }
    CloudBusy = false;
    const std::optional<std::string> shown = cloudFailure();
    // A failure that leaves no text to show sets neither SyncDue nor a pause here. A revoked
    // device is left out because retrying is pointless while AutomaticDue refuses it.
    if (shown && !DeviceRevoked) {
        SyncDue = true;
        const Clock::time_point at = now();
        // A pause that still runs is never extended: repeated failures inside it change nothing.
        if (!networkDeferred_ && at >= PausedUntil) {
            // From 15 the pauses run 15, 30, 60, 120, 240 and then 300 seconds, since each
            // doubling is held between 30 and 300. After a throttled answer Backoff has already
            // doubled the delay and set a pause, so the test above keeps the delay from being
            // doubled twice.
            PausedUntil = at + std::chrono::seconds(BackoffSeconds);
            BackoffSeconds = std::clamp(2 * BackoffSeconds, 30, 300);
        }
    }
    const int page = window_.page ? window_.page() : -1;
    const bool outlineSame = StorageState == before.Storage && DeviceList == before.Devices && shown == before.Failure;
    if (page == kAboutPage && (!outlineSame || DeviceRevoked)) Call(window_.draw);
    if (page == kCloudPage) {
        if (ContentStack) ContentStack->setEnabled(true);
        // Sizes are compared first because std::equal with three iterators would read past the end
        // of a shorter snapshot.
        const bool conflictsSame =
            PendingConflicts.size() == before.Conflicts.size() &&
            std::equal(PendingConflicts.begin(), PendingConflicts.end(), before.Conflicts.begin(),
                       [](const ProfileConflict& a, const ProfileConflict& b) { return a.Matches(b); });
        // The status line must exist and be visible, as only its text is replaced in the unchanged
        // case. A manual run redraws regardless, because its start was drawn as busy.
        const bool unchanged = conflictsSame && KnownRevision == before.Revision &&
                               VersionChoicePending == before.VersionChoice && outlineSame && !DeviceRevoked &&
                               StatusLine && StatusLine->isVisible();
        if (automatic && unchanged)
            StatusLine->setText(QString::fromStdString(window_.cloudStatus ? window_.cloudStatus() : std::string()));
        else
            Call(window_.draw);
    }
}

// Turns a failure into text and, where it calls for one, a pause. It runs before Finish looks at
// PausedUntil, so a pause set here that is still running takes precedence over the general
// back-off.
void InboxCloud::Apply(const std::exception_ptr& failure) {
    const CloudFailure row = ClassifyCloudFailure(failure, Hosted(), ReleaseChannel::Host());
    switch (row.Kind) {
        case CloudFailure::Row::Throttled:
            try {
                // Rethrown to reach the typed exception and its retry time. The Throttled row must
                // therefore stand for a CloudThrottleException; another type would pass this
                // handler.
                std::rethrow_exception(failure);
            } catch (const CloudThrottleException& throttle) {
                const int wait = Backoff(throttle, BackoffSeconds, PausedUntil);
                CloudError(kThrottled, wait, std::nullopt);
            }
            return;
        case CloudFailure::Row::Revoked:
            Revoke();
            // Revoke keeps CurrentDevice, so an empty one means there was no device to revoke and
            // the refusal concerns a code being joined with.
            CloudError(CurrentDevice ? "Appareil révoqué. La synchronisation est arrêtée."
                                     : "Code invalide, expiré, déjà utilisé ou compte suspendu.",
                       std::nullopt, std::nullopt);
            return;
        default:
            // Only rows that carry a pause move PausedUntil; the others leave it to the back-off
            // in Finish.
            if (row.Pause) PausedUntil = now() + *row.Pause;
            CloudError(row.Text, std::nullopt, row.Argument);
            return;
    }
}

// Without a device there is nothing to revoke and DeviceRevoked stays false. The flag is set
// before the save, so it holds even when the disk refuses. The identity is unchanged, so
// SaveDevice does not reset the files a second time.
void InboxCloud::Revoke() {
    if (!CurrentDevice) return;
    Call(window_.resetFiles);
    DeviceRevoked = true;
    DeviceState copy = *CurrentDevice;
    copy.Automatic = false;
    try {
        // These expected storage failures are dropped without a log entry, as the flag in memory
        // already stops automatic work.
        SaveDevice(std::move(copy));
    } catch (const IOException&) {
    } catch (const UnauthorizedAccessException&) {
    } catch (const CryptographicException&) {
    } catch (...) {
        // Any other refusal (no key store) must not escape the runner either; the revocation stands in
        // memory, so automatic work stays stopped for this window.
        if (window_.diagnostic) window_.diagnostic("cloud", std::current_exception(), std::source_location::current());
    }
}

// Replaces all three failure fields together, so no wait or argument from an earlier failure is
// left behind. The user is notified only when the displayed text changes: throttle waits of 30 and
// then 60 seconds notify twice, while 300 after 300 stays silent.
void InboxCloud::CloudError(std::optional<std::string> text, std::optional<int> wait,
                            std::optional<std::string> argument) {
    const std::optional<std::string> before = cloudFailure();
    FailureText = std::move(text);
    ThrottleWait = wait;
    FailureArgument = std::move(argument);
    const std::optional<std::string> after = cloudFailure();
    if (!after || after == before) return;
    if (window_.notify) window_.notify(*after, true, std::source_location::current());
}

// A wait takes precedence over the text, because kThrottled needs its number filled in.
// Translation happens at each read, so a stored French text follows the window's current language;
// the argument is translated too, before it is inserted.
std::optional<std::string> InboxCloud::cloudFailure() const {
    if (ThrottleWait) return DelayMessage(*ThrottleWait);
    if (!FailureText) return std::nullopt;
    const int language = window_.language ? window_.language() : 0;
    if (!FailureArgument) return tarnwick::T(language, *FailureText);
    return FormatText(language, *FailureText, tarnwick::T(language, *FailureArgument));
}

std::string InboxCloud::DelayMessage(int seconds) const {
    return FormatText(window_.language ? window_.language() : 0, kThrottled, seconds);
}

// Doubles the caller's delay within 30 to 300 and waits at least as long as the service asked.
// With a delay of 60 and a retry time of 200, the delay becomes 120 and the wait 200. The
// service's figure does not feed the delay and is not held to 300.
int InboxCloud::Backoff(const CloudThrottleException& throttle, int& delay, Clock::time_point& until) const {
    delay = std::clamp(2 * delay, 30, 300);
    const int wait = std::max(delay, static_cast<int>(throttle.RetryAfterSeconds()));
    until = now() + std::chrono::seconds(wait);
    return wait;
}

// A pause ends at its exact instant, as equality already counts as due.
bool InboxCloud::AutomaticDue() const {
    return !CloudBusy && !DeviceRevoked && CurrentDevice && CurrentDevice->Automatic && now() >= PausedUntil;
}

// A client without an identity, for calls made before a device is known. The server kind is
// derived back from the address that will be used.
std::shared_ptr<CloudDevice> InboxCloud::Anonymous() const {
    const CloudServer kind = CloudDevice::Identify(CloudDevice::Address(ServerKind, LocalPort));
    return std::shared_ptr<CloudDevice>(clientFactory(kind, std::nullopt, LocalPort));
}

// An empty value means no news and keeps the last known storage. When the hook is set, storing the
// value is left to it.
void InboxCloud::UpdateStorage(const std::optional<CloudStorage>& storage) {
    if (!storage) return;
    if (window_.updateStorage)
        window_.updateStorage(storage);
    else
        StorageState = storage;
}

// Checks that the hosted service is ready before `done` lets the caller go on. `done` may run
// before this returns, when the server is not the hosted one or the client cannot be made, so
// callers must not count on a later turn of the event loop.
void InboxCloud::EnsureCloud(CloudDone done) {
    if (!Hosted()) return done(std::make_exception_ptr(PlatformNotSupportedException()));
    std::shared_ptr<CloudDevice> client;
    try {
        client = Anonymous();
    } catch (...) {
        return done(std::current_exception());
    }
    RunInBackground<bool>(
        window_.context,
        [client] {
            try {
                client->CheckReady();
            } catch (...) {
                // Disposed on both ways out, before the failure travels on, so the client does not
                // outlive its check.
                client->Dispose();
                throw;
            }
            client->Dispose();
            return true;
        },
        [done](bool) { done(nullptr); }, [done](std::exception_ptr failure) { done(std::move(failure)); });
}

// Readiness first, then `call` in the background, then `apply` with its answer, and `done` last; a
// failure at one step skips the later ones and goes to `done`. Without an identity the client is
// anonymous. The body is visible only here, so a new Answer type needs its own explicit
// instantiation below or it will not link.
template <class Answer>
void InboxCloud::Service(std::function<Answer(CloudDevice&)> call, std::function<void(Answer)> apply, CloudDone done,
                         std::optional<DeviceIdentity> identity) {
    EnsureCloud([this, call = std::move(call), apply = std::move(apply), done,
                 identity = std::move(identity)](std::exception_ptr failure) mutable {
        if (failure) return done(std::move(failure));
        std::shared_ptr<CloudDevice> client;
        try {
            // The identity is moved into the client, which the mutable lambda permits; this
            // continuation is meant to run once.
            client = std::shared_ptr<CloudDevice>(clientFactory(ServerKind, std::move(identity), LocalPort));
        } catch (...) {
            return done(std::current_exception());
        }
        RunInBackground<Answer>(
            window_.context,
            [client, call] {
                try {
                    Answer answer = call(*client);
                    client->Dispose();
                    return answer;
                } catch (...) {
                    client->Dispose();
                    throw;
                }
            },
            [apply, done](Answer answer) {
                // Only `apply` is inside the try. If `done(nullptr)` were in it too, an exception
                // from `done` would make it run a second time with a failure.
                try {
                    apply(std::move(answer));
                } catch (...) {
                    return done(std::current_exception());
                }
                done(nullptr);
            },
            [done](std::exception_ptr failure) { done(std::move(failure)); });
    });
}

// The answers the wizard's steps and the devices card wait for.
template void InboxCloud::Service<DeviceIdentity>(std::function<DeviceIdentity(CloudDevice&)>,
                                                  std::function<void(DeviceIdentity)>, CloudDone,
                                                  std::optional<DeviceIdentity>);
template void InboxCloud::Service<std::string>(std::function<std::string(CloudDevice&)>,
                                               std::function<void(std::string)>, CloudDone, std::optional<DeviceIdentity>);
template void InboxCloud::Service<MailChallenge>(std::function<MailChallenge(CloudDevice&)>,
                                                 std::function<void(MailChallenge)>, CloudDone,
                                                 std::optional<DeviceIdentity>);
template void InboxCloud::Service<VerifiedMail>(std::function<VerifiedMail(CloudDevice&)>,
                                                std::function<void(VerifiedMail)>, CloudDone,
                                                std::optional<DeviceIdentity>);
template void InboxCloud::Service<std::vector<DeviceInfo>>(std::function<std::vector<DeviceInfo>(CloudDevice&)>,
                                                           std::function<void(std::vector<DeviceInfo>)>, CloudDone,
                                                           std::optional<DeviceIdentity>);
// The synced-account picker's read (with the storage state it brought) and its apply.
template void InboxCloud::Service<std::pair<CloudAccountSelection, std::optional<CloudStorage>>>(
    std::function<std::pair<CloudAccountSelection, std::optional<CloudStorage>>(CloudDevice&)>,
    std::function<void(std::pair<CloudAccountSelection, std::optional<CloudStorage>>)>, CloudDone,
    std::optional<DeviceIdentity>);
template void InboxCloud::Service<bool>(std::function<bool(CloudDevice&)>, std::function<void(bool)>, CloudDone,
                                        std::optional<DeviceIdentity>);

// Refused input is notified here and ends as done(nullptr), so a runner does not treat it as a
// failure and starts no back-off.
void InboxCloud::ConnectDevice(CloudDone done) {
    const std::source_location site = std::source_location::current();
    // Accounts of the hosted service are made only through the wizard's address verification.
    if (Hosted() && !JoinMode) {
        if (window_.notify) window_.notify(T("Utilisez l’assistant pour vérifier votre adresse."), true, site);
        return done(nullptr);
    }
    // Joining needs only the device name, as the account already exists.
    if (Blank(deviceName()) || (!JoinMode && Blank(AccountNameInput))) {
        if (window_.notify) window_.notify(T("Renseignez les noms du compte et de l’appareil."), true, site);
        return done(nullptr);
    }
    EnsureCloud([this, done, site](std::exception_ptr failure) {
        if (failure) return done(std::move(failure));
        std::shared_ptr<CloudDevice> client;
        try {
            client = Anonymous();
        } catch (...) {
            return done(std::current_exception());
        }
        const bool join = JoinMode;
        // The code and names are copied when the work starts, and `join` is read once, so edits on
        // the page meanwhile change neither the request nor the message that follows it.
        RunInBackground<DeviceIdentity>(
            window_.context,
            [client, join, code = PairingCodeInput, account = AccountNameInput, device = deviceName()] {
                try {
                    DeviceIdentity identity = join ? client->Join(code, device) : client->Register(account, device);
                    client->Dispose();
                    return identity;
                } catch (...) {
                    client->Dispose();
                    throw;
                }
            },
            [this, done, join, site](DeviceIdentity identity) {
                try {
                    // A fresh state rather than a changed copy of the current one, so no baseline
                    // or revision of an earlier device carries over. SaveDevice refuses an
                    // identity of another server, and that ends in `done` as a failure.
                    DeviceState state;
                    state.Identity = std::move(identity);
                    state.Automatic = true;
                    state.Revision = 0;
                    state.Parts = SyncParts::Default;
                    SaveDevice(std::move(state));
                } catch (...) {
                    return done(std::current_exception());
                }
                // Reached only after the save succeeded. The new device ends an earlier
                // revocation, which would otherwise keep AutomaticDue false; after a failed save
                // the typed fields stay filled.
                DeviceRevoked = false;
                AccountNameInput.clear();
                PairingCodeInput.clear();
                if (window_.notify)
                    window_.notify(T(join ? "Appareil associé." : "Compte Cloud local créé."), false, site);
                // The first synchronisation takes over `done`, so its outcome becomes the outcome
                // of connecting, although the device is already stored.
                if (window_.syncCloud) return window_.syncCloud(done);
                done(nullptr);
            },
            [done](std::exception_ptr failure) { done(std::move(failure)); });
    });
}

}  // namespace tarnwick
