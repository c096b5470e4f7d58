#include "calendar/TimeZones.h"

#include <libical/ical.h>
#include <unicode/ucal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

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

namespace {

// The machine's zone read without the lock: every conversion of a time to local time asks for it,
// from several threads in a large calendar's first drawing.
std::atomic<icaltimezone*>& LocalZonePointer() {
    static std::atomic<icaltimezone*> zone{[] {
        std::lock_guard lock(LocalMutex());
        return Current().zone;
    }()};
    return zone;
}

}  // namespace

void SetLocalId(std::string id) {
    icaltimezone* zone = Find(id);
    std::atomic<icaltimezone*>& pointer = LocalZonePointer();
    std::lock_guard lock(LocalMutex());
    Current() = zone ? LocalZone{std::move(id), zone} : LocalZone{"UTC", Utc()};
    pointer.store(Current().zone, std::memory_order_release);
}

namespace {

// A system zone's offsets as sorted runs, read without libical's lock: libical searches its list of
// changes under one process-wide mutex for every conversion, and a large calendar's first drawing
// makes four per event, on several threads. The runs are libical's own answers: its changes, as its
// dump of them gives them, say where an answer can change (at a change's instant in UTC, at that
// instant read with the offset before or after it on the wall clock), and libical is asked once at
// the start and once at the end of every run. A table that does not agree with itself is not used.
// The table answers from 1970 (or a day after the zone's first change) to the start of the last year
// the dump covers; libical answers outside.
//
// libical expands a zone's changes up to five years past the current one at least, and each further
// year asked for expands them all again (its rules walked from their first year, about 1.5 ms a zone
// to reach 2100): the table stops where libical's first expansion does.
int TableYear() {
    return icaltime_today().year + 5;
}

struct Runs {
    std::vector<std::int64_t> starts;  // the first second of each run
    std::vector<std::int32_t> offsets;

    std::int32_t At(std::int64_t t) const {
        const auto it = std::upper_bound(starts.begin(), starts.end(), t);
        return offsets[static_cast<std::size_t>(it - starts.begin()) - 1];
    }
};

struct OffsetTable {
    std::int64_t from = 0, to = 0;  // the span it answers for, [from, to)
    Runs wall, utc;
};

struct Change {
    std::int64_t utc;
    std::int32_t offset;  // from that instant on
};

// The changes libical works with, read from its dump ("Zone <tab> 30 Mar 2025 <tab>  1:00:00 <tab>
// +0200", instants in UTC); none when a line does not read so.
std::optional<std::vector<Change>> Changes(icaltimezone* zone, int year) {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    if (!out) return std::nullopt;
    icaltimezone_dump_changes(zone, year, out);
    std::fclose(out);
    const std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::vector<Change> changes;
    std::string_view rest(text, size);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        const std::string line(rest.substr(0, end));
        rest.remove_prefix(end + 1);
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) return std::nullopt;
        int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
        char month[4] = {}, sign = 0, digits[7] = {};
        if (std::sscanf(line.c_str() + tab, "\t%d %3s %d\t%d:%d:%d\t%c%6[0-9]%n", &day, month, &year, &hour,
                        &minute, &second, &sign, digits, &used) != 8 ||
            tab + static_cast<std::size_t>(used) != line.size() || (sign != '+' && sign != '-'))
            return std::nullopt;
        const auto named = std::find_if(std::begin(kMonths), std::end(kMonths),
                                        [&](const char* m) { return std::strcmp(m, month) == 0; });
        const std::string_view d(digits);
        if (named == std::end(kMonths) || (d.size() != 4 && d.size() != 6) || day < 1 || day > 31 || hour > 23 ||
            minute > 59 || second > 59)
            return std::nullopt;
        const auto two = [&](std::size_t at) { return (d[at] - '0') * 10 + (d[at + 1] - '0'); };
        const std::int32_t offset = (two(0) * 3600 + two(2) * 60 + (d.size() == 6 ? two(4) : 0)) * (sign == '-' ? -1 : 1);
        if (offset <= -86400 || offset >= 86400) return std::nullopt;
        const int monthNumber = static_cast<int>(named - std::begin(kMonths)) + 1;
        const std::int64_t at = DaysFromCivil(year, monthNumber, day) * 86400 + hour * 3600 + minute * 60 + second;
        if (!changes.empty() && at < changes.back().utc) return std::nullopt;
        changes.push_back({at, offset});
    }
    return changes;
}

