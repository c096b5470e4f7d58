#include "store/LocalMailSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "base/Errors.h"

namespace tarnwick {
namespace {

// The window words input/output failures itself; the system's reason stays out of the message.
[[noreturn]] void Fail() { throw IOException(); }

LocalMailSource::Time ModifiedOf(const struct stat& info) {
    return LocalMailSource::Time(std::chrono::seconds(info.st_mtim.tv_sec) +
                                 std::chrono::nanoseconds(info.st_mtim.tv_nsec));
}

std::filesystem::path Normal(const std::filesystem::path& path) {
    return std::filesystem::absolute(path).lexically_normal();
}

// An open descriptor; a failed open is an IOException.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {
        if (fd_ < 0) Fail();
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
}

LocalMailSource::LocalMailSource(std::filesystem::path root, std::filesystem::path file, bool mbox)
    : file_(Normal(file)), root_(Normal(root)), mbox_(mbox) {
    struct stat info {};
    if (::lstat(file_.c_str(), &info) != 0) Fail();
    length_ = info.st_size;
    modified_ = ModifiedOf(info);
    name_ = file_.lexically_relative(root_).generic_string();
}

void LocalMailSource::CheckParents(const std::filesystem::path& folder, const std::filesystem::path& root) {
    const std::filesystem::path top = Normal(root);
    for (std::filesystem::path at = Normal(folder);; at = at.parent_path()) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0) Fail();
        if (S_ISLNK(info.st_mode)) Fail();
        if (at == top) return;
        if (at == at.parent_path()) Fail();
    }
}

ReadOnlyFile LocalMailSource::Open() const {
    CheckParents(file_.parent_path(), root_);
    const std::filesystem::path relative = file_.lexically_relative(root_);
    if (relative.empty() || *relative.begin() == "..") Fail();
    if (BeforeOpenForTests) BeforeOpenForTests();

    // Every step is taken from the descriptor of the one before, never by path again.
    Descriptor folder(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const std::filesystem::path name = relative.filename();
    for (const std::filesystem::path& part : relative.parent_path()) {
        if (part == "." || part.empty()) continue;
        if (part == "..") Fail();
        folder = Descriptor(::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    Descriptor file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) Fail();
    if (!S_ISREG(info.st_mode)) Fail();
    if (info.st_size != length_ || ModifiedOf(info) != modified_) Fail();
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return ReadOnlyFile(file.release());
}

}  // namespace tarnwick
