#pragma once
// The dates of an RRULE whose frequency is below a day (SECONDLY, MINUTELY, HOURLY), on the series'
// own wall clock, in seconds. libical steps through such a rule one unit at a time and tests every BY
// part at each step: a rule limited to some days (FREQ=HOURLY;BYMONTHDAY=1, FREQ=SECONDLY;BYMONTH=3)
// takes seconds to hours. Here each day is tested once and only the times of a day that passes are
// computed; a COUNT rule is counted a day at a time up to the start asked for, without building its
// earlier dates, so a window far after DTSTART costs days, not occurrences.
//
// Supported: INTERVAL, COUNT, UNTIL, BYMONTH, BYMONTHDAY, BYYEARDAY, BYDAY (weekdays without a
// number), BYHOUR, BYMINUTE, BYSECOND, with RFC 5545's limit and expand roles for each frequency.
// BYSETPOS, BYWEEKNO and numbered weekdays have no meaning for these frequencies that peers agree
// on: InvalidDataException "Trop d’occurrences.", the expansion's one sentence.
#include <libical/ical.h>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tarnwick {

class SubDailyRule {
  public:
    static bool Applies(const icalrecurrencetype& rule);

    // `start`: DTSTART's wall clock. `until`: the last wall time allowed, on the same clock. `count`:
    // the number of dates to give, 0 for no bound. `from`: where the caller's walk begins; earlier
    // days are passed over (counted for a COUNT rule).
    SubDailyRule(const icalrecurrencetype& rule, std::int64_t start, std::optional<std::int64_t> until,
                 std::int64_t count, std::optional<std::int64_t> from);

    // Whether a wall time is a date of the rule's pattern (COUNT and UNTIL aside).
    bool Has(std::int64_t wall) const;
    std::optional<std::int64_t> Next();

  private:
    bool DayPasses(std::int64_t day) const;
    // The rule's times of one day (ascending), or only how many there are.
    void TimesOf(std::int64_t day, std::vector<std::int64_t>* out, std::int64_t* count) const;
    std::int64_t CountOf(std::int64_t day);

    std::int64_t start_;
    std::int64_t unit_;  // seconds of one step of the frequency
    std::int64_t interval_;
    std::int64_t base0_;  // the step that holds DTSTART
    std::optional<std::int64_t> until_;
    std::int64_t count_;
    std::vector<int> months_, monthDays_, yearDays_;
    std::vector<bool> weekdays_;  // Sunday = 0; empty for every day
    // Seconds of the day where a step may lie (the limits on hours, minutes, seconds), as ranges.
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges_;
    // Offsets inside a step that each step gives (the expanded minutes and seconds).
    std::vector<std::int64_t> offsets_;
    std::unordered_map<std::int64_t, std::int64_t> countByPhase_;

    std::int64_t day_;
    std::int64_t lastDay_;
    std::int64_t given_ = 0;
    std::vector<std::int64_t> times_;
    std::size_t at_ = 0;
    bool done_ = false;
};

}  // namespace tarnwick
