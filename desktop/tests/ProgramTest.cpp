// The window-less command lines: which form applies, the lines they print and their exit codes.
#include <gtest/gtest.h>

#include <sstream>

#include "Program.h"
#include "base/Errors.h"

namespace tarnwick {
namespace {

struct Run {
    std::optional<int> code;
    std::string out, err;
};

Run Start(const std::vector<std::string>& args, const Program::Jobs& jobs) {
    std::ostringstream out, err;
    const auto code = Program::WindowLess(args, jobs, out, err);
    return {code, out.str(), err.str()};
}

TEST(ProgramTest, OnlyTheExactFormsRunWithoutAWindow) {
    int backups = 0;
    Program::Jobs jobs{[] { return true; }, [] {}, [&](bool) { ++backups; }};
    const std::vector<std::vector<std::string>> desktop{
        {}, {"--check-installation"}, {"--check-hosted", "x"}, {"--scheduled-backup", "now"},
        {"--Check-hosted"}, {"--probe"}, {"--check-installation", "Stable", "x"}};
    for (const auto& args : desktop) EXPECT_FALSE(Start(args, jobs).code) << args.size();
    EXPECT_EQ(backups, 0);
    EXPECT_EQ(Start({"--check-hosted"}, jobs).out, "hosted_ok=1\n");
    EXPECT_EQ(Start({"--scheduled-backup"}, jobs).code, 0);
    EXPECT_EQ(Start({"--scheduled-backup-companion"}, jobs).code, 0);
    EXPECT_EQ(backups, 2);
}

TEST(ProgramTest, InstallationCheckOutcomes) {
    struct Case {
        std::string channel;
        std::function<bool()> check;
        int code;
        const char* out;
        const char* err;
    } cases[] = {
        {"Stable", [] { return true; }, 0, "installation_ok=1\n", ""},
        {"stable", [] { return true; }, 2, "", ""},
        {"Beta", [] { return true; }, 2, "", ""},
        {"Stable", [] { return false; }, 1, "", ""},
        {"Stable", []() -> bool { throw CryptographicException("Keychain (-25291)"); }, 1, "",
         "installation_error=CryptographicException\nKeychain (-25291)\n"},
        {"Stable", []() -> bool { throw CryptographicException("Keychain (-25291) !"); }, 1, "",
         "installation_error=CryptographicException\n"},
        {"Stable", []() -> bool { throw IOException("Keychain (5)"); }, 1, "", "installation_error=IOException\n"},
        {"Stable", []() -> bool { throw std::bad_alloc(); }, 1, "", "installation_error=bad_alloc\n"},
    };
    for (const auto& c : cases) {
        const auto run = Start({"--check-installation", c.channel}, {c.check, {}, {}});
        EXPECT_EQ(run.code, c.code) << c.channel;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(ProgramTest, FailedChecksAndBackupsNameOnlyTheKind) {
    Program::Jobs jobs{{}, [] { throw TimeoutException("secret detail"); }, [](bool) { throw IOException("x"); }};
    const auto hosted = Start({"--check-hosted"}, jobs);
    EXPECT_EQ(hosted.code, 1);
    EXPECT_EQ(hosted.err, "hosted_error=TimeoutException\n");
    const auto backup = Start({"--scheduled-backup"}, jobs);
    EXPECT_EQ(backup.code, 1);
    EXPECT_EQ(backup.out + backup.err, "");
}

TEST(ProgramTest, DisplayWaitGivesUpAfter25ProbesAndGoesOnAsSoonAsOneAnswers) {
    for (int answersAt : {1, 7, 25, 0}) {
        int probes = 0, pauses = 0;
        std::ostringstream err;
        const int code = Program::WaitForDisplay([&] { return ++probes == answersAt; }, [&] { ++pauses; }, err);
        if (answersAt == 0) {
            EXPECT_EQ(code, 75);
            EXPECT_EQ(probes, 25);
            EXPECT_EQ(pauses, 24);
            EXPECT_EQ(err.str(), "display_unavailable=1\n");
        } else {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(probes, answersAt);
            EXPECT_EQ(pauses, answersAt - 1);
            EXPECT_EQ(err.str(), "");
        }
    }
}

}  // namespace
}  // namespace tarnwick
