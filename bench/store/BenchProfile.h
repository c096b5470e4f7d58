#pragma once
// What the store benchmarks share: a fresh encrypted profile database under a random key, without the
// key store, and the median time of five rounds.
#include <algorithm>
#include <chrono>
#include <vector>

#include "base/Files.h"
#include "base/Random.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "store/LocalVault.h"

namespace tarnwick::bench {

template <class F>
double MedianMs(F&& run) {
    std::vector<double> rounds;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        rounds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[2];
}

inline ConnectionDescription FreshDatabase(const TempDirectory& dir) {
    ConnectionDescription d;
    d.DataSource = dir.path() / "accounts.sqlite3";
    d.Key = LocalVault::KeyTextOf(RandomBytes(32));
    ConnectionDescription unpooled = d;
    unpooled.Pooling = false;
    SqliteConnection c = ConnectionPool::Open(unpooled);
    std::vector<Profile> accounts;
    AccountCache::Initialize(c, accounts);
    return d;
}

}  // namespace tarnwick::bench
