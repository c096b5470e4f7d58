#include "base/PartialFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <streambuf>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "base/Files.h"

namespace tarnwick {

class PartialFile::Buffer final : public std::streambuf {
public:
    explicit Buffer(int fd) : fd_(fd), bytes_(kBufferSize) { setp(bytes_.data(), bytes_.data() + bytes_.size()); }
    // errno of the first failed write, 0 while none failed.
    int Failure() const { return failure_; }

protected:
    int_type overflow(int_type c) override {
        if (!Drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return Drain() ? 0 : -1; }
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        std::streamsize done = 0;
        while (done < count) {
            if (pptr() == epptr() && !Drain()) return done;
            const std::streamsize step = std::min<std::streamsize>(count - done, epptr() - pptr());
            std::memcpy(pptr(), data + done, static_cast<std::size_t>(step));
            pbump(static_cast<int>(step));
            done += step;
        }
        return done;
    }

private:
    bool Drain() {
        if (failure_ != 0) return false;
        const char* p = pbase();
        std::size_t left = static_cast<std::size_t>(pptr() - pbase());
        while (left > 0) {
            const ssize_t n = ::write(fd_, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failure_ = n < 0 ? errno : EIO;
                return false;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        setp(bytes_.data(), bytes_.data() + bytes_.size());
        return true;
    }

    int fd_;
    int failure_ = 0;
    std::vector<char> bytes_;
};

PartialFile::PartialFile(std::filesystem::path destination, mode_t mode) : destination_(std::move(destination)) {
    temporary_ = PartialPath(destination_);
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd_ < 0) throw IOException("open: " + temporary_.string() + ": " + std::strerror(errno));
    buffer_ = std::make_unique<Buffer>(fd_);
    stream_ = std::make_unique<std::ostream>(buffer_.get());
}

PartialFile::~PartialFile() { Discard(); }

std::ostream& PartialFile::Stream() { return *stream_; }

void PartialFile::Discard() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!settled_) ::unlink(temporary_.c_str());
    settled_ = true;
}

bool PartialFile::Commit() {
    if (fd_ < 0) throw InvalidOperationException();
    try {
        stream_->flush();
        if (!*stream_ || buffer_->Failure() != 0)
            throw IOException("write: " + temporary_.string() + ": " + std::strerror(buffer_->Failure() ? buffer_->Failure() : EIO));
        if (::fsync(fd_) != 0) throw IOException("fsync: " + temporary_.string() + ": " + std::strerror(errno));
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) throw IOException("close: " + temporary_.string() + ": " + std::strerror(errno));
        if (!MoveNoReplace(temporary_, destination_)) {
            Discard();
            return false;
        }
        settled_ = true;
        return true;
    } catch (...) {
        Discard();
        throw;
    }
}

}  // namespace tarnwick
