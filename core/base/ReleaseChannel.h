#pragma once
// Where the installed program keeps its data.
#include <filesystem>

namespace tarnwick {

class ReleaseChannel {
public:
    // The application data root: $XDG_DATA_HOME (default ~/.local/share) joined with "Tarnwick".
    // Neither creates the directory nor fails.
    static std::filesystem::path Root();
};

}  // namespace tarnwick
