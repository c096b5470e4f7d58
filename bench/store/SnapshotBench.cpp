// What a snapshot of a large profile costs: 40,000 objects (contacts and events of a few hundred
// characters, as a real profile's), read whole (target 1 s) and, with the change index at the base
// revision and 10 items changed since, incrementally (target 50 ms, 10 rows read). Prints
// "<name>_ms=<number> rows=<n>", the median of five rounds and the store rows each round read.
#include <cstdio>
#include <vector>

#include "BenchProfile.h"
#include "support/BenchMain.h"

namespace tarnwick {
namespace {

constexpr int kObjects = 40'000;
constexpr int kDirty = 10;
constexpr std::int64_t kRevision = 7;
constexpr std::int32_t kParts = Bits(SyncParts::Contacts) | Bits(SyncParts::Calendars);

int Run() {
    TempDirectory dir("Tarnwick-bench-");
    AccountCache store(bench::FreshDatabase(dir));
    bench::FillObjects(store, kObjects);

    std::int64_t fullRows = 0;
    TextMap base;
    const double full = bench::MedianMs([&] {
        AccountCache::ObjectScan scan("space", std::nullopt, 0);
        base = AccountCache::Flatten(store.Snapshot(kParts, scan, true, std::nullopt));
        fullRows = scan.ObjectRowsRead();
    });
    std::printf("snapshot_full_ms=%.1f rows=%lld\n", full, static_cast<long long>(fullRows));

    {
        SqliteConnection c = store.Open();
        c.Execute("INSERT INTO sync_index_v1 VALUES('space','contact',7),('space','event',7)");
        // Five contacts edited and five events deleted since the base.
        c.Execute("UPDATE contacts SET favorite=1 WHERE id IN ('c0','c2','c4','c6','c8')");
        c.Execute("DELETE FROM local_events WHERE uid IN ('uid-1@example.test','uid-3@example.test',"
                  "'uid-5@example.test','uid-7@example.test','uid-9@example.test')");
    }
    std::int64_t rows = 0;
    bool whole = false;
    const double incremental = bench::MedianMs([&] {
        AccountCache::ObjectScan scan("space", base, kRevision);
        store.Snapshot(kParts, scan, true, std::nullopt);
        rows = scan.ObjectRowsRead();
        whole = scan.FullScan();
    });
    ConnectionPool::ClearAll();
    if (whole || rows != kDirty) {
        std::fprintf(stderr, "snapshot_bench: the incremental snapshot read %lld rows\n", static_cast<long long>(rows));
        return 1;
    }
    std::printf("snapshot_incremental_ms=%.1f rows=%lld\n", incremental, static_cast<long long>(rows));
    return 0;
}

}  // namespace
}  // namespace tarnwick

int main() { return tarnwick::testing::Guarded("snapshot_bench", tarnwick::Run); }