// libical's answers over [from, to) as runs that start at the candidates; false when an answer at
// the end of a run differs from its start.
template <class Ask>
bool Fill(Runs& runs, std::vector<std::int64_t> candidates, std::int64_t from, std::int64_t to, Ask ask) {
    candidates.push_back(from);
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    const auto first = std::lower_bound(candidates.begin(), candidates.end(), from);
    const auto last = std::lower_bound(candidates.begin(), candidates.end(), to);
    for (auto it = first; it != last; ++it) {
        const std::int32_t offset = ask(*it);
        const std::int64_t end = (it + 1 == last ? to : *(it + 1)) - 1;
        if (end > *it && ask(end) != offset) return false;
        if (runs.offsets.empty() || runs.offsets.back() != offset) {
            runs.starts.push_back(*it);
            runs.offsets.push_back(offset);
        }
    }
    return !runs.starts.empty();
}

std::unique_ptr<const OffsetTable> BuildTable(icaltimezone* zone) {
    const int year = TableYear();
    const auto changes = Changes(zone, year);
    if (!changes || changes->empty()) return nullptr;
    auto table = std::make_unique<OffsetTable>();
    // A day after the first change (the offset before it is not in the dump), and not before 1970:
    // the earlier history of a zone is most of its changes and hardly any calendar's dates.
    table->from = std::max<std::int64_t>(changes->front().utc + 86400, 0);
    table->to = DaysFromCivil(year, 1, 1) * 86400;
    if (table->from >= table->to) return nullptr;
    std::vector<std::int64_t> instants, walls;
    for (std::size_t i = 0; i < changes->size(); ++i) {
        const Change& c = (*changes)[i];
        instants.push_back(c.utc);
        walls.push_back(c.utc + c.offset);
        if (i > 0) walls.push_back(c.utc + (*changes)[i - 1].offset);
    }
    const auto wall = [zone](std::int64_t t) {
        icaltimetype tt = Wall(t);
        return icaltimezone_get_utc_offset(zone, &tt, nullptr);
    };
    const auto utc = [zone](std::int64_t t) {
        icaltimetype tt = Wall(t);
        return icaltimezone_get_utc_offset_of_utc_time(zone, &tt, nullptr);
    };
    if (!Fill(table->wall, std::move(walls), table->from, table->to, wall) ||
        !Fill(table->utc, std::move(instants), table->from, table->to, utc))
        return nullptr;
    return table;
}

// The system zones met so far and their tables, found without a lock: an open-addressed array whose
// slots are only ever filled (system zones live as long as the process). A slot's table is built on
// the first conversion that needs it; a zone without one (a table that failed, or no room left) is
// converted by libical.
class Tables {
  public:
    static Tables& Get() {
        static Tables tables;
        return tables;
    }

    void Register(icaltimezone* zone) {
        if (Slot(zone)) return;
        std::lock_guard lock(mutex_);
        if (Slot(zone) || used_ >= kSlots / 2) return;
        for (std::size_t i = Home(zone);; i = (i + 1) % kSlots)
            if (!slots_[i].zone.load(std::memory_order_relaxed)) {
                slots_[i].zone.store(zone, std::memory_order_release);
                ++used_;
                return;
            }
    }

    // The table of a registered zone, built on first use; null for any other zone.
    const OffsetTable* For(icaltimezone* zone) {
        auto* slot = Slot(zone);
        if (!slot) return nullptr;
        if (const OffsetTable* table = slot->table.load(std::memory_order_acquire)) return table;
        std::lock_guard lock(mutex_);
        if (const OffsetTable* table = slot->table.load(std::memory_order_relaxed)) return table;
        auto built = BuildTable(zone);
        const OffsetTable* table = built ? built.release() : &none_;
        slot->table.store(table, std::memory_order_release);
        return table;
    }

