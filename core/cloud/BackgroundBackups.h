#pragma once
// The process-wide hook through which the background backups keep the platform's launch agent in step
// with a root's backup plan. The desktop program sets it when it starts with a window (the systemd user
// timer); in the window-less modes and in tests it stays empty, and a refresh does nothing.
#include <filesystem>
#include <functional>
#include <optional>

#include "cloud/BackupSchedule.h"

namespace tarnwick {

class BackgroundBackups {
public:
    // (companion root, its schedule or none): installs, refreshes or removes the agent; may throw.
    using Configurator = std::function<void(bool companion, const std::optional<BackupSchedule>& schedule)>;

    static void SetConfigurator(Configurator configurator);
    static bool Configured();
    // Hands the configurator the current schedule of a backup root's working directory (none without a
    // plan). Refreshes run one at a time; the configurator's failures and those of reading the plan
    // propagate. Blocking: call it on a worker.
    static void Refresh(bool companion, const std::filesystem::path& directory);
};

}  // namespace tarnwick
