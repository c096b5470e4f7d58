// A whole series, reached through one of its occurrences: read, changed, deleted. Every request first
// proves that the occurrence and then the master are the copies the editor holds (else 412); a series
// whose rule the editor cannot express keeps it untouched, only its title and place may change.
#include "graph/MicrosoftOrganizer.h"

#include "cloud/VaultJsonReader.h"
#include "graph/GraphText.h"
#include "store/AccountCache.h"

namespace tarnwick {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using graph::Blank;
using graph::kUrlPrefix;
using graph::TimeObject;

}  // namespace

// Turns a master into the copy the editor holds. Pattern and range are checked up front because
// SimpleSchedule throws a different exception when one is missing. A rule the editor cannot
// express leaves Schedule empty, while Recurrence keeps the raw object for later comparison.
GraphSeries MicrosoftOrganizer::SeriesPreview(const CalendarFile& occurrence, const json& master) const {
    const json* recurrence = graph::Member(master, "recurrence");
    if (Text(master, "type") != "seriesMaster" || !PersonalOwner(master) || !Text(master, "seriesMasterId").empty() ||
        recurrence == nullptr || !recurrence->is_object() || !graph::Member(*recurrence, "pattern") ||
        !graph::Member(*recurrence, "pattern")->is_object() || !graph::Member(*recurrence, "range") ||
        !graph::Member(*recurrence, "range")->is_object())
        throw NotSupportedException();
    DavEntry entry = CalendarFile::GraphOccurrence(master, ItemKey(occurrence.GraphSeriesId().value_or("")),
                                                   PersonalEvent(master));
    if (entry.Start && entry.End && !(*entry.Start < *entry.End)) throw InvalidDataException();
    std::optional<GraphRecurrence> schedule = SimpleSchedule(*recurrence, entry);
    return GraphSeries{occurrence, std::move(entry), std::move(schedule), Text(master, "@odata.etag"), *recurrence};
}

// The common path of reading, changing and deleting. GET returns the master after the occurrence
// check, PATCH returns the master as read back after the change, and DELETE returns null JSON once
// the master is gone.
json MicrosoftOrganizer::SeriesRequest(const AccountCache& store, int account,
                                       const std::optional<std::string>& calendarId, const CalendarFile& occurrence,
                                       std::string_view method, std::stop_token stop,
                                       const std::optional<GraphSeries>& expected,
                                       const std::optional<ordered_json>& body) const {
    const bool get = method == "GET";
    // The occurrence must name a series other than itself. Requiring expected for the two writes
    // here is what lets the code below dereference it unchecked.
    if (!CanEditEvent(occurrence) || !occurrence.GraphSeriesId() || occurrence.GraphSeriesId()->empty() ||
        occurrence.GraphSeriesId() == occurrence.GraphEventId() ||
        occurrence.Url() != std::string(kUrlPrefix) + ItemKey(*occurrence.GraphEventId()) ||
        !(get || ((method == "PATCH" || method == "DELETE") && expected)))
        throw NotSupportedException();
    // Run again before each request, since a sign-in or a slow answer leaves time for the user to
    // cancel or for the calendar to stop being active.
    const auto active = [&] {
        ThrowIfCancelled(stop);
        if (!store.ActiveGraphCalendar(account, profile_, calendarId)) throw UnauthorizedAccessException();
    };
    active();
    const graph::HeldToken held(Access(kEvents, true, !get, stop));
    const std::string& token = held.text;
    const std::string collection = graph::EventCollection(calendarId) + "/";
    const std::string& seriesId = *occurrence.GraphSeriesId();
    const std::string masterPath = collection + ItemSegment(seriesId);

    active();
    const std::string& occurrenceId = *occurrence.GraphEventId();
    const Answer current = Send("GET", collection + ItemSegment(occurrenceId), token, stop);
    RequireStatus(current, 200);
    CheckItem(current.Body, occurrenceId);
    if (!PersonalEvent(current.Body) || Text(current.Body, "seriesMasterId") != seriesId) throw Conflict();
    const DavEntry fresh = CalendarFile::GraphOccurrence(current.Body, ItemKey(occurrenceId), true);
    if (!fresh.Event || !(*fresh.Event == occurrence)) throw Conflict();

    active();
    Answer master = Send("GET", masterPath, token, stop);
    RequireStatus(master, 200);
    CheckItem(master.Body, seriesId);
    if (get) return std::move(master.Body);

    // Version, contents and raw rule must all equal the held copy; comparing the raw rule also
    // covers a series whose Schedule is empty.
    const GraphSeries now = SeriesPreview(occurrence, master.Body);
    if (now.ETag != expected->ETag || !(now.Master == expected->Master) || now.Recurrence != expected->Recurrence)
        throw Conflict();
    // With nothing to change, the master just read is the answer and no write is sent. Coming
    // after the comparison, an empty save still reports a stale copy.
    if (method == "PATCH" && (!body || body->empty())) return std::move(master.Body);

    active();
    const Answer changed = Send(method, masterPath, token, stop, expected->ETag,
                                method == "PATCH" ? body : std::nullopt);
    if (method == "DELETE") {
        RequireStatus(changed, 204);
    } else {
        RequireStatus(changed, 200);
        CheckItem(changed.Body, seriesId);
    }

    // The server has already accepted the change, so an exception from here on means it is
    // unconfirmed, not undone.
    active();
    if (method == "DELETE") {
        // The deletion counts only when the master answers 404. A successful read or another HTTP
        // error ends in InvalidDataException.
        try {
            Send("GET", masterPath, token, stop);
        } catch (const HttpRequestException& e) {
            if (e.StatusCode() == 404) return json();
        }
        throw InvalidDataException();
    }
    Answer after = Send("GET", masterPath, token, stop);
    RequireStatus(after, 200);
    CheckItem(after.Body, seriesId);
    return std::move(after.Body);
}

