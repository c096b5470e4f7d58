#pragma once
// A fresh encrypted profile database in a folder, under a random raw key as a profile has (so no key
// store is needed), with its schema installed and no account. Header-only: the caller links the store.
#include <filesystem>
#include <memory>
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

// The same with one account, Camille's (the page previews' sample profile).
inline std::shared_ptr<AccountCache> SampleProfile(const std::filesystem::path& directory) {
    auto store = std::make_shared<AccountCache>(FreshProfileDatabase(directory));
    Profile account;
    account.Address = "camille.martin@example.com";
    account.Incoming = Endpoint{"imap.example.com", 993, false, account.Address};
    account.Outgoing = Endpoint{"smtp.example.com", 465, false, account.Address};
    account.Label = "Camille";
    account.Color = "#0E7490";
    store->Save(account, nullptr);
    return store;
}

}  // namespace tarnwick::testing
