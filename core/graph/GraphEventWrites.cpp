// Writes of single Graph events: creating or changing one appointment (or creating a new simple
// series) and deleting one. Each proves first that the server copy is the one the user edited (else
// 412), sends only what changed and reads the event back; a creation is reserved in the store under
// the fingerprint of its request, and the reservation's operation id goes along as "transactionId",
// for which Graph hands back the event an earlier attempt made, so a lost answer never makes two.
#include "graph/MicrosoftOrganizer.h"

#include "base/Crypto.h"
#include "calendar/TimeZones.h"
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

namespace graph {

// The UTC instant of a local wall-clock reading that exists exactly once: none inside a spring-forward
// gap or an autumn overlap. Zone changes are at least a day apart, so the offsets a day before and a
// day after are the only candidates.
std::optional<DateTime> UnambiguousUtc(DateTime local) {
    const std::int64_t wall = local.Seconds();
    std::optional<std::int64_t> found;
    for (const std::int64_t probe : {wall - 86400, wall + 86400}) {
        const std::int64_t utc = wall - TimeZones::LocalOffset(probe);
        if (TimeZones::UtcToWall(utc, TimeZones::Local()) != wall) continue;
        if (found && *found != utc) return std::nullopt;
        found = utc;
    }
    if (!found) return std::nullopt;
    return DateTime(*found, DateKind::Utc);
}

// The editor's times as Graph takes them: whole minutes; a timed reading that exists once on the
// local clock (its UTC instant returned), or a date for a whole-day event (returned unchanged).
DateTime WritableTime(DateTime value, bool allDay) {
    if (value.Second() != 0) throw NotSupportedException();
    if (allDay) {
        if (value.SecondOfDay() != 0) throw NotSupportedException();
        return DateTime(value.Seconds(), DateKind::Utc);
    }
    const std::optional<DateTime> utc = UnambiguousUtc(value);
    if (!utc) throw NotSupportedException();
    return *utc;
}

std::string EventCollection(const std::optional<std::string>& calendarId) {
    return calendarId ? "calendars/" + MicrosoftOrganizer::ItemSegment(*calendarId) + "/events"
                      : std::string("calendar/events");
}

}  // namespace graph

