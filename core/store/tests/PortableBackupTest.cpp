#include <gtest/gtest.h>

#include "base/Errors.h"
#include "base/Files.h"
#include "store/PortableBackup.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

TEST(PortableBackup, ActiveDirectoryFollowsOnlyACompleteRestoredProfile) {
    TempDirectory root;
    EXPECT_EQ(PortableBackup::ActiveDirectory(root.path()), root.path());
    WriteAllText(root.path() / "active-profile", "");
    EXPECT_EQ(PortableBackup::ActiveDirectory(root.path()), root.path());

    const std::string id = "0123456789abcdef0123456789ABCDEF";
    fs::create_directories(root.path() / ("restore-" + id));
    WriteAllText(root.path() / "active-profile", id);
    EXPECT_THROW(PortableBackup::ActiveDirectory(root.path()), DirectoryNotFoundException);
    WriteAllText(root.path() / ("restore-" + id) / "accounts.sqlite3", "x");
    WriteAllText(root.path() / ("restore-" + id) / "restored", "");
    EXPECT_EQ(PortableBackup::ActiveDirectory(root.path()), root.path() / ("restore-" + id));

    for (std::string bad : {id + "\n", std::string("../") + id.substr(3), id.substr(1), std::string("0123456789abcdef0123456789abcdeg")}) {
        WriteAllText(root.path() / "active-profile", bad);
        EXPECT_THROW(PortableBackup::ActiveDirectory(root.path()), InvalidDataException) << bad;
    }
}

}  // namespace
}  // namespace tarnwick
