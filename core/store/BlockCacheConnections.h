#pragma once
// The profile store's side of the sync client's block cache: a factory of pooled connections to the
// profile database that run the cache's statements, with the store's own failures (SqliteException).
#include "cloud/BlockCache.h"
#include "store/ConnectionDescription.h"

namespace tarnwick {

BlockCache::ConnectionFactory BlockCacheConnections(ConnectionDescription description);

}  // namespace tarnwick
