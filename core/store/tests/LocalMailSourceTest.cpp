#include "store/LocalMailSource.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "base/Errors.h"
#include "base/Files.h"
#include "store/ThunderbirdSource.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// ---- Thunderbird profiles ----

std::vector<std::string> Listed(const std::vector<ThunderbirdSource>& sources) {
    std::vector<std::string> out;
    for (const ThunderbirdSource& s : sources) out.push_back(s.Profile + "/" + s.Folder.filename().string());
    return out;
}

TEST(ThunderbirdSourceTest, ProfilesInNameOrderMailBeforeImapMailLinksLeftOut) {
    TempDirectory home;
    const fs::path profiles = home.path() / ".thunderbird";
    fs::create_directories(profiles / "b.default" / "ImapMail");
    fs::create_directories(profiles / "b.default" / "Mail");
    fs::create_directories(profiles / "A.work" / "Mail");
    fs::create_directories(profiles / "c.nomail" / "Other");
    fs::create_directories(home.path() / "elsewhere" / "Mail");
    fs::create_directory_symlink(home.path() / "elsewhere", profiles / "d.linked");
    fs::create_directories(profiles / "e.linkedmail");
    fs::create_directory_symlink(home.path() / "elsewhere" / "Mail", profiles / "e.linkedmail" / "Mail");
    Write(profiles / "profiles.ini", "[General]\n");

    const std::vector<ThunderbirdSource> found = ThunderbirdSource::Discover(profiles, {});
    EXPECT_EQ(Listed(found), (std::vector<std::string>{"A.work/Mail", "b.default/Mail", "b.default/ImapMail"}));
    EXPECT_FALSE(found[1].Imap());
    EXPECT_TRUE(found[2].Imap());
    EXPECT_EQ(found[0].Root, profiles);

    // Through the home folder: the first place that holds a real folder.
    const char* saved = std::getenv("HOME");
    const std::string before = saved != nullptr ? saved : "";
    ::setenv("HOME", home.path().c_str(), 1);
    const std::vector<ThunderbirdSource> viaHome = ThunderbirdSource::Discover({});
    ::setenv("HOME", before.c_str(), 1);
    EXPECT_EQ(viaHome, found);

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(ThunderbirdSource::Discover(profiles, stop.get_token()), OperationCanceledException);
}

TEST(ThunderbirdSourceTest, NoOrALinkedProfilesFolderGivesNothing) {
    TempDirectory home;
    EXPECT_TRUE(ThunderbirdSource::Discover(home.path() / ".thunderbird", {}).empty());
    EXPECT_EQ(ThunderbirdSource::ProfilesFolder(home.path()), fs::path());

    fs::create_directories(home.path() / "real" / "p.default" / "Mail");
    fs::create_directory_symlink(home.path() / "real", home.path() / ".thunderbird");
    EXPECT_TRUE(ThunderbirdSource::Discover(home.path() / ".thunderbird", {}).empty());
    // A linked first place is passed over for the next one that is a real folder.
    const fs::path snap = home.path() / "snap/thunderbird/common/.thunderbird";
    fs::create_directories(snap);
    EXPECT_EQ(ThunderbirdSource::ProfilesFolder(home.path()), snap);
}

// ---- Files chosen in a preview ----

class LocalMailSourceTest : public ::testing::Test {
protected:
    LocalMailSourceTest() { Write(file, "From: a@example.test\r\n\r\nhello\r\n"); }
    ~LocalMailSourceTest() override { LocalMailSource::BeforeOpenForTests = nullptr; }

    static std::string ReadAll(const ReadOnlyFile& open) {
        std::string text(256, '\0');
        const ssize_t n = ::pread(open.Descriptor(), text.data(), text.size(), 0);
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return text;
    }
    // Replaces the folder "inner" by a link to a copy of it at the same place.
    static void ReplaceFolderByLink(const fs::path& root) {
        fs::rename(root / "inner", root / "moved");
        fs::create_directory_symlink(root / "moved", root / "inner");
    }

    TempDirectory root;
    fs::path file = root.path() / "inner" / "mail" / "one.eml";
};

TEST_F(LocalMailSourceTest, AnUnchangedFileOpensBelowItsRoot) {
    const LocalMailSource source(root.path(), file, false);
    EXPECT_EQ(source.Name(), "inner/mail/one.eml");
    EXPECT_EQ(source.Length(), 31);
    EXPECT_FALSE(source.Mbox());
    EXPECT_EQ(ReadAll(source.Open()), "From: a@example.test\r\n\r\nhello\r\n");
    EXPECT_NO_THROW(LocalMailSource::CheckParents(file.parent_path(), root.path()));
    EXPECT_NO_THROW(LocalMailSource::CheckParents(root.path(), root.path()));
}

TEST_F(LocalMailSourceTest, AChangedMovedOrLinkedFileIsRefused) {
    TempDirectory outside;
    struct Case {
        const char* what;
        std::function<void(const fs::path& root, const fs::path& file)> change;
    } cases[] = {
        {"grown by one byte", [](const fs::path&, const fs::path& f) { std::ofstream(f, std::ios::app) << "x"; }},
        {"touched, same size",
         [](const fs::path&, const fs::path& f) {
             struct stat info {};
             ::stat(f.c_str(), &info);
             timespec times[2] = {info.st_atim, info.st_mtim};
             times[1].tv_nsec = (times[1].tv_nsec + 1) % 1'000'000'000;
             ::utimensat(AT_FDCWD, f.c_str(), times, 0);
         }},
        {"moved out of the root", [&](const fs::path&, const fs::path& f) { fs::rename(f, outside.path() / "one.eml"); }},
        {"replaced by a link",
         [](const fs::path&, const fs::path& f) {
             fs::rename(f, f.parent_path() / "real.eml");
             fs::create_symlink(f.parent_path() / "real.eml", f);
         }},
        {"folder replaced by a link", [](const fs::path& r, const fs::path&) { ReplaceFolderByLink(r); }},
    };
    for (const Case& c : cases) {
        TempDirectory fresh;
        const fs::path one = fresh.path() / "inner" / "mail" / "one.eml";
        Write(one, "From: a@example.test\r\n\r\nhello\r\n");
        const LocalMailSource source(fresh.path(), one, true);
        c.change(fresh.path(), one);
        EXPECT_THROW(source.Open(), IOException) << c.what;
    }
}

TEST_F(LocalMailSourceTest, AFolderLinkSwappedInAfterTheChecksIsNotFollowed) {
    const LocalMailSource source(root.path(), file, false);
    LocalMailSource::BeforeOpenForTests = [this] { ReplaceFolderByLink(root.path()); };
    EXPECT_THROW(source.Open(), IOException);
    // The path still leads to the same bytes: only the link stops the open.
    EXPECT_EQ(ReadAllText(file), "From: a@example.test\r\n\r\nhello\r\n");
}

TEST_F(LocalMailSourceTest, CheckParentsRefusesLinksAndFoldersOutsideTheRoot) {
    TempDirectory other;
    EXPECT_THROW(LocalMailSource::CheckParents(other.path(), root.path()), IOException);
    EXPECT_THROW(LocalMailSource::CheckParents(root.path() / "absent", root.path()), IOException);
    ReplaceFolderByLink(root.path());
    EXPECT_THROW(LocalMailSource::CheckParents(root.path() / "inner" / "mail", root.path()), IOException);
    fs::create_directory_symlink(root.path(), other.path() / "root-link");
    EXPECT_THROW(LocalMailSource::CheckParents(other.path() / "root-link", other.path() / "root-link"), IOException);
}

}  // namespace
}  // namespace tarnwick
