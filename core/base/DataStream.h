#pragma once
// A byte stream that says what it can do, for transfers whose source or target belongs to the caller:
// a file on disk, a buffer in memory, or an entry of an archive being written (forward only). Unlike
// std::iostream it can report its length and be cut to a length, which a transfer that must leave no
// unverified bytes behind needs. Every operation a stream cannot do throws NotSupportedException;
// failures of the system are IOException.
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>

#include "base/Bytes.h"
#include "base/Errors.h"

namespace tarnwick {

// A stream that ended before the length it stated (a file cut while it was read).
TARNWICK_EXCEPTION(EndOfStreamException, IOException);

class DataStream {
public:
    virtual ~DataStream() = default;

    virtual bool CanRead() const noexcept = 0;
    virtual bool CanWrite() const noexcept = 0;
    virtual bool CanSeek() const noexcept = 0;

    // Seekable streams only.
    virtual std::int64_t Length() const = 0;
    virtual std::int64_t Position() const = 0;
    virtual void Seek(std::int64_t position) = 0;
    // Cuts or extends (with zeros) to length; the position stays unless it lay beyond the new end.
    virtual void SetLength(std::int64_t length) = 0;

    // Up to buffer.size() bytes at the position; 0 only at the end.
    virtual std::size_t Read(std::span<std::uint8_t> buffer) = 0;
    virtual void Write(std::span<const std::uint8_t> bytes) = 0;
    virtual void Flush() = 0;

    // Reads until the buffer is full or the stream ends; the number of bytes read.
    std::size_t ReadFull(std::span<std::uint8_t> buffer);
};

// A file opened for reading, or for reading and writing (created when missing, never truncated).
class FileStream final : public DataStream {
public:
    enum class Mode { Read, ReadWrite };
    FileStream(const std::filesystem::path& path, Mode mode);
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;
    ~FileStream() override;

    bool CanRead() const noexcept override { return true; }
    bool CanWrite() const noexcept override { return mode_ == Mode::ReadWrite; }
    bool CanSeek() const noexcept override { return true; }
    std::int64_t Length() const override;
    std::int64_t Position() const override { return position_; }
    void Seek(std::int64_t position) override;
    void SetLength(std::int64_t length) override;
    std::size_t Read(std::span<std::uint8_t> buffer) override;
    void Write(std::span<const std::uint8_t> bytes) override;
    // Hands the written bytes to the disk (fsync).
    void Flush() override;

private:
    int fd_ = -1;
    Mode mode_;
    std::int64_t position_ = 0;
};

// A growable buffer in memory.
class MemoryStream final : public DataStream {
public:
    MemoryStream() = default;
    explicit MemoryStream(Bytes bytes) : bytes_(std::move(bytes)) {}

    bool CanRead() const noexcept override { return true; }
    bool CanWrite() const noexcept override { return true; }
    bool CanSeek() const noexcept override { return true; }
    std::int64_t Length() const override { return static_cast<std::int64_t>(bytes_.size()); }
    std::int64_t Position() const override { return position_; }
    void Seek(std::int64_t position) override;
    void SetLength(std::int64_t length) override;
    std::size_t Read(std::span<std::uint8_t> buffer) override;
    void Write(std::span<const std::uint8_t> bytes) override;
    void Flush() override {}

    const Bytes& Contents() const noexcept { return bytes_; }

private:
    Bytes bytes_;
    std::int64_t position_ = 0;
};

// Forward-only writing into a std::ostream (an archive entry, a pipe): it cannot read or seek.
class OutputStreamAdapter final : public DataStream {
public:
    explicit OutputStreamAdapter(std::ostream& out) : out_(out) {}

    bool CanRead() const noexcept override { return false; }
    bool CanWrite() const noexcept override { return true; }
    bool CanSeek() const noexcept override { return false; }
    std::int64_t Length() const override;
    std::int64_t Position() const override;
    void Seek(std::int64_t position) override;
    void SetLength(std::int64_t length) override;
    std::size_t Read(std::span<std::uint8_t> buffer) override;
    // IOException when the stream went bad.
    void Write(std::span<const std::uint8_t> bytes) override;
    void Flush() override;

private:
    std::ostream& out_;
};

}  // namespace tarnwick
