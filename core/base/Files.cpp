#include "base/Files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/Errors.h"
#include "base/Random.h"

namespace tarnwick {
namespace {

[[noreturn]] void ThrowErrno(const char* what, const fs::path& path) {
    int e = errno;
    if (e == ENOENT) throw FileNotFoundException(std::string(what) + ": " + path.string());
    throw IOException(std::string(what) + ": " + path.string() + ": " + std::strerror(e));
}

void WriteFd(int fd, std::string_view text, const fs::path& path) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowErrno("write", path);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void FlushDirectory(const fs::path& path) {
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    FlushToDisk(dir);
}

}  // namespace

std::string ReadAllText(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ThrowErrno("open", path);
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            errno = e;
            ThrowErrno("read", path);
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

void WriteAllText(const fs::path& path, std::string_view text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) ThrowErrno("open", path);
    try {
        WriteFd(fd, text, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) ThrowErrno("close", path);
}

void FlushToDisk(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ThrowErrno("open", path);
    int rc = ::fsync(fd);
    int e = errno;
    ::close(fd);
    // Some file systems refuse fsync on directories; the data itself was flushed already.
    if (rc != 0 && e != EINVAL && e != EROFS) {
        errno = e;
        ThrowErrno("fsync", path);
    }
}

void WriteAtomic(const fs::path& path, std::string_view text) {
    fs::path temp = path;
    temp += "." + NewGuidHex() + ".tmp";
    WriteAtomic(path, text, temp);
}

void WriteAtomic(const fs::path& path, std::string_view text, const fs::path& temp) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) ThrowErrno("open", temp);
    try {
        WriteFd(fd, text, temp);
        if (::fsync(fd) != 0) ThrowErrno("fsync", temp);
        if (::close(fd) != 0) {
            fd = -1;
            ThrowErrno("close", temp);
        }
        fd = -1;
        if (::rename(temp.c_str(), path.c_str()) != 0) ThrowErrno("rename", path);
        FlushDirectory(path);
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
}

void ReplaceFile(const fs::path& source, const fs::path& target) {
    if (::rename(source.c_str(), target.c_str()) != 0) ThrowErrno("rename", target);
    FlushDirectory(target);
}

bool MoveNoReplace(const fs::path& source, const fs::path& target) {
    if (::syscall(SYS_renameat2, AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), 1 /*RENAME_NOREPLACE*/) ==
        0) {
        FlushDirectory(target);
        return true;
    }
    if (errno == EEXIST) return false;
    ThrowErrno("rename", target);
}

fs::path PartialPath(const fs::path& target) {
    return target.string() + "." + NewGuidHex() + ".partial";
}

bool SaveNewFile(const fs::path& target, const std::function<bool(const fs::path& partial)>& write) {
    static constexpr const char* kRefusal = "Aucun fichier ne sera remplacé.";
    std::error_code ec;
    // A dangling link counts as taken too: moving onto its name would not follow it, but the user
    // pointed at something there.
    if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) throw IOException(kRefusal);
    const fs::path partial = PartialPath(target);
    struct Removal {
        const fs::path& path;
        ~Removal() {
            std::error_code ignored;
            fs::remove(path, ignored);
            fs::remove(path.string() + "-journal", ignored);
        }
    } removal{partial};
    if (!write(partial)) return false;
    if (!MoveNoReplace(partial, target)) throw IOException(kRefusal);
    return true;
}

bool IsSymlink(const fs::path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::uint64_t Volume::AvailableFreeSpace() const {
    struct statvfs st{};
    if (::statvfs(directory_.c_str(), &st) != 0) throw IOException();
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

FileLock::FileLock(const fs::path& path) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) ThrowErrno("open", path);
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        int e = errno;
        ::close(fd_);
        errno = e;
        ThrowErrno("flock", path);
    }
}

std::optional<FileLock> FileLock::TryLock(const fs::path& path) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    FileLock lock;
    lock.fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock.fd_ < 0) ThrowErrno("open", path);
    if (::flock(lock.fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::nullopt;
        ThrowErrno("flock", path);
    }
    return lock;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

TempDirectory::TempDirectory(std::string_view prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) ThrowErrno("mkdtemp", pattern);
    path_ = pattern;
}

TempDirectory::~TempDirectory() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void CreatePrivateDirectories(const fs::path& path, std::error_code& error) {
    error.clear();
    if (path.empty()) return;
    // Outermost first: each missing component is made 0700 as it is created.
    fs::path partial;
    for (const fs::path& part : path) {
        partial /= part;
        if (fs::is_directory(partial, error)) continue;
        error.clear();
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            error = std::error_code(errno, std::generic_category());
            return;
        }
    }
    if (!fs::is_directory(path, error) && !error) error = std::make_error_code(std::errc::not_a_directory);
}

void CreatePrivateDirectories(const fs::path& path) {
    std::error_code error;
    CreatePrivateDirectories(path, error);
    if (error) throw IOException();
}

void MakePrivate(const fs::path& directory) {
    // Opened without following a link, then changed through the descriptor: what is checked is what
    // changes.
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 0777) != 0700)
        [[maybe_unused]] const int changed = ::fchmod(fd, 0700);
    ::close(fd);
}

}  // namespace tarnwick
