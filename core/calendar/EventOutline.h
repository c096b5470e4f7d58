#pragma once
// What the calendar index needs of a file before it draws it, read from the text in one pass without
// libical: whether the file is simple (nothing makes it repeat, move an occurrence or cancel), and
// for a plain single event its master entry. Parsing with libical was most of a month's first
// drawing (about 7 µs a file, 10,000 files in a large calendar), and most calendars are plain
// single events: one VEVENT with a UID, DTSTART and DTEND in the basic forms, a zone the system
// knows, and texts with at most the common escapes.
//
// The reading is exact or absent: the master entry, when given, equals `CalendarFile::Master()`
// (the calendar fuzz target compares both on every input). Anything the scan does not read as
// libical would (a DURATION, an escape other than those of a backslash, comma, semicolon or line
// break, unusual line breaks, NUL bytes, other components, a second event, a zone the system does not
// know) leaves the entry out, and the caller asks libical. The simple flag is never less careful than
// the file's own rule lines: any RRULE, RDATE, EXDATE or RECURRENCE-ID line, or STATUS:CANCELLED,
// outside the zone definitions clears it; an unclosed zone definition leaves it to
// `CalendarIndex::IsSimple`.
#include <optional>

#include "calendar/DavEntry.h"

namespace tarnwick {

struct EventOutline {
    std::optional<bool> Simple;      // none: the scan could not tell
    std::optional<DavEntry> Master;  // only for a simple, plain single event

    static EventOutline Read(const CalendarFile& file);
};

}  // namespace tarnwick
