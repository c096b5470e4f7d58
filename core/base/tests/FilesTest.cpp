#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <thread>
#include <vector>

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

TEST(Files, SaveNewFileNeverTouchesAnExistingFileAndLeavesNothingWhenItFails) {
    TempDirectory dir;
    const fs::path target = dir.path() / "copy.twkak";
    const auto names = [&] {
        std::vector<std::string> all;
        for (const auto& entry : fs::directory_iterator(dir.path())) all.push_back(entry.path().filename().string());
        std::sort(all.begin(), all.end());
        return all;
    };
    const auto fill = [](std::string text) {
        return [text](const fs::path& partial) {
            EXPECT_FALSE(fs::exists(partial));
            const std::string name = partial.filename().string();
            EXPECT_TRUE(std::regex_match(name, std::regex(R"((copy|other)\.twkak\.[0-9a-f]{32}\.partial)"))) << name;
            WriteAllText(partial, text);
            WriteAllText(partial.string() + "-journal", "journal");
            return true;
        };
    };
    EXPECT_THROW(SaveNewFile(target, [](const fs::path& partial) -> bool {
                     WriteAllText(partial, "half");
                     throw IOException();
                 }),
                 IOException);
    EXPECT_TRUE(names().empty()) << "a failed save leaves nothing at the user's path";
    EXPECT_FALSE(SaveNewFile(target, [](const fs::path& partial) {
        WriteAllText(partial, "given up");
        return false;
    }));
    EXPECT_TRUE(names().empty());

    EXPECT_TRUE(SaveNewFile(target, fill("first")));
    EXPECT_EQ(ReadAllText(target), "first");
    EXPECT_EQ(names(), std::vector<std::string>{"copy.twkak"});

    bool asked = false;
    try {
        SaveNewFile(target, [&](const fs::path&) { return asked = true; });
        ADD_FAILURE() << "saved over an existing file";
    } catch (const IOException& e) {
        EXPECT_EQ(e.Message(), "Aucun fichier ne sera remplacé.");
    }
    EXPECT_FALSE(asked) << "refused before anything is written";

    // A file another program puts at the path while the copy is written keeps its place.
    const fs::path other = dir.path() / "other.twkak";
    EXPECT_THROW(SaveNewFile(other, [&](const fs::path& partial) {
                     WriteAllText(other, "theirs");
                     return fill("ours")(partial);
                 }),
                 IOException);
    EXPECT_EQ(ReadAllText(other), "theirs");
    EXPECT_EQ(ReadAllText(target), "first");
    EXPECT_EQ(names(), (std::vector<std::string>{"copy.twkak", "other.twkak"}));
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
