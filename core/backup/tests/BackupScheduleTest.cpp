// Scheduled backups: the due slot, the plan file, the names that count as copies of a series, and the
// due run against a real profile store (the plan is protected through the session's Secret Service).
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "backup/tests/BackupFixtures.h"
#include "base/Errors.h"
#include "cloud/BackupSchedule.h"
#include "store/PortableBackup.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::kEngine;
using testing::kShown;
using testing::SeededProfile;

// A local time without a zone, so the expected slots do not depend on the machine's time zone.
local_seconds At(int y, unsigned m, unsigned d, int h, int min = 0) {
    return local_days(year(y) / m / d) + hours(h) + minutes(min);
}

// The file holds a single byte and is no backup, so tests using it show what is decided from the
// name alone.
void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

TEST(BackupScheduleDue, MostRecentSlotAtOrBeforeNow) {
    struct Case {
        // No value means daily. The cases number the days from Sunday: 0 gives 3 May 2026, 1
        // Monday 4 May and 6 Saturday 2 May.
        std::optional<std::int32_t> weekday;
        std::int32_t hour;
        local_seconds now, due;
    } cases[] = {
        {std::nullopt, 10, At(2026, 5, 5, 9, 59), At(2026, 5, 4, 10)},
        {std::nullopt, 10, At(2026, 5, 5, 10), At(2026, 5, 5, 10)},
        {std::nullopt, 0, At(2026, 1, 1, 0), At(2026, 1, 1, 0)},
        {std::nullopt, 23, At(2026, 1, 1, 22, 59), At(2025, 12, 31, 23)},
        // 4 May 2026 is a Monday.
        {1, 20, At(2026, 5, 4, 19), At(2026, 4, 27, 20)},
        {1, 20, At(2026, 5, 10, 21), At(2026, 5, 4, 20)},
        {1, 20, At(2026, 5, 4, 20), At(2026, 5, 4, 20)},
        {1, 20, At(2026, 5, 6, 8), At(2026, 5, 4, 20)},
        {0, 3, At(2026, 5, 9, 12), At(2026, 5, 3, 3)},
        {6, 3, At(2026, 5, 9, 2), At(2026, 5, 2, 3)},
    };
    // A slot is due from its exact minute on: with hour 10, 09:59 on 5 May still gives 4 May and
    // 10:00 gives 5 May. Weekly slots step back a whole week, so Saturday 9 May at 02:00, an hour
    // early, gives 2 May.
    for (const auto& c : cases) {
        BackupSchedule schedule;
        schedule.Hour = c.hour;
        schedule.Weekday = c.weekday;
        EXPECT_EQ(schedule.Due(c.now), c.due) << c.hour << " " << c.weekday.value_or(-1) << " " << c.now.time_since_epoch().count();
    }
}

TEST(BackupScheduleCopies, OnlyExactNamesOfTheSeriesCount) {
    TempDirectory folder;
    BackupSchedule schedule;
    // Mixed case and dashes on purpose: the prefix must come out as the same digits in lowercase
    // without dashes.
    schedule.Id = "3F2504E0-4f89-41d3-9a0c-0305e82c3301";
    schedule.Folder = folder.path().string();
    const std::string prefix = "Tarnwick-3f2504e04f8941d39a0c0305e82c3301-";
    EXPECT_EQ(schedule.Prefix(), prefix);
    EXPECT_FALSE(schedule.Last());
    EXPECT_FALSE(schedule.LatestFile());

    // The first three names are valid copies. The others each break one thing: no hour, hour 24,
    // 30 February, a blank for a digit, something after the extension, capitals in it, another
    // series, or a character before the prefix.
    for (const std::string name :
         {prefix + "2026050410.twkak", prefix + "2026050523.twkak", prefix + "2025123100.twkak",
          prefix + "20260504.twkak", prefix + "2026050424.twkak", prefix + "2026023010.twkak",
          prefix + " 026050410.twkak", prefix + "2026050410.twkak.0123456789abcdef0123456789abcdef.partial",
          prefix + "2026050410.twkak.bak", prefix + "2026050410.TWKAK",
          std::string("Tarnwick-00000000000000000000000000000000-2026060110.twkak"), "x" + prefix + "2026060110.twkak"})
        Touch(folder.path() / name);
    // Well-formed names in the wrong place: a directory, then a file one level down. Both carry
    // later slots than the real copies, so counting either would also change Last and LatestFile.
    fs::create_directory(folder.path() / (prefix + "2026070110.twkak"));
    fs::create_directory(folder.path() / "nested");
    Touch(folder.path() / "nested" / (prefix + "2026080110.twkak"));

    auto copies = schedule.Copies();
    // Sorted here so that the comparison does not depend on the order in which the folder is
    // listed.
    std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) { return a.Slot < b.Slot; });
    const std::vector<BackupSchedule::Copy> expected{
        {At(2025, 12, 31, 0), folder.path() / (prefix + "2025123100.twkak")},
        {At(2026, 5, 4, 10), folder.path() / (prefix + "2026050410.twkak")},
        {At(2026, 5, 5, 23), folder.path() / (prefix + "2026050523.twkak")}};
    EXPECT_EQ(copies, expected);
    EXPECT_EQ(schedule.Last(), At(2026, 5, 5, 23));
    EXPECT_EQ(schedule.LatestFile(), folder.path() / (prefix + "2026050523.twkak"));

    // A missing folder is an error, not an empty series; the empty folder at the start gave no
    // copy and no error.
    schedule.Folder = (folder.path() / "gone").string();
    EXPECT_THROW(schedule.Copies(), DirectoryNotFoundException);
}

