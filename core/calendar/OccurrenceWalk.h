#pragma once
// The occurrences of a parsed calendar in ascending order of start, computed lazily: for each series
// its DTSTART, the dates of its RRULEs (libical's rule iterator; SubDailyRule below a day) and its
// RDATEs (a period with its own end), less its EXDATEs and the dates of its EXRULEs, with every
// override (RECURRENCE-ID) yielded at its own start in place of the occurrence it names, moved ones
// included. Events without a rule, and overrides whose series is missing, occur once. DTSTART is
// the first of a rule's COUNT also when the rule does not give it (RFC 5545); libical counts only
// its own dates. libical has no such merged walk, and its jump to a start refuses COUNT rules: those
// of a day or more are walked from their first date (more than 100,000 before the start fail with
// "Trop d’occurrences."), sub-daily ones are counted a day at a time.
#include <memory>
#include <optional>
#include <vector>

#include "calendar/ICalendar.h"

namespace tarnwick {

struct Occurrence {
    ICalTime start;
    std::optional<ICalTime> end;
    ICalEvent event;
    DateTime key;  // the start as the machine's local reading (order of the walk)
};

// Whether a RECURRENCE-ID value names the occurrence of a series (its DTSTART `series`) that starts
// at `local` on the machine's clock: by date for an all-day series, by instant otherwise, a value
// without zone read on the series' clock. Exchange writes an all-day series' RECURRENCE-ID as a
// midnight in some zone, or in UTC.
bool SameOccurrence(const ICalTime& series, const ICalTime& value, DateTime local);

class OccurrenceWalk {
  public:
    // Occurrences whose local start is before `from` (a floating local clock) are passed over
    // without being yielded; none walks from the first occurrence.
    OccurrenceWalk(std::shared_ptr<const ICalendar> calendar, std::optional<DateTime> from);
    ~OccurrenceWalk();
    OccurrenceWalk(const OccurrenceWalk&) = delete;
    OccurrenceWalk& operator=(const OccurrenceWalk&) = delete;

    std::optional<Occurrence> Next();

    class Source;

  private:
    std::shared_ptr<const ICalendar> calendar_;
    std::vector<std::unique_ptr<Source>> sources_;
};

}  // namespace tarnwick
