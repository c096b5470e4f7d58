#include "DesktopBackup.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "base/Errors.h"
#include "base/Files.h"

extern char** environ;

namespace tarnwick {
namespace {

constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// One word of an ExecStart line: quoted, with systemd's specifier and variable signs doubled.
std::string ExecWord(std::string_view word) {
    std::string out = "\"";
    for (char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) throw InvalidOperationException();
        if (c == '\\' || c == '"') out += '\\';
        if (c == '%' || c == '$') out += c;
        out += c;
    }
    return out + "\"";
}

std::string TimerName(std::string_view label) { return fmt::format("{}.timer", label); }

}  // namespace

DesktopBackup::DesktopBackup(std::filesystem::path unitFolder, Runner runner)
    : folder_(std::move(unitFolder)), runner_(std::move(runner)) {}

DesktopBackup DesktopBackup::ForUser() {
    std::filesystem::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        config = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') throw InvalidOperationException();
        config = std::filesystem::path(home) / ".config";
    }
    return DesktopBackup(config / "systemd" / "user", &DesktopBackup::Tool);
}

std::filesystem::path DesktopBackup::ServiceFile() const { return folder_ / fmt::format("{}.service", kLabel); }
std::filesystem::path DesktopBackup::TimerFile() const { return folder_ / TimerName(kLabel); }

int DesktopBackup::Systemctl(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), "--user");
    return runner_(std::string(kSystemctl), arguments);
}

void DesktopBackup::Configure(bool companion, const std::optional<Schedule>& schedule) {
    const auto launch = Command({companion ? "--scheduled-backup-companion" : "--scheduled-backup"});
    if (companion) return;
    Install(launch, schedule);
}

void DesktopBackup::Install(const Launch& launch, const std::optional<Schedule>& schedule) {
    const auto timer = TimerName(kLabel);
    if (!schedule) {
        std::error_code error;
        if (!std::filesystem::exists(TimerFile(), error) && !std::filesystem::exists(ServiceFile(), error)) return;
        Systemctl({"disable", "--now", timer});
        std::filesystem::remove(TimerFile());
        std::filesystem::remove(ServiceFile());
        Systemctl({"daemon-reload"});
        return;
    }
    std::filesystem::create_directories(folder_);
    const auto units = Agent(kLabel, launch, *schedule);
    auto same = [](const std::filesystem::path& file, const std::string& text) {
        std::error_code error;
        return std::filesystem::exists(file, error) && ReadAllText(file) == text;
    };
    if (same(ServiceFile(), units.Service) && same(TimerFile(), units.Timer) &&
        Systemctl({"is-active", "--quiet", timer}) == 0)
        return;
    WriteAtomic(ServiceFile(), units.Service);
    WriteAtomic(TimerFile(), units.Timer);
    // The timer may not be loaded yet: a failed stop is expected then.
    Systemctl({"disable", "--now", timer});
    if (Systemctl({"daemon-reload"}) != 0 || Systemctl({"enable", "--now", timer}) != 0)
        throw IOException("systemctl");
}

DesktopBackup::Launch DesktopBackup::Command(std::vector<std::string> arguments) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || self.empty()) throw InvalidOperationException();
    return {self.string(), std::move(arguments)};
}

DesktopBackup::Units DesktopBackup::Agent(std::string_view label, const Launch& launch, const Schedule& schedule) {
    if (schedule.Hour < 0 || schedule.Hour > 23 || (schedule.Weekday && (*schedule.Weekday < 0 || *schedule.Weekday > 6)))
        throw ArgumentOutOfRangeException();
    std::string exec = ExecWord(launch.Program);
    for (const auto& argument : launch.Arguments) exec += " " + ExecWord(argument);
    const auto day = schedule.Weekday ? fmt::format("{} ", kDays.at(static_cast<std::size_t>(*schedule.Weekday)))
                                      : std::string();
    Units units;
    units.Service = fmt::format(
        "[Unit]\n"
        "Description=Tarnwick scheduled backup\n"
        "\n"
        "[Service]\n"
        "Type=oneshot\n"
        "ExecStart={}\n",
        exec);
    // OnStartupSec runs the backup once at login, as the agent did at load; the runner itself decides
    // which backups are due, and Persistent catches up a planned run the machine slept through.
    units.Timer = fmt::format(
        "[Unit]\n"
        "Description=Tarnwick scheduled backup\n"
        "\n"
        "[Timer]\n"
        "OnCalendar={}*-*-* {:02}:00:00\n"
        "OnStartupSec=1min\n"
        "Persistent=true\n"
        "Unit={}.service\n"
        "\n"
        "[Install]\n"
        "WantedBy=timers.target\n",
        day, schedule.Hour, label);
    return units;
}

int DesktopBackup::Tool(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    if (const int failed = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ); failed != 0)
        throw IOException(program);
    const auto deadline = std::chrono::steady_clock::now() + kToolTimeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0 && errno != EINTR) throw IOException(program);
        if (std::chrono::steady_clock::now() >= deadline) throw TimeoutException();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace tarnwick
