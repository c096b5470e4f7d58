#pragma once
// Writes to files of one folder whose names start with a prefix, without subfolders: a file created,
// written, closed after writing or deleted. Renames are not reported (the store never renames its
// files). Over inotify, read on the creating thread's event loop through a socket notifier, so an idle
// watch costs nothing.
//
// `changed` may run often (one call per burst the kernel hands over); `failed` runs once when events
// can no longer be trusted (the kernel's queue overflowed, the folder went away, the descriptor failed)
// and nothing is reported after it. The owner posts both to its own thread and falls back to polling.
// Creation fails with IOException, UnauthorizedAccessException or NotSupportedException.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tarnwick {

class FolderWatch {
public:
    struct Handlers {
        std::function<void()> changed, failed;
    };
    virtual ~FolderWatch() = default;

    static std::unique_ptr<FolderWatch> Inotify(const std::filesystem::path& folder, std::string prefix,
                                                Handlers handlers);
};

}  // namespace tarnwick
