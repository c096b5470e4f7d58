#include "store/PortableBackup.h"

#include <algorithm>
#include <cctype>

#include "base/Errors.h"
#include "base/Files.h"
#include "store/LocalVault.h"

namespace tarnwick {

std::filesystem::path PortableBackup::Restored(const std::filesystem::path& root, const std::string& id) {
    // Only a bare GUID can name a folder: the selection file must not lead outside the root.
    bool guid = id.size() == 32 && std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isxdigit(c); });
    if (!guid) throw InvalidDataException();
    auto directory = root / ("restore-" + id);
    if (!std::filesystem::is_regular_file(directory / "restored") ||
        !std::filesystem::is_regular_file(directory / LocalVault::kDatabaseFile))
        throw DirectoryNotFoundException();
    return directory;
}

std::filesystem::path PortableBackup::ActiveDirectory(const std::filesystem::path& root) {
    auto selection = root / "active-profile";
    if (!std::filesystem::exists(selection)) return root;
    std::string id = ReadAllText(selection);
    if (id.empty()) return root;
    return Restored(root, id);
}

}  // namespace tarnwick
