#pragma once
// File operations with the guarantees the profile relies on: small files are written to a temporary
// sibling, flushed, and moved into place in one step; locks are advisory flock locks.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/Bytes.h"

namespace tarnwick {

namespace fs = std::filesystem;

// Whole file as bytes; throws FileNotFoundException / IOException.
std::string ReadAllText(const fs::path& path);
// Writes the file in place (no temporary): used only for files nobody else reads meanwhile.
void WriteAllText(const fs::path& path, std::string_view text);
// Writes text to a temporary sibling, flushes file and directory, then replaces path in one step.
void WriteAtomic(const fs::path& path, std::string_view text);
// The same through a temporary file of the caller's name (created new; removed when the move fails).
void WriteAtomic(const fs::path& path, std::string_view text, const fs::path& temporary);
// Flushes a file (or directory) to disk.
void FlushToDisk(const fs::path& path);
// Replaces target with source in one step and flushes the directory.
void ReplaceFile(const fs::path& source, const fs::path& target);
// Moves source to target only when target does not exist; false when it does.
bool MoveNoReplace(const fs::path& source, const fs::path& target);
// The name a file saved for the user is written under before it is moved to target: target + "." +
// 32 hex digits + ".partial", beside it (so the move stays on one file system) and new each time.
fs::path PartialPath(const fs::path& target);
// Saves a new file at target without ever touching an existing one: an existing target is refused
// (IOException "Aucun fichier ne sera remplacé.") before anything is made; write then makes
// target + "." + 32 hex digits + ".partial" as a new file and fills it, and the complete file is moved
// to target without replacing (a file that appeared meanwhile keeps its place: the same refusal). write
// answers false to give the file up. The partial file, and the journal a database written there leaves,
// are removed on every way out, so a failed save leaves nothing at the user's path. True once moved.
bool SaveNewFile(const fs::path& target, const std::function<bool(const fs::path& partial)>& write);
bool IsSymlink(const fs::path& path);
// Creates the missing folders of path for this user alone (0700), so the profile's folders never take
// the umask's 0755; existing folders stay as they are. The error code says what failed.
void CreatePrivateDirectories(const fs::path& path, std::error_code& error);
void CreatePrivateDirectories(const fs::path& path);
// An existing folder of ours becomes this user's alone (0700); a missing one, a link, or one of another
// owner is left as it is. Folders made by earlier versions under the umask are tightened this way.
void MakePrivate(const fs::path& directory);

// The volume that holds a directory. Each call reads the volume's state anew, so a long job can watch
// its free space.
class Volume {
public:
    explicit Volume(fs::path directory) : directory_(std::move(directory)) {}
    const fs::path& Directory() const noexcept { return directory_; }
    // Bytes this user may still write; IOException when the volume cannot be read.
    std::uint64_t AvailableFreeSpace() const;

private:
    fs::path directory_;
};

// An exclusive advisory lock on a lock file, held for the object's lifetime.
class FileLock {
public:
    // Blocks until the lock is held; creates the file (and its folder) when missing.
    explicit FileLock(const fs::path& path);
    // Tries once; nullopt when another holder has it.
    static std::optional<FileLock> TryLock(const fs::path& path);
    FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    ~FileLock();

private:
    FileLock() = default;
    int fd_ = -1;
};

// A fresh directory under the system's temporary folder, removed with everything in it on destruction.
class TempDirectory {
public:
    explicit TempDirectory(std::string_view prefix = "Tarnwick-");
    TempDirectory(TempDirectory&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    TempDirectory(const TempDirectory&) = delete;
    ~TempDirectory();
    const fs::path& path() const noexcept { return path_; }

private:
    fs::path path_;
};

}  // namespace tarnwick
