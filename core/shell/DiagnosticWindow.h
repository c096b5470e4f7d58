#pragma once
// The advanced-diagnostics period of a profile: for 24 hours after the user switches it on, the diagnostic
// log may write the fixed interface labels that callers pass as details. Its start is kept, protected,
// in "logs/advanced.v1" of the profile.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>

namespace tarnwick {

class DiagnosticWindow {
public:
    using Clock = std::chrono::system_clock;
    static constexpr std::chrono::hours kLength{24};

    // Reads the recorded start of the profile, when any; an unreadable file counts as none.
    explicit DiagnosticWindow(std::filesystem::path profile);

    // Starts a period now and records it; IOException when the file cannot be written.
    void Start();
    // Ends the period and removes its file.
    void Stop();
    // The end of the period while it runs: a start was recorded, it lies less than 24 hours back by both
    // the wall clock and the monotonic clock, and the file is still there. Otherwise clears the recorded
    // start and answers none. Never fails.
    std::optional<Clock::time_point> Until();

    std::filesystem::path File() const;

private:
    struct Started {
        Clock::time_point wall;
        std::chrono::milliseconds boot;  // CLOCK_BOOTTIME: keeps counting through suspend
        std::string bootId;
    };
    std::optional<Started> Read() const;

    std::filesystem::path profile_;
    std::mutex lock_;
    std::optional<Started> started_;
};

}  // namespace tarnwick
