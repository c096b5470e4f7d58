#pragma once
// Where the installed program keeps its data, and which sync service it talks to.
#include <filesystem>
#include <string>

namespace tarnwick {

class ReleaseChannel {
public:
    // The application data root: $XDG_DATA_HOME (default ~/.local/share) joined with "Tarnwick".
    // Neither creates the directory nor fails.
    static std::filesystem::path Root();
    // The host of the maker's sync service: a constant of the release (a setting, not a secret). The
    // setting TARNWICK_CLOUD_HOST ("host" or "host:port", e.g. a staging service or a test's fake)
    // takes its place when it holds a plain host name; anything else in it is ignored.
    static std::string Host();
};

}  // namespace tarnwick
