// Start to first painted page on a generated profile of 100,000 messages: each run is a new process of
// this program (so dynamic linking and the libraries' own start count), from the kernel's record of its
// start to the window's first list page painted, and its peak resident memory at that moment. Printed
// as the median of the runs beside the targets (0.3 s, 150 MB).
//
//   startup_bench            five runs over 100,000 messages
//   startup_bench N RUNS     N messages, RUNS runs
// With TARNWICK_STARTUP_KEEP=DIR the profile is kept in DIR (a new folder on the same disk); one start
// over it alone, for a profiler, is TARNWICK_STARTUP_PROFILE=DIR startup_bench (with
// TARNWICK_STARTUP_PICTURE=FILE it also saves the first page as a PNG picture).
#include <QApplication>
#include <QListView>
#include <QMainWindow>
#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/Files.h"
#include "layout/Skeleton.h"
#include "shell/ListView.h"
#include "messages/GeneratedProfile.h"
#include "probe/ProbeReport.h"
#include "shell/App.h"
#include "shell/Inbox.h"
#include "shell/StartView.h"
#include "support/Subprocess.h"
#include "ui/EventLoop.h"

namespace tarnwick {
namespace {

using namespace bench;
namespace fs = std::filesystem;

constexpr double kTargetMs = 300;
constexpr double kTargetMb = 150;
constexpr const char* kChildDirectory = "TARNWICK_STARTUP_PROFILE";

// The peak resident memory of this process in millions of bytes (VmHWM).
double PeakMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) * 1024 / 1e6;
    return 0;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One start in this process: the window over the profile in directory, to its first page painted.
int Child(const fs::path& directory) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int one = 1;
    char name[] = "startup_bench";
    char* args[] = {name, nullptr};
    // As the program itself starts: the shared graphics context, the application's styles and the
    // window as its content.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(one, args);
    QApplication::setApplicationName("Tarnwick");
    App::ApplyApplicationStyles(ThemeVariant::Light);
    ConnectionDescription d;
    d.DataSource = directory / "mail" / "accounts.sqlite3";
    d.Key = KeyText(ReadAllText(directory / "key.txt"));
    QMainWindow window;
    auto* inbox = new Inbox({}, directory, directory, &window);
    inbox->storeFactory = [d](const fs::path&) { return std::make_unique<BenchStore>(d); };
    window.setCentralWidget(inbox);
    window.resize(inbox->Options().Width, inbox->Options().Height);
    window.show();
    auto* rows = inbox->Layout().Part<QListView>("Rows");
    // The first page is painted once the start is over and the list holds its rows.
    if (!Spin([&] {
            return inbox->StartFeature().StartFinished() && inbox->StoreBound() && !inbox->List().Loading() &&
                   rows && rows->model() && rows->model()->rowCount() > 0;
        }))
        return 3;
    window.repaint();
    const double ms = ProbeReport::SinceProcessStart();
    std::printf("startup_ms=%.2f\npeak_mb=%.2f\n", ms, PeakMegabytes());
    std::fflush(stdout);
    // To compare what a start shows before and after a change: the first page as a picture.
    // The page is left a second to settle, so two starts give the same picture.
    if (const char* picture = std::getenv("TARNWICK_STARTUP_PICTURE"); picture && *picture) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        Spin([&] { return std::chrono::steady_clock::now() > until; });
        window.grab().save(QString::fromLocal8Bit(picture), "PNG");
    }
    // The measure is taken: the window's teardown is no part of it.
    std::_Exit(0);
}

int Parent(const char* self, int total, int runs) {
    TempDirectory dir("Tarnwick-startup-bench-");
    const ConnectionDescription d = ProfileConnection(dir.path() / "mail");
    {
        BenchStore store(d);
        MakeProfile(store, d, total);
    }
    ConnectionPool::ClearAll();
    WriteAllText(dir.path() / "key.txt", d.Key.view());
    std::vector<double> times, peaks;
    for (int run = 0; run < runs; ++run) {
        testing::Subprocess child({self}, {{kChildDirectory, dir.path().string()}});
        if (const int code = child.Wait(); code != 0) {
            std::fprintf(stderr, "start %d ended with %d\n", run, code);
            return 1;
        }
        std::istringstream in(child.Output());
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("startup_ms=", 0) == 0) times.push_back(std::strtod(line.c_str() + 11, nullptr));
            if (line.rfind("peak_mb=", 0) == 0) peaks.push_back(std::strtod(line.c_str() + 8, nullptr));
        }
    }
    std::printf("start to first painted page, %d messages, median of %d runs\n", total, runs);
    const double ms = Median(times), mb = Median(peaks);
    std::printf("  %-40s %10.2f ms   target %.0f ms\n", "startup", ms, kTargetMs);
    std::printf("  %-40s %10.2f MB   target %.0f MB\n", "peak resident memory", mb, kTargetMb);
    Check(ms <= kTargetMs, "start to first page within 0.3 s");
    Check(mb <= kTargetMb, "peak memory within 150 MB");
    // For a profiler: the profile stays where asked, and one start is run again with
    // TARNWICK_STARTUP_PROFILE=<that folder> startup_bench.
    if (const char* keep = std::getenv("TARNWICK_STARTUP_KEEP"); keep && *keep)
        fs::rename(dir.path(), keep);
    return failed ? 1 : 0;
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
    if (const char* directory = std::getenv(tarnwick::kChildDirectory); directory && *directory)
        return tarnwick::Child(directory);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int total = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (total <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: startup_bench [N [RUNS]]\n");
        return 2;
    }
    return tarnwick::Parent(argv[0], total, runs);
}
