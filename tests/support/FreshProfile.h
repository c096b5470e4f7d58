#pragma once
// A fresh encrypted profile database in a folder, under a random raw key as a profile has (so no key
// store is needed), with its schema installed and no account. Header-only: the caller links the store.
#include <filesystem>
#include <vector>

#include "base/Random.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "store/LocalVault.h"

namespace tarnwick::testing {

inline ConnectionDescription FreshProfileDatabase(const std::filesystem::path& directory) {
    ConnectionDescription d;
    d.DataSource = directory / "accounts.sqlite3";
    d.Key = LocalVault::KeyTextOf(RandomBytes(32));
    ConnectionDescription unpooled = d;
    unpooled.Pooling = false;
    SqliteConnection c = ConnectionPool::Open(unpooled);
    std::vector<Profile> accounts;
    AccountCache::Initialize(c, accounts);
    return d;
}

}  // namespace tarnwick::testing
