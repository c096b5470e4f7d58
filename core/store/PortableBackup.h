#pragma once
// Which profile of a profile root is in use: the root itself, or a restored profile selected in the
// root's "active-profile" file. (Backups, restores and the selection itself come with the backup area.)
#include <filesystem>

namespace tarnwick {

class PortableBackup {
public:
    // The working profile directory of a root. InvalidDataException for a malformed selection,
    // DirectoryNotFoundException for a missing or incomplete restored profile; read failures propagate.
    static std::filesystem::path ActiveDirectory(const std::filesystem::path& root);
    // The directory "restore-" + id of a complete restored profile (id: a GUID as 32 hex digits).
    static std::filesystem::path Restored(const std::filesystem::path& root, const std::string& id);
};

}  // namespace tarnwick
