#include "calendar/TimeZones.h"

#include <libical/ical.h>
#include <unicode/ucal.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "calendar/DateTime.h"
#include "text/Utf16.h"

namespace tarnwick::TimeZones {
namespace {

std::mutex& LocalMutex() {
    static std::mutex mutex;
    return mutex;
}

struct LocalZone {
    std::string id;
    icaltimezone* zone = nullptr;
};

std::string SystemId() {
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        std::string id = tz[0] == ':' ? tz + 1 : tz;
        // TZ may name a file; the IANA id is what follows "zoneinfo/".
        if (auto at = id.find("zoneinfo/"); at != std::string::npos) id = id.substr(at + 9);
        if (!id.empty()) return id;
    }
    std::error_code error;
    const auto target = std::filesystem::read_symlink("/etc/localtime", error).string();
    if (auto at = target.find("zoneinfo/"); !error && at != std::string::npos) return target.substr(at + 9);
    return "UTC";
}

LocalZone& Current() {
    static LocalZone local = [] {
        LocalZone z{SystemId(), nullptr};
        z.zone = Find(z.id);
        if (!z.zone) z = {"UTC", Utc()};
        return z;
    }();
    return local;
}

icaltimetype Wall(std::int64_t seconds) {
    DateTime value(seconds, DateKind::Unspecified);
    icaltimetype t = icaltime_null_time();
    t.year = value.Year();
    t.month = value.Month();
    t.day = value.Day();
    t.hour = value.Hour();
    t.minute = value.Minute();
    t.second = value.Second();
    return t;
}

std::int64_t Seconds(const icaltimetype& t) {
    return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

std::optional<std::string> FromUtf16(const UChar* text, int32_t length) {
    if (length <= 0) return std::nullopt;
    return ToUtf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(text), static_cast<std::size_t>(length)));
}

}  // namespace

std::string LocalId() {
    std::lock_guard lock(LocalMutex());
    return Current().id;
}

void SetLocalId(std::string id) {
    icaltimezone* zone = Find(id);
    std::lock_guard lock(LocalMutex());
    Current() = zone ? LocalZone{std::move(id), zone} : LocalZone{"UTC", Utc()};
}

icaltimezone* Find(std::string_view id) {
    if (id.empty()) return nullptr;
    if (id == "UTC" || id == "Etc/UTC" || id == "Z") return Utc();
    // libical resolves IANA ids against the system's zoneinfo; its zones are shared and never freed.
    return icaltimezone_get_builtin_timezone(std::string(id).c_str());
}

icaltimezone* Local() {
    std::lock_guard lock(LocalMutex());
    return Current().zone;
}

icaltimezone* Utc() {
    return icaltimezone_get_utc_timezone();
}

namespace {

// libical expands a zone's changes up to the year a conversion asks for, but never past 2582: for a later
// time every conversion expands them all again (some 10 ms each, seconds for a month's view of a series
// that ends in year 4048) and then misses daylight saving time. A time past kCoveredEnd is converted as
// the same clock a whole number of 400-year cycles earlier, in which the Gregorian calendar repeats its
// weekdays, so that the zone's rules give the same offset, and moved back by as much.
constexpr std::int64_t kCycle = 146097LL * 86400;  // 400 Gregorian years
constexpr std::int64_t kCoveredEnd = 13537929600;  // 2399-01-01T00:00:00

std::int64_t Convert(std::int64_t seconds, icaltimezone* from, icaltimezone* to) {
    const std::int64_t shift = seconds < kCoveredEnd ? 0 : ((seconds - kCoveredEnd) / kCycle + 1) * kCycle;
    icaltimetype t = Wall(seconds - shift);
    icaltimezone_convert_time(&t, from, to);
    return Seconds(t) + shift;
}

}  // namespace

std::int64_t WallToUtc(std::int64_t wall, icaltimezone* zone) {
    if (!zone || zone == Utc()) return wall;
    return Convert(wall, zone, Utc());
}

std::int64_t UtcToWall(std::int64_t utc, icaltimezone* zone) {
    if (!zone || zone == Utc()) return utc;
    return Convert(utc, Utc(), zone);
}

std::int64_t LocalOffset(std::int64_t utc) {
    return UtcToWall(utc, Local()) - utc;
}

std::optional<std::string> IanaFromWindows(std::string_view windowsId) {
    const std::u16string id = ToUtf16(windowsId);
    std::array<UChar, 128> out{};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucal_getTimeZoneIDForWindowsID(reinterpret_cast<const UChar*>(id.data()),
                                                     static_cast<int32_t>(id.size()), nullptr, out.data(),
                                                     static_cast<int32_t>(out.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    return FromUtf16(out.data(), n);
}

std::optional<std::string> WindowsFromIana(std::string_view ianaId) {
    const std::u16string id = ToUtf16(ianaId);
    std::array<UChar, 128> out{};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n =
        ucal_getWindowsTimeZoneID(reinterpret_cast<const UChar*>(id.data()), static_cast<int32_t>(id.size()),
                                  out.data(), static_cast<int32_t>(out.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    return FromUtf16(out.data(), n);
}

std::string Iana(std::string_view id) {
    if (Find(id)) return std::string(id);
    if (auto iana = IanaFromWindows(id)) return *iana;
    return std::string(id);
}

}  // namespace tarnwick::TimeZones
