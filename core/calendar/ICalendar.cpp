#include "calendar/ICalendar.h"

#include <strings.h>

#include <cstring>
#include <mutex>

#include "base/Errors.h"

#include "calendar/Patterns.h"
#include "calendar/TimeZones.h"
#include "contacts/ContactText.h"
#include "text/Case.h"

namespace tarnwick {
namespace {

std::int64_t WallSeconds(const icaltimetype& t) {
    return DaysFromCivil(t.year, t.month, t.day) * 86400 +
           (t.is_date ? 0 : t.hour * 3600 + t.minute * 60 + t.second);
}

icalproperty* First(icalcomponent* c, icalproperty_kind kind) {
    return icalcomponent_get_first_property(c, kind);
}

std::optional<std::string> Tzid(icalproperty* p) {
    icalparameter* tz = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER);
    if (!tz) return std::nullopt;
    const char* id = icalparameter_get_tzid(tz);
    return id ? std::optional<std::string>(id) : std::nullopt;
}

// One line of the raw text: [begin, end) without its break, next at the following line.
struct RawLine {
    std::size_t begin, end, next;
};

// Lines end at `separator` (LF, or CR in a text without LF), a CR before an LF included. One memchr
// a line: every file of a view is scanned here before libical reads it.
RawLine LineAt(std::string_view text, std::size_t at, char separator) {
    const char* base = text.data();
    const auto* found = static_cast<const char*>(std::memchr(base + at, separator, text.size() - at));
    const std::size_t stop = found ? static_cast<std::size_t>(found - base) : text.size();
    std::size_t end = stop;
    if (separator == '\n' && end > at && text[end - 1] == '\r') --end;
    return {at, end, found ? stop + 1 : stop};
}

char SeparatorOf(std::string_view text) {
    return text.find('\n') == std::string_view::npos ? '\r' : '\n';
}

bool IsLine(std::string_view line, std::string_view expected) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return EqualsAsciiIgnoreCase(line, expected);
}

// The TZID value of a VTIMEZONE block (folded lines joined), empty when it has none.
std::string BlockTzid(std::string_view block) {
    const char separator = SeparatorOf(block);
    for (std::size_t at = 0; at < block.size();) {
        const RawLine line = LineAt(block, at, separator);
        at = line.next;
        std::string_view text = block.substr(line.begin, line.end - line.begin);
        if (text.size() < 5 || !StartsWithAsciiIgnoreCase(text, "TZID") || (text[4] != ':' && text[4] != ';'))
            continue;
        std::string value(text.substr(std::min(text.find(':'), text.size())));
        if (!value.empty()) value.erase(0, 1);
        while (at < block.size() && (block[at] == ' ' || block[at] == '\t')) {
            const RawLine more = LineAt(block, at, separator);
            value.append(block.substr(more.begin + 1, more.end - more.begin - 1));
            at = more.next;
        }
        return value;
    }
    return {};
}

