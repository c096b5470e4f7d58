#include "store/StoreJob.h"

#include "store/ConnectionPool.h"

namespace tarnwick {

SqliteConnection StoreJob::Open() const { return ConnectionPool::Open(connection_); }

}  // namespace tarnwick
