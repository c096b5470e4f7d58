#pragma once
// One file found by a folder preview and chosen for import, remembered with the folder it was found
// in (Root), its size and its modification time, so that the import later opens exactly the file that
// was previewed, still below that folder and unchanged.
//
// Open walks from Root one folder at a time with openat(O_NOFOLLOW | O_DIRECTORY) and opens the file
// with O_NOFOLLOW, then compares the open file's size and nanosecond modification time with the
// preview's. Checking the path first and opening it afterwards would follow a link swapped in
// between; here every step is taken on the descriptor the previous one opened, so a link anywhere from
// Root down fails the open.
//
// Failures: IOException (the system's text) when a folder on the way or the file is a link, the file
// is missing, lies outside Root, or changed since the preview.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tarnwick {

// A file open for reading; closed when it goes.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(int fd) noexcept : fd_(fd) {}
    ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();
    int Descriptor() const noexcept { return fd_; }

private:
    int fd_;
};

class LocalMailSource {
public:
    using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

    // Records the file's current size and modification time; IOException when it cannot be read.
    LocalMailSource(std::filesystem::path root, std::filesystem::path file, bool mbox);

    const std::filesystem::path& File() const noexcept { return file_; }
    const std::filesystem::path& Root() const noexcept { return root_; }
    // The file's path relative to Root: the sort key and the text shown in lists.
    const std::string& Name() const noexcept { return name_; }
    std::int64_t Length() const noexcept { return length_; }
    Time Modified() const noexcept { return modified_; }
    bool Mbox() const noexcept { return mbox_; }

    // Succeeds when folder is root or lies below it with no link on the way (root included).
    static void CheckParents(const std::filesystem::path& folder, const std::filesystem::path& root);
    // The previewed file, opened for a sequential read.
    ReadOnlyFile Open() const;

    bool operator==(const LocalMailSource&) const = default;

    // Tests only: runs after the checks of Open, before the file is opened.
    static inline std::function<void()> BeforeOpenForTests;

private:
    std::filesystem::path file_;
    std::filesystem::path root_;
    std::string name_;
    std::int64_t length_ = 0;
    Time modified_{};
    bool mbox_ = false;
};

}  // namespace tarnwick
