#include "cloud/BackupSchedule.h"

#include "base/Bytes.h"
#include "base/Files.h"
#include "cloud/VaultJson.h"
#include "keys/ProfileFile.h"

namespace tarnwick {

std::optional<BackupSchedule::Plan> BackupSchedule::Read(const std::filesystem::path& directory) {
    const auto path = directory / kPlanFile;
    std::error_code missing;
    if (!std::filesystem::exists(path, missing)) return std::nullopt;
    // The plan holds the backup key: its text is wiped once read.
    std::string text = ProfileFile::OpenProtected("backup-plan", ReadAllText(path));
    try {
        Plan plan = VaultJson::Parse<Plan>(text);
        Wipe(text);
        return plan;
    } catch (...) {
        Wipe(text);
        throw;
    }
}

}  // namespace tarnwick
