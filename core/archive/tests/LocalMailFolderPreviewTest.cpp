// The folder walk before an import, on temporary trees: what is listed, counted unsupported or
// unavailable, or passed over; links; names and their order; an unreadable folder; the stop; and a
// Thunderbird profiles folder as the program lays it out on Linux, previewed through its source.
#include "archive/LocalMailFolderPreview.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "base/Files.h"
#include "store/ThunderbirdSource.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// The separator line that makes a file an mbox when it stands first. kMessage starts with a
// "From:" header instead, so the same message counts as an mbox only with this line in front of
// it.
const std::string kEnvelope = "From alice@example.test Tue Mar  5 10:00:00 2024\n";
const std::string kMessage = "From: alice@example.test\nSubject: s\n\nbody\n";

// Parent folders are made first, so a case can name a nested file such as "A/b/c.eml" directly.
// The stream is a temporary: it is closed at the end of the statement, so the text is on disk
// before any walk starts. Binary mode keeps the bytes as given.
void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Name, then "MBOX" or "ONE" for each file listed.
std::vector<std::string> Listed(const LocalMailFolder& folder) {
    std::vector<std::string> out;
    for (const LocalMailSource& file : folder.Files) out.push_back(file.Name() + (file.Mbox() ? " MBOX" : " ONE"));
    return out;
}

