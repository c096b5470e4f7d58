#pragma once
// The sync clock of the profile: one counter ("sync_clock", row 1) that a trigger on every replicated
// table advances by one for each row a statement inserts, updates or deletes. A reconciliation reads it
// before and after its snapshot to tell whether the profile changed meanwhile.
#include <cstdint>

#include "store/StoreJob.h"

namespace tarnwick {

class SyncClock : public StoreJob {
public:
    explicit SyncClock(const ConnectionDescription& connection) : StoreJob(connection) {}

    // The current stamp, through a connection of its own.
    std::int64_t SyncStamp() const;
};

}  // namespace tarnwick
