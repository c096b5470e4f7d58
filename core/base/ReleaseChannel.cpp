#include "base/ReleaseChannel.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tarnwick {

std::filesystem::path ReleaseChannel::Root() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
        return std::filesystem::path(data) / "Tarnwick";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr) home = pw->pw_dir;
    }
    return std::filesystem::path(home != nullptr ? home : "/tmp") / ".local" / "share" / "Tarnwick";
}

}  // namespace tarnwick
