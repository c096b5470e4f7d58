// The desktop start's backup hook: a refresh of a backup root reads its saved plan (protected, through
// the Secret Service peer) and configures the user's systemd timer for it, recorded instead of run.
#include <gtest/gtest.h>

#include "Program.h"
#include "base/Files.h"
#include "cloud/BackgroundBackups.h"
#include "cloud/VaultJson.h"
#include "keys/ProfileFile.h"
#include "store/PortableBackup.h"

namespace tarnwick {
namespace {

void SavePlan(const std::filesystem::path& directory, int hour, std::optional<int> weekday) {
    BackupSchedule::Plan plan;
    plan.Schedule.Id = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
    plan.Schedule.Folder = (directory / "Backups").string();
    plan.Schedule.Hour = hour;
    plan.Schedule.Weekday = weekday;
    plan.Schedule.Keep = 7;
    plan.Key = std::string(64, 'A');
    WriteAllText(directory / BackupSchedule::kPlanFile, ProfileFile::Protect("backup-plan", VaultJson::Serialize(plan)));
}

TEST(BackupAgentHook, ASavedPlanInstallsTheTimerAndItsRemovalTheAgent) {
    TempDirectory profile, config;
    std::vector<std::string> calls;
    BackgroundBackups::SetConfigurator(Program::BackupAgentHook([&] {
        return DesktopBackup(config.path() / "systemd" / "user",
                             [&](const std::string& program, const std::vector<std::string>& arguments) {
                                 std::string call = program;
                                 for (const auto& argument : arguments) call += " " + argument;
                                 calls.push_back(call);
                                 return 0;
                             });
    }));
    const auto timer = config.path() / "systemd/user/ch.tarnwick.backup.timer";

    SavePlan(profile.path(), 18, 1);
    BackgroundBackups::Refresh(false, profile.path());
    ASSERT_TRUE(std::filesystem::exists(timer));
    EXPECT_NE(ReadAllText(timer).find("OnCalendar=Mon *-*-* 18:00:00"), std::string::npos) << ReadAllText(timer);
    ASSERT_FALSE(calls.empty());
    EXPECT_TRUE(calls.front().starts_with(std::string(DesktopBackup::kSystemctl) + " --user")) << calls.front();

    // The companion root never has an agent; a changed plan moves the timer; no plan removes it.
    calls.clear();
    BackgroundBackups::Refresh(true, profile.path());
    EXPECT_TRUE(calls.empty());
    SavePlan(profile.path(), 2, std::nullopt);
    BackgroundBackups::Refresh(false, profile.path());
    EXPECT_NE(ReadAllText(timer).find("OnCalendar=*-*-* 02:00:00"), std::string::npos) << ReadAllText(timer);
    std::filesystem::remove(profile.path() / BackupSchedule::kPlanFile);
    BackgroundBackups::Refresh(false, profile.path());
    EXPECT_FALSE(std::filesystem::exists(timer));

    // Without the hook (the window-less modes) a refresh does nothing.
    BackgroundBackups::SetConfigurator({});
    SavePlan(profile.path(), 18, 1);
    calls.clear();
    BackgroundBackups::Refresh(false, profile.path());
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(std::filesystem::exists(timer));
}


TEST(BackupAgentHook, ARootRefreshReadsTheActiveProfileOfTheAgentsRootsOnly) {
    const auto root = BackgroundBackups::Root(false), companion = BackgroundBackups::Root(true);
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(companion);
    std::vector<std::pair<bool, std::optional<int>>> calls;
    const auto record = [&](bool isCompanion, const std::optional<BackupSchedule>& schedule) {
        calls.emplace_back(isCompanion, schedule ? std::optional<int>(schedule->Hour) : std::nullopt);
    };

    // Before the hook is installed, nothing; a test root, or one that only resembles the main root, never.
    SavePlan(root, 5, std::nullopt);
    BackgroundBackups::Refresh(root);
    BackgroundBackups::SetConfigurator(record);
    TempDirectory other;
    SavePlan(other.path(), 5, std::nullopt);
    BackgroundBackups::Refresh(other.path());
    BackgroundBackups::Refresh(root / ".");
    EXPECT_TRUE(calls.empty());

    BackgroundBackups::Refresh(root);
    BackgroundBackups::Refresh(companion);
    std::filesystem::remove(root / BackupSchedule::kPlanFile);
    BackgroundBackups::Refresh(root);
    // A restored profile selected in the root: its own plan counts, not the root's.
    const std::string id(32, 'b');
    const auto restored = root / ("restore-" + id);
    std::filesystem::create_directories(restored);
    WriteAllText(restored / "accounts.sqlite3", "x");
    WriteAllText(restored / "restored", "");
    SavePlan(restored, 9, 3);
    PortableBackup::Select(root, id);
    BackgroundBackups::Refresh(root);
    BackgroundBackups::SetConfigurator({});

    const std::vector<std::pair<bool, std::optional<int>>> expected{
        {false, 5}, {true, std::nullopt}, {false, std::nullopt}, {false, 9}};
    EXPECT_EQ(calls, expected);
    std::filesystem::remove_all(root);
    std::filesystem::remove_all(companion);
}

}  // namespace
}  // namespace tarnwick
