#include "shell/DiagnosticWindow.h"

#include <time.h>

#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "base/Errors.h"
#include "base/Files.h"
#include "keys/ProfileFile.h"

namespace tarnwick {
namespace {

constexpr std::string_view kName = "advanced";

std::chrono::milliseconds BootClock() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::nanoseconds(now.tv_nsec));
}

// The monotonic clock restarts with the machine: a start from another boot cannot be vouched for.
std::string BootId() {
    try {
        auto id = ReadAllText("/proc/sys/kernel/random/boot_id");
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        return id;
    } catch (const std::exception&) {
        return {};
    }
}

bool ParseInt(std::string_view text, long long& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

DiagnosticWindow::DiagnosticWindow(std::filesystem::path profile) : profile_(std::move(profile)) {
    started_ = Read();
}

std::filesystem::path DiagnosticWindow::File() const { return profile_ / "logs" / "advanced.v1"; }

// File text (protected): wall-clock start in Unix milliseconds, boot clock in milliseconds, boot id.
std::optional<DiagnosticWindow::Started> DiagnosticWindow::Read() const {
    try {
        std::error_code error;
        if (!std::filesystem::exists(File(), error)) return std::nullopt;
        const auto text = ProfileFile::OpenProtected(kName, ReadAllText(File()));
        const auto first = text.find(' ');
        const auto second = text.find(' ', first == std::string::npos ? first : first + 1);
        if (first == std::string::npos || second == std::string::npos) return std::nullopt;
        long long wall = 0, boot = 0;
        if (!ParseInt(std::string_view(text).substr(0, first), wall) ||
            !ParseInt(std::string_view(text).substr(first + 1, second - first - 1), boot))
            return std::nullopt;
        return Started{Clock::time_point(std::chrono::milliseconds(wall)), std::chrono::milliseconds(boot),
                       text.substr(second + 1)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void DiagnosticWindow::Start() {
    const Started started{Clock::now(), BootClock(), BootId()};
    const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(started.wall.time_since_epoch());
    const auto text = fmt::format("{} {} {}", wall.count(), started.boot.count(), started.bootId);
    std::filesystem::create_directories(File().parent_path());
    WriteAtomic(File(), ProfileFile::Protect(kName, text));
    const std::lock_guard guard(lock_);
    started_ = started;
}

void DiagnosticWindow::Stop() {
    {
        const std::lock_guard guard(lock_);
        started_.reset();
    }
    std::error_code error;
    std::filesystem::remove(File(), error);
}

std::optional<DiagnosticWindow::Clock::time_point> DiagnosticWindow::Until() {
    try {
        const std::lock_guard guard(lock_);
        if (!started_) return std::nullopt;
        std::error_code error;
        const auto wallAge = Clock::now() - started_->wall;
        const auto bootAge = BootClock() - started_->boot;
        const bool active = started_->bootId == BootId() && wallAge >= Clock::duration::zero() &&
                            wallAge < kLength && bootAge >= std::chrono::milliseconds::zero() &&
                            bootAge < kLength && std::filesystem::exists(File(), error);
        if (!active) {
            started_.reset();
            return std::nullopt;
        }
        return started_->wall + kLength;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tarnwick
