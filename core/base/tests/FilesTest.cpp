#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarnwick
