// The advanced-diagnostics period: its protected file, the two clocks that bound it, and the files that
// must leave it off.
#include <gtest/gtest.h>

#include "base/Errors.h"
#include "base/Files.h"
#include "diagnostics/DiagnosticWindow.h"
#include "keys/ProfileFile.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using Clock = DiagnosticWindow::Clock;

// Clocks moved by hand: the wall clock at a fixed day, the monotonic one from zero.
struct Clocks {
    Clock::time_point wall = Clock::time_point(std::chrono::sys_days(std::chrono::year(2026) / 12 / 31) + 10h);
    std::chrono::nanoseconds monotonic{0};
    DiagnosticWindow::TimeSource Source() {
        return {[this] { return wall; }, [this] { return monotonic; }};
    }
    void Pass(std::chrono::nanoseconds span) {
        wall += std::chrono::duration_cast<Clock::duration>(span);
        monotonic += span;
    }
};

struct Profile {
    TempDirectory folder;
    Clocks clocks;
    DiagnosticWindow Open() { return DiagnosticWindow(folder.path(), clocks.Source()); }
    // Writes the period file by hand, protected as the window protects it.
    void Store(std::string_view plain) {
        const auto window = Open();
        std::filesystem::create_directories(window.File().parent_path());
        WriteAllText(window.File(), ProfileFile::Protect(window.ProtectionName(), plain));
    }
};

TEST(DiagnosticWindowTest, ASwitchedOnPeriodIsStoredAndReadBack) {
    Profile profile;
    auto window = profile.Open();
    EXPECT_FALSE(window.Until());
    window.Set(true);
    const auto until = window.Until();
    ASSERT_TRUE(until);
    EXPECT_EQ(*until, profile.clocks.wall + 24h);
    EXPECT_EQ(ProfileFile::OpenProtected(window.ProtectionName(), ReadAllText(window.File())),
              std::to_string(DiagnosticWindow::Ticks(profile.clocks.wall)))
        << "the plain content is the start in ticks";
    EXPECT_TRUE(ReadAllText(window.File()).starts_with("TWK-LOCAL-1:"));

    // Switching on again keeps the end; a restart an hour later shows the same end.
    profile.clocks.Pass(1h);
    window.Set(true);
    EXPECT_EQ(window.Until(), until);
    EXPECT_EQ(profile.Open().Until(), until);

    window.Set(false);
    EXPECT_FALSE(window.Until());
    EXPECT_FALSE(std::filesystem::exists(window.File()));
    EXPECT_NO_THROW(window.Set(false)) << "off without a file";
}

TEST(DiagnosticWindowTest, EitherClockOrTheMissingFileEndsThePeriod) {
    {
        Profile profile;
        auto window = profile.Open();
        window.Set(true);
        profile.clocks.Pass(24h - 1ns);
        EXPECT_TRUE(window.Until());
        profile.clocks.Pass(1ns);
        EXPECT_FALSE(window.Until()) << "24 hours by both clocks";
        profile.clocks.wall -= 2h;
        EXPECT_FALSE(window.Until()) << "once over, the recorded start is cleared";
    }
    {
        Profile profile;
        auto window = profile.Open();
        window.Set(true);
        profile.clocks.wall -= 5h;  // the user sets the wall clock back
        profile.clocks.monotonic += 24h;
        EXPECT_FALSE(window.Until()) << "the monotonic clock keeps the 24 hours";
    }
    {
        // Read back 20 hours after the start, the period has 4 hours left by the monotonic clock too.
        Profile profile;
        profile.Store(std::to_string(DiagnosticWindow::Ticks(profile.clocks.wall - 20h)));
        auto window = profile.Open();
        EXPECT_EQ(window.Until(), profile.clocks.wall + 4h);
        profile.clocks.wall -= 10h;
        profile.clocks.monotonic += 4h;
        EXPECT_FALSE(window.Until());
    }
    {
        // A start ahead of the wall clock still gives at most 24 hours of running time.
        Profile profile;
        profile.Store(std::to_string(DiagnosticWindow::Ticks(profile.clocks.wall + 10h)));
        auto window = profile.Open();
        EXPECT_TRUE(window.Until());
        profile.clocks.monotonic += 24h;
        EXPECT_FALSE(window.Until());
    }
    {
        Profile profile;
        auto window = profile.Open();
        window.Set(true);
        std::filesystem::remove(window.File());
        EXPECT_FALSE(window.Until());
        EXPECT_FALSE(window.Until());
    }
}

TEST(DiagnosticWindowTest, FilesThatLeaveThePeriodOff) {
    Profile profile;
    const auto now = std::to_string(DiagnosticWindow::Ticks(profile.clocks.wall - 1h));
    const auto dayAgo = std::to_string(DiagnosticWindow::Ticks(profile.clocks.wall - 24h));
    const auto window = profile.Open();
    struct Case {
        std::string stored;
        bool active;
        const char* why;
    } cases[] = {
        {ProfileFile::Protect(window.ProtectionName(), now), true, "a start an hour ago"},
        {ProfileFile::Protect(window.ProtectionName(), dayAgo), false, "a start 24 hours ago"},
        {ProfileFile::Protect(window.ProtectionName(), "+" + now), false, "a sign"},
        {ProfileFile::Protect(window.ProtectionName(), " " + now), false, "white space"},
        {ProfileFile::Protect(window.ProtectionName(), now + "0000000000"), false, "past 64 bits"},
        {ProfileFile::Protect(window.ProtectionName(), "3155378975999999999"), false, "the last date"},
        {ProfileFile::Protect(window.ProtectionName(), ""), false, "empty"},
        {ProfileFile::Protect("advanced-diagnostics.v1./elsewhere/profile", now), false, "another profile's file"},
        {now, false, "not protected"},
        {ProfileFile::Protect(window.ProtectionName(), now) + std::string(4096, '\n'), false, "over 4096 bytes"},
    };
    std::filesystem::create_directories(window.File().parent_path());
    for (const auto& c : cases) {
        WriteAllText(window.File(), c.stored);
        EXPECT_EQ(profile.Open().Until().has_value(), c.active) << c.why;
    }
}

TEST(DiagnosticWindowTest, AStartThatCannotBeWrittenLeavesThePeriodOff) {
    Profile profile;
    WriteAllText(profile.folder.path() / "logs", "a file where the folder should be");
    auto window = profile.Open();
    EXPECT_THROW(window.Set(true), IOException);
    EXPECT_FALSE(window.Until());
}

}  // namespace
}  // namespace tarnwick
