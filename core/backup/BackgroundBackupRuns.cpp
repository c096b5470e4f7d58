// The parts of the background backups that read a root's active profile or write its copy.
#include "cloud/BackgroundBackups.h"
#include "cloud/BackupSchedule.h"
#include "store/PortableBackup.h"

namespace tarnwick {

void BackgroundBackups::Refresh(const std::filesystem::path& root) {
    if (!Configured()) return;
    // Ordinal comparison of the full paths: a test root that only resembles the main one stays unregistered.
    const bool main = root == Root(false), companion = root == Root(true);
    if (!main && !companion) return;
    Refresh(companion, PortableBackup::ActiveDirectory(root));
}

bool BackgroundBackups::Run(bool companion, std::stop_token token) {
    return RunProfile(Root(companion), BackupSchedule::LocalNow(), std::move(token));
}

bool BackgroundBackups::RunProfile(const std::filesystem::path& root, std::chrono::local_seconds now,
                                   std::stop_token token) {
    return BackupSchedule::RunDue(PortableBackup::ActiveDirectory(root), nullptr, now, std::move(token));
}

}  // namespace tarnwick
