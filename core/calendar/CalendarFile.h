#pragma once
// The one event type of every calendar source (CalDAV, Google, Microsoft Graph, the local calendar,
// imported files, busy-time copies): the raw iCalendar text of one calendar object resource, kept as
// received until the first edit. Every change is surgery on property lines, so whatever the program
// does not understand (alarms, attendee parameters, X- properties, zone definitions) survives an
// edit. libical only reads: parsing, a few properties, occurrence expansion.
//
// Times handed in and out are the machine's local wall clock unless a name says UTC. All operations
// are pure functions of their arguments and the clock. Failures: InvalidDataException (malformed
// text, or an edit that would not read back), NotSupportedException (a change the model cannot make
// safely), InvalidOperationException (ambiguous content), CalendarOccurrenceConflictException (two
// versions of one occurrence), ArgumentException, OperationCanceledException.
#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Errors.h"
#include "base/Hash.h"
#include "calendar/DateTime.h"

namespace tarnwick {

TARNWICK_EXCEPTION(CalendarOccurrenceConflictException, InvalidOperationException);

class ICalendar;
class ICalEvent;
struct ICalTime;
struct DavEntry;
struct EventChange;
class EntrySequence;
enum class EventScope;

class CalendarFile {
  public:
    explicit CalendarFile(std::string raw, std::optional<std::string> url = std::nullopt,
                          std::optional<std::string> etag = std::nullopt);

    const std::string& Raw() const { return raw_->text; }
    // A hash of Raw (its length and both ends), computed once for all copies of the file.
    std::size_t RawHash() const;
    // The same for every copy of this file and for the files made from it with another URL, ETag or
    // Graph ids; a text made or read again has another (even when equal).
    const void* RawIdentity() const { return raw_.get(); }
    const std::optional<std::string>& Url() const { return url_; }
    const std::optional<std::string>& ETag() const { return etag_; }
    const std::optional<std::string>& GraphEventId() const { return graphEventId_; }
    const std::optional<std::string>& GraphSeriesId() const { return graphSeriesId_; }
    // True when the event lines hold an RRULE or RDATE property; computed, never stored.
    bool Repeats() const;

    CalendarFile WithRaw(std::string raw) const;
    CalendarFile WithUrl(std::optional<std::string> url) const;
    CalendarFile WithETag(std::optional<std::string> etag) const;
    CalendarFile WithGraphIds(std::optional<std::string> eventId, std::optional<std::string> seriesId) const;

    friend bool operator==(const CalendarFile& a, const CalendarFile& b) {
        return (a.raw_ == b.raw_ || a.raw_->text == b.raw_->text) && a.url_ == b.url_ && a.etag_ == b.etag_ &&
               a.graphEventId_ == b.graphEventId_ && a.graphSeriesId_ == b.graphSeriesId_;
    }

    // Text helpers. The working form has LF line ends and folded lines joined; every search for
    // blocks and properties runs on it.
    static std::string Lines(std::string_view text);
    static std::string BlockPattern(std::string_view component);
    static std::vector<std::string> Blocks(std::string_view working, std::string_view component);
    static std::string Prop(std::string_view block, std::string_view name);
    // The stored form: trailing white space removed, CR LF line ends, one final CR LF.
    static std::string Format(std::string_view text);
    static std::string Escape(std::string_view text);
    static std::string Stamp();
    static DateTime Local(const ICalTime& value);
    static std::string Wrap(const std::vector<std::string>& blocks);
    static std::string Rewrite(std::string_view block, const std::vector<std::string>& remove,
                               const std::vector<std::string>& add);
    // The only VEVENT block with an empty RECURRENCE-ID; none or several: InvalidOperationException.
    static std::string MasterBlock(const std::vector<std::string>& blocks);

    // Queries.
    std::string Id() const;
    std::string Rule() const;
    bool HasParticipants() const;
    std::string EventLines() const;
    std::shared_ptr<const ICalendar> Load() const;
    DavEntry Master() const;
    // The display entry of one of this file's events (or occurrences) over [start, end).
    DavEntry Entry(const ICalEvent& event, DateTime start, DateTime end, bool allDay) const;
    // The end shown for an event without a usable one: 30 minutes after a timed start, a day after a date.
    static DateTime DefaultEnd(DateTime start, bool hasTime);
    // One entry per occurrence that overlaps [from, to), in order of start; computed lazily, each
    // enumeration starts afresh. More than 10,000 occurrences walked fail with "Trop d’occurrences.".
    EntrySequence Between(DateTime from, DateTime to, std::stop_token token = {},
                          bool skipTransparent = false) const;
    DavEntry ValidateForRestore(std::string_view expectedUid) const;

