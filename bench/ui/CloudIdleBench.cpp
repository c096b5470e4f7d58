// The window's idle cost with live cloud sync on: a profile paired in complete mode with the fake sync
// service (hosted kind, TLS on loopback), started as a user would, its first sync done; then 60 s of
// nothing but the poll tick, the change feed (the fake's keep-alive lines every 0.2 s) and the folder
// watch. Printed: the CPU time of this process over those 60 s as a percentage of one core (target 1).
// The fake runs in a process of its own and is not counted.
#include <QApplication>
#include <QEventLoop>
#include <QThreadPool>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "base/Files.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudLive.h"
#include "cloud/DeviceStore.h"
#include "shell/CloudView.h"
#include "cloud/tests/HostedFake.h"
#include "shell/Inbox.h"
#include "shell/StartView.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/KeyringPeer.h"
#include "ui/EventLoop.h"

namespace tarnwick {
namespace {

double CpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int Run(int seconds) {
    const cloud_test::HostedFake& hosted = cloud_test::HostedFake::Get();
    const DeviceIdentity self =
        CloudDevice(CloudServer::Hosted, std::nullopt, CloudDevice::kDefaultLocalPort).Register("Compte", "Mac");
    TempDirectory root{"Tarnwick-idle-"};
    const std::filesystem::path profile = root.path() / "mail";
    std::filesystem::create_directories(profile);
    {
        // One account (the window binds its store only with one), on a port where nothing listens: its
        // start-up check fails at once and is over before the measure.
        AccountCache store(profile);
        Profile account;
        account.Address = "alice@example.test";
        account.Incoming = Endpoint{"127.0.0.1", 9, false, account.Address};
        account.Outgoing = Endpoint{"127.0.0.1", 9, false, account.Address};
        account.Label = "alice";
        account.Color = "#0E7490";
        const AccountSecret secret(nullptr, nullptr, "pw", "pw");
        store.Save(account, nullptr);
        store.Save(account, &secret);
        store.SaveCalendar(std::nullopt, "Travail", "#336699");
    }
    ConnectionPool::ClearAll();
    DeviceStore::Save(profile / DeviceStore::kHostedFile, cloud_test::CompleteMode(self));

    int code = 0;
    {
        Inbox window({}, root.path(), root.path());
        window.resize(1360, 900);
        window.show();
        CloudView& cloud = window.Cloud();
        const bool ready = bench::Spin([&] {
            return window.StartFeature().StartFinished() && window.StoreBound() && cloud.Live().TrackCancel && !cloud.SyncDue && !cloud.CloudBusy &&
                   cloud.SyncedStamp >= 0;
        });
        if (!ready) {
            std::printf("FAIL the paired window did not finish its first sync (bound %d, tracking %d)\n",
                        window.StoreBound() ? 1 : 0, cloud.Live().TrackCancel ? 1 : 0);
            return 1;
        }
        const std::size_t requests = hosted.fake.Requests().size();
        const double start = CpuSeconds();
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        const double used = CpuSeconds() - start;
        const double percent = 100.0 * used / seconds;
        std::printf("idle_cpu_percent=%.2f\n", percent);
        std::printf("cpu %.3f s over %d s; requests meanwhile %zu; tracking %d\n", used, seconds,
                    hosted.fake.Requests().size() - requests, cloud.Live().TrackCancel ? 1 : 0);
        if (percent > 1.0) {
            std::printf("FAIL idle CPU above 1 %% of one core\n");
            code = 1;
        }
    }
    QThreadPool::globalInstance()->waitForDone();
    ConnectionPool::ClearAll();
    return code;
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The fake sync service is found under the source tree.
    ::setenv("TARNWICK_SOURCE_DIR", TARNWICK_SOURCE, 0);
    // The profile's key comes from a private key store, never the user's.
    tarnwick::testing::KeyringPeer keyring;
    QApplication app(argc, argv);
    return tarnwick::Run(argc > 1 ? std::atoi(argv[1]) : 60);
}
