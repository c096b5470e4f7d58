#include "archive/LocalMailFolderPreview.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "archive/MboxEnvelope.h"
#include "base/Errors.h"
#include "store/ThunderbirdSource.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

void StopIfAsked(const std::stop_token& stop) {
    if (stop.stop_requested()) throw OperationCanceledException();
}

// Closes the descriptor (or the listing built on it) when it goes.
class Listing {
public:
    explicit Listing(DIR* dir) noexcept : dir_(dir) {}
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
    ~Listing() {
        if (dir_ != nullptr) ::closedir(dir_);
    }
    DIR* get() const noexcept { return dir_; }

private:
    DIR* dir_;
};

class Fd {
public:
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

std::string LowerExtension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string extension(name.substr(dot));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return extension;
}

enum class Probe { Mbox, Other, Unreadable };

// The first line of the file, up to its first 1,024 bytes, against the envelope line.
Probe ProbeMbox(int folder, const char* name) {
    // O_NONBLOCK: a file swapped for a pipe since it was looked at must not hang the walk.
    const Fd file(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return Probe::Unreadable;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return Probe::Unreadable;
    std::array<char, LocalMailFolderPreview::MboxProbe> head{};
    std::size_t filled = 0;
    while (filled < head.size()) {
        const ssize_t got = ::read(file.get(), head.data() + filled, head.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Probe::Unreadable;
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    const std::string_view bytes(head.data(), filled);
    const std::size_t lf = bytes.find('\n');
    if (lf == std::string_view::npos || lf == 0) return Probe::Other;
    return MboxEnvelope::Matches(bytes.substr(0, lf)) ? Probe::Mbox : Probe::Other;
}

bool HasSummary(int folder, const std::string& name) {
    struct stat info {};
    return ::fstatat(folder, (name + ".msf").c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

fs::path RootOf(const fs::path& path) {
    std::string text = fs::absolute(path).string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

LocalMailFolder LocalMailFolderPreview::PreviewLocalMailFolder(const fs::path& path, std::stop_token stop,
                                                               const std::optional<fs::path>& base) {
    const fs::path root = RootOf(path);
    const fs::path names = base ? RootOf(*base) : root;
    LocalMailFolder result;
    std::vector<fs::path> stack{root};
    while (!stack.empty()) {
        const fs::path directory = std::move(stack.back());
        stack.pop_back();
        StopIfAsked(stop);
        struct stat self {};
        if (::lstat(directory.c_str(), &self) != 0 || S_ISLNK(self.st_mode)) {
            ++result.Unavailable;
            continue;
        }
        const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
        if (dir == nullptr) {
            if (fd >= 0) ::close(fd);
            ++result.Unavailable;
            continue;
        }
        const Listing listing(dir);
        const int folder = ::dirfd(dir);
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                // The rest of a folder that fails half-way is abandoned, counted once.
                if (errno != 0) ++result.Unavailable;
                break;
            }
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            StopIfAsked(stop);
            if (EntryProbeForTests) EntryProbeForTests();
            struct stat info {};
            if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(info.st_mode)) {
                ++result.Unavailable;
                continue;
            }
            if (S_ISDIR(info.st_mode)) {
                stack.push_back(directory / name);
                continue;
            }
            if (!S_ISREG(info.st_mode) || info.st_size == 0) continue;
            const std::string extension = LowerExtension(name);
            bool mbox = false;
            if (extension == ".pst" || extension == ".ost") {
                ++result.Unsupported;
                continue;
            }
            if (extension != ".eml" && extension != ".msg") {
                if (!extension.empty() && extension != ".mbox" && !HasSummary(folder, name)) continue;
                const Probe probe = ProbeMbox(folder, name.c_str());
                if (probe == Probe::Unreadable) {
                    ++result.Unavailable;
                    continue;
                }
                if (probe == Probe::Other) {
                    if (extension == ".mbox") ++result.Unsupported;
                    continue;
                }
                mbox = true;
            }
            try {
                result.Files.emplace_back(names, directory / name, mbox);
            } catch (const IOException&) {
                ++result.Unavailable;  // gone since it was looked at
            }
        }
    }
    std::sort(result.Files.begin(), result.Files.end(),
              [](const LocalMailSource& a, const LocalMailSource& b) { return a.Name() < b.Name(); });
    return result;
}

// Declared with the source in store, which cannot reach the envelope test.
LocalMailFolder ThunderbirdSource::Preview(std::stop_token stop) const {
    LocalMailSource::CheckParents(Folder, Root);
    return LocalMailFolderPreview::PreviewLocalMailFolder(Folder, std::move(stop), Root);
}

}  // namespace tarnwick
