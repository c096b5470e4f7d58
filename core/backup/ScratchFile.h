#pragma once
// A file of the backup's own (a temporary copy, an import, a bundle) that goes when the object goes,
// whatever happened meanwhile.
#include <filesystem>
#include <system_error>
#include <utility>

namespace tarnwick {

class ScratchFile {
public:
    explicit ScratchFile(std::filesystem::path path) : path_(std::move(path)) {}
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tarnwick
