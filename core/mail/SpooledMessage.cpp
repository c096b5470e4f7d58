#include "mail/SpooledMessage.h"

#include <fcntl.h>
#include <gmime/gmime.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/Errors.h"
#include "text/Mime.h"

namespace tarnwick {
namespace {

constexpr std::size_t ChunkSize = 64 * 1024;

int UnnamedFile() {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) folder = "/tmp";
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // A file system without O_TMPFILE: a named file, unlinked at once.
    std::string pattern = (folder / "tarnwick-out-XXXXXX").string();
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) throw IOException();
    ::unlink(pattern.c_str());
    return fd;
}

struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::size_t ByteSource::Read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (offset >= bytes_.size()) return 0;
    const std::size_t count = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
    std::memcpy(out.data(), bytes_.data() + offset, count);
    return count;
}

SpooledMessage::SpooledMessage(GMimeMessage* message, bool forSending) {
    EnsureMimeLibrary();
    fd_ = UnnamedFile();
    GMimeFormatOptions* options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    // Blind copies must not reach the other recipients: the envelope carries them, the header does not.
    if (forSending) g_mime_format_options_add_hidden_header(options, "Bcc");
    GMimeStream* file = g_mime_stream_fs_new(::dup(fd_));
    GMimeStream* buffered = g_mime_stream_buffer_new(file, GMIME_STREAM_BUFFER_BLOCK_WRITE);
    const gint64 written = g_mime_object_write_to_stream(GMIME_OBJECT(message), options, buffered);
    const bool flushed = g_mime_stream_flush(buffered) == 0;
    g_object_unref(buffered);
    g_object_unref(file);
    g_mime_format_options_free(options);
    if (written < 0 || !flushed) {
        ::close(fd_);
        throw IOException();
    }
    // One pass over what was written: its size, fingerprint and whether it is 7-bit.
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        ::close(fd_);
        throw std::bad_alloc();
    }
    std::vector<std::uint8_t> chunk(ChunkSize);
    for (;;) {
        const ssize_t got = ::pread(fd_, chunk.data(), chunk.size(), static_cast<off_t>(size_));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd_);
            throw IOException();
        }
        if (got == 0) break;
        EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(got));
        eightBit_ = eightBit_ ||
                    std::any_of(chunk.begin(), chunk.begin() + got, [](std::uint8_t b) { return b > 127; });
        size_ += static_cast<std::uint64_t>(got);
    }
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest_.data(), &length);
}

SpooledMessage::~SpooledMessage() {
    if (fd_ >= 0) ::close(fd_);
}

std::size_t SpooledMessage::Read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size() && offset + done < size_) {
        const ssize_t got =
            ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw IOException();
        done += static_cast<std::size_t>(got);
    }
    return done;
}

Bytes SpooledMessage::All() const {
    Bytes bytes(size_);
    Read(0, bytes);
    return bytes;
}

}  // namespace tarnwick