TEST(BackupScheduleEnable, RefusesBadSettingsAndKeepsTheKeyAsGiven) {
    TempDirectory profile, folder;
    const auto created = At(2026, 5, 5, 10, 30);
    const auto enable = [&](std::int32_t hour, std::optional<std::int32_t> weekday, std::int32_t keep,
                            const std::string& key, const fs::path& where) {
        BackupSchedule::Enable(profile.path(), where, hour, weekday, keep, key, created);
    };
    std::string digits = kShown;
    std::erase(digits, '-');
    // Each call breaks one setting just past its limit: hours run from 0 to 23, weekdays from 0 to
    // 6 and keep from 1 to 90. The loop below uses 23, 6 and 90, so the upper ends are shown to be
    // accepted.
    EXPECT_THROW(enable(24, {}, 7, kShown, folder.path()), ArgumentOutOfRangeException);
    EXPECT_THROW(enable(-1, {}, 7, kShown, folder.path()), ArgumentOutOfRangeException);
    EXPECT_THROW(enable(3, 7, 7, kShown, folder.path()), ArgumentOutOfRangeException);
    EXPECT_THROW(enable(3, -1, 7, kShown, folder.path()), ArgumentOutOfRangeException);
    EXPECT_THROW(enable(3, {}, 0, kShown, folder.path()), ArgumentOutOfRangeException);
    EXPECT_THROW(enable(3, {}, 91, kShown, folder.path()), ArgumentOutOfRangeException);
    EXPECT_THROW(enable(3, {}, 7, kShown, folder.path() / "gone"), DirectoryNotFoundException);
    // The key is one digit short, then of full length with a letter that is no hex digit, then
    // followed by a space, which is not trimmed away.
    EXPECT_THROW(enable(3, {}, 7, digits.substr(1), folder.path()), InvalidDataException);
    EXPECT_THROW(enable(3, {}, 7, "g" + digits.substr(1), folder.path()), InvalidDataException);
    EXPECT_THROW(enable(3, {}, 7, digits + " ", folder.path()), InvalidDataException);
    // None of the refused calls may leave a plan behind.
    EXPECT_FALSE(fs::exists(profile.path() / BackupSchedule::kPlanFile));

    std::string lower = kShown;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<std::string> ids;
    // The key as shown, in lowercase and without dashes are all accepted, and Read must give back
    // the spelling that was passed, not a normalised one.
    for (const std::string& key : {kShown, lower, digits}) {
        enable(23, 6, 90, key, folder.path());
        const auto plan = BackupSchedule::Read(profile.path());
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->Key, key);
        EXPECT_EQ(plan->Schedule.Hour, 23);
        EXPECT_EQ(plan->Schedule.Weekday, 6);
        EXPECT_EQ(plan->Schedule.Keep, 90);
        EXPECT_EQ(plan->Schedule.Folder, folder.path().string());
        EXPECT_EQ(plan->Schedule.CreatedLocal(), created);
        EXPECT_TRUE(Guid::Parse(plan->Schedule.Id)) << plan->Schedule.Id;
        ids.push_back(plan->Schedule.Id);
    }
    // Enabling again, even alike, starts a new series.
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
    // Only the plan stays: no temporary sibling is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(profile.path()), fs::directory_iterator()), 1);
}

