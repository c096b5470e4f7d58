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
#include "base/Random.h"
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

struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;
struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// AES-256-CTR positioned at a byte offset of the key stream: the counter block advanced by whole
// blocks, then the rest of the block skipped.
Cipher CounterAt(const SecretBytes& key, const std::array<std::uint8_t, 16>& iv, std::uint64_t offset) {
    std::array<std::uint8_t, 16> counter = iv;
    std::uint64_t add = offset / 16;
    for (int i = 15; i >= 0 && add != 0; --i) {
        const std::uint64_t sum = counter[i] + (add & 0xFF);
        counter[i] = static_cast<std::uint8_t>(sum);
        add = (add >> 8) + (sum >> 8);
    }
    Cipher cipher(EVP_CIPHER_CTX_new());
    if (!cipher ||
        EVP_EncryptInit_ex(cipher.get(), EVP_aes_256_ctr(), nullptr, key.data(), counter.data()) != 1)
        throw CryptographicException();
    std::uint8_t skip[16] = {};
    int length = 0;
    if (offset % 16 != 0 &&
        EVP_EncryptUpdate(cipher.get(), skip, &length, skip, static_cast<int>(offset % 16)) != 1)
        throw CryptographicException();
    return cipher;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t put = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
        offset += static_cast<std::uint64_t>(put);
    }
    return true;
}

}  // namespace

// The stream GMime writes the message into: each piece is noted (fingerprint, 8-bit) and encrypted on
// its way to the file, so that the file holds no readable mail even while it exists.
struct SpooledMessage::Writer {
    GMimeStream parent;
    SpooledMessage* owner;
    EVP_CIPHER_CTX* cipher;
    EVP_MD_CTX* digest;
    bool failed;

    static ssize_t Write(GMimeStream* stream, const char* buffer, size_t length);
};

ssize_t SpooledMessage::Writer::Write(GMimeStream* stream, const char* buffer, size_t length) {
    auto* writer = reinterpret_cast<Writer*>(stream);
    SpooledMessage& owner = *writer->owner;
    std::uint8_t sealed[ChunkSize];
    for (std::size_t done = 0; done < length && !writer->failed;) {
        const std::size_t piece = std::min(length - done, ChunkSize);
        const auto* plain = reinterpret_cast<const std::uint8_t*>(buffer + done);
        int out = 0;
        writer->failed =
            EVP_DigestUpdate(writer->digest, plain, piece) != 1 ||
            EVP_EncryptUpdate(writer->cipher, sealed, &out, plain, static_cast<int>(piece)) != 1 ||
            static_cast<std::size_t>(out) != piece || !WriteAll(owner.fd_, sealed, piece, owner.size_);
        owner.eightBit_ =
            owner.eightBit_ || std::any_of(plain, plain + piece, [](std::uint8_t b) { return b > 127; });
        owner.size_ += piece;
        done += piece;
    }
    if (writer->failed) return -1;
    stream->position += static_cast<gint64>(length);
    return static_cast<ssize_t>(length);
}

namespace {

struct SpoolWriterClass {
    GMimeStreamClass parent_class;
};

}  // namespace
}  // namespace tarnwick

extern "C" {
static GType tarnwick_spool_writer_get_type();
}

namespace tarnwick {
namespace {

using Writer = SpooledMessage::Writer;

int WriterFlush(GMimeStream* stream) {
    return reinterpret_cast<Writer*>(stream)->failed ? -1 : 0;
}
int WriterClose(GMimeStream*) {
    return 0;
}
gboolean WriterEos(GMimeStream*) {
    return FALSE;
}
ssize_t WriterRead(GMimeStream*, char*, size_t) {
    return -1;
}
int WriterReset(GMimeStream*) {
    return -1;
}
gint64 WriterSeek(GMimeStream*, gint64, GMimeSeekWhence) {
    return -1;
}
gint64 WriterTell(GMimeStream* stream) {
    return stream->position;
}
gint64 WriterLength(GMimeStream*) {
    return -1;
}
GMimeStream* WriterSubstream(GMimeStream*, gint64, gint64) {
    return nullptr;
}

}  // namespace
}  // namespace tarnwick