    // Producers.
    static CalendarFile Write(const std::optional<CalendarFile>& file, std::string_view title,
                              std::string_view place, DateTime start, DateTime end, bool allDay,
                              std::string_view rule);
    CalendarFile ForEdit() const;
    struct ImportResult {
        std::vector<CalendarFile> files;
        int converted = 0;  // overrides without their series, made standalone events
        int cancelled = 0;  // cancelled overrides without their series, skipped
    };
    static ImportResult Import(std::string_view ics);
    static std::string Export(const std::vector<CalendarFile>& files);
    // What a calendar text means, as CalDAV servers keep it (Radicale 3.1.8 and Xandikos 0.2.8 sort a
    // VEVENT's properties and an RRULE's parts, fold lines their own way and rewrite VTIMEZONE blocks):
    // each VEVENT under its UID and RECURRENCE-ID as the sorted list of its unfolded property lines,
    // parameters sorted, RRULE parts sorted, nested components the same way, values otherwise exact,
    // times in a named zone as the UTC instants they name; zones by TZID only. An added, dropped or
    // changed property changes it. InvalidDataException for a text libical reads no calendar from.
    struct Meaning;
    static Meaning Canonical(std::string_view text);

    // One occurrence of a series, and cutting a series in two.
    static CalendarFile ChangeOccurrence(const CalendarFile& file, DateTime occurrence,
                                         std::string_view title, std::string_view place, DateTime start,
                                         DateTime end, bool allDay);
    static EventChange Split(const CalendarFile& file, DateTime occurrence, EventScope scope);

    // Google Calendar and Microsoft Graph events.
    static CalendarFile FromGoogle(const nlohmann::json& event, const std::vector<nlohmann::json>& instances,
                                   std::optional<std::string> url);
    static nlohmann::ordered_json GoogleBody(const CalendarFile& file, bool import);
    static std::pair<std::optional<std::string>, std::optional<nlohmann::ordered_json>> GoogleChange(
        const CalendarFile& changed, const std::optional<CalendarFile>& previous);
    static nlohmann::ordered_json Payload(const ICalEvent& event);
    static nlohmann::ordered_json GoogleDate(const ICalTime& value);
    static std::string Slot(const ICalTime& value);
    static bool CheckGoogleCopy(const CalendarFile& file);
    static bool EquivalentGoogleCopy(const CalendarFile& a, const CalendarFile& b);
    static std::vector<std::string> Recurrence(std::string_view text);
    // `personal`: the Graph client's verdict that the event is the user's own and may be edited.
    static DavEntry GraphOccurrence(const nlohmann::json& event, std::string_view itemKey, bool personal);

    // Busy time and its copies in other calendars.
    struct BusySlot;
    bool IsMirror() const;
    bool CanShareDetails() const;
    static CalendarFile FreeMirror(const CalendarFile& file, std::string_view title);
    static std::vector<BusySlot> BusyRanges(const std::vector<CalendarFile>& files, DateTime from,
                                            DateTime to, std::stop_token token, bool shareDetails);
    static std::vector<BusySlot> MissingAvailability(const std::vector<CalendarFile>& sources,
                                                     const std::vector<CalendarFile>& targets, DateTime from,
                                                     DateTime to, std::stop_token token, bool shareDetails);
    static std::pair<std::string, int> Availability(const std::vector<CalendarFile>& files, DateTime from,
                                                    DateTime to, std::string_view label,
                                                    std::stop_token token);

  private:
    // Shared by the copies of a file: every entry, index and view that shows it holds one.
    struct SharedText {
        std::string text;
        mutable std::atomic<std::size_t> hash{0};  // 0 until computed
    };
    std::shared_ptr<const SharedText> raw_;
    std::optional<std::string> url_;
    std::optional<std::string> etag_;
    std::optional<std::string> graphEventId_;
    std::optional<std::string> graphSeriesId_;
};

struct CalendarFile::Meaning {
    std::multimap<std::string, std::string> Events;  // "UID RECURRENCE-ID" to the component's canonical text
    std::set<std::string> Zones;                     // TZIDs of the VTIMEZONE blocks

    friend bool operator==(const Meaning&, const Meaning&) = default;
};

// One busy time (UTC) and, when details may be shared, the title and place of its event.
struct CalendarFile::BusySlot {
    DateTime From;
    DateTime To;
    std::optional<std::string> Title;
    std::optional<std::string> Place;

    friend bool operator==(const BusySlot&, const BusySlot&) = default;

    // The VEVENT block that stands for this slot; without a UID a new "@tarnwick" one.
    std::string Block(std::string_view label, std::string_view stamp,
                      std::optional<std::string> uid = std::nullopt) const;
    // A new local busy-time copy (one-off copies).
    CalendarFile AsEvent(std::string_view label) const;
    // A new copy to write into the calendar collection at that URL, named by its resource URL.
    CalendarFile Mirror(std::string_view label, std::string_view calendarUrl) const;
};

}  // namespace tarnwick

// Hashes agree with equality: the five stored fields, and a slot's clock values and texts.
template <>
struct std::hash<tarnwick::CalendarFile> {
    std::size_t operator()(const tarnwick::CalendarFile& f) const noexcept {
        std::size_t seed = 0;
        tarnwick::HashCombine(seed, f.RawHash(), f.Url(), f.ETag(), f.GraphEventId(), f.GraphSeriesId());
        return seed;
    }
};

template <>
struct std::hash<tarnwick::CalendarFile::BusySlot> {
    std::size_t operator()(const tarnwick::CalendarFile::BusySlot& s) const noexcept {
        std::size_t seed = 0;
        tarnwick::HashCombine(seed, s.From.Seconds(), s.To.Seconds(), s.Title, s.Place);
        return seed;
    }
};