DavEntry MicrosoftOrganizer::SaveAppointment(const AccountCache& store, int account,
                                             const std::optional<std::string>& calendarId,
                                             const std::optional<CalendarFile>& existing, std::string_view subject,
                                             std::string_view location, DateTime start, DateTime end, bool allDay,
                                             std::stop_token stop,
                                             const std::optional<GraphRecurrence>& recurrence) const {
    if (existing && (!CanEditEvent(*existing) || existing->Url() != std::string(kUrlPrefix) +
                                                                       ItemKey(*existing->GraphEventId())))
        throw NotSupportedException();
    const DateTime utcStart = graph::WritableTime(start, allDay), utcEnd = graph::WritableTime(end, allDay);
    const DateTime today = Today();
    if (!(utcStart < utcEnd) || utcStart < graph::AddMonths(today, -12) || !(utcStart < graph::AddMonths(today, 24)))
        throw NotSupportedException();
    if (Blank(subject) || graph::HasControl(subject) || graph::HasControl(location)) throw NotSupportedException();
    if (recurrence && existing) throw NotSupportedException();
    const std::string collection = graph::EventCollection(calendarId);

    ordered_json body = ordered_json::object();
    std::string zone = "UTC";
    std::optional<ordered_json> rule;
    if (recurrence) {
        zone = GraphRecurrence::Zone(allDay);
        rule = GraphRecurrence::Build(*recurrence, start, zone);
        body["recurrence"] = *rule;
    }
    const std::optional<DavEntry> master = existing ? std::optional(existing->Master()) : std::nullopt;
    if (!master || subject != master->Title) body["subject"] = subject;
    if (!master || location != master->Detail) body["location"] = ordered_json{{"displayName", location}};
    if (!master || master->Start != start || master->End != end || master->AllDay != allDay) {
        body["start"] = TimeObject(recurrence ? start : utcStart, zone);
        body["end"] = TimeObject(recurrence ? end : utcEnd, zone);
        body["isAllDay"] = allDay;
    }

    const auto active = [&] {
        ThrowIfCancelled(stop);
        if (!store.ActiveGraphCalendar(account, profile_, calendarId)) throw UnauthorizedAccessException();
    };
    active();
    const graph::HeldToken held(Access(kEvents, true, true, stop));
    const std::string& token = held.text;
    const auto fetch = [&](const std::string& id) {
        active();
        const Answer answer = Send("GET", collection + "/" + ItemSegment(id), token, stop);
        RequireStatus(answer, 200);
        CheckItem(answer.Body, id);
        const json& event = answer.Body;
        if (rule) {
            const json* written = graph::Member(event, "recurrence");
            if (Text(event, "type") != "seriesMaster" || !PersonalOwner(event) || written == nullptr ||
                !GraphRecurrence::Matches(*rule, written))
                throw InvalidDataException();
        } else if (!PersonalEvent(event)) {
            throw NotSupportedException();
        }
        return CalendarFile::GraphOccurrence(event, ItemKey(id), PersonalEvent(event));
    };

    std::string id;
    std::optional<Guid> operation;
    if (existing) {
        id = *existing->GraphEventId();
        DavEntry current = fetch(id);
        if (!current.Event || !(*current.Event == *existing)) throw Conflict();
        if (body.empty()) return current;
        active();
        const Answer patched = Send("PATCH", collection + "/" + ItemSegment(id), token, stop, existing->ETag(), body);
        RequireStatus(patched, 200);
        CheckItem(patched.Body, id);
    } else {
        const std::string material = profile_.Address + "\n" + collection + "\n" +
                                     body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
        const Sha256Digest fingerprint =
            Sha256(std::span(reinterpret_cast<const std::uint8_t*>(material.data()), material.size()));
        operation = store.ReserveGraphCreation(account, profile_.Address, fingerprint, false, kEvents).second;
        body["transactionId"] = operation->ToString();
        active();
        const Answer created = Send("POST", collection, token, stop, std::nullopt, body);
        RequireStatus(created, 201);
        CheckItem(created.Body, std::nullopt);
        id = Text(created.Body, "id");
    }

    DavEntry saved = fetch(id);
    if (!recurrence) {
        if (!saved.Event || !CanEditEvent(*saved.Event)) throw InvalidDataException();
        if (existing && saved.Event->ETag() == existing->ETag()) throw InvalidDataException();
        if (saved.Event->GraphSeriesId() != (existing ? existing->GraphSeriesId() : std::nullopt))
            throw InvalidDataException();
    }
    if (saved.Title != subject || saved.Detail != location || saved.AllDay != allDay || !saved.Start ||
        !saved.End || *saved.Start != start || *saved.End != end)
        throw InvalidDataException();
    if (operation) store.ConfirmGraphEvent(account, *operation);
    return saved;
}

void MicrosoftOrganizer::DeleteAppointment(const AccountCache& store, int account,
                                           const std::optional<std::string>& calendarId, const CalendarFile& file,
                                           std::stop_token stop) const {
    if (!CanEditEvent(file)) throw NotSupportedException();
    const std::string& id = *file.GraphEventId();
    const std::string key = ItemKey(id);
    if (file.Url() != std::string(kUrlPrefix) + key) throw InvalidOperationException();
    DeleteVerified(
        kEvents, graph::EventCollection(calendarId) + "/", id, *file.ETag(),
        [&] { return store.ActiveGraphCalendar(account, profile_, calendarId); },
        [&](const json& copy) {
            if (!PersonalEvent(copy)) throw NotSupportedException();
            const DavEntry server = CalendarFile::GraphOccurrence(copy, key, true);
            if (!server.Event || !(*server.Event == file)) throw Conflict();
        },
        stop);
}

}  // namespace tarnwick
