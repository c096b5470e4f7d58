#pragma once
// The schedule of background backups and its plan (the schedule with the backup key), as the vault
// JSON contract writes them: the plan is kept in the protected file "backup-plan.dat".
//
// Slots are local wall-clock hours, computed without zone or daylight-saving conversion: on a day that
// skips or repeats an hour the slot is still "that date at Hour:00" as the clock shows it. There is no
// record of the last run: the copies of the series in the backup folder are the record, each named after
// the slot it backs up ("Tarnwick-" + id in 32 hex digits + "-" + "yyyyMMddHH" + ".twkak"), so a slot is
// written at most once and the name, not the file's time, says what it holds.
//
// RunDue writes the copy (it needs the backup file's writer) and is defined in core/backup; the rest
// here needs no store. A program that runs scheduled backups links tarnwick_backup.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/Files.h"

namespace tarnwick {

class AccountCache;

struct BackupSchedule {
    // Hyphenated lower-case GUID drawn when the schedule is made.
    std::string Id = "00000000-0000-0000-0000-000000000000";
    // Full path of the folder that receives the backups.
    std::string Folder;
    std::int32_t Hour = 0;  // 0 to 23
    // Day of the week, Sunday 0 to Saturday 6; none for every day.
    std::optional<std::int32_t> Weekday;
    std::int32_t Keep = 0;  // how many backups are kept, 1 to 90
    std::chrono::sys_seconds Created{};

    bool operator==(const BackupSchedule&) const = default;

    struct Plan;
    static constexpr std::string_view kPlanFile = "backup-plan.dat";
    static constexpr std::string_view kLockFile = "backup-run.lock";
    // The plan of a profile directory, none without a plan file. IOException for a file that cannot be
    // read or opened (another machine's, damaged), InvalidDataException for one that is not a plan.
    static std::optional<Plan> Read(const std::filesystem::path& directory);

    // Replaces the plan of a profile directory with a new schedule (a new id, so a new series: the
    // copies of the previous one are no longer counted or pruned). ArgumentOutOfRangeException for an
    // hour outside 0-23, keep outside 1-90 or a weekday outside 0-6; DirectoryNotFoundException for a
    // missing folder; InvalidDataException unless the key is 64 hexadecimal digits once "-" are removed
    // (it is kept as given). The previous plan stays until the new one is moved over it.
    static void Enable(const std::filesystem::path& directory, const std::filesystem::path& folder, std::int32_t hour,
                       std::optional<std::int32_t> weekday, std::int32_t keep, const std::string& key,
                       std::chrono::local_seconds created);

    // "Tarnwick-" + the id as 32 lower-case hex digits + "-": the start of every file of the series.
    std::string Prefix() const;
    // A file of the series: the slot it backs up (local time) and its path.
    struct Copy {
        std::chrono::local_seconds Slot;
        std::filesystem::path Path;
        bool operator==(const Copy&) const = default;
    };
    // The copies in Folder itself, in the listing's order. Only names of exactly Prefix + "yyyyMMddHH" +
    // ".twkak" with a valid date and hour count; partial files, other series and other names never do.
    // DirectoryNotFoundException when the folder is gone.
    std::vector<Copy> Copies() const;
    std::optional<std::filesystem::path> LatestFile() const;
    std::optional<std::chrono::local_seconds> Last() const;
    // The most recent slot at or before now: minute 0 of Hour, on Weekday when there is one.
    std::chrono::local_seconds Due(std::chrono::local_seconds now) const;
    // Created as the machine's local time.
    std::chrono::local_seconds CreatedLocal() const;

    // The run lock of a profile directory ("backup-run.lock", never deleted), held until the handle goes
    // and released by the system when the process ends, even killed; none at once while another holds it.
    static std::optional<FileLock> TryLock(const std::filesystem::path& directory);

    // Writes the copy of the due slot when it has none yet: true when a copy was written, false when
    // there was nothing to do (no plan, slot before the schedule was made, already written, another run
    // holds the lock, the plan was removed or replaced meanwhile). Without a store the profile's own is
    // opened for backup. The copy is written to a partial name and moved into place only once verified;
    // then the oldest copies of the series beyond Keep are deleted. Failures (missing folder, store,
    // export, verification, rename) propagate with no copy moved into place and nothing pruned; the
    // partial file is removed and the lock released in every case. Blocking: the window calls it on
    // its pool. OperationCanceledException when the token stops it. read, when given, receives the
    // schedule of the plan it read (none without a plan), so a caller need not read the plan again.
    static bool RunDue(const std::filesystem::path& directory, const AccountCache* store,
                       std::chrono::local_seconds now, std::stop_token token = {},
                       std::optional<BackupSchedule>* read = nullptr);
    // The machine's local time now, to the second.
    static std::chrono::local_seconds LocalNow();
};

struct BackupSchedule::Plan {
    BackupSchedule Schedule;
    // The backup key of the scheduled runs as given: 64 hexadecimal digits once "-" are removed.
    std::string Key;

    bool operator==(const Plan&) const = default;
};

}  // namespace tarnwick