// The plan and the lock live in the seeded profile's directory and the copies go to a separate
// folder, so Names sees only what a run leaves there.
class BackupScheduleRun : public ::testing::Test {
protected:
    // A daily plan at 10, made on 1 May at 09:00.
    BackupSchedule Plan(std::int32_t keep = 3) {
        BackupSchedule::Enable(directory(), folder.path(), 10, std::nullopt, keep, kShown, At(2026, 5, 1, 9));
        // Read back because the series id is made by Enable, and the tests need it to build the
        // names they expect.
        return BackupSchedule::Read(directory())->Schedule;
    }
    fs::path directory() const { return seeded.profile.dir.path(); }
    // The time is passed in, so a test can move through days at once. True means that this run
    // filed a copy.
    bool Run(local_seconds now) { return BackupSchedule::RunDue(directory(), &*seeded.profile.cache, now); }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    SeededProfile seeded;
    TempDirectory folder;
};

TEST_F(BackupScheduleRun, WritesOneVerifiedCopyOfTheLatestSlotOnce) {
    EXPECT_FALSE(Run(At(2026, 5, 5, 12)));  // no plan
    const BackupSchedule schedule = Plan();
    // The slots of 1 to 4 May were missed as well, but only the latest, 5 May at 10:00, gets a
    // copy.
    EXPECT_TRUE(Run(At(2026, 5, 5, 12)));
    const std::string copy = schedule.Prefix() + "2026050510.twkak";
    EXPECT_EQ(Names(), std::vector<std::string>{copy});
    // The copy is checked twice: by the store's own Verify with the shown key, and by the
    // sqlcipher shell, which reads it without the store's code.
    PortableBackup::Verify(folder.path() / copy, PortableBackup::Password(kShown));
    EXPECT_EQ(testing::Shell(folder.path() / copy, kEngine, "SELECT subject FROM messages;"), "Bonjour\n");
    // The slot has its copy; the next slot is tomorrow.
    EXPECT_FALSE(Run(At(2026, 5, 5, 23)));
    // One minute before the next slot the due one is still 5 May at 10:00, which already has its
    // copy.
    EXPECT_FALSE(Run(At(2026, 5, 6, 9, 59)));
    EXPECT_EQ(Names().size(), 1u);
}

TEST_F(BackupScheduleRun, NothingBeforeTheFirstSlotAfterTheScheduleWasMade) {
    // Made at 10:30, after that day's slot. At 10:45 the due slot is 10:00, earlier than the
    // schedule itself, so the first copy waits for 6 May at 10:00.
    BackupSchedule::Enable(directory(), folder.path(), 10, std::nullopt, 3, kShown, At(2026, 5, 5, 10, 30));
    EXPECT_FALSE(Run(At(2026, 5, 5, 10, 45)));
    EXPECT_FALSE(Run(At(2026, 5, 6, 9, 59)));
    EXPECT_TRUE(Names().empty());
    EXPECT_TRUE(Run(At(2026, 5, 6, 10)));
}

TEST_F(BackupScheduleRun, KeepPrunesOnlyOlderCopiesOfItsOwnSeries) {
    const BackupSchedule schedule = Plan(1);
    const std::string p = schedule.Prefix();
    const std::string other = "Tarnwick-0123456789abcdef0123456789abcdef-2026050110.twkak";
    // With keep at 1, the copies of 2 and 3 May must go once the new one is there. The name
    // without an hour, the one with hour 24 and the other series are no copies of this one and
    // must stay.
    for (const std::string& name : std::vector<std::string>{p + "2026050210.twkak", p + "2026050310.twkak",
                                                            p + "20260503.twkak", p + "2026050324.twkak", other})
        Touch(folder.path() / name);
    EXPECT_TRUE(Run(At(2026, 5, 5, 12)));
    EXPECT_EQ(Names(), (std::vector<std::string>{other, p + "20260503.twkak", p + "2026050324.twkak",
                                                 p + "2026050510.twkak"}));
}

TEST_F(BackupScheduleRun, ACopyNamedAfterALaterSlotStopsTheRunsUntilItsSlot) {
    const BackupSchedule schedule = Plan(1);
    const std::string later = schedule.Prefix() + "2026050810.twkak";
    Touch(folder.path() / later);
    // The due slot, 5 May, is older than the newest copy by name, 8 May, so nothing is written
    // even though 5 May has no copy.
    EXPECT_FALSE(Run(At(2026, 5, 5, 12)));
    // Now the due slot is 8 May at 10:00 itself, and the file named after it counts as its copy.
    EXPECT_FALSE(Run(At(2026, 5, 8, 11)));
    // The slot of 9 May is newer than that name, so runs start again, and keep at 1 prunes the
    // file of 8 May.
    EXPECT_TRUE(Run(At(2026, 5, 9, 11)));
    EXPECT_EQ(Names(), std::vector<std::string>{schedule.Prefix() + "2026050910.twkak"});
}

