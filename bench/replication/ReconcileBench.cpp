// What a reconciliation costs when nothing changed on either side: a profile of 20,000 contacts and
// 20,000 events, synchronised once with the fake sync service on loopback, then run again (target
// 250 ms): the vault read as the changes since the base (none), the snapshot through the change index
// (no row), the merge of the three maps and no write, no store. Prints "reconcile_ms=<number>
// rows=<n> first_ms=<number>", the median of five no-change runs, the object rows they read and the
// time of the first run that uploads everything.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "FakeSyncService.h"
#include "store/BenchProfile.h"
#include "replication/ProfileReconciliation.h"
#include "support/BenchMain.h"

namespace tarnwick {
namespace {

// Half of them contacts, half events.
constexpr int kObjects = 40'000;

double Ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

int Run() {
    ::setenv("TARNWICK_SOURCE_DIR", TARNWICK_BENCH_SOURCE_DIR, 0);
    const cloud_test::FakeSyncService fake;
    TempDirectory dir("Tarnwick-bench-");
    AccountCache store(bench::FreshDatabase(dir));
    bench::FillObjects(store, kObjects);

    DeviceState state;
    state.Identity = CloudDevice(CloudServer::Local, std::nullopt, fake.Port()).Register("Bench", "Mac");
    CloudDevice client(CloudServer::Local, *state.Identity, fake.Port());

    auto start = std::chrono::steady_clock::now();
    const ProfileSync first = ProfileReconciliation::Reconcile(store, client, state, nullptr);
    const double firstMs = Ms(start);
    state.Revision = first.Revision;

    std::vector<double> rounds;
    std::int32_t rows = 0;
    for (int i = 0; i < 5; ++i) {
        start = std::chrono::steady_clock::now();
        const ProfileSync again = ProfileReconciliation::Reconcile(store, client, state, nullptr);
        rounds.push_back(Ms(start));
        if (again.Revision != first.Revision || !again.Changes.empty())
            throw std::runtime_error("a no-change run changed something");
        rows = again.ObjectRowsRead;
    }
    std::printf("reconcile_ms=%.1f rows=%d first_ms=%.0f\n", testing::Median(rounds), rows, firstMs);
    return 0;
}

}  // namespace
}  // namespace tarnwick

int main() { return tarnwick::testing::Guarded("reconcile_bench", tarnwick::Run); }
