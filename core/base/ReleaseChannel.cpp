#include "base/ReleaseChannel.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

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

namespace {

constexpr std::string_view kServiceHost = "sync.tarnwick.app";

// Letters, digits, dots and hyphens, optionally ":" and a port: nothing that could add a user, a path
// or a query to the address built from it.
bool IsPlainHost(std::string_view host) {
    const std::size_t colon = host.find(':');
    const std::string_view name = host.substr(0, colon);
    if (name.empty() || name.size() > 253) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
            return false;
    if (colon == std::string_view::npos) return true;
    const std::string_view port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
        if (c < '0' || c > '9') return false;
    const int value = std::stoi(std::string(port));
    return value >= 1 && value <= 65535;
}

}  // namespace

std::string ReleaseChannel::Host() {
    if (const char* setting = std::getenv("TARNWICK_CLOUD_HOST"); setting != nullptr && IsPlainHost(setting))
        return setting;
    return std::string(kServiceHost);
}

}  // namespace tarnwick
