#include "calendar/ICalendar.h"

#include <strings.h>

#include <cstring>
#include <mutex>

#include "base/Errors.h"

#include "calendar/Patterns.h"
#include "calendar/TimeZones.h"
#include "contacts/ContactText.h"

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

std::optional<ICalTime> TimeOf(icalcomponent* c, icalproperty_kind kind) {
    icalproperty* p = First(c, kind);
    if (!p) return std::nullopt;
    icaltimetype t = icalproperty_get_datetime_with_component(p, c);
    if (icaltime_is_null_time(t) || t.year < 1 || t.year > 9999 || t.month < 1 || t.day < 1)
        return std::nullopt;
    return ICalTime::From(t, Tzid(p));
}

std::optional<std::string> Text(const char* value) {
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace

ICalTime ICalTime::From(const icaltimetype& t, std::optional<std::string> tzid) {
    ICalTime v;
    v.wall = DateTime(WallSeconds(t), DateKind::Unspecified);
    v.hasTime = !t.is_date;
    if (v.hasTime) {
        if (icaltime_is_utc(t) && !tzid) {
            v.zone = "UTC";
        } else if (tzid) {
            v.zone = std::move(tzid);
            v.resolved = const_cast<icaltimezone*>(t.zone);
            // Without a VTIMEZONE of that name: an IANA zone, or a Windows zone name (Outlook and
            // Graph texts often name one without defining it) mapped to IANA through ICU.
            if (!v.resolved) v.resolved = TimeZones::Find(*v.zone);
            if (!v.resolved)
                if (auto iana = TimeZones::IanaFromWindows(*v.zone)) v.resolved = TimeZones::Find(*iana);
            if (v.resolved == TimeZones::Utc()) {
                v.resolved = nullptr;
                v.zone = "UTC";
            }
        }
    }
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

std::optional<ICalTime> ICalEvent::Start() const {
    return TimeOf(c_, ICAL_DTSTART_PROPERTY);
}
std::optional<ICalTime> ICalEvent::End() const {
    return TimeOf(c_, ICAL_DTEND_PROPERTY);
}
std::optional<ICalTime> ICalEvent::RecurrenceId() const {
    return TimeOf(c_, ICAL_RECURRENCEID_PROPERTY);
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
    const std::string copy(text);
    icalcomponent* root = icalparser_parse_string(copy.c_str());
    if (!root) return nullptr;
    std::shared_ptr<const ICalendar> calendar(new ICalendar(root));
    if (!calendar->calendar_) return nullptr;
    return calendar;
}

ICalendar::ICalendar(icalcomponent* root) : root_(root), calendar_(nullptr) {
    if (icalcomponent_isa(root) == ICAL_VCALENDAR_COMPONENT)
        calendar_ = root;
    else if (icalcomponent_isa(root) == ICAL_XROOT_COMPONENT)
        calendar_ = icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT);
    if (!calendar_) return;
    for (icalcomponent* e = icalcomponent_get_first_component(calendar_, ICAL_VEVENT_COMPONENT); e;
         e = icalcomponent_get_next_component(calendar_, ICAL_VEVENT_COMPONENT))
        events_.emplace_back(e);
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
