#pragma once
// The preview of the local diagnostic log the settings show: its last 30 lines opened, the text after
// " message=" masked to the fixed interface labels. A log over 2 MiB, or none, gives an empty preview;
// lines that are not protected, or cannot be opened here, are left out.
#include <cstdint>
#include <filesystem>
#include <string>

namespace tarnwick {

class DiagnosticPreview {
public:
    static constexpr std::uintmax_t kLargestLog = 2'097'152;
    static constexpr std::size_t kLines = 30;

    // The lines joined with line feeds; IOException when the file exists but cannot be read.
    static std::string Read(const std::filesystem::path& log);
};

}  // namespace tarnwick
