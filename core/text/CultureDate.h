#pragma once
// Dates shown to the user: ICU patterns in the window's culture and the local time zone, so that the
// engine and the window write the same month names.
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

// The local time of unixSeconds written with an ICU/.NET-style pattern ("dd MMM HH:mm") for a culture
// such as "fr-CH" or "en-GB"; an empty culture means the process's default locale.
std::string FormatLocalDate(std::int64_t unixSeconds, std::string_view pattern, std::string_view culture = {});
// Unix seconds of today (local time zone) at the given local hour and minute.
std::int64_t TodayAtLocal(int hour, int minute);

}  // namespace tarnwick
