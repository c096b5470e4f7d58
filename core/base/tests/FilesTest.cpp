#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "base/Errors.h"
#include "base/Files.h"

namespace tarnwick {
namespace {

TEST(Files, AtomicWriteReplacesAndLeavesNoTemporary) {
    TempDirectory dir;
    fs::path file = dir.path() / "a.txt";
    WriteAtomic(file, "one");
    WriteAtomic(file, "two");
    EXPECT_EQ(ReadAllText(file), "two");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
    EXPECT_THROW(ReadAllText(dir.path() / "missing"), FileNotFoundException);
}

TEST(Files, MoveNoReplaceKeepsAnExistingTarget) {
    TempDirectory dir;
    WriteAllText(dir.path() / "a", "a");
    WriteAllText(dir.path() / "b", "b");
    EXPECT_FALSE(MoveNoReplace(dir.path() / "a", dir.path() / "b"));
    EXPECT_EQ(ReadAllText(dir.path() / "b"), "b");
    EXPECT_TRUE(MoveNoReplace(dir.path() / "a", dir.path() / "c"));
    EXPECT_EQ(ReadAllText(dir.path() / "c"), "a");
}

TEST(Files, LockIsExclusive) {
    TempDirectory dir;
    fs::path lockPath = dir.path() / "sub" / "x.lock";
    {
        FileLock held(lockPath);
        // flock locks belong to the open file: a second open in the same process is refused too.
        EXPECT_FALSE(FileLock::TryLock(lockPath).has_value());
    }
    EXPECT_TRUE(FileLock::TryLock(lockPath).has_value());
}

TEST(Files, PrivateFoldersAreTheUsersAloneWhateverTheUmask) {
    TempDirectory root;
    const auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
    const mode_t previous = ::umask(022);
    // Made fresh: every missing component is 0700; what existed stays as it was.
    fs::create_directories(root.path() / "shared");
    fs::permissions(root.path() / "shared", fs::perms(0755));
    CreatePrivateDirectories(root.path() / "shared" / "Tarnwick" / "mail" / "logs");
    EXPECT_EQ(mode(root.path() / "shared"), fs::perms(0755));
    for (const char* made : {"shared/Tarnwick", "shared/Tarnwick/mail", "shared/Tarnwick/mail/logs"})
        EXPECT_EQ(mode(root.path() / made), fs::perms::owner_all) << made;
    CreatePrivateDirectories(root.path() / "shared" / "Tarnwick" / "mail");  // already there: nothing to do
    WriteAllText(root.path() / "file", "x");
    std::error_code error;
    CreatePrivateDirectories(root.path() / "file" / "below", error);
    EXPECT_TRUE(error) << "a file in the way";
    ::umask(previous);

    // Tightened: a folder made under the umask; a link is not followed to what it names.
    fs::create_directories(root.path() / "old");
    fs::permissions(root.path() / "old", fs::perms(0755));
    fs::create_directory_symlink(root.path() / "shared", root.path() / "link");
    MakePrivate(root.path() / "old");
    MakePrivate(root.path() / "link");
    MakePrivate(root.path() / "missing");
    EXPECT_EQ(mode(root.path() / "old"), fs::perms::owner_all);
    EXPECT_EQ(mode(root.path() / "shared"), fs::perms(0755));
}

}  // namespace
}  // namespace tarnwick
