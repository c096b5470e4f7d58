#pragma once
// The process-wide hook through which the background backups keep the platform's launch agent in step
// with a root's backup plan. The desktop program sets it when it starts with a window (the systemd user
// timer); in the window-less modes and in tests it stays empty, and a refresh does nothing.
//
// Only two profile roots ever have an agent: the main root ("mail" under the data root) and the
// companion's ("CloudCompanion"); test and sample roots never reach it. The window-less run (the
// agent's "--scheduled-backup" start) and the root form of Refresh read a root's active profile, which
// the store knows: they are defined in core/backup, with the run itself.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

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
    // The same for a profile root, through its active profile; any root but the two roots of the agent
    // is left alone.
    static void Refresh(const std::filesystem::path& root);

    // The main root (false) or the companion root (true) under ReleaseChannel::Root.
    static std::filesystem::path Root(bool companion);
    // The window-less run: the due backup of the root's active profile now, without a window or a store
    // of the caller. False when nothing was written; failures propagate. Blocking.
    static bool Run(bool companion, std::stop_token token = {});
    static bool RunProfile(const std::filesystem::path& root, std::chrono::local_seconds now,
                           std::stop_token token = {});
};

}  // namespace tarnwick
