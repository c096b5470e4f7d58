#pragma once
// The window-less forms of the command line. Each does one job, writes at most a line or two of
// "name=value" on the standard streams and ends the process with a fixed exit code; any other command line
// starts the desktop program.
//
//   --check-hosted                    readiness of the hosted sync service: 0, or 1 and "hosted_error=Kind"
//   --check-installation <channel>    key store and profile self-test: 0 "installation_ok=1"; 1 on failure
//                                     ("installation_error=Kind" and the key store status line); 2 for a
//                                     channel other than "Stable", silently
//   --scheduled-backup[-companion]    one background backup run of the main (companion) root: 0, or 1 silently
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "DesktopBackup.h"
#include "cloud/BackgroundBackups.h"

namespace tarnwick {

class Program {
public:
    // The jobs behind the switches; each returns normally on success and throws on failure.
    struct Jobs {
        std::function<bool()> checkInstallation;  // the key storage self-test; false: failed
        std::function<void()> checkHosted;
        std::function<void(bool companion)> scheduledBackup;
    };

    // The exit code of a window-less command line, or none for the desktop program.
    static std::optional<int> WindowLess(const std::vector<std::string>& args, const Jobs& jobs, std::ostream& out,
                                         std::ostream& err);
    static int CheckInstallation(const std::string& channel, const std::function<bool()>& check, std::ostream& out,
                                 std::ostream& err);
    static int CheckHosted(const std::function<void()>& check, std::ostream& out, std::ostream& err);
    static int ScheduledBackup(bool companion, const std::function<void(bool)>& run);

    // Waits for a display before the toolkit is built (it aborts when it cannot connect): up to 25 probes
    // 250 ms apart; after the last failure writes "display_unavailable=1" and answers 75, else 0.
    static int WaitForDisplay(const std::function<bool()>& probe, const std::function<void()>& pause,
                              std::ostream& err);
    // The background backups' launch-agent hook of the desktop program: each refresh configures the
    // agent that `agent` makes (the user's systemd units) for the root's schedule, synchronously.
    static BackgroundBackups::Configurator BackupAgentHook(std::function<DesktopBackup()> agent);
    // The two hooks a desktop start installs before the display wait: the Microsoft sign-in client and
    // the backup agent's configurator.
    static void InstallDesktopHooks();

    // Writes "display_unavailable=1" and answers 75: no display came, or the platform cannot draw.
    static int DisplayUnavailable(std::ostream& err);
    static constexpr int kDisplayTries = 25;
    static constexpr int kNoDisplay = 75;
};

// The failure's kind in one word, without namespace ("CryptographicException"), for the status lines.
std::string KindOf(std::exception_ptr failure);

}  // namespace tarnwick
