#include <gtest/gtest.h>

#include <fstream>

#include "base/Files.h"
#include "diagnostics/DiagnosticPreview.h"
#include "keys/ProfileFile.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

std::string Lines(int count, int from = 0) {
    std::string text;
    for (int i = from; i < from + count; ++i) text += ProfileFile::Protect("diagnostic", "line " + std::to_string(i)) + "\n";
    return text;
}

TEST(DiagnosticPreview, ShowsTheLastThirtyOpenedLinesWithMessagesMasked) {
    TempDirectory folder;
    const fs::path log = folder.path() / "diagnostic.log";
    EXPECT_EQ(DiagnosticPreview::Read(log), "") << "no log";

    WriteAllText(log, Lines(10));
    EXPECT_EQ(DiagnosticPreview::Read(log), "line 0\nline 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9");
    WriteAllText(log, Lines(500));
    const std::string last = DiagnosticPreview::Read(log);
    EXPECT_TRUE(last.starts_with("line 470\n")) << last.substr(0, 20);
    EXPECT_TRUE(last.ends_with("\nline 499"));

    // A foreign line and one of another name are left out; a message keeps only fixed labels.
    WriteAllText(log, "\xEF\xBB\xBF" + ProfileFile::Protect("diagnostic", "a message=Réessayer") + "\r\nplain text\n" +
                          ProfileFile::Protect("other", "b") + "\n" +
                          ProfileFile::Protect("diagnostic", "c message=secret subject line") + "\n");
    EXPECT_EQ(DiagnosticPreview::Read(log), "a message=Réessayer\nc message=[masqué]");
}

TEST(DiagnosticPreview, ReadsALogOfTwoMebibytesAndNothingAbove) {
    TempDirectory folder;
    const fs::path log = folder.path() / "diagnostic.log";
    std::string text = Lines(1);
    text += std::string(DiagnosticPreview::kLargestLog - text.size() - 1, 'x') + "\n";
    WriteAllText(log, text);
    ASSERT_EQ(fs::file_size(log), DiagnosticPreview::kLargestLog);
    EXPECT_EQ(DiagnosticPreview::Read(log), "line 0");
    std::ofstream(log, std::ios::app) << "y";
    EXPECT_EQ(DiagnosticPreview::Read(log), "");
}

}  // namespace
}  // namespace tarnwick
