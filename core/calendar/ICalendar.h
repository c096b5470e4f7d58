#pragma once
// The read side of iCalendar: a calendar parsed by libical, its events and their date values. The
// program never writes through this (events are edited as text); it reads a few properties and
// hands the parsed calendar to the occurrence walk.
//
// Zones: a TZID the system knows is read with the system's definition (TimeZones::System), the
// text's own VTIMEZONE serves only the others, and each distinct block is read once for the whole
// process (TimeZones::Defined). libical itself never sees the VTIMEZONE blocks: it would read and
// expand them again for every event file.
#include <libical/ical.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/DateTime.h"

namespace tarnwick {

// One DATE or DATE-TIME value as written in the text.
struct ICalTime {
    DateTime wall;  // the value as written (a date is midnight), unspecified kind
    bool hasTime = true;
    std::optional<std::string> zone;   // the TZID as written, "UTC" for a "Z" value, none when floating
    icaltimezone* resolved = nullptr;  // the zone definition found, null for UTC and unknown zones

    bool IsUtc() const { return zone && *zone == "UTC" && !resolved; }
    // The instant, as a UTC reading; floating values, dates and unknown zones are local time.
    DateTime Utc() const;
    // The machine's local reading of a zoned or UTC value; floating values and dates as written.
    DateTime Local() const;
    // The same instant on this value's clock (its zone, UTC, or floating local time).
    ICalTime Shifted(std::int64_t seconds) const;
    // The wall clock of a UTC instant in this value's zone, as a value of the same form.
    ICalTime At(DateTime utc) const;

    // A value without zone (floating) read on the clock of `series` (a series' DTSTART), so that it
    // names the same instant as the series' own dates; any other value as it stands.
    ICalTime On(const ICalTime& series) const;

    static ICalTime From(const icaltimetype& t, std::optional<std::string> tzid, icaltimezone* zone);
};

// The text without its VTIMEZONE blocks (from a BEGIN:VTIMEZONE line to the next END:VTIMEZONE
// line, letter case and trailing blanks ignored; an unclosed block stays). With `blocks`, each block
// cut out is added to it as (its TZID, its text).
std::string WithoutZoneBlocks(std::string_view text,
                              std::vector<std::pair<std::string, std::string>>* blocks = nullptr);

class ICalendar;

class ICalEvent {
  public:
    ICalEvent(icalcomponent* component, const ICalendar* calendar) : c_(component), calendar_(calendar) {}
    icalcomponent* Component() const { return c_; }

    std::string Uid() const;
    // Unescaped texts, none when the property is absent.
    std::optional<std::string> Summary() const;
    std::optional<std::string> Location() const;
    std::optional<std::string> Description() const;
    // The value text of the first property of that name (any letter case), none when absent.
    std::optional<std::string> Value(std::string_view name) const;

    std::optional<ICalTime> Start() const;
    std::optional<ICalTime> End() const;  // DTEND only
    std::optional<ICalTime> RecurrenceId() const;
    std::optional<std::int64_t> DurationSeconds() const;  // the DURATION property
    // Length of one occurrence: DTEND - DTSTART (days for dates, instants otherwise), else DURATION.
    std::optional<std::int64_t> Length() const;

    bool Cancelled() const;
    bool Transparent() const;

    // A date value of one of this event's properties, with the zone its TZID parameter names.
    ICalTime Read(const icaltimetype& t, icalproperty* property) const;

  private:
    std::optional<ICalTime> TimeOf(icalproperty_kind kind) const;

    icalcomponent* c_;
    const ICalendar* calendar_;
};

class ICalendar {
  public:
    // None when libical cannot read a calendar from the text.
    static std::shared_ptr<const ICalendar> Parse(std::string_view text);
    ~ICalendar();
    ICalendar(const ICalendar&) = delete;
    ICalendar& operator=(const ICalendar&) = delete;

    // The VEVENT components in text order.
    const std::vector<ICalEvent>& Events() const { return events_; }
    // The single event without RECURRENCE-ID; none or several: InvalidOperationException.
    const ICalEvent& SingleMaster() const;
    // The first event without RECURRENCE-ID; none: InvalidDataException.
    const ICalEvent& FirstMaster() const;
    // The zone a TZID of this text names, null when neither the system nor the text defines it.
    icaltimezone* Zone(const std::string& tzid) const;

  private:
    ICalendar(icalcomponent* root, std::vector<std::pair<std::string, std::string>> zoneBlocks);
    icalcomponent* root_;
    icalcomponent* calendar_;
    std::vector<ICalEvent> events_;
    std::map<std::string, icaltimezone*, std::less<>> zones_;
    std::vector<std::shared_ptr<icaltimezone>> defined_;  // the text's own zones in use
};

}  // namespace tarnwick
