// The meaning of a calendar text, for comparing what was written with what a server kept.
#include <algorithm>

#include "calendar/CalendarFile.h"
#include "calendar/ICalendar.h"

namespace tarnwick {
namespace {

// libical's own texts come folded and with a trailing line end.
std::string Unfolded(char* text) {
    std::string s = text ? text : "";
    free(text);
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, 3, "\r\n ") == 0 || s.compare(i, 3, "\r\n\t") == 0) {
            i += 2;
            continue;
        }
        if (s.compare(i, 2, "\n ") == 0 || s.compare(i, 2, "\n\t") == 0) {
            i += 1;
            continue;
        }
        out += s[i];
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string SortedParts(const std::string& rule) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t semicolon = rule.find(';', from);
        parts.push_back(rule.substr(from, semicolon == std::string::npos ? std::string::npos : semicolon - from));
        if (semicolon == std::string::npos) break;
        from = semicolon + 1;
    }
    std::sort(parts.begin(), parts.end());
    std::string joined;
    for (const std::string& part : parts) joined += (joined.empty() ? "" : ";") + part;
    return joined;
}

// The instant a time in a named zone stands for; none for dates, UTC, floating times and zones that
// neither the system nor the text defines (those stay as written, with their TZID).
std::optional<std::string> Instant(const ICalEvent& event, icalproperty* p) {
    icalparameter* tzid = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER);
    icalvalue* value = icalproperty_get_value(p);
    if (!tzid || !value) return std::nullopt;
    icaltimetype t;
    if (icalvalue_isa(value) == ICAL_DATETIME_VALUE)
        t = icalvalue_get_datetime(value);
    else if (icalvalue_isa(value) == ICAL_DATETIMEPERIOD_VALUE && icalperiodtype_is_null_period(
                                                                       icalvalue_get_datetimeperiod(value).period))
        t = icalvalue_get_datetimeperiod(value).time;
    else
        return std::nullopt;
    if (icaltime_is_null_time(t) || t.is_date || t.year < 1 || t.year > 9999 || t.month < 1 || t.day < 1)
        return std::nullopt;
    const ICalTime read = event.Read(t, p);
    if (!read.resolved) return std::nullopt;
    return read.Utc().Basic() + "Z";
}

std::string Component(const ICalEvent& event, icalcomponent* c) {
    std::vector<std::string> lines;
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(c, ICAL_ANY_PROPERTY)) {
        const std::optional<std::string> instant = Instant(event, p);
        std::vector<std::string> params;
        for (icalparameter* q = icalproperty_get_first_parameter(p, ICAL_ANY_PARAMETER); q;
             q = icalproperty_get_next_parameter(p, ICAL_ANY_PARAMETER)) {
            // "VALUE=" naming the property's default type says nothing (servers drop it).
            if (icalparameter_isa(q) == ICAL_VALUE_PARAMETER &&
                icalparameter_value_to_value_kind(icalparameter_get_value(q)) ==
                    icalproperty_kind_to_value_kind(icalproperty_isa(p)))
                continue;
            if (instant && icalparameter_isa(q) == ICAL_TZID_PARAMETER) continue;
            params.push_back(Unfolded(icalparameter_as_ical_string_r(q)));
        }
        std::sort(params.begin(), params.end());
        std::string line = icalproperty_get_property_name(p);
        for (const auto& param : params) line += ";" + param;
        std::string value = instant ? *instant : Unfolded(icalproperty_get_value_as_string_r(p));
        if (icalproperty_isa(p) == ICAL_RRULE_PROPERTY || icalproperty_isa(p) == ICAL_EXRULE_PROPERTY)
            value = SortedParts(value);
        lines.push_back(line + ":" + value);
    }
    for (icalcomponent* k = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT); k;
         k = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT))
        lines.push_back(Component(event, k));
    std::sort(lines.begin(), lines.end());
    std::string text = std::string("BEGIN:") + icalcomponent_kind_to_string(icalcomponent_isa(c));
    for (const auto& line : lines) text += "\n" + line;
    return text + "\nEND";
}

}  // namespace

CalendarFile::Meaning CalendarFile::Canonical(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> blocks;
    (void)WithoutZoneBlocks(text, &blocks);
    const std::shared_ptr<const ICalendar> calendar = ICalendar::Parse(text);
    if (!calendar) throw InvalidDataException();
    Meaning meaning;
    for (const auto& [tzid, block] : blocks) meaning.Zones.insert(tzid);
    for (const ICalEvent& event : calendar->Events()) {
        icalproperty* rid = icalcomponent_get_first_property(event.Component(), ICAL_RECURRENCEID_PROPERTY);
        std::string key = event.Uid() + " ";
        if (rid) key += Instant(event, rid).value_or(Unfolded(icalproperty_get_value_as_string_r(rid)));
        meaning.Events.emplace(std::move(key), Component(event, event.Component()));
    }
    return meaning;
}

}  // namespace tarnwick
