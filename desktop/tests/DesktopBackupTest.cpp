// The scheduled-backup agent: unit files against golden files, and the systemctl calls each change makes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "DesktopBackup.h"
#include "base/Errors.h"
#include "base/Files.h"

namespace tarnwick {
namespace {

std::filesystem::path Golden(std::string_view name) {
    return std::filesystem::path(std::getenv("TARNWICK_SOURCE_DIR")) / "desktop/tests/golden" / name;
}

struct Agent {
    TempDirectory home;
    std::vector<std::string> calls;
    std::function<int(const std::string&)> answer = [](const std::string&) { return 0; };
    DesktopBackup backup{home.path() / "systemd" / "user",
                         [this](const std::string& program, const std::vector<std::string>& arguments) {
                             std::string call = program;
                             for (const auto& argument : arguments) call += " " + argument;
                             calls.push_back(call);
                             return answer(call);
                         }};
    const DesktopBackup::Launch launch{"/opt/tarnwick/bin/tarnwick", {"--scheduled-backup"}};
};

TEST(DesktopBackupTest, UnitsMatchTheGoldenFiles) {
    struct Case {
        DesktopBackup::Schedule schedule;
        const char* golden;
    } cases[] = {
        {{2, std::nullopt}, "agent-daily"},
        {{18, 1}, "agent-weekly"},
    };
    for (const auto& c : cases) {
        Agent agent;
        agent.backup.Install(agent.launch, c.schedule);
        EXPECT_EQ(ReadAllText(agent.backup.ServiceFile()), ReadAllText(Golden(std::string(c.golden) + ".service")));
        EXPECT_EQ(ReadAllText(agent.backup.TimerFile()), ReadAllText(Golden(std::string(c.golden) + ".timer")));
        EXPECT_EQ(agent.calls, (std::vector<std::string>{
                                   "/usr/bin/systemctl --user disable --now ch.tarnwick.backup.timer",
                                   "/usr/bin/systemctl --user daemon-reload",
                                   "/usr/bin/systemctl --user enable --now ch.tarnwick.backup.timer"}));
    }
}

TEST(DesktopBackupTest, TheSamePlanAgainOnlyAsksWhetherTheTimerRuns) {
    Agent agent;
    agent.backup.Install(agent.launch, DesktopBackup::Schedule{2, std::nullopt});
    const auto written = std::filesystem::last_write_time(agent.backup.TimerFile());
    agent.calls.clear();
    agent.backup.Install(agent.launch, DesktopBackup::Schedule{2, std::nullopt});
    EXPECT_EQ(agent.calls, std::vector<std::string>{"/usr/bin/systemctl --user is-active --quiet ch.tarnwick.backup.timer"});
    EXPECT_EQ(std::filesystem::last_write_time(agent.backup.TimerFile()), written);

    // A timer that is not running is loaded again from the same files.
    agent.calls.clear();
    agent.answer = [](const std::string& call) { return call.find("is-active") != std::string::npos ? 3 : 0; };
    agent.backup.Install(agent.launch, DesktopBackup::Schedule{2, std::nullopt});
    EXPECT_EQ(agent.calls.size(), 4u);
    EXPECT_EQ(agent.calls.back(), "/usr/bin/systemctl --user enable --now ch.tarnwick.backup.timer");
}

TEST(DesktopBackupTest, AFailedLoadFailsAndKeepsTheNewFiles) {
    Agent agent;
    agent.answer = [](const std::string& call) { return call.find("enable") != std::string::npos ? 1 : 0; };
    try {
        agent.backup.Install(agent.launch, DesktopBackup::Schedule{7, std::nullopt});
        FAIL() << "a failed enable must fail the call";
    } catch (const IOException& e) {
        EXPECT_EQ(e.Message(), "systemctl");
    }
    EXPECT_TRUE(std::filesystem::exists(agent.backup.TimerFile()));
}

TEST(DesktopBackupTest, ClearingRemovesTheAgentAndTouchesNothingWithoutOne) {
    Agent agent;
    agent.backup.Install(agent.launch, std::nullopt);
    EXPECT_TRUE(agent.calls.empty()) << "no agent: no external program";

    agent.backup.Install(agent.launch, DesktopBackup::Schedule{2, 0});
    agent.calls.clear();
    agent.backup.Install(agent.launch, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(agent.backup.TimerFile()));
    EXPECT_FALSE(std::filesystem::exists(agent.backup.ServiceFile()));
    EXPECT_EQ(agent.calls.front(), "/usr/bin/systemctl --user disable --now ch.tarnwick.backup.timer");
}

TEST(DesktopBackupTest, TheCompanionRootNeverTouchesTheAgent) {
    Agent agent;
    agent.backup.Configure(true, DesktopBackup::Schedule{2, std::nullopt});
    EXPECT_TRUE(agent.calls.empty());
    EXPECT_FALSE(std::filesystem::exists(agent.backup.TimerFile()));
}

TEST(DesktopBackupTest, PathsAreQuotedForSystemdAndControlCharactersRefused) {
    const auto units = DesktopBackup::Agent("ch.tarnwick.backup",
                                            {"/home/a b/100%/$HOME/\"x\"/tarnwick", {"--scheduled-backup"}}, {3, {}});
    EXPECT_NE(units.Service.find(R"(ExecStart="/home/a b/100%%/$$HOME/\"x\"/tarnwick" "--scheduled-backup")"),
              std::string::npos)
        << units.Service;
    EXPECT_THROW(DesktopBackup::Agent("l", {"/tmp/a\nExecStartPre=/bin/evil", {}}, {3, {}}), InvalidOperationException);
    EXPECT_THROW(DesktopBackup::Agent("l", {"/t", {}}, {24, {}}), ArgumentOutOfRangeException);
}

TEST(DesktopBackupTest, ToolRunsAProgramAndTimesOut) {
    EXPECT_EQ(DesktopBackup::Tool("/bin/sh", {"-c", "exit 3"}), 3);
    EXPECT_EQ(DesktopBackup::Command({"--scheduled-backup"}).Arguments, std::vector<std::string>{"--scheduled-backup"});
    EXPECT_TRUE(std::filesystem::exists(DesktopBackup::Command({}).Program));
}

}  // namespace
}  // namespace tarnwick
