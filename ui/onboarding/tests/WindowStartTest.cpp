// What the window's construction starts besides its pages: the backup agent of a saved plan.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QThreadPool>
#include <mutex>

#include "base/Files.h"
#include "cloud/BackgroundBackups.h"
#include "cloud/VaultJson.h"
#include "keys/ProfileFile.h"
#include "shell/Inbox.h"
#include "shell/tests/TestApp.h"
#include "shell/StartView.h"
#include "store/ConnectionPool.h"

namespace tarnwick {
namespace {

// Replaces the agent's configurator with a recorder, stores a protected plan under mail, then
// builds one window for each of three argument lists and compares what the recorder received. The
// plan stays on disk for all three, so the arguments alone decide whether the agent is refreshed.
TEST(WindowStart, ASavedBackupPlanRefreshesTheAgentOfItsRootOnly) {
    App();
    std::mutex mutex;
    std::vector<std::pair<bool, std::optional<int>>> configured;
    BackgroundBackups::SetConfigurator([&](bool companion, const std::optional<BackupSchedule>& schedule) {
        const std::lock_guard lock(mutex);
        // Keeps just the hour, or nullopt when no schedule is passed: the plan below, with hour
        // 21, is recorded as {false, 21}.
        configured.emplace_back(companion, schedule ? std::optional(schedule->Hour) : std::nullopt);
    });
    // Returns a copy made under the lock, so the comparison never reads the vector while the
    // recorder appends to it.
    const auto seen = [&] {
        const std::lock_guard lock(mutex);
        return configured;
    };
    TempDirectory data;
    std::filesystem::create_directories(data.path() / "mail");
    BackupSchedule::Plan plan;
    plan.Schedule.Id = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
    plan.Schedule.Folder = data.path().string();
    plan.Schedule.Hour = 21;
    plan.Schedule.Keep = 3;
    plan.Key = std::string(64, 'b');
    // The plan must be on disk before the first window is built, since construction is what is
    // being observed.
    WriteAllText(data.path() / "mail" / BackupSchedule::kPlanFile,
                 ProfileFile::Protect("backup-plan", VaultJson::Serialize(plan)));

    struct Case {
        std::vector<std::string> args;
        bool refreshed;
    };
    // The sample mailboxes and the test devices' own roots leave the user's agent alone.
    for (const Case& c : {Case{{}, true}, Case{{"--view", "11"}, false}, Case{{"--onboarding-test"}, false}}) {
        {
            const std::lock_guard lock(mutex);
            // Each case starts from an empty record; otherwise the refresh of the first case would
            // show up in the two that expect none.
            configured.clear();
        }
        {
            QMainWindow main;
            new Inbox(c.args, data.path(), data.path(), &main);
            // Pool jobs finish first, then the events they may have posted are handled while the
            // window still exists.
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents();
        }
        // Waits again for work queued while the window was closing, so nothing is recorded after
        // the comparison or carried into the next case.
        QThreadPool::globalInstance()->waitForDone();
        ConnectionPool::ClearAll();
        if (c.refreshed)
            EXPECT_EQ(seen(), (std::vector<std::pair<bool, std::optional<int>>>{{false, 21}}));
        else
            EXPECT_TRUE(seen().empty()) << c.args.front();
    }
    // The recorder refers to this test's local mutex and vector, so it has to be removed before
    // they go out of scope.
    BackgroundBackups::SetConfigurator({});
}

// Runs the same start twice, over a missing data root and over folders already open to others.
// Both must end as 0700, so creating folders with the right mode is not enough: existing ones must
// be tightened too.
TEST(WindowStart, TheProfileAndLogFoldersAreTheUsersAlone) {
    App();
    namespace fs = std::filesystem;
    // The mask keeps the set-id and sticky bits along with the rwx bits, so a stray one would also
    // fail the comparison with owner_all.
    const auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "made 0755 by an earlier version" : "a fresh data root");
        TempDirectory home;
        const fs::path data = home.path() / "Tarnwick";
        if (earlier)
            for (const fs::path& folder : {data, data / "mail", data / "mail" / "logs"}) {
                fs::create_directories(folder);
                // Sets the mode explicitly because the one given by create_directories depends on
                // the process umask.
                fs::permissions(folder, fs::perms(0755));
            }
        {
            QMainWindow main;
            auto* inbox = new Inbox({}, data, home.path(), &main);
            main.show();
            ASSERT_TRUE(WaitUntil([&] { return inbox->StartFeature().StartFinished(); }));
            // The start line of the log makes its folder.
            ASSERT_TRUE(WaitUntil([&] { return fs::exists(data / "mail" / "logs" / "diagnostic.log"); }));
        }
        QThreadPool::globalInstance()->waitForDone();
        ConnectionPool::ClearAll();
        for (const fs::path& folder : {data, data / "mail", data / "mail" / "logs"})
            EXPECT_EQ(mode(folder), fs::perms::owner_all) << folder;
    }
}

}  // namespace
}  // namespace tarnwick
