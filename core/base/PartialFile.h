#pragma once
// A file saved for the user without ever replacing one, as a stream (`SaveNewFile` is the same for a
// writer that needs a path): the bytes go to "<destination>.<32 hex>.partial" (`PartialPath`),
// created new beside the destination (O_CREAT | O_EXCL, so nothing existing is opened or followed) and
// written through a 65,536-byte buffer, and the finished file is moved to the destination only when no
// file has that name by then (MoveNoReplace). The temporary file goes on every path that does not end
// in a successful Commit, so a failed, cancelled or refused save leaves nothing behind.
//
// One thread at a time; the stream reports a failed write as badbit, the reason kept for Commit.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <ostream>
#include <sys/types.h>

namespace tarnwick {

class PartialFile {
public:
    static constexpr std::size_t kBufferSize = 65'536;

    // Creates the temporary file (mode before the umask); IOException when it cannot be made.
    explicit PartialFile(std::filesystem::path destination, mode_t mode = 0666);
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    // Removes the temporary file unless Commit moved it.
    ~PartialFile();

    std::ostream& Stream();
    const std::filesystem::path& Temporary() const { return temporary_; }
    const std::filesystem::path& Destination() const { return destination_; }

    // Writes out the buffer, syncs and closes the file and moves it to the destination. False when a
    // file of that name appeared meanwhile (the temporary file is removed); IOException for a failed
    // write, sync, close or move (the same).
    bool Commit();

private:
    class Buffer;
    void Discard() noexcept;

    std::filesystem::path destination_, temporary_;
    int fd_ = -1;
    bool settled_ = false;  // moved into place, or removed
    std::unique_ptr<Buffer> buffer_;
    std::unique_ptr<std::ostream> stream_;
};

}  // namespace tarnwick
