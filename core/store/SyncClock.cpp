#include "store/SyncClock.h"

#include "base/Errors.h"

namespace tarnwick {

std::int64_t SyncClock::SyncStamp() const {
    SqliteConnection connection = Open();
    const std::optional<std::int64_t> stamp = connection.ScalarInt("SELECT stamp FROM sync_clock WHERE id=1");
    // The row is seeded when the clock is made and never deleted.
    if (!stamp) throw InvalidDataException();
    return *stamp;
}

}  // namespace tarnwick
