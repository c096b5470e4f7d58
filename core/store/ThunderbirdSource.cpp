#include "store/ThunderbirdSource.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "base/Errors.h"
#include "store/SearchFunctions.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

void StopIfAsked(const std::stop_token& stop) {
    if (stop.stop_requested()) throw OperationCanceledException();
}

// A real folder: present, and no link.
bool PlainFolder(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    return !error && fs::is_directory(status);
}

fs::path Home() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return {};
}

}  // namespace

fs::path ThunderbirdSource::ProfilesFolder(const fs::path& home) {
#ifdef __APPLE__
    static constexpr std::array<const char*, 1> kPlaces{"Library/Thunderbird/Profiles"};
#else
    static constexpr std::array<const char*, 3> kPlaces{
        ".thunderbird", "snap/thunderbird/common/.thunderbird", ".var/app/org.mozilla.Thunderbird/.thunderbird"};
#endif
    for (const char* place : kPlaces) {
        fs::path candidate = home / place;
        if (PlainFolder(candidate)) return candidate;
    }
    return {};
}

std::vector<ThunderbirdSource> ThunderbirdSource::Discover(std::stop_token stop) {
    const fs::path home = Home();
    if (home.empty()) return {};
    const fs::path profiles = ProfilesFolder(home);
    if (profiles.empty()) {
        StopIfAsked(stop);
        return {};
    }
    return Discover(profiles, std::move(stop));
}

std::vector<ThunderbirdSource> ThunderbirdSource::Discover(const fs::path& profiles, std::stop_token stop) {
    StopIfAsked(stop);
    std::vector<ThunderbirdSource> sources;
    if (!PlainFolder(profiles)) return sources;
    for (const fs::directory_entry& entry : fs::directory_iterator(profiles)) {
        StopIfAsked(stop);
        if (entry.is_symlink() || !entry.is_directory()) continue;
        for (const char* name : {"Mail", "ImapMail"}) {
            fs::path folder = entry.path() / name;
            if (PlainFolder(folder)) sources.push_back({profiles, folder, entry.path().filename().string()});
        }
    }
    std::stable_sort(sources.begin(), sources.end(), [](const ThunderbirdSource& a, const ThunderbirdSource& b) {
        const std::string left = FoldUpperUnits(a.Profile), right = FoldUpperUnits(b.Profile);
        if (left != right) return left < right;
        return !a.Imap() && b.Imap();
    });
    return sources;
}

}  // namespace tarnwick
