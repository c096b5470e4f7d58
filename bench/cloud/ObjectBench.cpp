// A 200 MiB file up and down through the file objects of the sync client, against the fake sync service
// on loopback (the Local kind, so transfers are not paced): the two-pass sealed upload and the verified
// download into a file. Targets: at least 60 MB/s each way, and a peak resident growth of at most 16 MB
// over both (the two part buffers and the per-part digests; nothing that grows with the file). Prints
// "upload_mbps=<n> download_mbps=<n> rss_kb=<n>", speeds in MiB of plaintext per second.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "FakeSyncService.h"
#include "base/DataStream.h"
#include "base/Files.h"
#include "base/Random.h"
#include "cloud/CloudObjects.h"
#include "support/BenchMain.h"
#include "support/ChildPeak.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kSize = 200LL * 1024 * 1024;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int Run() {
    if (!std::getenv("TARNWICK_SOURCE_DIR")) ::setenv("TARNWICK_SOURCE_DIR", TARNWICK_SOURCE, 1);
    const cloud_test::FakeSyncService fake;
    TempDirectory dir("Tarnwick-object-bench-");
    {
        FileStream file(dir.path() / "source.bin", FileStream::Mode::ReadWrite);
        for (std::int64_t done = 0; done < kSize; done += 1 << 20) file.Write(RandomBytes(1 << 20));
    }
    double up = 0, down = 0;
    // The child holds only what the parent held at the fork, so the figure is the transfers' own.
    const long kb = testing::PeakKilobytesAdded([&] {
        const DeviceIdentity identity = CloudDevice(CloudServer::Local, std::nullopt, fake.Port()).Register("Bench", "Mac");
        CloudDevice client(CloudServer::Local, identity, fake.Port());
        FileStream source(dir.path() / "source.bin", FileStream::Mode::Read);
        auto start = Clock::now();
        const Guid id = client.UploadObject("film.mov", source, std::nullopt, 0);
        up = Seconds(start);
        const CloudObject object = client.Objects(0, id, false).All().back();
        FileStream output(dir.path() / "output.bin", FileStream::Mode::ReadWrite);
        start = Clock::now();
        client.DownloadObject(object, output, nullptr);
        down = Seconds(start);
        if (output.Length() != kSize) throw std::runtime_error("download incomplete");
        WriteAllText(dir.path() / "times", std::to_string(up) + " " + std::to_string(down));
    });
    std::sscanf(ReadAllText(dir.path() / "times").c_str(), "%lf %lf", &up, &down);
    const double mib = static_cast<double>(kSize) / (1024.0 * 1024.0);
    std::printf("upload_mbps=%.1f download_mbps=%.1f rss_kb=%ld\n", mib / up, mib / down, kb);
    return 0;
}

}  // namespace
}  // namespace tarnwick

int main() { return tarnwick::testing::Guarded("object_bench", tarnwick::Run); }
