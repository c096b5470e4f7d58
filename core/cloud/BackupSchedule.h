#pragma once
// The schedule of background backups and its plan (the schedule with the backup key), as the vault
// JSON contract writes them: the plan is kept in the protected file "backup-plan.dat". The backup
// runs themselves belong to the backup area; these are the records only.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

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
    // The plan of a profile directory, none without a plan file. IOException for a file that cannot be
    // read or opened (another machine's, damaged), InvalidDataException for one that is not a plan.
    static std::optional<Plan> Read(const std::filesystem::path& directory);
};

struct BackupSchedule::Plan {
    BackupSchedule Schedule;
    // The backup key of the scheduled runs as given: 64 hexadecimal digits once "-" are removed.
    std::string Key;

    bool operator==(const Plan&) const = default;
};

}  // namespace tarnwick
