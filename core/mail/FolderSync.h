#pragma once
// The failure of a folder synchronisation that the window shows as such: some folders could not be
// read (their paths, in the order they failed), or a folder asked for is not on the server (no paths).
#include <optional>
#include <string>

#include "base/Errors.h"

namespace tarnwick {

namespace synctext {
inline constexpr const char* NotSynced = "Dossiers non synchronisés · ";
inline constexpr const char* NotFound = "Dossier introuvable";
}  // namespace synctext

class FolderSyncException : public Exception {
public:
    explicit FolderSyncException(std::optional<std::string> folders,
                                 std::source_location where = std::source_location::current())
        : Exception(std::string(synctext::NotSynced) + (folders ? *folders : synctext::NotFound), where),
          folders_(std::move(folders)) {}
    std::string_view name() const noexcept override { return "FolderSyncException"; }
    const std::optional<std::string>& Folders() const noexcept { return folders_; }

private:
    std::optional<std::string> folders_;
};

}  // namespace tarnwick
