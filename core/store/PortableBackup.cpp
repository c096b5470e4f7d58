/*
 * Decides which directory under a profile root is the working one. The selection file is either
 * absent or empty, meaning the root itself, or holds the id of a "restore-" folder. Select writes
 * that file and ActiveDirectory reads it back; both pass a non-empty id through Restored, so the
 * folder is checked again at reading time, when it may have changed since it was selected.
 */
#include "store/PortableBackup.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "base/Errors.h"
#include "base/Files.h"
#include "base/Random.h"
#include "store/CatalogMigration.h"
#include "store/LocalVault.h"

namespace tarnwick {
namespace {

constexpr std::string_view kRestorePrefix = "restore-";
constexpr const char* kMarker = "restored";
constexpr const char* kSelection = "active-profile";

// A GUID in its 32-digit form, as a restored profile's folder is named. Only a bare GUID can name a
// folder: neither a listing nor the selection file may lead outside the root.
bool IsGuidDigits(std::string_view id) {
    return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

DateTimeOffset LocalTimeOf(const struct timespec& written) {
    std::tm local{};
    ::localtime_r(&written.tv_sec, &local);
    // tm_gmtoff counts seconds east of UTC, so the division gives minutes: 7200 becomes 120.
    return DateTimeOffset{static_cast<std::int64_t>(written.tv_sec), static_cast<std::int32_t>(local.tm_gmtoff / 60)};
}

}  // namespace

std::filesystem::path PortableBackup::Restored(const std::filesystem::path& root, const std::string& id) {
    if (!IsGuidDigits(id)) throw InvalidDataException();
    auto directory = root / (std::string(kRestorePrefix) + id);
    if (!std::filesystem::is_regular_file(directory / kMarker) ||
        !std::filesystem::is_regular_file(directory / LocalVault::kDatabaseFile))
        throw DirectoryNotFoundException();
    return directory;
}

std::filesystem::path PortableBackup::ActiveDirectory(const std::filesystem::path& root) {
    auto selection = root / kSelection;
    if (!std::filesystem::exists(selection)) return root;
    std::string id = ReadAllText(selection);
    if (id.empty()) return root;
    return Restored(root, id);
}

std::vector<PortableBackup::RestoredProfile> PortableBackup::Profiles(const std::filesystem::path& root) {
    std::vector<RestoredProfile> found;
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) return found;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        // With the error code, an entry whose type cannot be read counts as no directory and is
        // skipped, so it does not end the listing.
        if (!name.starts_with(kRestorePrefix) || !entry.is_directory(ec)) continue;
        std::string id = name.substr(kRestorePrefix.size());
        // One stat call gives both the marker's type and its modification time, which stands for
        // the time of the restore.
        struct stat marker{};
        if (!IsGuidDigits(id) || ::stat((entry.path() / kMarker).c_str(), &marker) != 0 || !S_ISREG(marker.st_mode))
            continue;
        found.push_back({std::move(id), LocalTimeOf(marker.st_mtim)});
    }
    return found;
}

void PortableBackup::Select(const std::filesystem::path& root, const std::string& id) {
    // Called only for its checks: a bad id or an incomplete folder throws before the selection
    // file is touched. An empty id skips them and selects the root.
    if (!id.empty()) Restored(root, id);
    // The temporary file goes whatever happens: the move takes it, or WriteAtomic removes it.
    WriteAtomic(root / kSelection, id, root / (std::string(kSelection) + "." + NewGuidHex()));
}

bool PortableBackup::HasMigrationCopy(const std::filesystem::path& directory) {
    std::error_code ec;
    return std::filesystem::exists(directory / (std::string(LocalVault::kDatabaseFile) + CatalogMigration::kCopySuffix), ec);
}

}  // namespace tarnwick
