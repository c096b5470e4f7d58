// The diagnostic log against a real Secret Service: protected lines, rotation, the queue limit, masking.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "base/Errors.h"
#include "base/Files.h"
#include "diagnostics/DiagnosticLog.h"
#include "keys/ProfileFile.h"
#include "mail/MailErrors.h"
#include "store/Sqlite.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

std::vector<std::string> Lines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(ReadAllText(file));
    for (std::string line; std::getline(in, line);) lines.push_back(ProfileFile::OpenProtected("diagnostic", line));
    return lines;
}

struct Profile {
    TempDirectory folder;
    DiagnosticWindow window{folder.path()};
    DiagnosticLog log{folder.path(), &window};
    void Flush() { log.PendingDiagnostics().wait(); }
};

void Fail() { throw IOException("Fichier protégé illisible."); }

TEST(DiagnosticLogTest, EveryLineIsProtectedAndCarriesTimePidCallerAndFailure) {
    Profile profile;
    profile.log.Diagnostic("mail.change local_ids=3");
    try {
        Fail();
    } catch (...) {
        profile.log.Diagnostic("reader", std::current_exception());
    }
    profile.Flush();
    const auto raw = ReadAllText(profile.log.File());
    EXPECT_EQ(raw.find("mail.change"), std::string::npos) << "the file itself reveals nothing";
    const auto lines = Lines(profile.log.File());
    ASSERT_EQ(lines.size(), 2u);
    const std::regex first(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}[+-]\d\d:\d\d pid=\d+ mail\.change local_ids=3 TestBody:\d+)");
    EXPECT_TRUE(std::regex_match(lines[0], first)) << lines[0];
    const std::regex second(R"(.* reader TestBody:\d+ IOException at=DiagnosticLogTest\.Fail:\d+)");
    EXPECT_TRUE(std::regex_match(lines[1], second)) << lines[1];
}

TEST(DiagnosticLogTest, DetailsAreWrittenOnlyDuringTheAdvancedPeriodAndOnlyAsFixedLabels) {
    Profile profile;
    profile.log.Diagnostic("notice", nullptr, "alice@example.org");
    profile.Flush();
    EXPECT_EQ(Lines(profile.log.File()).back().find("message="), std::string::npos);

    profile.window.Set(true);
    ASSERT_TRUE(profile.window.Until());
    profile.log.Diagnostic("notice", nullptr, "Aucun message");
    profile.log.Diagnostic("notice", nullptr, "No messages");
    profile.log.Diagnostic("notice", nullptr, "alice@example.org");
    profile.Flush();
    const auto lines = Lines(profile.log.File());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[1].ends_with(" message=Aucun message")) << lines[1];
    EXPECT_TRUE(lines[2].ends_with(" message=No messages")) << lines[2];
    EXPECT_TRUE(lines[3].ends_with(" message=[masqué]")) << lines[3];
}

TEST(DiagnosticLogTest, RotatesOnlyAboveTheThreshold) {
    for (std::uintmax_t size : {DiagnosticLog::kRotateAbove, DiagnosticLog::kRotateAbove + 1}) {
        Profile profile;
        std::filesystem::create_directories(profile.log.File().parent_path());
        WriteAllText(profile.log.File(), std::string(size, 'x'));
        profile.log.Diagnostic("after");
        profile.Flush();
        auto previous = profile.log.File();
        previous += ".1";
        const bool rotated = size > DiagnosticLog::kRotateAbove;
        EXPECT_EQ(std::filesystem::exists(previous), rotated) << size;
        if (rotated) {
            EXPECT_EQ(std::filesystem::file_size(previous), size);
            EXPECT_EQ(Lines(profile.log.File()).size(), 1u);
        } else {
            EXPECT_GT(std::filesystem::file_size(profile.log.File()), size);
        }
    }
}

TEST(DiagnosticLogTest, DropsTheLineAfter128Waiting) {
    Profile profile;
    profile.log.PauseWrites(true);
    for (int i = 1; i <= 129; ++i) profile.log.Diagnostic("line n=" + std::to_string(i));
    profile.log.PauseWrites(false);
    profile.Flush();
    const auto lines = Lines(profile.log.File());
    ASSERT_EQ(lines.size(), 128u);
    EXPECT_NE(lines.back().find(" line n=128 "), std::string::npos);
}

TEST(DiagnosticLogTest, AFailedWriteLosesOnlyItsLine) {
    Profile profile;
    std::filesystem::create_directories(profile.folder.path() / "logs" / "diagnostic.log");  // a folder: not writable
    profile.log.Diagnostic("lost");
    profile.Flush();
    std::filesystem::remove(profile.folder.path() / "logs" / "diagnostic.log");
    profile.log.Diagnostic("kept");
    profile.Flush();
    const auto lines = Lines(profile.log.File());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" kept "), std::string::npos);
}

TEST(DiagnosticLogTest, DescribesKindsStatusAndPlace) {
    const auto caller = std::source_location::current();
    const auto line = DiagnosticLog::Describe("store", std::make_exception_ptr(SqliteException(2067, "UNIQUE")),
                                              caller, std::nullopt);
    EXPECT_TRUE(line.starts_with("store TestBody:")) << line;
    EXPECT_NE(line.find(" SqliteException sqlite=2067 at=DiagnosticLogTest_DescribesKindsStatusAndPlace_Test.TestBody:"),
              std::string::npos)
        << line;
    EXPECT_EQ(line.find("UNIQUE"), std::string::npos) << "the engine's text stays out of the log";
    EXPECT_NE(DiagnosticLog::Describe("mail", std::make_exception_ptr(ImapCommandException("", " imap=No")), caller, std::nullopt)
                  .find(" ImapCommandException imap=No at="),
              std::string::npos);
    // HTTP failures: the status name when an answer came, and what failed on the way.
    struct Http {
        HttpRequestException failure;
        const char* fields;
    } http[] = {
        {HttpRequestException("", 404, "Unknown", nullptr),
         " HttpRequestException http=NotFound network=Unknown at="},
        {HttpRequestException("", 0, "ConnectionError", nullptr),
         " HttpRequestException http= network=ConnectionError at="},
        {HttpRequestException("", 599, "Unknown", nullptr), " http=599 network=Unknown"},
        {HttpRequestException(), " HttpRequestException http= network=Unknown at="},
    };
    for (const auto& c : http) {
        const auto line = DiagnosticLog::Describe("sync", std::make_exception_ptr(c.failure), caller, std::nullopt);
        EXPECT_NE(line.find(c.fields), std::string::npos) << line;
    }
    EXPECT_TRUE(DiagnosticLog::Describe("x", std::make_exception_ptr(std::bad_alloc()), caller, std::nullopt)
                    .ends_with(" bad_alloc"));
    // A throw without a message still records the throw site, not the kind's declaration.
    const int throwLine = __LINE__ + 1;
    const auto bare = DiagnosticLog::Describe("x", std::make_exception_ptr(TimeoutException()), caller, std::nullopt);
    EXPECT_TRUE(bare.ends_with(" TimeoutException at=DiagnosticLogTest_DescribesKindsStatusAndPlace_Test.TestBody:" +
                               std::to_string(throwLine)))
        << bare;
}

}  // namespace
}  // namespace tarnwick
