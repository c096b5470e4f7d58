/*
 * Holds one configurator for the whole process and, on Refresh, calls it with the schedule read
 * from a directory's plan. The slot's mutex is released before the refresh mutex is taken, so a
 * slow refresh does not block Configured.
 */
#include "cloud/BackgroundBackups.h"

#include <memory>
#include <mutex>

#include "base/Bytes.h"
#include "base/ReleaseChannel.h"

namespace tarnwick {
namespace {

std::mutex slotMutex;
std::shared_ptr<const BackgroundBackups::Configurator> slot;
// One refresh at a time: two plans written in turn must not leave the first one's timer behind.
std::mutex refreshMutex;

}  // namespace

void BackgroundBackups::SetConfigurator(Configurator configurator) {
    // An empty function becomes a null pointer, the one unset state that Configured and Refresh
    // test for.
    auto next = configurator ? std::make_shared<const Configurator>(std::move(configurator)) : nullptr;
    const std::lock_guard lock(slotMutex);
    slot = std::move(next);
}

bool BackgroundBackups::Configured() {
    const std::lock_guard lock(slotMutex);
    return slot != nullptr;
}

void BackgroundBackups::Refresh(bool companion, const std::filesystem::path& directory) {
    // This copy keeps the function alive if SetConfigurator replaces it during the call.
    std::shared_ptr<const Configurator> configure;
    {
        const std::lock_guard lock(slotMutex);
        configure = slot;
    }
    if (!configure) return;
    const std::lock_guard running(refreshMutex);
    std::optional<BackupSchedule> schedule;
    if (auto plan = BackupSchedule::Read(directory)) {
        schedule = plan->Schedule;
        Wipe(plan->Key);
    }
    (*configure)(companion, schedule);
}

std::filesystem::path BackgroundBackups::Root(bool companion) {
    return ReleaseChannel::Root() / (companion ? "CloudCompanion" : "mail");
}

}  // namespace tarnwick