TEST_F(BackupScheduleRun, ABusyLockAnswersFalseAtOnce) {
    Plan();
    {
        const auto held = BackupSchedule::TryLock(directory());
        ASSERT_TRUE(held);
        // The lock also excludes a second attempt from the same process, which lets this test hold
        // it against its own Run.
        EXPECT_FALSE(BackupSchedule::TryLock(directory()));
        const auto start = steady_clock::now();
        EXPECT_FALSE(Run(At(2026, 5, 5, 12)));
        // The bound shows that a run gives up rather than waiting for the lock.
        EXPECT_LT(steady_clock::now() - start, seconds(2));
        EXPECT_TRUE(Names().empty());
    }
    // The lock was released at the end of the block, so the same run now succeeds. The lock file
    // itself stays afterwards.
    EXPECT_TRUE(Run(At(2026, 5, 5, 12)));
    EXPECT_TRUE(fs::exists(directory() / BackupSchedule::kLockFile));
}

TEST_F(BackupScheduleRun, LeftoverPartialFilesOfTheSeriesGoUnderTheLock) {
    const BackupSchedule schedule = Plan();
    const std::string p = schedule.Prefix();
    const std::string hex(32, 'a');
    const std::string leftover = p + "2026050410.twkak." + hex + ".partial";
    // The journal beside a partial file is a leftover too and has to go with it.
    Touch(folder.path() / (leftover + "-journal"));
    // Near misses that must stay: another series, 31 hex digits instead of 32, an extra ending, a
    // -wal sibling and a slot of nine digits instead of ten.
    const std::vector<std::string> kept{
        "Tarnwick-0123456789abcdef0123456789abcdef-2026050410.twkak." + hex + ".partial",
        p + "2026050410.twkak." + hex.substr(1) + ".partial", p + "2026050410.twkak." + hex + ".partial.x",
        p + "2026050410.twkak." + hex + ".partial-wal",
        p + "202605041.twkak." + hex + ".partial"};
    Touch(folder.path() / leftover);
    for (const auto& name : kept) Touch(folder.path() / name);
    EXPECT_TRUE(Run(At(2026, 5, 5, 12)));
    std::vector<std::string> expected = kept;
    expected.push_back(p + "2026050510.twkak");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(), expected);
}

TEST_F(BackupScheduleRun, AMissingFolderFailsBeforeAnythingIsWritten) {
    Plan();
    const fs::path gone = folder.path();
    fs::remove_all(gone);
    EXPECT_THROW(Run(At(2026, 5, 5, 12)), DirectoryNotFoundException);
    // The run must not create the missing folder either.
    EXPECT_FALSE(fs::exists(gone));
    // Put back because the fixture's TempDirectory still holds this path when the test ends.
    fs::create_directory(gone);
}

TEST_F(BackupScheduleRun, ACancelledRunWritesNothing) {
    Plan();
    std::stop_source stop;
    // Stopped before the run begins. The result is an exception and not false, so a cancelled run
    // differs from one with nothing due.
    stop.request_stop();
    EXPECT_THROW(BackupSchedule::RunDue(directory(), &*seeded.profile.cache, At(2026, 5, 5, 12), stop.get_token()),
                 OperationCanceledException);
    EXPECT_TRUE(Names().empty());
}

TEST_F(BackupScheduleRun, DisablingWhileTheCopyIsWrittenFilesNoCopy) {
    // A large local mail keeps the export busy long enough to remove the plan meanwhile.
    testing::AddLocalMail(*seeded.profile.cache, 64 << 20);
    Plan();
    // done lets the thread end when no partial file ever shows up; removed tells whether it took
    // the plan away in time.
    std::atomic<bool> done{false}, removed{false};
    std::thread disable([&] {
        while (!done) {
            for (const auto& entry : fs::directory_iterator(folder.path()))
                if (entry.path().extension() == ".partial") {
                    // The partial file shows that the export has begun, so the plan disappears
                    // while the copy is being written.
                    fs::remove(directory() / BackupSchedule::kPlanFile);
                    removed = true;
                    return;
                }
            std::this_thread::sleep_for(milliseconds(1));
        }
    });
    const bool wrote = Run(At(2026, 5, 5, 12));
    // Set before the join; without it the thread would poll forever after a run that it never
    // caught.
    done = true;
    disable.join();
    // Separates a missed race from a wrong result: the checks below mean something only if the
    // plan was removed.
    ASSERT_TRUE(removed) << "the export ended before the plan could be removed";
    EXPECT_FALSE(wrote);
    // Neither the finished copy nor its partial file may remain.
    EXPECT_TRUE(Names().empty());
}

}  // namespace
}  // namespace tarnwick
