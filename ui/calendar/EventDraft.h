#pragma once
// The event editor's draft and the rules that do not need the window: how an appointment becomes a
// draft (the rule's repetition choice, the all-day end shown as the last day), whether a draft may be
// saved, and the checks a save runs before anything is written (exact dates, interval and count, the
// rule text written back). The window supplies what only it knows (writable sources, Microsoft
// calendars) as plain values.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "calendar/Appointment.h"
#include "calendar/CalendarFile.h"
#include "calendar/DateTime.h"
#include "graph/MicrosoftOrganizer.h"

namespace tarnwick {

// Repetition choices; the index of a frequency name in `kFrequencies`, and 5 for "keep the rule".
inline constexpr std::string_view kFrequencies[] = {"", "DAILY", "WEEKLY", "MONTHLY", "YEARLY"};
inline constexpr int kKeepRule = 5;

struct EventDraft {
    std::optional<CalendarFile> File;
    // A Microsoft series opened through one of its occurrences (File is then that occurrence).
    std::optional<GraphSeries> LoadedSeries;
    std::optional<tarnwick::Appointment> Appointment;
    std::string Title, Place;
    std::string StartDate, EndDate;  // "dd.MM.yyyy"
    std::string StartTime, EndTime;  // "HH:mm"
    std::string Interval = "1";
    std::string Count;  // empty: no limit
    std::string Rule;   // the master's RRULE value as stored
    int Source = -1;
    int Frequency = 0;
    bool OccurrenceOnly = false;
    bool AllDay = false;
};

namespace event_draft {

// The value of the first part whose key is exactly `key`; parts without a key or a value are skipped.
std::optional<std::string> RuleValue(std::string_view rule, std::string_view key);
// The choice a rule opens on: 0 for none, the table index for a plain FREQ/INTERVAL/COUNT rule, else 5.
int RuleFrequency(std::string_view rule);

// A draft for an appointment (or a new event when there is none). `start` is the occurrence clicked or
// the new event's start; `defaultSource` is used only for a new event. With a loaded Microsoft series the
// form shows its master, and its repetition when the editor can express it.
EventDraft Open(const std::optional<Appointment>& appointment, DateTime start, bool occurrence, int defaultSource,
                const std::optional<GraphSeries>& series = std::nullopt);

// Whether the draft may be saved, for a source that is not a Microsoft calendar: `writable` as the
// window decides it. Invitations and events that came from Microsoft Graph are read only.
bool CanSave(const EventDraft& draft, bool writable);

// Exactly "dd.MM.yyyy HH:mm" with ASCII digits (the time "00:00" for an all-day draft).
std::optional<DateTime> Parse(std::string_view date, std::string_view time);

// The text without leading and trailing white space (titles and places are saved so).
std::string_view Trim(std::string_view text);

// An integer with optional surrounding white space and a leading sign.
std::optional<long long> ParseInteger(std::string_view text);

// What a save writes, or the sentence that refuses it before any write.
struct Checked {
    DateTime Start, End;  // an all-day end moved to the exclusive day after
    std::string Rule;
};
struct Refusal {
    std::string Message;  // a catalog text
};
// Title, dates and order first ("Vérifiez le titre, les dates et les heures."), then the repetition
// ("Indiquez un intervalle et un nombre d’occurrences positifs.").
std::variant<Checked, Refusal> Check(const EventDraft& draft);

// The event file a checked draft saves: the clicked occurrence changed alone, or the whole event (a new
// one when the draft has no file) rewritten with the checked rule. Title and place are trimmed.
CalendarFile Build(const EventDraft& draft, const Checked& checked);

// "FREQ=" name, ";INTERVAL=" unless 1, ";COUNT=" when given.
std::string RuleText(int frequency, long long interval, std::optional<long long> count);

}  // namespace event_draft
}  // namespace tarnwick
