#pragma once
// An event's raw iCalendar text split into its calendar header, its master component and its changed
// occurrences, so that two devices' edits of one event can be merged component by component.
//
// Only a plain, predictable shape is split: one VCALENDAR holding VEVENT components of the given UID
// only, no nested component (no alarm, no time zone block), no participants, no property whose merge
// would need more than a line's comparison (SEQUENCE, STATUS, DURATION, EXRULE, ...), each single
// property at most once per component, a UTC DTSTAMP, and override keys that name an occurrence of the
// master's DTSTART in its own form. Anything else gives no result, never an error: the caller then
// treats the event as a whole. Lines keep their folding: a logical line is its physical lines joined
// with CR LF.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "text/Ordinal.h"

namespace tarnwick {

struct EventComponent {
    // The component's lines from "BEGIN:VEVENT" to "END:VEVENT" inclusive, joined with CR LF.
    std::string Raw;
    // Upper-cased property name to its full line (RDATE and EXDATE: every line, joined with CR LF).
    std::map<std::string, std::string, OrdinalLess> Properties;
    // The component's other lines, in order, joined with CR LF; empty when there are none.
    std::string Extra;

    bool operator==(const EventComponent&) const = default;
};

struct EventParts {
    // The calendar lines before the first event component, joined with CR LF.
    std::string Header;
    EventComponent Master;
    // The full RECURRENCE-ID line of each override to its component.
    std::map<std::string, EventComponent, OrdinalLess> Overrides;

    bool operator==(const EventParts&) const = default;

    // The parts of `text`, the raw text of the event whose UID is `uid`, or nothing when the text is
    // not of the plain shape above.
    static std::optional<EventParts> Read(std::string_view text, std::string_view uid);
};

}  // namespace tarnwick
