#pragma once
// The cloud controller's one sync run and the profile sync it hands over to in complete mode.
//
// Light mode keeps the reading appearance of this device and the vault's in step with the three-way
// choice of CloudDevice::Decide (asking the user when both changed since the agreed one) and, when the
// device publishes, writes its accounts (never their secrets) as a copy for the other devices; another
// publisher turns publishing off here. A write the service refuses because the vault moved on is a
// notice, not a failure: nothing is saved and the next run compares again from a fresh read.
//
// Complete mode reconciles the whole profile on the thread pool with a store object of its own, never
// the window's; what follows runs on the UI thread. A run whose device was switched meanwhile is
// dropped whole. The window's store is replaced only when accounts changed or it was not bound; the
// rest of the window follows the record kinds the merge changed, through ProfileWindow.
//
// Every step between the thread pool's answers runs on the UI thread; the client is made for the run
// and disposed when it ends, in every case; failures go to the continuation (the runner shows them).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>

#include "cloud/CloudSettings.h"
#include "cloud/DeviceState.h"
#include "replication/ProfileChoice.h"

namespace tarnwick {

class AccountCache;
class CloudDevice;
class InboxCloud;
struct CloudWindow;

class CloudSync {
  public:
    using Done = std::function<void(std::exception_ptr)>;
    CloudSync(InboxCloud& cloud, CloudWindow& window) : cloud_(cloud), window_(window) {}

    static constexpr int kAppearancePage = 19;

    // versionChoice: 1 keep this device's appearance, 2 take the vault's (the devices panel's buttons).
    void SyncCloud(std::optional<int> versionChoice, std::optional<ProfileChoice> choice, Done done);
    void SyncProfile(std::shared_ptr<CloudDevice> client, DeviceState state,
                     std::optional<ProfileChoice> choice, Done done);
    std::string AppearanceSummary(const CloudAppearance& appearance) const;

  private:
    struct Run;
    void Light(const std::shared_ptr<Run>& run);
    void Decided(const std::shared_ptr<Run>& run);
    void Publish(const std::shared_ptr<Run>& run);
    void Write(const std::shared_ptr<Run>& run);
    void TakeVaultAppearance(const std::shared_ptr<Run>& run);
    void Agreed(const std::shared_ptr<Run>& run);

    struct Profile;
    void Refresh(const std::shared_ptr<Profile>& run);
    void Redraw(const std::shared_ptr<Profile>& run);
    void Rebound(const std::shared_ptr<Profile>& run);
    void AfterAppearance(const std::shared_ptr<Profile>& run);
    void SavePoint(const std::shared_ptr<Profile>& run);

    std::string T(std::string_view french) const;
    void Notify(const std::string& text, bool error, std::source_location site) const;
    // Opens a new store object over the profile folder, on the thread pool.
    std::function<std::shared_ptr<AccountCache>()> Opener() const;

    InboxCloud& cloud_;
    CloudWindow& window_;
};

}  // namespace tarnwick
