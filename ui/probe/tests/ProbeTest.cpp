// The probe's report lines, and the program's unattended modes run as the user runs them: "--probe"
// (start-up only, then the full twenty rounds with TARNWICK_REPORT) and "--gallery".
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "probe/InboxProbe.h"
#include "base/Files.h"
#include "probe/ProbeReport.h"
#include "shell/Inbox.h"
#include "shell/tests/LiveWindow.h"
#include "shell/tests/TestApp.h"
#include "shell/StartView.h"
#include "support/KeyringPeer.h"
#include "support/Subprocess.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Checks the text of single lines first, then that the stream and the file receive the same lines,
// and last that a report without a file still writes to its stream.
TEST(ProbeReport, WritesTwoDecimalsWithADotAndAppendsToTheReportFile) {
    EXPECT_EQ(ProbeReport::Line("startup_ms", 1234.567), "startup_ms=1234.57");
    EXPECT_EQ(ProbeReport::Line("html_ok", 1), "html_ok=1.00");
    // A value below half a hundredth rounds down to zero but keeps both decimals.
    EXPECT_EQ(ProbeReport::Line("switch_ms", 0.004), "switch_ms=0.00");

    TempDirectory folder;
    const fs::path file = folder.path() / "report.txt";
    // The line already present must survive, which shows that the report appends and does not
    // truncate.
    WriteAllText(file, "before=1.00\n");
    std::ostringstream out;
    ProbeReport report(out, file);
    report.Write("search_ms", 2.5);
    report.Write("rss_text_mb", 80);
    EXPECT_EQ(out.str(), "search_ms=2.50\nrss_text_mb=80.00\n");
    EXPECT_EQ(ReadAllText(file), "before=1.00\nsearch_ms=2.50\nrss_text_mb=80.00\n");

    std::ostringstream quiet;
    ProbeReport(quiet, std::nullopt).Write("startup_ms", 5);
    EXPECT_EQ(quiet.str(), "startup_ms=5.00\n");
    // The real figures depend on the machine, so only loose lower bounds are checked.
    EXPECT_GT(ProbeReport::ResidentMegabytes(), 1.0);
    EXPECT_GE(ProbeReport::SinceProcessStart(), 0.0);
}

struct Outcome {
    int code;
    std::string out, err;
};

// The program on a home of its own (the demonstration mailboxes go there), offscreen.
Outcome Program(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    TempDirectory folder;
    const char* binary = std::getenv("TARNWICK_BINARY_DIR");
    const fs::path program = fs::path(binary != nullptr ? binary : ".") / "desktop" / "tarnwick";
    // The shell takes the argument after the script as $0, here the program, and the rest as "$@".
    // exec replaces the shell, so the exit code waited for is the program's own, and stderr goes
    // to a file apart from the output lines that the tests count.
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$TARNWICK_STDERR\"", program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    env["TARNWICK_STDERR"] = (folder.path() / "err").string();
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["HOME"] = folder.path().string();
    env["XDG_DATA_HOME"] = (folder.path() / "data").string();
    env["XDG_CONFIG_HOME"] = (folder.path() / "config").string();
    // emplace keeps a report path given by the caller, whereas the assignments above overwrite.
    // Otherwise the variable is set empty, which counts as no report file even if the test run's
    // own environment names one.
    env.emplace("TARNWICK_REPORT", "");
    testing::Subprocess run(argv, env);
    const int code = run.Wait();
    // The error text is read into the result here because the temporary folder is removed when the
    // function returns.
    return {code, run.Output(), fs::exists(folder.path() / "err") ? ReadAllText(folder.path() / "err") : std::string()};
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// A line without '=' comes back whole, since find then returns npos.
std::string Name(const std::string& line) { return line.substr(0, line.find('=')); }

TEST(ProbeMode, StartupOnlyPrintsOneLine) {
    const Outcome probe = Program({"--probe", "--startup"});
    ASSERT_EQ(probe.code, 0) << probe.err;
    const auto lines = Lines(probe.out);
    ASSERT_EQ(lines.size(), 1u) << probe.out;
    EXPECT_EQ(Name(lines[0]), "startup_ms");
    // Counts from the dot to the end: ".57" is three characters, so exactly two decimals.
    EXPECT_EQ(lines[0].size() - lines[0].find('.'), 3u) << "two decimals: " << lines[0];
}

TEST(ProbeMode, AFullProbeAlternatesTwentySwitchesAndSearchesAndAppendsThemToTheReport) {
    TempDirectory folder;
    const fs::path report = folder.path() / "ui.txt";
    const Outcome probe = Program({"--probe"}, {{"TARNWICK_REPORT", report.string()}});
    ASSERT_EQ(probe.code, 0) << probe.err;
    const auto lines = Lines(probe.out);
    // One start-up line, two lines for each of twenty rounds and one memory line: 1 + 40 + 1 = 42.
    ASSERT_EQ(lines.size(), 42u) << probe.out;
    EXPECT_EQ(Name(lines.front()), "startup_ms");
    for (int round = 0; round < 20; ++round) {
        EXPECT_EQ(Name(lines[1 + 2 * round]), "switch_ms") << round;
        EXPECT_EQ(Name(lines[2 + 2 * round]), "search_ms") << round;
    }
    EXPECT_EQ(Name(lines.back()), "rss_text_mb");
    EXPECT_EQ(ReadAllText(report), probe.out) << "the same lines, each with a line feed";
}

// The invoice sample names its currency in its table: find in message counts it.
TEST(ProbeMode, SearchHtmlReportsTheHitsOfTheSearchedTerm) {
    const Outcome probe = Program({"--probe", "--html", "--search-html", "--invoice-html"});
    ASSERT_EQ(probe.code, 0) << probe.err;
    const auto lines = Lines(probe.out);
    // Looked up by name because its position depends on how many lines come before it.
    const auto hits = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return Name(l) == "html_hits"; });
    ASSERT_NE(hits, lines.end()) << probe.out;
    EXPECT_GT(std::stod(hits->substr(hits->find('=') + 1)), 0.0) << *hits;
    EXPECT_EQ(lines.back(), "html_ok=1.00");
}

