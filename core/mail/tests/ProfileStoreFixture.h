#pragma once
// A fresh encrypted profile store in a temporary folder (a random raw key, as a profile has, so no key
// store is needed) holding one account, bound for synchronisation.
#include <optional>

#include "base/Files.h"
#include "base/Random.h"
#include "mail/AccountCacheSync.h"
#include "store/ConnectionPool.h"
#include "store/LocalVault.h"
#include "support/FreshProfile.h"

namespace tarnwick::testing {

struct ProfileStore {
    explicit ProfileStore(const Profile& account) {
        cache.emplace(FreshProfileDatabase(dir.path()));
        cache->Save(account, nullptr);
        sync.emplace(*cache);
    }
    ~ProfileStore() { ConnectionPool::ClearAll(); }

    std::int64_t Count(const std::string& sql) const { return cache->Open().ScalarInt(sql).value_or(-1); }

    TempDirectory dir{"Tarnwick-profile-"};
    std::optional<AccountCache> cache;
    std::optional<AccountCacheSync> sync;
};

}  // namespace tarnwick::testing
