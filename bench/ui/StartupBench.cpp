// Start to first painted page on a generated profile of 100,000 messages: each run is a new process of
// this program (so dynamic linking and the libraries' own start count), from the kernel's record of its
// start to the window's first list page painted with its rows and the open message's text, and its
// peak resident memory at that moment. Printed as the median of the runs beside the targets (0.3 s,
// 150 MB). The accounts' passwords are stored as a user's are, under the master key in the Secret
// Service: the bench runs a private keyring on a private bus, unlocked, and every start unlocks the
// accounts through it and opens on the message list.
//
//   startup_bench            five runs over 100,000 messages
//   startup_bench N RUNS     N messages, RUNS runs
// TARNWICK_STARTUP_WRAP="perf record --call-graph dwarf -o FILE" runs each start under that command
// (split at spaces), for a profiler; with TARNWICK_STARTUP_PICTURE=FILE each start also saves its first
// page as a PNG picture.
#include <QApplication>
#include <QListView>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/ReleaseChannel.h"
#include "layout/Skeleton.h"
#include "shell/ListView.h"
#include "messages/GeneratedProfile.h"
#include "probe/ProbeReport.h"
#include "shell/App.h"
#include "shell/Inbox.h"
#include "shell/StartView.h"
#include "store/LocalVault.h"
#include "support/BenchMain.h"
#include "support/KeyringPeer.h"
#include "support/Subprocess.h"
#include "ui/EventLoop.h"

namespace tarnwick {
namespace {

using namespace bench;
namespace fs = std::filesystem;

constexpr double kTargetMs = 300;
constexpr double kTargetMb = 150;
constexpr const char* kChild = "TARNWICK_STARTUP_CHILD";

// The peak resident memory of this process in millions of bytes (VmHWM).
double PeakMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) * 1024 / 1e6;
    return 0;
}

// Watches a start of the program from inside its event loop: once the first page is painted, prints
// the time since the process started and the peak memory, and ends the process.
class StartWatch : public QObject {
  public:
    StartWatch() : QObject(qApp) {
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, [this] { Look(); });
        timer_.start();
    }

  private:
    void Look() {
        if (!inbox_)
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* window = qobject_cast<QMainWindow*>(top))
                    if ((inbox_ = qobject_cast<Inbox*>(window->centralWidget()))) break;
        Inbox* inbox = inbox_;
        if (!inbox) return;
        const StartView& start = inbox->StartFeature();
        // A start that could not unlock the accounts shows their status page: no list page will come.
        if (start.StartFinished() && start.StoreBound() && start.Unlocked().empty()) {
            std::fprintf(stderr, "the accounts were not unlocked\n");
            std::_Exit(3);
        }
        auto* rows = inbox->Layout().Part<QListView>("Rows");
        // The first page is painted once the start is over, the accounts are unlocked and the list
        // holds its rows; the message the list opens shows the text the list knows at once (its
        // document comes from the server afterwards).
        const bool shown = start.StartFinished() && start.StoreBound() && !start.Unlocked().empty() &&
                           !inbox->List().Loading() && rows && rows->model() && rows->model()->rowCount() > 0;
        if (!shown) {
            if (std::chrono::steady_clock::now() > until_) std::_Exit(3);
            return;
        }
        timer_.stop();
        QWidget* window = inbox->window();
        window->repaint();
        const double ms = ProbeReport::SinceProcessStart();
        std::printf("startup_ms=%.2f\npeak_mb=%.2f\n", ms, PeakMegabytes());
        std::fflush(stdout);
        // To compare what a start shows before and after a change: the first page as a picture.
        // The page is left a second to settle, so two starts give the same picture.
        if (const char* picture = std::getenv("TARNWICK_STARTUP_PICTURE"); picture && *picture) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            Spin([&] { return std::chrono::steady_clock::now() > until; });
            window->grab().save(QString::fromLocal8Bit(picture), "PNG");
        }
        // The measure is taken: the window's teardown is no part of it.
        std::_Exit(0);
    }

    QTimer timer_;
    QPointer<Inbox> inbox_;
    std::chrono::steady_clock::time_point until_ = std::chrono::steady_clock::now() + std::chrono::minutes(1);
};

// Runs as the application object is made, in a start of this program as a child only.
void WatchStart() {
    if (std::getenv(kChild) != nullptr) new StartWatch;
}
Q_COREAPP_STARTUP_FUNCTION(WatchStart)

// One start in this process, as the program starts: its own start over the profile the environment
// points at (XDG_DATA_HOME), without a command line.
int Child() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    char name[] = "startup_bench";
    char* args[] = {name, nullptr};
    int one = 1;
    App::Run(one, args, {}, [] { return 4; });
    // The event loop ended before the first page was painted.
    return 5;
}

// The words of command, split at spaces.
std::vector<std::string> CommandWords(const char* command) {
    std::vector<std::string> words;
    std::istringstream in(command ? command : "");
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

int Parent(const char* self, int total, int runs) {
    // Points this process, and with it every start, at the private bus and key store.
    testing::KeyringPeer keyring;
    // The profile where the program looks for it, its database key wrapped by the key store.
    const fs::path profile = ReleaseChannel::Root() / "mail";
    {
        AccountCache store(profile);
        ConnectionDescription d;
        d.DataSource = profile / LocalVault::kDatabaseFile;
        // A used profile: every message in the text index, and no pass left to compete with the starts.
        MakeProfile(store, d, total, [&] {
            CatchUpAllRetrying(store);
            MailTextIndex::Drain();
        });
        // Stored as the account form stores them: sealed under the master key the keyring keeps.
        const AccountSecret secret{nullptr, nullptr, "mot de passe", "mot de passe"};
        for (const Profile& account : std::vector<Profile>(store.Accounts())) store.Save(account, &secret);
    }
    ConnectionPool::ClearAll();
    std::vector<double> times, peaks;
    std::vector<std::string> command = CommandWords(std::getenv("TARNWICK_STARTUP_WRAP"));
    command.push_back(self);
    for (int run = 0; run < runs; ++run) {
        testing::Subprocess child(command, {{kChild, "1"}});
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
    const double ms = testing::Median(times), mb = testing::Median(peaks);
    std::printf("  %-40s %10.2f ms   target %.0f ms\n", "startup", ms, kTargetMs);
    std::printf("  %-40s %10.2f MB   target %.0f MB\n", "peak resident memory", mb, kTargetMb);
    Check(ms <= kTargetMs, "start to first page within 0.3 s");
    Check(mb <= kTargetMb, "peak memory within 150 MB");
    return failed ? 1 : 0;
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
    if (const char* child = std::getenv(tarnwick::kChild); child && *child) return tarnwick::Child();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int total = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (total <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: startup_bench [N [RUNS]]\n");
        return 2;
    }
    return tarnwick::Parent(argv[0], total, runs);
}
