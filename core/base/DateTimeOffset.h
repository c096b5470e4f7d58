#pragma once
// A point in time together with the UTC offset it was written with (a mail's Date header keeps both).
#include <cstdint>
#include <string>

namespace tarnwick {

struct DateTimeOffset {
    std::int64_t UnixSeconds = 0;
    std::int32_t OffsetMinutes = 0;  // east of UTC

    // "2025-07-01T10:00:00+02:00"
    std::string ToString() const;
    bool operator==(const DateTimeOffset&) const = default;
};

}  // namespace tarnwick