// Runs work with CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH out of this thread's effective set.
template <class F>
auto WithoutReadOverride(F work) {
    // Process id 0 means the calling thread. Version 3 of the interface fills two data blocks of
    // 32 capabilities each, hence the arrays of two.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct before[2]{};
    EXPECT_EQ(::syscall(SYS_capget, &header, before), 0);
    __user_cap_data_struct dropped[2]{before[0], before[1]};
    // Both capabilities have numbers below 32, so their bits are in the first block. Only the
    // effective set is cleared; the permitted set stays as it was, and that is what allows the
    // destructor below to raise them again.
    dropped[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    EXPECT_EQ(::syscall(SYS_capset, &header, dropped), 0);
    // A destructor puts the old sets back after the result of work is built, and also when work
    // throws, so later tests in this thread do not run with fewer rights.
    struct Restore {
        __user_cap_header_struct& header;
        __user_cap_data_struct* before;
        ~Restore() { ::syscall(SYS_capset, &header, before); }
    } restore{header, before};
    return work();
}

// The cases fill this by position: the expected list in walk order, then unavailable, then
// unsupported.
struct Counts {
    std::vector<std::string> files;
    int unavailable, unsupported;
};

TEST(LocalMailFolderPreview, SortsEachKindOfFileAsTheImportWillTakeIt) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // relative name, content
        Counts expected;
    };
    // Passing over a file differs from counting it. In the first case only archive.pst raises the
    // unsupported count; notes.txt and Inbox.msf leave no trace. In the third, the line feed of
    // long.mbox is at offset 1,105, past the 1,024 bytes, and its extension makes it count as
    // unsupported, while "blank", without an extension, goes uncounted.
    const std::vector<Case> cases{
        {"the three kinds, a text file, an Outlook data file and the summary",
         {{"one.eml", kMessage}, {"TWO.MSG", "\xD0\xCF\x11\xE0"}, {"Inbox", kEnvelope + kMessage},
          {"Inbox.msf", "// summary\n"}, {"notes.txt", "hello\n"}, {"archive.pst", "!BDN"}},
         {{"Inbox MBOX", "TWO.MSG ONE", "one.eml ONE"}, 0, 1}},
        {"a .mbox that is none is unsupported, a file without extension that is none passes uncounted",
         {{"a.mbox", "Hello\n"}, {"b", "Hello\n"}, {"c.ost", "x"}, {"d.MBOX", kEnvelope + kMessage}},
         {{"d.MBOX MBOX"}, 0, 2}},
        {"no line feed in the first 1,024 bytes, or an empty first line: no mbox",
         {{"long.mbox", "From " + std::string(1'100, 'x') + "\n"}, {"blank", "\n" + kEnvelope + kMessage},
          {"crlf", "From a Mon Jan 1 00:00 2024\r\n" + kMessage}},
         {{"crlf MBOX"}, 0, 1}},
        {"an extension the walk does not know becomes an mbox beside its summary; a zero-byte file is not listed",
         {{"Sent.sbd/Archives.2024", kEnvelope + kMessage}, {"Sent.sbd/Archives.2024.msf", "x"},
          {"empty.eml", ""}, {".hidden.eml", kMessage}, {"trailing.", kEnvelope}},
         {{".hidden.eml ONE", "Sent.sbd/Archives.2024 MBOX"}, 0, 0}},
        {"nested names, byte order: capitals first",
         {{"b/z.eml", kMessage}, {"B/a.eml", kMessage}, {"a.eml", kMessage}, {"A/b/c.eml", kMessage}},
         {{"A/b/c.eml ONE", "B/a.eml ONE", "a.eml ONE", "b/z.eml ONE"}, 0, 0}},
    };
    for (const Case& c : cases) {
        const TempDirectory tree;
        for (const auto& [name, text] : c.files) Write(tree.path() / name, text);
        // A trailing separator names the same folder.
        const LocalMailFolder found = LocalMailFolderPreview::PreviewLocalMailFolder(tree.path().string() + "/", {});
        // The vectors are compared in order, so this checks the sorting as well as the selection.
        EXPECT_EQ(Listed(found), c.expected.files) << c.what;
        EXPECT_EQ(found.Unavailable, c.expected.unavailable) << c.what;
        EXPECT_EQ(found.Unsupported, c.expected.unsupported) << c.what;
        // Path comparison tells "x/" from "x", so this also proves that the separator added above
        // is gone from the root.
        for (const LocalMailSource& file : found.Files) EXPECT_EQ(file.Root(), tree.path()) << c.what;
    }
}

TEST(LocalMailFolderPreview, LinksCountUnavailableAndAreNeverEntered) {
    const TempDirectory tree, outside;
    Write(tree.path() / "inner/kept.eml", kMessage);
    Write(outside.path() / "far.eml", kMessage);
    // Three links follow: a folder inside the tree, a folder outside it and a file. Each adds one
    // to the unavailable count, and kept.eml is listed once, under its real path.
    fs::create_directory_symlink(tree.path() / "inner", tree.path() / "again");
    fs::create_directory_symlink(outside.path(), tree.path() / "away");
    fs::create_symlink(tree.path() / "inner/kept.eml", tree.path() / "alias.eml");
    const LocalMailFolder found = LocalMailFolderPreview::PreviewLocalMailFolder(tree.path(), {});
    EXPECT_EQ(Listed(found), std::vector<std::string>{"inner/kept.eml ONE"});
    EXPECT_EQ(found.Unavailable, 3);
    // A linked root is not walked either.
    const LocalMailFolder linked = LocalMailFolderPreview::PreviewLocalMailFolder(tree.path() / "away", {});
    EXPECT_TRUE(linked.Files.empty());
    EXPECT_EQ(linked.Unavailable, 1);
}

TEST(LocalMailFolderPreview, AnUnreadableFolderCountsOnceAndTheRestIsListed) {
    const TempDirectory tree;
    Write(tree.path() / "shut/a.eml", kMessage);
    Write(tree.path() / "shut/b.eml", kMessage);
    Write(tree.path() / "shut/deeper/c.eml", kMessage);
    Write(tree.path() / "open.eml", kMessage);
    fs::permissions(tree.path() / "shut", fs::perms::none);
    // Root reads any folder: this thread drops the two capabilities that let it, for the walk only.
    const LocalMailFolder found = WithoutReadOverride([&] { return LocalMailFolderPreview::PreviewLocalMailFolder(tree.path(), {}); });
    // Access is given back before the tree goes out of scope, since without the two capabilities
    // the closed folder could not be emptied.
    fs::permissions(tree.path() / "shut", fs::perms::owner_all);
    EXPECT_EQ(Listed(found), std::vector<std::string>{"open.eml ONE"});
    // The closed folder counts as one, not as the three messages below it, which the walk cannot
    // see.
    EXPECT_EQ(found.Unavailable, 1);
}

TEST(LocalMailFolderPreview, ALargeTreeIsAbandonedAtOnceOnStop) {
    const TempDirectory tree;
    // 1,000 files, so a stop at the 300th probe call falls well inside the walk.
    for (int d = 0; d < 20; ++d)
        for (int f = 0; f < 50; ++f) Write(tree.path() / std::to_string(d) / (std::to_string(f) + ".eml"), kMessage);
    std::stop_source stop;
    int visited = 0, afterStop = 0;
    LocalMailFolderPreview::EntryProbeForTests = [&] {
        // The check comes before the increment, so call 300, which requests the stop itself, is
        // not counted; a call 301 would be.
        if (stop.stop_requested()) ++afterStop;
        if (++visited == 300) stop.request_stop();
    };
    EXPECT_THROW(LocalMailFolderPreview::PreviewLocalMailFolder(tree.path(), stop.get_token()),
                 OperationCanceledException);
    // The probe is static and holds references to this test's locals, so it must be cleared before
    // they go out of scope. EXPECT_THROW does not leave the test on failure, so this line is still
    // reached.
    LocalMailFolderPreview::EntryProbeForTests = nullptr;
    EXPECT_EQ(visited, 300);
    EXPECT_EQ(afterStop, 0);
}

// A profiles folder as Thunderbird writes it on Linux.
TEST(LocalMailFolderPreview, AThunderbirdSourceIsNamedFromTheProfilesFolderAndRefusedOnceLinked) {
    const TempDirectory home;
    const fs::path profiles = home.path() / ".thunderbird";
    Write(profiles / "profiles.ini", "[Profile0]\nName=default\nIsRelative=1\nPath=ab12cd34.default\n");
    const fs::path mail = profiles / "ab12cd34.default/Mail";
    Write(mail / "Local Folders/Inbox", kEnvelope + kMessage + kEnvelope + kMessage);
    Write(mail / "Local Folders/Inbox.msf", "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n");
    // Empty on purpose: even with its summary beside it, a zero-byte folder file is missing from
    // the list below.
    Write(mail / "Local Folders/Drafts", "");
    Write(mail / "Local Folders/Drafts.msf", "x");
    Write(mail / "Local Folders/Archives.sbd/2024", kEnvelope + kMessage);
    Write(profiles / "ab12cd34.default/ImapMail/imap.example.test/INBOX", kEnvelope + kMessage);
    const std::vector<ThunderbirdSource> sources = ThunderbirdSource::Discover(profiles, {});
    // ASSERT rather than EXPECT, because both elements are indexed below.
    ASSERT_EQ(sources.size(), 2u);
    const LocalMailFolder local = sources[0].Preview({});
    EXPECT_EQ(Listed(local), (std::vector<std::string>{"ab12cd34.default/Mail/Local Folders/Archives.sbd/2024 MBOX",
                                                       "ab12cd34.default/Mail/Local Folders/Inbox MBOX"}));
    // The root is the profiles folder, not the mail folder, which is why the names above start
    // with the profile's directory.
    EXPECT_EQ(local.Files[0].Root(), profiles);
    EXPECT_EQ(Listed(sources[1].Preview({})),
              std::vector<std::string>{"ab12cd34.default/ImapMail/imap.example.test/INBOX MBOX"});

    // The profile swapped for a link after the discovery: the preview is refused.
    fs::rename(profiles / "ab12cd34.default", home.path() / "moved");
    // The same files can still be reached under the old path, so only the link can cause the
    // refusal. Unlike the linked root given to the walk directly, which yields an empty result
    // with a count of one, a source throws.
    fs::create_directory_symlink(home.path() / "moved", profiles / "ab12cd34.default");
    EXPECT_THROW(sources[0].Preview({}), IOException);
}

}  // namespace
}  // namespace tarnwick
