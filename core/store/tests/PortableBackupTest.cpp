/*
 * Checks how the active-profile file in a data directory chooses between that directory and a
 * restore-<id> folder inside it, how restored profiles are listed and selected, and how a
 * migration copy is recognised. An absent or empty selection means the data directory itself. A
 * selected id must be 32 hex digits, and its folder must hold both the database and the restored
 * marker. The tests build these layouts from small real files in temporary directories.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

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

    // Mixed case on purpose: upper-case digits are accepted, and the folder is looked up with the
    // id exactly as written.
    const std::string id = "0123456789abcdef0123456789ABCDEF";
    fs::create_directories(root.path() / ("restore-" + id));
    WriteAllText(root.path() / "active-profile", id);
    // The folder exists but lacks both files. The call throws here instead of falling back to the
    // data directory.
    EXPECT_THROW(PortableBackup::ActiveDirectory(root.path()), DirectoryNotFoundException);
    WriteAllText(root.path() / ("restore-" + id) / "accounts.sqlite3", "x");
    WriteAllText(root.path() / ("restore-" + id) / "restored", "");
    EXPECT_EQ(PortableBackup::ActiveDirectory(root.path()), root.path() / ("restore-" + id));

    // In turn: a trailing newline, a path of the right length (3 + 29 = 32 characters), 31 digits,
    // and a last character that is not hex. Malformed text gives InvalidDataException, unlike a
    // well-formed id without a complete profile.
    for (std::string bad : {id + "\n", std::string("../") + id.substr(3), id.substr(1), std::string("0123456789abcdef0123456789abcdeg")}) {
        WriteAllText(root.path() / "active-profile", bad);
        EXPECT_THROW(PortableBackup::ActiveDirectory(root.path()), InvalidDataException) << bad;
    }
}


// A complete restored profile as far as the selection looks: its database file and its marker.
fs::path MakeRestored(const fs::path& root, const std::string& id, bool marker = true) {
    const fs::path directory = root / ("restore-" + id);
    fs::create_directories(directory);
    WriteAllText(directory / "accounts.sqlite3", "x");
    if (marker) WriteAllText(directory / "restored", "");
    return directory;
}

std::vector<std::string> Entries(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before they are compared
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PortableBackup, ProfilesListsCompleteRestoredProfilesWithTheMarkersLocalTime) {
    TempDirectory data;
    EXPECT_TRUE(PortableBackup::Profiles(data.path() / "absent").empty());
    const fs::path root = data.path();
    const std::string id = "0123456789abcdef0123456789abcdef";
    const fs::path listed = MakeRestored(root, id);
    const timespec times[2] = {{1767261600, 0}, {1767261600, 0}};  // 2027-01-01 10:00:00 UTC
    // Set after the marker has been written, since writing would stamp it with the current time.
    ASSERT_EQ(::utimensat(AT_FDCWD, (listed / "restored").c_str(), times, 0), 0);
    MakeRestored(root, "fedcba9876543210fedcba9876543210", false);  // no marker: incomplete
    // Exactly 32 characters long, so only the check for hex digits can reject it. The next two
    // have 33 digits, and 32 characters including braces.
    MakeRestored(root, "not-a-guid-0123456789abcdef01234");
    MakeRestored(root, id + "0");
    MakeRestored(root, "{" + id.substr(0, 30) + "}");
    // The name is valid here, so the entry must be left out for being a regular file.
    WriteAllText(root / ("restore-" + std::string(32, 'a')), "a file, not a folder");

    std::tm local{};
    const std::time_t stamp = 1767261600;
    ::localtime_r(&stamp, &local);
    const auto profiles = PortableBackup::Profiles(root);
    ASSERT_EQ(profiles.size(), 1u);
    // tm_gmtoff is in seconds and the profile's offset in minutes: one hour ahead of UTC is 3600 /
    // 60 = 60. It is taken for the stamp's own date, so daylight saving time on the day of the
    // test plays no part.
    EXPECT_EQ(profiles[0], (PortableBackup::RestoredProfile{id, {1767261600, static_cast<std::int32_t>(local.tm_gmtoff / 60)}}));
}

TEST(PortableBackup, SelectReplacesTheSelectionInOneStepAndOnlyWithACompleteProfile) {
    TempDirectory data;
    const fs::path root = data.path();
    const std::string id = "0123456789abcdef0123456789abcdef";
    const fs::path restored = MakeRestored(root, id);

    PortableBackup::Select(root, id);
    EXPECT_EQ(ReadAllText(root / "active-profile"), id);
    EXPECT_EQ(PortableBackup::ActiveDirectory(root), restored);
    // An empty id selects the data directory again by emptying the file, not by removing it.
    PortableBackup::Select(root, "");
    EXPECT_EQ(ReadAllText(root / "active-profile"), "");
    EXPECT_EQ(PortableBackup::ActiveDirectory(root), root);

    // Selects a profile again so that the refused calls below have an earlier choice to preserve.
    PortableBackup::Select(root, id);
    MakeRestored(root, "fedcba9876543210fedcba9876543210", false);
    EXPECT_THROW(PortableBackup::Select(root, id + "\n"), InvalidDataException);
    EXPECT_THROW(PortableBackup::Select(root, "../" + id.substr(3)), InvalidDataException);
    // A well-formed id with no folder at all, then one whose folder lacks the marker: both are
    // reported as not found.
    EXPECT_THROW(PortableBackup::Select(root, "11111111111111111111111111111111"), DirectoryNotFoundException);
    EXPECT_THROW(PortableBackup::Select(root, "fedcba9876543210fedcba9876543210"), DirectoryNotFoundException);
    EXPECT_EQ(ReadAllText(root / "active-profile"), id) << "a refused choice keeps the one before";
    EXPECT_EQ(Entries(root), (std::vector<std::string>{"active-profile", "restore-0123456789abcdef0123456789abcdef",
                                                       "restore-fedcba9876543210fedcba9876543210"}))
        << "no temporary selection file is left";

    // A selection that cannot be written leaves no temporary file behind either.
    fs::remove(root / "active-profile");
    // A non-empty directory under the selection's name cannot be replaced by a file, which forces
    // the write to fail.
    fs::create_directory(root / "active-profile");
    WriteAllText(root / "active-profile" / "inside", "");
    EXPECT_THROW(PortableBackup::Select(root, ""), IOException);
    // The prefix has 15 characters, so 47 means a 32-character suffix. The directory
    // active-profile itself does not match.
    for (const std::string& name : Entries(root)) EXPECT_FALSE(name.size() == 47 && name.starts_with("active-profile.")) << name;
}

TEST(PortableBackup, MigrationCopyIsTheStoresOwnSibling) {
    TempDirectory profile;
    EXPECT_FALSE(PortableBackup::HasMigrationCopy(profile.path()));
    WriteAllText(profile.path() / "accounts.sqlite3", "x");
    WriteAllText(profile.path() / "accounts.sqlite3.migration-v1.lock", "");
    // Neither the database nor the lock file counts as a copy, although the lock's name begins
    // with the copy's full name.
    EXPECT_FALSE(PortableBackup::HasMigrationCopy(profile.path()));
    WriteAllText(profile.path() / "accounts.sqlite3.migration-v1", "x");
    EXPECT_TRUE(PortableBackup::HasMigrationCopy(profile.path()));
}

}  // namespace
}  // namespace tarnwick
