#include "diagnostics/DiagnosticWindow.h"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include "base/Errors.h"
#include "base/Files.h"
#include "keys/ProfileFile.h"

namespace tarnwick {
namespace {

using Ticks100ns = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

// 1970-01-01 in ticks since 0001-01-01.
constexpr std::int64_t kUnixEpochTicks = 621'355'968'000'000'000;
constexpr std::int64_t kLengthTicks = Ticks100ns(DiagnosticWindow::kLength).count();

// The last start whose end (start + 24 hours) the clock can still hold.
std::int64_t LastStart() {
    const auto clockMax = std::chrono::duration_cast<Ticks100ns>(DiagnosticWindow::Clock::duration::max()).count();
    // 9999-12-31T23:59:59.9999999, the largest date of the stored form.
    constexpr std::int64_t kLastDate = 3'155'378'975'999'999'999;
    return std::min(kLastDate, kUnixEpochTicks + clockMax) - kLengthTicks;
}

std::chrono::nanoseconds BootClock() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

DiagnosticWindow::TimeSource DiagnosticWindow::TimeSource::System() {
    return {[] { return Clock::now(); }, &BootClock};
}

std::int64_t DiagnosticWindow::Ticks(Clock::time_point time) {
    return kUnixEpochTicks + std::chrono::floor<Ticks100ns>(time.time_since_epoch()).count();
}

DiagnosticWindow::Clock::time_point DiagnosticWindow::FromTicks(std::int64_t ticks) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(Ticks100ns(ticks - kUnixEpochTicks)));
}

DiagnosticWindow::DiagnosticWindow(std::filesystem::path profile, TimeSource clock)
    : profile_(std::move(profile)), clock_(std::move(clock)) {
    if (const auto start = Load()) Resume(*start);
}

std::filesystem::path DiagnosticWindow::File() const { return profile_ / "logs" / "advanced.v1"; }

std::string DiagnosticWindow::ProtectionName() const {
    std::error_code error;
    auto full = std::filesystem::absolute(profile_, error);
    if (error) full = profile_;
    return "advanced-diagnostics.v1." + full.lexically_normal().string();
}

std::optional<std::int64_t> DiagnosticWindow::Load() const {
    try {
        std::error_code error;
        const auto size = std::filesystem::file_size(File(), error);
        if (error || size > kMaxFileSize) return std::nullopt;
        std::string stored = ReadAllText(File());
        while (!stored.empty() && (stored.back() == '\n' || stored.back() == '\r')) stored.pop_back();
        const auto text = ProfileFile::OpenProtected(ProtectionName(), stored);
        // Digits only: no sign, no white space, no separators.
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        std::int64_t start = 0;
        const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), start);
        if (failure != std::errc() || end != text.data() + text.size() || start > LastStart()) return std::nullopt;
        return start;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void DiagnosticWindow::Resume(std::int64_t startTicks) {
    const std::int64_t elapsed = Ticks(clock_.wall()) - startTicks;
    if (elapsed >= kLengthTicks) return;
    active_ = true;
    startTicks_ = startTicks;
    resumedAt_ = clock_.monotonic();
    // A start ahead of the wall clock would otherwise allow more than the 24 hours the user agreed to.
    allowance_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
        Ticks100ns(std::clamp<std::int64_t>(kLengthTicks - elapsed, 0, kLengthTicks)));
}

std::optional<DiagnosticWindow::Clock::time_point> DiagnosticWindow::Check() {
    std::error_code error;
    if (active_ && Ticks(clock_.wall()) - startTicks_ < kLengthTicks && clock_.monotonic() - resumedAt_ < allowance_ &&
        std::filesystem::exists(File(), error))
        return FromTicks(startTicks_ + kLengthTicks);
    active_ = false;
    startTicks_ = 0;
    return std::nullopt;
}

std::optional<DiagnosticWindow::Clock::time_point> DiagnosticWindow::Until() {
    try {
        const std::lock_guard guard(lock_);
        return Check();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void DiagnosticWindow::Set(bool on) {
    const std::lock_guard guard(lock_);
    if (on) {
        if (Check()) return;
        const std::int64_t start = Ticks(clock_.wall());
        const auto text = ProfileFile::Protect(ProtectionName(), std::to_string(start));
        std::error_code error;
        CreatePrivateDirectories(File().parent_path(), error);
        if (error) throw IOException();
        WriteAtomic(File(), text);
        Resume(start);
        return;
    }
    active_ = false;
    startTicks_ = 0;
    std::error_code error;
    std::filesystem::remove(File(), error);
    if (error) throw IOException();
}

}  // namespace tarnwick
