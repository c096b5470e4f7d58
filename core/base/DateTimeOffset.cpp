#include "base/DateTimeOffset.h"

#include <cstdio>
#include <ctime>

namespace tarnwick {

std::string DateTimeOffset::ToString() const {
    std::time_t local = static_cast<std::time_t>(UnixSeconds + static_cast<std::int64_t>(OffsetMinutes) * 60);
    std::tm parts{};
    gmtime_r(&local, &parts);
    int offset = OffsetMinutes < 0 ? -OffsetMinutes : OffsetMinutes;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  OffsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return text;
}

}  // namespace tarnwick
