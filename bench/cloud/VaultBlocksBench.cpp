// A settings payload of the largest block size (32 MiB, 64 blocks) uploaded to the fake sync service and
// downloaded again, each against its target:
// - the peak resident memory each adds, measured in a child: the payload is held once, so an upload adds
//   about one block's request body and a download about the payload itself (with the cache's rows
//   written from it, not copied again);
// - the wall time of both on loopback, for scale (the fake's own work is another process's).
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "FakeSyncService.h"
#include "base/Random.h"
#include "cloud/CloudDevice.h"
#include "cloud/VaultJsonReader.h"
#include "support/BenchMain.h"
#include "support/ChildPeak.h"

namespace tarnwick {
namespace {

double WallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Report(const char* what, double value, double target, const char* unit) {
    std::printf("%-52s %9.2f %-2s  target <= %6.2f %-2s  %s\n", what, value, unit, target, unit,
                value <= target ? "ok" : "OVER");
}

CloudDevice::Manifest Checkpoint(CloudDevice& client) {
    const auto envelope = CloudDevice::Envelope::FromJson(
        nlohmann::json::parse(client.Send("GET", "settings?format=delta1&blocks=1&organizer=1&since=0").Body));
    if (!envelope.Checkpoint) throw std::runtime_error("no checkpoint");
    return *envelope.Checkpoint;
}

int Run() {
    ::setenv("TARNWICK_SOURCE_DIR", TARNWICK_BENCH_SOURCE_DIR, 0);
    const cloud_test::FakeSyncService fake;
    // One write made here: each device below is a vault of its own at revision 0.
    const CloudWrite write{NewGuid(), 0, RandomBytes(CloudDevice::kLargestPayload)};
    const Bytes& payload = write.Payload;
    const double mib = payload.size() / 1048576.0;

    // Memory first, in children, before this process holds a connection they would share.
    const long upload = testing::PeakKilobytesAdded([&] {
        CloudDevice client(CloudServer::Local, CloudDevice(CloudServer::Local, std::nullopt, fake.Port()).Register("Bench", "Mac"),
                           fake.Port());
        if (!client.UploadBlocks(write, 1, std::nullopt)) throw std::runtime_error("refused");
    });
    const long download = testing::PeakKilobytesAdded([&] {
        CloudDevice client(CloudServer::Local, CloudDevice(CloudServer::Local, std::nullopt, fake.Port()).Register("Bench", "Mac"),
                           fake.Port());
        if (!client.UploadBlocks(write, 1, std::nullopt)) throw std::runtime_error("refused");
        fake.Reset();  // the fake's log of the upload is its own memory, but it need not grow further
        if (client.Download(Checkpoint(client), nullptr) != payload) throw std::runtime_error("other bytes");
    });
    Report("peak added by a 32 MiB upload, per payload byte", upload / 1024.0 / mib, 0.25, "x");
    Report("peak added by a 32 MiB download, per payload byte", download / 1024.0 / mib, 1.5, "x");

    CloudDevice client(CloudServer::Local, CloudDevice(CloudServer::Local, std::nullopt, fake.Port()).Register("Bench", "Mac"),
                       fake.Port());
    fake.Reset();
    double start = WallMs();
    if (!client.UploadBlocks(write, 1, std::nullopt)) throw std::runtime_error("refused");
    std::printf("32 MiB upload in 64 blocks: wall %.0f ms\n", WallMs() - start);
    fake.Reset();
    const CloudDevice::Manifest manifest = Checkpoint(client);
    start = WallMs();
    if (client.Download(manifest, nullptr) != payload) throw std::runtime_error("other bytes");
    std::printf("32 MiB download in 64 blocks: wall %.0f ms\n", WallMs() - start);
    return 0;
}

}  // namespace
}  // namespace tarnwick

int main() { return tarnwick::testing::Guarded("vault_blocks_bench", tarnwick::Run); }
