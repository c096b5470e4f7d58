#pragma once
// The advanced-diagnostics period of a profile: for 24 hours after the user switches it on, the diagnostic
// log may write the fixed interface labels that callers pass as details, and message moves their local
// identifiers.
//
// File "logs/advanced.v1" of the profile: the protected form (ProfileFile, name "advanced-diagnostics.v1."
// + the profile's full path, so a copy of the profile elsewhere does not carry the period along) of the
// start in UTC ticks (100 ns since 0001-01-01), decimal digits only. A file over 4096 bytes is ignored.
//
// The period is bounded by two clocks: the wall clock since the recorded start, and a monotonic clock
// since the period was started or read back, which may not run longer than what the wall clock had left
// then; moving the wall clock back therefore never lengthens it. Deleting the file ends it at once.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tarnwick {

class DiagnosticWindow {
public:
    using Clock = std::chrono::system_clock;
    static constexpr std::chrono::hours kLength{24};
    static constexpr std::uintmax_t kMaxFileSize = 4096;

    // The two clocks; tests move them by hand.
    struct TimeSource {
        std::function<Clock::time_point()> wall;
        // Counts on through suspend (CLOCK_BOOTTIME), as the wall clock does.
        std::function<std::chrono::nanoseconds()> monotonic;
        static TimeSource System();
    };

    // Reads a running period from the profile's file; any unreadable, foreign or expired file counts as
    // none, without a message.
    explicit DiagnosticWindow(std::filesystem::path profile, TimeSource clock = TimeSource::System());

    // On while no period runs: records a start now (IOException and the file system's failures reach the
    // caller, and the period stays off). On while one runs keeps its end. Off ends it and deletes the file.
    void Set(bool on);
    // The end of the period (start + 24 hours) while it runs; otherwise clears it and answers none.
    // Never fails.
    std::optional<Clock::time_point> Until();

    std::filesystem::path File() const;
    // The name the file's content is protected under.
    std::string ProtectionName() const;

    // UTC ticks of a time and back (0001-01-01T00:00:00Z is 0).
    static std::int64_t Ticks(Clock::time_point time);
    static Clock::time_point FromTicks(std::int64_t ticks);

private:
    std::optional<std::int64_t> Load() const;
    void Resume(std::int64_t startTicks);
    std::optional<Clock::time_point> Check();

    std::filesystem::path profile_;
    TimeSource clock_;
    std::mutex lock_;
    bool active_ = false;
    std::int64_t startTicks_ = 0;
    std::chrono::nanoseconds resumedAt_{0};
    std::chrono::nanoseconds allowance_{0};
};

}  // namespace tarnwick