GraphSeries MicrosoftOrganizer::ReadSeries(const AccountCache& store, int account,
                                           const std::optional<std::string>& calendarId,
                                           const CalendarFile& occurrence, std::stop_token stop) const {
    return SeriesPreview(occurrence, SeriesRequest(store, account, calendarId, occurrence, "GET", stop));
}

// Sends only the differences, then compares the master read back with the requested values. Times
// and rule can change only if the old rule is one the editor can express.
void MicrosoftOrganizer::SaveSeries(const AccountCache& store, int account,
                                    const std::optional<std::string>& calendarId, const GraphSeries& series,
                                    std::string_view subject, std::string_view location, DateTime start,
                                    DateTime end, bool allDay, const std::optional<GraphRecurrence>& recurrence,
                                    std::stop_token stop) const {
    if (Blank(subject) || graph::HasControl(subject) || graph::HasControl(location) || !(start < end))
        throw NotSupportedException();
    // Written unchanged in the series' zone, but only as a time the local clock shows once.
    graph::WritableTime(start, allDay);
    // Both calls are made only for the exception they throw; the UTC results are dropped.
    graph::WritableTime(end, allDay);

    const DavEntry& master = series.Master;
    ordered_json body = ordered_json::object();
    if (subject != master.Title) body["subject"] = subject;
    if (location != master.Detail) body["location"] = ordered_json{{"displayName", location}};
    const bool timesChanged = master.Start != start || master.End != end || master.AllDay != allDay;
    const bool ruleChanged = recurrence != series.Schedule;
    std::optional<ordered_json> rule;
    if (timesChanged || ruleChanged) {
        // Refuses new times for an inexpressible rule, and also the removal of the rule from a
        // simple series.
        if (!series.Schedule || !recurrence) throw NotSupportedException();
        const std::string zone = GraphRecurrence::Zone(allDay);
        if (timesChanged) {
            body["start"] = TimeObject(start, zone);
            body["end"] = TimeObject(end, zone);
            body["isAllDay"] = allDay;
        }
        // The rule contains the start day, so a weekly series moved from Monday to Tuesday needs a
        // new one. A move from 9:00 to 10:00 on the same day does not: a set Schedule means the
        // old rule already names the zone used for the new times.
        if (!master.Start || master.Start->DayNumber() != start.DayNumber() || master.AllDay != allDay || ruleChanged) {
            rule = GraphRecurrence::Build(*recurrence, start, zone);
            body["recurrence"] = *rule;
        }
    }

    const json answer = SeriesRequest(store, account, calendarId, series.Occurrence, "PATCH", stop, series, body);
    const GraphSeries saved = SeriesPreview(series.Occurrence, answer);
    // After a write the master must carry a new ETag. An empty body wrote nothing, so the old one
    // is expected then.
    if (!body.empty() && saved.ETag == series.ETag) throw InvalidDataException();
    if (saved.Master.Title != subject || saved.Master.Detail != location || saved.Master.Start != start ||
        saved.Master.End != end || saved.Master.AllDay != allDay)
        throw InvalidDataException();
    // A rule that was sent may come back with members the server added, which Matches allows; one
    // that was not sent must be exactly as before.
    if (rule ? !GraphRecurrence::Matches(*rule, &saved.Recurrence) : saved.Recurrence != series.Recurrence)
        throw InvalidDataException();
}

void MicrosoftOrganizer::DeleteSeries(const AccountCache& store, int account,
                                      const std::optional<std::string>& calendarId, const GraphSeries& series,
                                      std::stop_token stop) const {
    // Returning without an exception is the confirmation; the null JSON carries nothing more.
    SeriesRequest(store, account, calendarId, series.Occurrence, "DELETE", stop, series);
}

}  // namespace tarnwick
