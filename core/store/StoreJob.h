#pragma once
// The base of the profile store's jobs (FolderStore, MessageCache, ...). A job holds the description of
// the database it works on by reference: the AccountCache that makes the job owns the description and
// outlives it. Like the store object, a job keeps no connection: every operation opens its own pooled
// one (Open) and gives it back before returning, so one job may serve several threads at once.
#include "store/ConnectionDescription.h"
#include "store/Sqlite.h"

namespace tarnwick {

class StoreJob {
protected:
    explicit StoreJob(const ConnectionDescription& connection) : connection_(connection) {}

    // A new pooled connection; the caller disposes it.
    SqliteConnection Open() const;

    const ConnectionDescription& connection_;
};

}  // namespace tarnwick