TEST(GalleryMode, WritesOnePictureForEachPage) {
    TempDirectory folder;
    // Neither "shots" nor "today" exists yet, so the gallery has to create both levels.
    const fs::path target = folder.path() / "shots" / "today";
    const Outcome gallery = Program({"--gallery", target.string()});
    ASSERT_EQ(gallery.code, 0) << gallery.err;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(target)) names.push_back(entry.path().filename().string());
    // directory_iterator gives no particular order, so the names are sorted before they are
    // compared with the ascending list.
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected{"V01.png", "V02.png", "V03.png", "V04.png"};
    for (int page = 11; page <= 28; ++page) expected.push_back("V" + std::to_string(page) + ".png");
    for (int page = 31; page <= 34; ++page) expected.push_back("V" + std::to_string(page) + ".png");
    EXPECT_EQ(names, expected);
    const QImage picture(QString::fromStdString((target / "V27.png").string()));
    // The picture has one pixel for each logical pixel of the window, so this also pins the
    // window's size.
    EXPECT_EQ(picture.size(), QSize(1360, 900));
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// In the window itself: a rendering that does not answer within the limit reports html_ok 0, once.
TEST(ProbeMode, AnHtmlRenderingPastTheLimitReportsNotOk) {
    // Runs inside the test process, unlike the tests above, because it has to replace the
    // renderer, the time limit and the exit.
    TempDirectory folder;
    const fs::path report = folder.path() / "report.txt";
    // Stays set until the window has finished, since the probe looks the variable up again for
    // each report it makes.
    setenv("TARNWICK_REPORT", report.c_str(), 1);
    testing::LiveWindow w;
    Inbox& inbox = w.Make({"--probe", "--html"});
    int exited = -1;
    // The hook records the code in place of quitting the test's own application; -1 means that the
    // probe has not ended yet.
    inbox.StartFeature().startHooks.Exit = [&](int code) { exited = code; };
    inbox.Probe().htmlLimitMs = 50;
    std::function<void(InboxProbe::HtmlOutcome)> late;
    // Keeps the answer callback without calling it, so the 50 ms limit is what ends the wait.
    inbox.Probe().renderHtml = [&](bool, std::function<void(InboxProbe::HtmlOutcome)> answer) { late = std::move(answer); };
    inbox.show();
    ASSERT_TRUE(WaitUntil([&] { return exited >= 0; }, 60'000));
    EXPECT_EQ(exited, 0);
    // Confirms that the renderer was really asked, and that the result did not come from a missing
    // renderer.
    ASSERT_TRUE(late);
    late(InboxProbe::HtmlOutcome{true, true});  // too late: no second report
    unsetenv("TARNWICK_REPORT");
    const auto lines = Lines(ReadAllText(report));
    ASSERT_GE(lines.size(), 3u);
    // Without "--search-html" there is no hits line, and the default outcome is not native, so no
    // cells or images lines either. That leaves html_webview directly before html_ok.
    EXPECT_EQ(lines[lines.size() - 2], "html_webview=0.00");
    EXPECT_EQ(lines.back(), "html_ok=0.00");
}

}  // namespace
}  // namespace tarnwick