std::optional<std::string> Text(const char* value) {
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::string WithoutZoneBlocks(std::string_view text,
                              std::vector<std::pair<std::string, std::string>>* blocks) {
    std::string rest;
    std::size_t copied = 0;
    const char separator = SeparatorOf(text);
    for (std::size_t at = 0; at < text.size();) {
        const RawLine begin = LineAt(text, at, separator);
        at = begin.next;
        if (!IsLine(text.substr(begin.begin, begin.end - begin.begin), "BEGIN:VTIMEZONE")) continue;
        std::size_t scan = begin.next;
        std::optional<std::size_t> close;
        while (scan < text.size()) {
            const RawLine line = LineAt(text, scan, separator);
            scan = line.next;
            if (IsLine(text.substr(line.begin, line.end - line.begin), "END:VTIMEZONE")) {
                close = line.next;
                break;
            }
        }
        if (!close) break;  // an unclosed block stays for libical to judge
        if (blocks) {
            std::string block(text.substr(begin.begin, *close - begin.begin));
            blocks->emplace_back(BlockTzid(block), std::move(block));
        }
        rest.append(text.substr(copied, begin.begin - copied));
        copied = at = *close;
    }
    if (copied == 0) return std::string(text);
    rest.append(text.substr(copied));
    return rest;
}

ICalTime ICalTime::From(const icaltimetype& t, std::optional<std::string> tzid, icaltimezone* zone) {
    ICalTime v;
    v.wall = DateTime(WallSeconds(t), DateKind::Unspecified);
    v.hasTime = !t.is_date;
    if (v.hasTime) {
        if (icaltime_is_utc(t) && !tzid) {
            v.zone = "UTC";
        } else if (tzid) {
            v.zone = std::move(tzid);
            v.resolved = zone;
            if (v.resolved == TimeZones::Utc()) {
                v.resolved = nullptr;
                v.zone = "UTC";
            }
        }
    }
    return v;
}

ICalTime ICalTime::On(const ICalTime& series) const {
    if (!hasTime || zone || !series.hasTime || !series.zone) return *this;
    ICalTime v = *this;
    v.zone = series.zone;
    v.resolved = series.resolved;
    return v;
}

DateTime ICalTime::Utc() const {
    if (IsUtc()) return wall.WithKind(DateKind::Utc);
    if (resolved) return {TimeZones::WallToUtc(wall.Seconds(), resolved), DateKind::Utc};
    return wall.ToUtc();
}

DateTime ICalTime::Local() const {
    if (!hasTime || !zone || (!resolved && !IsUtc())) return wall.WithKind(DateKind::Unspecified);
    return Utc().ToLocal();
}

ICalTime ICalTime::Shifted(std::int64_t seconds) const {
    ICalTime v = *this;
    if (!hasTime || !zone || (!resolved && !IsUtc())) {
        v.wall = wall.AddSeconds(seconds);
        return v;
    }
    return At(Utc().AddSeconds(seconds));
}

ICalTime ICalTime::At(DateTime utc) const {
    ICalTime v = *this;
    if (IsUtc())
        v.wall = utc.WithKind(DateKind::Unspecified);
    else if (resolved)
        v.wall = DateTime(TimeZones::UtcToWall(utc.ToUtc().Seconds(), resolved), DateKind::Unspecified);
    else
        v.wall = utc.ToLocal().WithKind(DateKind::Unspecified);
    if (!hasTime) v.wall = v.wall.Date();
    return v;
}

std::string ICalEvent::Uid() const {
    return Text(icalcomponent_get_uid(c_)).value_or("");
}

std::optional<std::string> ICalEvent::Summary() const {
    return First(c_, ICAL_SUMMARY_PROPERTY) ? Text(icalcomponent_get_summary(c_)) : std::nullopt;
}
std::optional<std::string> ICalEvent::Location() const {
    return First(c_, ICAL_LOCATION_PROPERTY) ? Text(icalcomponent_get_location(c_)) : std::nullopt;
}
std::optional<std::string> ICalEvent::Description() const {
    return First(c_, ICAL_DESCRIPTION_PROPERTY) ? Text(icalcomponent_get_description(c_)) : std::nullopt;
}

std::optional<std::string> ICalEvent::Value(std::string_view name) const {
    for (icalproperty* p = icalcomponent_get_first_property(c_, ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(c_, ICAL_ANY_PROPERTY)) {
        const char* n = icalproperty_get_property_name(p);
        // Property names are ASCII: a plain case-blind compare, this runs for every occurrence.
        if (n && std::strlen(n) == name.size() && strncasecmp(n, name.data(), name.size()) == 0)
            return Text(icalproperty_get_value_as_string(p));
    }
    return std::nullopt;
}

ICalTime ICalEvent::Read(const icaltimetype& t, icalproperty* property) const {
    auto tzid = Tzid(property);
    icaltimezone* zone = tzid && calendar_ ? calendar_->Zone(*tzid) : nullptr;
    return ICalTime::From(t, std::move(tzid), zone);
}

std::optional<ICalTime> ICalEvent::TimeOf(icalproperty_kind kind) const {
    icalproperty* p = First(c_, kind);
    if (!p) return std::nullopt;
    // The value as written: its zone comes from the calendar's table (Read), not from libical's
    // lookup, which would search the system's zone list again for every value.
    icalvalue* value = icalproperty_get_value(p);
    if (!value || (icalvalue_isa(value) != ICAL_DATE_VALUE && icalvalue_isa(value) != ICAL_DATETIME_VALUE))
        return std::nullopt;
    icaltimetype t = icalvalue_get_datetime(value);
    if (icaltime_is_null_time(t) || t.year < 1 || t.year > 9999 || t.month < 1 || t.day < 1)
        return std::nullopt;
    return Read(t, p);
}

std::optional<ICalTime> ICalEvent::Start() const {
    return TimeOf(ICAL_DTSTART_PROPERTY);
}
std::optional<ICalTime> ICalEvent::End() const {
    return TimeOf(ICAL_DTEND_PROPERTY);
}
std::optional<ICalTime> ICalEvent::RecurrenceId() const {
    return TimeOf(ICAL_RECURRENCEID_PROPERTY);
}

std::optional<std::int64_t> ICalEvent::DurationSeconds() const {
    icalproperty* p = First(c_, ICAL_DURATION_PROPERTY);
    if (!p) return std::nullopt;
    const icaldurationtype d = icalproperty_get_duration(p);
    if (icaldurationtype_is_bad_duration(d)) return std::nullopt;
    return icaldurationtype_as_int(d);
}

std::optional<std::int64_t> ICalEvent::Length() const {
    auto start = Start();
    if (!start) return std::nullopt;
    if (auto end = End()) {
        if (!start->hasTime || !end->hasTime) return end->wall.Seconds() - start->wall.Seconds();
        return end->Utc().Seconds() - start->Utc().Seconds();
    }
    return DurationSeconds();
}

bool ICalEvent::Cancelled() const {
    icalproperty* p = First(c_, ICAL_STATUS_PROPERTY);
    if (!p) return false;
    if (icalproperty_get_status(p) == ICAL_STATUS_CANCELLED) return true;
    auto status = Value("STATUS");
    return status && ContactText::EqualsIgnoreCase(ContactText::Trim(*status), "CANCELLED");
}

bool ICalEvent::Transparent() const {
    if (!First(c_, ICAL_TRANSP_PROPERTY)) return false;
    auto transp = Value("TRANSP");
    return transp && ContactText::EqualsIgnoreCase(ContactText::Trim(*transp), "TRANSPARENT");
}

std::shared_ptr<const ICalendar> ICalendar::Parse(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> zones;
    const std::string rest = WithoutZoneBlocks(text, &zones);
    icalcomponent* root = icalparser_parse_string(rest.c_str());
    if (!root) return nullptr;
    std::shared_ptr<const ICalendar> calendar(new ICalendar(root, std::move(zones)));
    if (!calendar->calendar_) return nullptr;
    return calendar;
}

ICalendar::ICalendar(icalcomponent* root, std::vector<std::pair<std::string, std::string>> zoneBlocks)
    : root_(root), calendar_(nullptr) {
    if (icalcomponent_isa(root) == ICAL_VCALENDAR_COMPONENT)
        calendar_ = root;
    else if (icalcomponent_isa(root) == ICAL_XROOT_COMPONENT)
        calendar_ = icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT);
    if (!calendar_) return;
    for (icalcomponent* e = icalcomponent_get_first_component(calendar_, ICAL_VEVENT_COMPONENT); e;
         e = icalcomponent_get_next_component(calendar_, ICAL_VEVENT_COMPONENT))
        events_.emplace_back(e, this);
    // The first block of a TZID counts; a name the system knows needs no block read at all.
    for (auto& [tzid, block] : zoneBlocks) {
        if (tzid.empty() || zones_.count(tzid)) continue;
        icaltimezone* zone = TimeZones::System(tzid);
        if (!zone)
            if (auto defined = TimeZones::Defined(block)) {
                zone = defined.get();
                defined_.push_back(std::move(defined));
            }
        if (zone) zones_.emplace(tzid, zone);
    }
    // TZIDs without a block: the system's zone of that name, also a bare one ("EST", "CET").
    for (const ICalEvent& e : events_)
        for (icalproperty* p = icalcomponent_get_first_property(e.Component(), ICAL_ANY_PROPERTY); p;
             p = icalcomponent_get_next_property(e.Component(), ICAL_ANY_PROPERTY))
            if (auto tzid = Tzid(p); tzid && !zones_.count(*tzid)) {
                icaltimezone* zone = TimeZones::System(*tzid);
                zones_.emplace(*tzid, zone ? zone : TimeZones::Find(*tzid));
            }
}

icaltimezone* ICalendar::Zone(const std::string& tzid) const {
    const auto it = zones_.find(tzid);
    return it == zones_.end() ? nullptr : it->second;
}

namespace {
bool IsOverride(const ICalEvent& e) {
    return icalcomponent_get_first_property(e.Component(), ICAL_RECURRENCEID_PROPERTY) != nullptr;
}
}  // namespace

const ICalEvent& ICalendar::SingleMaster() const {
    const ICalEvent* master = nullptr;
    for (const ICalEvent& e : events_) {
        if (IsOverride(e)) continue;
        if (master) throw InvalidOperationException();
        master = &e;
    }
    if (!master) throw InvalidOperationException();
    return *master;
}

const ICalEvent& ICalendar::FirstMaster() const {
    for (const ICalEvent& e : events_)
        if (!IsOverride(e)) return e;
    throw InvalidDataException();
}

ICalendar::~ICalendar() {
    icalcomponent_free(root_);
}

}  // namespace tarnwick
