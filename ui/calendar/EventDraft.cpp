/*
 * Turns a calendar entry into the editable texts of a draft, and those texts back into a calendar
 * file. Open fills the draft from the entry, its rule and any loaded Microsoft schedule. Check
 * reads the texts again and gives either exact times with a rule, or a refusal; Build needs that
 * checked result and passes it to CalendarFile. Nothing is remembered between calls: what one step
 * learns reaches the next through the draft or a returned value.
 */
#include "calendar/EventDraft.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "base/Errors.h"
#include "calendar/DavEntry.h"

namespace tarnwick::event_draft {

namespace {

// Splits "FREQ=WEEKLY;INTERVAL=2" into (FREQ, WEEKLY) and (INTERVAL, 2), in the rule's order. The
// pairs are views into the caller's text, so that text must outlive them.
std::vector<std::pair<std::string_view, std::string_view>> Parts(std::string_view rule) {
    std::vector<std::pair<std::string_view, std::string_view>> parts;
    while (!rule.empty()) {
        const auto end = rule.find(';');
        const std::string_view part = rule.substr(0, end);
        rule = end == std::string_view::npos ? std::string_view() : rule.substr(end + 1);
        const auto eq = part.find('=');
        if (eq == std::string_view::npos || eq == 0 || eq + 1 == part.size()) continue;
        parts.emplace_back(part.substr(0, eq), part.substr(eq + 1));
    }
    return parts;
}

std::string Two(int n) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d", n);
    return buffer;
}

std::string DateText(DateTime t) { return Two(t.Day()) + "." + Two(t.Month()) + "." + std::to_string(t.Year()); }
std::string TimeText(DateTime t) { return Two(t.Hour()) + ":" + Two(t.Minute()); }

constexpr std::string_view kSpace = " \t\r\n\f\v";

std::string_view Trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

bool Blank(std::string_view s) { return Trimmed(s).empty(); }

// Has no overflow check and reads an empty text as 0, so callers must pass short pieces of known
// length; Parse passes two or four characters. Signs and spaces are refused.
std::optional<int> Digits(std::string_view s) {
    int value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::optional<std::string> RuleValue(std::string_view rule, std::string_view key) {
    for (const auto& [k, v] : Parts(rule))
        if (k == key) return std::string(v);
    return std::nullopt;
}

// A single part outside the three known keys is enough to keep the rule: "FREQ=WEEKLY;BYDAY=MO"
// gives 5, since rewriting it from the form would lose BYDAY. An empty rule has no parts, so its
// frequency is "" and matches index 0.
int RuleFrequency(std::string_view rule) {
    for (const auto& [k, v] : Parts(rule))
        if (k != "FREQ" && k != "INTERVAL" && k != "COUNT") return kKeepRule;
    const std::string freq = RuleValue(rule, "FREQ").value_or("");
    for (int i = 0; i < static_cast<int>(std::size(kFrequencies)); ++i)
        if (kFrequencies[i] == freq) return i;
    return kKeepRule;
}

EventDraft Open(const std::optional<Appointment>& appointment, DateTime start, bool occurrence, int defaultSource,
                const std::optional<GraphSeries>& series) {
    EventDraft d;
    std::optional<DavEntry> entry;
    if (series) {
        entry = series->Master;
    } else if (appointment) {
        // A single occurrence shows its own entry, while editing the whole event starts from the
        // master, whose dates may be far from the day clicked. A master entry without its file is
        // given the appointment's, because d.File is taken from it below.
        if (occurrence || !appointment->Entry.Event) {
            entry = appointment->Entry;
        } else {
            entry = appointment->Entry.Event->Master();
            if (!entry->Event) entry->Event = appointment->Entry.Event;
        }
    }
    const DateTime from = entry && entry->Start ? *entry->Start : start;
    const DateTime to = entry && entry->End ? *entry->End : start.AddMinutes(60);
    d.Appointment = appointment;
    d.OccurrenceOnly = occurrence;
    d.LoadedSeries = series;
    d.Source = appointment ? appointment->Account : defaultSource;
    if (entry) {
        d.File = series ? std::optional<CalendarFile>(series->Occurrence)
                        : entry->Event ? entry->Event : appointment->Entry.Event;
        d.Title = entry->Title;
        d.Place = entry->Detail;
        d.AllDay = entry->AllDay;
    }
    d.Rule = d.File ? d.File->Rule() : std::string();
    d.StartDate = DateText(from);
    d.StartTime = TimeText(from);
    // The stored all-day end is exclusive: an event on 14 March ends on 15 March and is shown as
    // 14.03. Check adds the day back, so the two must change together.
    d.EndDate = DateText(d.AllDay ? to.AddDays(-1) : to);
    d.EndTime = TimeText(to);
    d.Frequency = RuleFrequency(d.Rule);
    d.Interval = RuleValue(d.Rule, "INTERVAL").value_or("1");
    d.Count = RuleValue(d.Rule, "COUNT").value_or("");
    // The schedule replaces what was read from the file's rule, so this has to run after the rule
    // has been parsed. A frequency name missing from the table leaves the earlier choice in place.
    if (series && series->Schedule) {
        const GraphRecurrence& schedule = *series->Schedule;
        for (int i = 0; i < static_cast<int>(std::size(kFrequencies)); ++i)
            if (kFrequencies[i] == schedule.Frequency) d.Frequency = i;
        d.Interval = std::to_string(schedule.Interval);
        d.Count = schedule.Count ? std::to_string(*schedule.Count) : std::string();
    }
    return d;
}

bool CanSave(const EventDraft& draft, bool writable) {
    if (!writable) return false;
    if (draft.File && (draft.File->GraphEventId() || draft.File->HasParticipants())) return false;
    // A negative source needs no address. With any other source, an existing event must have a
    // URL, while a new one has no file yet and passes.
    if (draft.Source < 0) return true;
    return !draft.File || draft.File->Url().has_value();
}

std::string_view Trim(std::string_view text) { return Trimmed(text); }

std::optional<DateTime> Parse(std::string_view date, std::string_view time) {
    // dd.MM.yyyy HH:mm, nothing more or less.
    if (date.size() != 10 || time.size() != 5 || date[2] != '.' || date[5] != '.' || time[2] != ':')
        return std::nullopt;
    const auto day = Digits(date.substr(0, 2)), month = Digits(date.substr(3, 2)), year = Digits(date.substr(6, 4));
    const auto hour = Digits(time.substr(0, 2)), minute = Digits(time.substr(3, 2));
    if (!day || !month || !year || !hour || !minute) return std::nullopt;
    if (*year < 1 || *month < 1 || *month > 12 || *day < 1 || *hour > 23 || *minute > 59) return std::nullopt;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
    // The month is already known to be 1 to 12 here, which keeps the table index in range.
    // 29.02.2024 passes (28 + 1), 29.02.1900 does not, as a century is a leap year only when
    // divisible by 400.
    if (*day > kDays[*month - 1] + (*month == 2 && leap ? 1 : 0)) return std::nullopt;
    return DateTime::Of(*year, *month, *day, *hour, *minute, 0, DateKind::Local);
}

std::optional<long long> ParseInteger(std::string_view text) {
    text = Trimmed(text);
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars accepts a minus but no plus, so the sign is taken off by hand. A second sign must
    // be refused here, or "--5" would be read as -5 and then negated to 5. Overflow and trailing
    // characters, as in "1 2", also give no value.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return negative ? -value : value;
}

// The frequency must be an index of the table; kKeepRule lies one past its end and must not get
// here. Weekly, 2 and 10 give "FREQ=WEEKLY;INTERVAL=2;COUNT=10".
std::string RuleText(int frequency, long long interval, std::optional<long long> count) {
    std::string rule = "FREQ=" + std::string(kFrequencies[frequency]);
    if (interval != 1) rule += ";INTERVAL=" + std::to_string(interval);
    if (count) rule += ";COUNT=" + std::to_string(*count);
    return rule;
}

std::variant<Checked, Refusal> Check(const EventDraft& draft) {
    const Refusal dates{"Vérifiez le titre, les dates et les heures."};
    if (Blank(draft.Title)) return dates;
    const auto start = Parse(draft.StartDate, draft.AllDay ? "00:00" : std::string_view(draft.StartTime));
    auto end = Parse(draft.EndDate, draft.AllDay ? "00:00" : std::string_view(draft.EndTime));
    if (!start || !end) return dates;
    // Compared before the all-day end is moved, so one day may start and end on the same date:
    // 14.03 to 14.03 becomes 14 March to 15 March. A timed event must last at least a minute.
    if (draft.AllDay ? *start > *end : *start >= *end) return dates;
    if (draft.AllDay) end = end->AddDays(1);
    Checked checked{*start, *end, {}};
    // A kept rule is passed on unchanged, without looking at interval or count. With frequency 0
    // neither branch runs, and the empty rule means no repetition.
    if (draft.Frequency == kKeepRule) {
        checked.Rule = draft.Rule;
    } else if (draft.Frequency >= 1 && draft.Frequency <= 4) {
        const Refusal repetition{"Indiquez un intervalle et un nombre d’occurrences positifs."};
        const auto interval = ParseInteger(draft.Interval);
        if (!interval || *interval < 1 || *interval > 999) return repetition;
        std::optional<long long> count;
        // Only a truly empty count means no limit; one made of spaces is refused, because
        // ParseInteger finds no number in it.
        if (!draft.Count.empty()) {
            count = ParseInteger(draft.Count);
            if (!count || *count < 1 || *count > 9999) return repetition;
        }
        checked.Rule = RuleText(draft.Frequency, *interval, count);
    }
    return checked;
}

CalendarFile Build(const EventDraft& draft, const Checked& checked) {
    const std::string_view title = Trimmed(draft.Title), place = Trimmed(draft.Place);
    if (draft.OccurrenceOnly) {
        if (!draft.File || !draft.Appointment || !draft.Appointment->Entry.Start) throw InvalidOperationException();
        // The occurrence is identified by the start it had when opened, not by the start typed in
        // the form, which may have moved it. The checked rule plays no part in this branch.
        return CalendarFile::ChangeOccurrence(*draft.File, *draft.Appointment->Entry.Start, title, place,
                                              checked.Start, checked.End, draft.AllDay);
    }
    return CalendarFile::Write(draft.File, title, place, checked.Start, checked.End, draft.AllDay, checked.Rule);
}

}  // namespace tarnwick::event_draft
