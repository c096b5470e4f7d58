#pragma once
// The calendars that live only in the profile ("on this computer", "local_calendars") and their events
// ("local_events": the raw iCalendar text of each event, keyed by its UID, which is unique across all
// local calendars). Calendar -1, "Sur ce PC", is seeded by the schema and always present; new ones get
// -3, -4, ... (-2 is never used), each with a portable key row for the profile replication.
//
// Every write that moves a stored calendar or event from what the caller read to something new is a
// compare-and-set on what it read (the exact stored text, the calendar, the name and colour): a change
// made meanwhile by another window, device or the replication engine makes the write fail with
// InvalidOperationException instead of being overwritten; the caller reads again. Batches run in one
// transaction and fail whole. Other failures: ArgumentException (a name or colour that is not valid),
// InvalidDataException (a calendar or event that is not there, a file without an event), the engine's
// uniqueness error (SqliteException) for a name or UID already in use.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calendar/CalendarFile.h"
#include "calendar/EventChange.h"
#include "store/StoreJob.h"

namespace tarnwick {

struct LocalCalendar {
    std::int32_t Id = -1;
    std::string Name;
    std::string Color;  // "#" and six hexadecimal digits

    friend bool operator==(const LocalCalendar&, const LocalCalendar&) = default;
};

class LocalCalendarStore : private StoreJob {
public:
    explicit LocalCalendarStore(const ConnectionDescription& connection) : StoreJob(connection) {}

    // The default calendar first, then the others from -3 downwards.
    std::vector<LocalCalendar> LocalCalendars() const;
    // A name of 1 to 64 characters (UTF-16 units) that is not only white space, and a colour "#RRGGBB".
    static bool ValidCalendar(std::string_view name, std::string_view color);
    // Creates a calendar (seen none) or renames and recolours the calendar the caller saw; the name is
    // trimmed first. Returns the calendar's id.
    std::int32_t SaveCalendar(const std::optional<LocalCalendar>& seen, std::string_view name,
                              std::string_view color) const;

    // Every local event with its calendar; the files carry only their text.
    std::vector<std::pair<CalendarFile, std::int32_t>> LocalCalendarEvents() const;
    // Creates the event in an existing calendar (previous none), or replaces the text of the event the
    // caller read as previous in that calendar.
    void SaveEvent(const CalendarFile& file, const std::optional<CalendarFile>& previous,
                   std::int32_t calendar) const;
    // Edits, deletions and moves (with a destination calendar) of local events, each element checked
    // against the text its caller read; removals whose UID leaves the store are remembered.
    void ApplyCalendarChanges(std::span<const std::pair<EventChange, std::int32_t>> changes,
                              std::optional<std::int32_t> destination) const;
    // Adds the files to an existing calendar, skipping UIDs already stored anywhere; the number added.
    int ImportEvents(std::int32_t calendar, std::span<const CalendarFile> files) const;
};

}  // namespace tarnwick
