#include "calendar/TimeZones.h"

#include <libical/ical.h>
#include <unicode/ucal.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <unordered_map>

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
    // One date reckoning for all three fields: a conversion is made per time of every event drawn.
    CivilFromDays(value.DayNumber(), t.year, t.month, t.day);
    t.hour = value.Hour();
    t.minute = value.Minute();
    t.second = value.Second();
    return t;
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

namespace {

// libical opens the file of that name under the system's zoneinfo: only names that can be one.
bool CanBeZoneName(std::string_view id) {
    if (id.empty() || id.size() > 64 || id.front() == '/' || id.back() == '/' ||
        id.find("..") != std::string_view::npos)
        return false;
    for (char c : id)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
              c == '_' || c == '-' || c == '+'))
            return false;
    return true;
}

icaltimezone* SystemUncached(std::string_view tzid) {
    if (tzid == "GMT") return Utc();
    if (tzid.front() == '/') {
        // A globally unique TZID: a producer's prefix, then the IANA id ("/mozilla.org/20070129_1/
        // America/New_York", "/freeassociation.sourceforge.net/Europe/Paris").
        for (std::size_t at = tzid.find('/'); at != std::string_view::npos; at = tzid.find('/', at + 1)) {
            const std::string_view rest = tzid.substr(at + 1);
            if (rest == "UTC" || rest == "GMT") return Utc();
            if (rest.find('/') == std::string_view::npos) break;
            if (icaltimezone* zone = Find(rest)) return zone;
        }
        return nullptr;
    }
    if (tzid.find('/') != std::string_view::npos || tzid == "UTC") return Find(tzid);
    if (auto iana = IanaFromWindows(tzid)) return Find(*iana);
    return nullptr;
}

}  // namespace

icaltimezone* Find(std::string_view id) {
    if (id == "UTC" || id == "Etc/UTC" || id == "Z") return Utc();
    if (!CanBeZoneName(id)) return nullptr;
    // libical resolves IANA ids against the system's zoneinfo; its zones are shared and never freed.
    return icaltimezone_get_builtin_timezone(std::string(id).c_str());
}

icaltimezone* System(std::string_view tzid) {
    if (tzid.empty()) return nullptr;
    static std::mutex mutex;
    // Looked up by the name as it stands: a long TZID copied for each look-up was a heap block per
    // time read.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    static std::unordered_map<std::string, icaltimezone*, Hash, std::equal_to<>> known;
    std::lock_guard lock(mutex);
    if (auto it = known.find(tzid); it != known.end()) return it->second;
    icaltimezone* zone = SystemUncached(tzid);
    // Names come from outside: the memo stops growing rather than holding every name ever seen.
    if (known.size() < 4096 && tzid.size() <= 128) known.emplace(std::string(tzid), zone);
    return zone;
}

std::shared_ptr<icaltimezone> Defined(std::string_view block) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<icaltimezone>, std::less<>> read;
    static std::size_t bytes = 0;  // of the blocks in the table
    std::lock_guard lock(mutex);
    if (auto it = read.find(block); it != read.end()) return it->second;
    icalcomponent* component = icalparser_parse_string(std::string(block).c_str());
    if (!component) return nullptr;
    if (icalcomponent_isa(component) != ICAL_VTIMEZONE_COMPONENT) {
        icalcomponent_free(component);
        return nullptr;
    }
    icaltimezone* zone = icaltimezone_new();
    if (!zone || !icaltimezone_set_component(zone, component)) {
        if (zone) icaltimezone_free(zone, 1);
        icalcomponent_free(component);
        return nullptr;
    }
    std::shared_ptr<icaltimezone> shared(zone, [](icaltimezone* z) { icaltimezone_free(z, 1); });
    // Calendars hold the zones they use, so the table may forget: a full one starts over instead of
    // growing without end, and a block larger than any real zone is not kept at all.
    constexpr std::size_t kBlocks = 256, kBytes = 4 << 20, kBlock = 256 << 10;
    if (block.size() > kBlock) return shared;
    if (read.size() >= kBlocks || bytes + block.size() > kBytes) {
        read.clear();
        bytes = 0;
    }
    read.emplace(std::string(block), shared);
    bytes += block.size();
    return shared;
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

std::int64_t Shift(std::int64_t seconds) {
    return seconds < kCoveredEnd ? 0 : ((seconds - kCoveredEnd) / kCycle + 1) * kCycle;
}

}  // namespace

// What icaltimezone_convert_time does between a zone and UTC, without its two rounds of normalising
// the broken-down time and its look-up of UTC's offset (a conversion is made per time of every event
// drawn): the offset of that wall clock in the zone, or of that instant.
std::int64_t WallToUtc(std::int64_t wall, icaltimezone* zone) {
    if (!zone || zone == Utc()) return wall;
    icaltimetype t = Wall(wall - Shift(wall));
    return wall - icaltimezone_get_utc_offset(zone, &t, nullptr);
}

std::int64_t UtcToWall(std::int64_t utc, icaltimezone* zone) {
    if (!zone || zone == Utc()) return utc;
    icaltimetype t = Wall(utc - Shift(utc));
    return utc + icaltimezone_get_utc_offset_of_utc_time(zone, &t, nullptr);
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
