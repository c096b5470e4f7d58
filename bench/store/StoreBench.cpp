// What one store operation pays for its own connection (pooled and unpooled, as backups use), and what
// SQLCipher costs over a plain database when 100,000 message rows are written in one transaction.
// The database key is a random raw key, as in a profile, so no key derivation is measured.
#include <benchmark/benchmark.h>

#include "base/Files.h"
#include "base/Random.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "store/LocalVault.h"

namespace tarnwick {
namespace {

ConnectionDescription Description(const TempDirectory& dir, bool encrypted, bool pooled) {
    ConnectionDescription d;
    d.DataSource = dir.path() / "accounts.sqlite3";
    if (encrypted) d.Key = LocalVault::KeyTextOf(RandomBytes(32));
    d.Pooling = pooled;
    return d;
}

// A profile database with the full schema and a few preferences.
void Populate(const ConnectionDescription& d) {
    ConnectionDescription unpooled = d;
    unpooled.Pooling = false;
    SqliteConnection c = ConnectionPool::Open(unpooled);
    std::vector<Profile> accounts;
    AccountCache::Initialize(c, accounts);
    c.Execute("INSERT OR REPLACE INTO preferences VALUES('read_delay',2),('theme',1)");
}

void OpenPerOperation(benchmark::State& state) {
    const bool pooled = state.range(0) != 0;
    TempDirectory dir("Tarnwick-bench-");
    ConnectionDescription d = Description(dir, true, pooled);
    Populate(d);
    AccountCache store(d);
    for (auto _ : state) {
        SqliteConnection c = store.Open(pooled);
        benchmark::DoNotOptimize(c.ScalarInt("SELECT value FROM preferences WHERE name='read_delay'"));
    }
    state.SetLabel(pooled ? "pooled" : "unpooled");
    ConnectionPool::ClearAll();
}
BENCHMARK(OpenPerOperation)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BulkInsert(benchmark::State& state) {
    const bool encrypted = state.range(0) != 0;
    const std::string body(200, 'x');
    for (auto _ : state) {
        state.PauseTiming();
        TempDirectory dir("Tarnwick-bench-");
        ConnectionDescription d = Description(dir, encrypted, false);
        Populate(d);
        SqliteConnection c = ConnectionPool::Open(d);
        state.ResumeTiming();
        SqliteTransaction transaction(c);
        SqliteStatement insert = c.Prepare(
            "INSERT INTO messages(account,remote,stamp,sender,address,subject,unread,folder,body) "
            "VALUES(0,$remote,$stamp,'Alice','alice@example.test','Objet',1,0,$body)");
        for (int i = 0; i < 100000; ++i) {
            insert.Reset();
            insert.Bind("$remote", "7:" + std::to_string(i)).Bind("$stamp", 1700000000 + i).Bind("$body", body).Run();
        }
        transaction.Commit();
    }
    state.SetLabel(encrypted ? "sqlcipher" : "plain");
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BulkInsert)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
