#pragma once
// The per-user agent that starts scheduled backups of the main profile root: a systemd user service that
// runs this program with "--scheduled-backup", and its timer at the planned hour (daily, or weekly on one
// day), kept as "<label>.service" and "<label>.timer" in "systemd/user" of the user's configuration folder.
// The background backup runner calls Configure whenever the backup plan of one of its roots changes.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

class DesktopBackup {
public:
    // Stable across versions, so that an agent written by an earlier version is found and replaced.
    static constexpr std::string_view kLabel = "ch.tarnwick.backup";
    static constexpr std::string_view kSystemctl = "/usr/bin/systemctl";
    static constexpr std::chrono::milliseconds kToolTimeout{15'000};

    struct Schedule {
        int Hour = 0;                 // 0 to 23
        std::optional<int> Weekday;   // weekly plans: Sunday 0 to Saturday 6
    };
    struct Launch {
        std::string Program;
        std::vector<std::string> Arguments;
    };
    struct Units {
        std::string Service, Timer;
    };
    // Runs an external program and answers its exit code.
    using Runner = std::function<int(const std::string& program, const std::vector<std::string>& arguments)>;

    DesktopBackup(std::filesystem::path unitFolder, Runner runner);
    // The user's unit folder ($XDG_CONFIG_HOME or ~/.config, then "systemd/user") and the real tool.
    static DesktopBackup ForUser();

    // Only the main root has an agent: the companion root's plans never touch it.
    void Configure(bool companion, const std::optional<Schedule>& schedule);
    // Writes, reloads or removes the agent. A second call with the same plan only asks whether the timer
    // runs. IOException "systemctl" when the units cannot be loaded; file-system failures and
    // TimeoutException from the tool propagate.
    void Install(const Launch& launch, const std::optional<Schedule>& schedule);

    // This executable with the given arguments; InvalidOperationException when its path is unknown.
    static Launch Command(std::vector<std::string> arguments);
    // The unit texts; InvalidOperationException for a program path or argument systemd cannot carry.
    static Units Agent(std::string_view label, const Launch& launch, const Schedule& schedule);
    // Runs the program directly (no shell, standard streams inherited) and waits at most 15 s;
    // TimeoutException after that (the child is left running).
    static int Tool(const std::string& program, const std::vector<std::string>& arguments);

    std::filesystem::path ServiceFile() const;
    std::filesystem::path TimerFile() const;

private:
    int Systemctl(std::vector<std::string> arguments) const;

    std::filesystem::path folder_;
    Runner runner_;
};

}  // namespace tarnwick