  private:
    static constexpr std::size_t kSlots = 2048;
    struct Entry {
        std::atomic<icaltimezone*> zone{nullptr};
        std::atomic<const OffsetTable*> table{nullptr};  // never freed, as the zones
    };

    static std::size_t Home(icaltimezone* zone) { return std::hash<const void*>{}(zone) % kSlots; }

    Entry* Slot(icaltimezone* zone) {
        for (std::size_t i = Home(zone);; i = (i + 1) % kSlots) {
            icaltimezone* at = slots_[i].zone.load(std::memory_order_acquire);
            if (at == zone) return &slots_[i];
            if (!at) return nullptr;
        }
    }

    std::mutex mutex_;
    std::size_t used_ = 0;
    const OffsetTable none_{};  // answers nothing: from == to
    std::array<Entry, kSlots> slots_;
};

void Register(icaltimezone* zone) {
    Tables::Get().Register(zone);
}

}  // namespace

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
    icaltimezone* zone = icaltimezone_get_builtin_timezone(std::string(id).c_str());
    if (zone) Register(zone);
    return zone;
}

icaltimezone* System(std::string_view tzid) {
    if (tzid.empty()) return nullptr;
    // Names come from outside: the memo stops growing rather than holding every name ever seen.
    constexpr std::size_t kNames = 4096, kSlots = 2 * kNames;
    struct Known {
        std::string name;
        icaltimezone* zone;
    };
    // Read without a lock, by the name as it stands (the first drawing of a large calendar reads its
    // events' zones on several threads; a long TZID copied for each look-up was a heap block per
    // time read): slots are only ever filled, under the lock, and a filled slot never changes.
    static std::array<std::atomic<const Known*>, kSlots> slots{};
    static std::mutex mutex;
    static std::size_t count = 0;
    const std::size_t home = std::hash<std::string_view>{}(tzid) % kSlots;
    std::size_t at = home;
    const auto find = [&]() -> const Known* {
        for (at = home;; at = (at + 1) % kSlots) {
            const Known* known = slots[at].load(std::memory_order_acquire);
            if (!known || known->name == tzid) return known;
        }
    };
    if (const Known* known = find()) return known->zone;
    std::lock_guard lock(mutex);
    if (const Known* known = find()) return known->zone;
    icaltimezone* zone = SystemUncached(tzid);
    if (count < kNames && tzid.size() <= 128) {
        slots[at].store(new Known{std::string(tzid), zone}, std::memory_order_release);
        ++count;
    }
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
    return LocalZonePointer().load(std::memory_order_acquire);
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
// A system zone's own table answers where it can.
std::int64_t WallToUtc(std::int64_t wall, icaltimezone* zone) {
    if (!zone || zone == Utc()) return wall;
    const std::int64_t shifted = wall - Shift(wall);
    if (const OffsetTable* table = Tables::Get().For(zone); table && shifted >= table->from && shifted < table->to)
        return wall - table->wall.At(shifted);
    icaltimetype t = Wall(shifted);
    return wall - icaltimezone_get_utc_offset(zone, &t, nullptr);
}

std::int64_t UtcToWall(std::int64_t utc, icaltimezone* zone) {
    if (!zone || zone == Utc()) return utc;
    const std::int64_t shifted = utc - Shift(utc);
    if (const OffsetTable* table = Tables::Get().For(zone); table && shifted >= table->from && shifted < table->to)
        return utc + table->utc.At(shifted);
    icaltimetype t = Wall(shifted);
    return utc + icaltimezone_get_utc_offset_of_utc_time(zone, &t, nullptr);
}

bool HasOffsetTable(icaltimezone* zone) {
    const OffsetTable* table = zone ? Tables::Get().For(zone) : nullptr;
    return table && table->from < table->to;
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
