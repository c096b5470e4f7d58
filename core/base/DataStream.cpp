#include "base/DataStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/Errors.h"

namespace tarnwick {
namespace {

[[noreturn]] void ThrowSystem() {
    throw IOException(std::strerror(errno));
}

}  // namespace

std::size_t DataStream::ReadFull(std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::size_t n = Read(buffer.subspan(done));
        if (n == 0) break;
        done += n;
    }
    return done;
}

// ---- FileStream

FileStream::FileStream(const std::filesystem::path& path, Mode mode) : mode_(mode) {
    const int flags = mode == Mode::Read ? O_RDONLY : (O_RDWR | O_CREAT);
    fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        if (errno == ENOENT) throw FileNotFoundException();
        ThrowSystem();
    }
}

FileStream::~FileStream() {
    if (fd_ >= 0) ::close(fd_);
}

std::int64_t FileStream::Length() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) ThrowSystem();
    return static_cast<std::int64_t>(st.st_size);
}

void FileStream::Seek(std::int64_t position) {
    if (position < 0) throw ArgumentOutOfRangeException();
    position_ = position;
}

void FileStream::SetLength(std::int64_t length) {
    if (length < 0) throw ArgumentOutOfRangeException();
    if (mode_ != Mode::ReadWrite) throw NotSupportedException();
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) ThrowSystem();
    if (position_ > length) position_ = length;
}

std::size_t FileStream::Read(std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(position_));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ThrowSystem();
        position_ += n;
        return static_cast<std::size_t>(n);
    }
}

void FileStream::Write(std::span<const std::uint8_t> bytes) {
    if (mode_ != Mode::ReadWrite) throw NotSupportedException();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(position_));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ThrowSystem();
        done += static_cast<std::size_t>(n);
        position_ += n;
    }
}

void FileStream::Flush() {
    if (mode_ == Mode::ReadWrite && ::fsync(fd_) != 0) ThrowSystem();
}

// ---- MemoryStream

void MemoryStream::Seek(std::int64_t position) {
    if (position < 0) throw ArgumentOutOfRangeException();
    position_ = position;
}

void MemoryStream::SetLength(std::int64_t length) {
    if (length < 0) throw ArgumentOutOfRangeException();
    bytes_.resize(static_cast<std::size_t>(length));
    if (position_ > length) position_ = length;
}

std::size_t MemoryStream::Read(std::span<std::uint8_t> buffer) {
    if (position_ >= Length()) return 0;
    const std::size_t n = std::min(buffer.size(), static_cast<std::size_t>(Length() - position_));
    std::memcpy(buffer.data(), bytes_.data() + position_, n);
    position_ += static_cast<std::int64_t>(n);
    return n;
}

void MemoryStream::Write(std::span<const std::uint8_t> bytes) {
    const std::size_t end = static_cast<std::size_t>(position_) + bytes.size();
    if (end > bytes_.size()) bytes_.resize(end);
    if (!bytes.empty()) std::memcpy(bytes_.data() + position_, bytes.data(), bytes.size());
    position_ = static_cast<std::int64_t>(end);
}

// ---- OutputStreamAdapter

std::int64_t OutputStreamAdapter::Length() const { throw NotSupportedException(); }
std::int64_t OutputStreamAdapter::Position() const { throw NotSupportedException(); }
void OutputStreamAdapter::Seek(std::int64_t) { throw NotSupportedException(); }
void OutputStreamAdapter::SetLength(std::int64_t) { throw NotSupportedException(); }
std::size_t OutputStreamAdapter::Read(std::span<std::uint8_t>) { throw NotSupportedException(); }

void OutputStreamAdapter::Write(std::span<const std::uint8_t> bytes) {
    out_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out_) throw IOException();
}

void OutputStreamAdapter::Flush() {
    out_.flush();
    if (!out_) throw IOException();
}

}  // namespace tarnwick
