#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <string>

#include "base/Errors.h"
#include "base/Files.h"
#include "base/PartialFile.h"

namespace tarnwick {
namespace {

std::size_t Entries(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}));
}

TEST(PartialFile, WritesBesideTheDestinationAndMovesItInPlaceWhole) {
    TempDirectory dir;
    const fs::path target = dir.path() / "rapport.pdf";
    std::string bytes(3 * PartialFile::kBufferSize + 17, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    PartialFile file(target);
    const std::string name = file.Temporary().filename().string();
    ASSERT_EQ(name.size(), std::string("rapport.pdf.").size() + 32 + std::string(".partial").size());
    EXPECT_EQ(name.rfind("rapport.pdf.", 0), 0u);
    EXPECT_TRUE(name.ends_with(".partial"));
    file.Stream().write(bytes.data(), 10);
    file.Stream().write(bytes.data() + 10, static_cast<std::streamsize>(bytes.size() - 10));
    EXPECT_FALSE(fs::exists(target));  // nothing under the final name before the end
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ReadAllText(target), bytes);
    EXPECT_EQ(Entries(dir.path()), 1u);
}

TEST(PartialFile, NeverReplacesAFileThatAppearedAndLeavesNoTemporary) {
    TempDirectory dir;
    const fs::path target = dir.path() / "a.txt";
    {
        PartialFile file(target);
        file.Stream() << "new";
        WriteAllText(target, "theirs");
        EXPECT_FALSE(file.Commit());
    }
    EXPECT_EQ(ReadAllText(target), "theirs");
    EXPECT_EQ(Entries(dir.path()), 1u);
}

TEST(PartialFile, AnUnfinishedOrFailedSaveLeavesNothing) {
    TempDirectory dir;
    {
        PartialFile dropped(dir.path() / "b.txt");
        dropped.Stream() << "half";
    }
    EXPECT_EQ(Entries(dir.path()), 0u);
    // A folder that does not exist: the temporary file cannot be made.
    EXPECT_THROW(PartialFile(dir.path() / "missing" / "c.txt"), IOException);

    // A write the file system refuses (the file size limit) fails the commit, and the file goes.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const rlimit small{PartialFile::kBufferSize, old.rlim_max};
    std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    {
        PartialFile file(dir.path() / "d.txt");
        const std::string big(4 * PartialFile::kBufferSize, 'x');
        file.Stream().write(big.data(), static_cast<std::streamsize>(big.size()));
        EXPECT_THROW(file.Commit(), IOException);
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(Entries(dir.path()), 0u);
}

}  // namespace
}  // namespace tarnwick