extern "C" {
static void tarnwick_spool_writer_class_init(gpointer klass, gpointer) {
    auto* stream = static_cast<GMimeStreamClass*>(klass);
    stream->read = tarnwick::WriterRead;
    stream->write = tarnwick::SpooledMessage::Writer::Write;
    stream->flush = tarnwick::WriterFlush;
    stream->close = tarnwick::WriterClose;
    stream->eos = tarnwick::WriterEos;
    stream->reset = tarnwick::WriterReset;
    stream->seek = tarnwick::WriterSeek;
    stream->tell = tarnwick::WriterTell;
    stream->length = tarnwick::WriterLength;
    stream->substream = tarnwick::WriterSubstream;
}

static GType tarnwick_spool_writer_get_type() {
    static const GType type = g_type_register_static_simple(
        GMIME_TYPE_STREAM, "TarnwickSpoolWriter", sizeof(tarnwick::SpoolWriterClass),
        tarnwick_spool_writer_class_init, sizeof(tarnwick::SpooledMessage::Writer), nullptr,
        static_cast<GTypeFlags>(0));
    return type;
}
}

namespace tarnwick {

std::size_t ByteSource::Read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (offset >= bytes_.size()) return 0;
    const std::size_t count = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
    std::memcpy(out.data(), bytes_.data() + offset, count);
    return count;
}

SpooledMessage::SpooledMessage(GMimeMessage* message, bool forSending) : key_(RandomBytes(32)) {
    EnsureMimeLibrary();
    RandomFill(iv_.data(), iv_.size());
    fd_ = UnnamedFile();
    Cipher cipher = CounterAt(key_, iv_, 0);
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(EVP_MD_CTX_new());
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
        ::close(fd_);
        throw std::bad_alloc();
    }
    GMimeFormatOptions* options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    // Blind copies must not reach the other recipients: the envelope carries them, the header does not.
    if (forSending) g_mime_format_options_add_hidden_header(options, "Bcc");
    auto* writer = static_cast<Writer*>(g_object_new(tarnwick_spool_writer_get_type(), nullptr));
    writer->owner = this;
    writer->cipher = cipher.get();
    writer->digest = digest.get();
    writer->failed = false;
    GMimeStream* buffered = g_mime_stream_buffer_new(GMIME_STREAM(writer), GMIME_STREAM_BUFFER_BLOCK_WRITE);
    const gint64 written = g_mime_object_write_to_stream(GMIME_OBJECT(message), options, buffered);
    const bool flushed = g_mime_stream_flush(buffered) == 0 && !writer->failed;
    g_object_unref(buffered);
    g_object_unref(writer);
    g_mime_format_options_free(options);
    unsigned int length = 0;
    if (written < 0 || !flushed || EVP_DigestFinal_ex(digest.get(), digest_.data(), &length) != 1) {
        ::close(fd_);
        throw IOException();
    }
}

SpooledMessage::~SpooledMessage() {
    if (fd_ >= 0) ::close(fd_);
}

std::size_t SpooledMessage::Read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (offset >= size_) return 0;
    const std::size_t count = std::min<std::uint64_t>(out.size(), size_ - offset);
    for (std::size_t done = 0; done < count;) {
        const ssize_t got = ::pread(fd_, out.data() + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw IOException();
        done += static_cast<std::size_t>(got);
    }
    Cipher cipher = CounterAt(key_, iv_, offset);
    for (std::size_t done = 0; done < count;) {
        const int piece = static_cast<int>(std::min(count - done, ChunkSize));
        int length = 0;
        if (EVP_EncryptUpdate(cipher.get(), out.data() + done, &length, out.data() + done, piece) != 1)
            throw CryptographicException();
        done += static_cast<std::size_t>(piece);
    }
    return count;
}

Bytes SpooledMessage::All() const {
    Bytes bytes(size_);
    Read(0, bytes);
    return bytes;
}

}  // namespace tarnwick
