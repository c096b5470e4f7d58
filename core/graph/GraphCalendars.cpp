// Reading a Microsoft account's calendars: the calendar list for the agenda choice, the events of one
// calendar over the fixed window, and the rules that decide which events the program may edit (only
// the user's own appointments: no attendees, no online meeting, at most one place).
#include <cstdio>

#include "graph/MicrosoftOrganizer.h"

#include "cloud/VaultJsonReader.h"
#include "graph/GraphText.h"

namespace tarnwick {
namespace {

using nlohmann::json;
using graph::AddMonths;
using graph::Member;

constexpr int kWindowMonthsBack = 12;
constexpr int kWindowMonthsAhead = 24;

bool IsTrue(const json& object, std::string_view name) {
    const json* value = Member(object, name);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

bool IsFalse(const json& object, std::string_view name) {
    const json* value = Member(object, name);
    return value != nullptr && value->is_boolean() && !value->get<bool>();
}

bool HexColor(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return false;
    for (const char c : text.substr(1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

}  // namespace

DateTime MicrosoftOrganizer::Today() const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock_().time_since_epoch()).count();
    return DateTime(seconds, DateKind::Utc).Date();
}

std::vector<RemoteAgenda> MicrosoftOrganizer::Calendars(bool interactive, std::stop_token stop) const {
    const graph::HeldToken held(Access(kEvents, interactive, false, stop));
    const std::string& token = held.text;
    std::vector<RemoteAgenda> calendars;
    int defaults = 0;
    ReadPages(Address("calendars?$select=id,name,hexColor,isDefaultCalendar,canEdit&$top=100"), token, stop,
              [&](const json& calendar, const std::string& id) {
                  const json* isDefault = Member(calendar, "isDefaultCalendar");
                  if (isDefault == nullptr) throw KeyNotFoundException();
                  if (!isDefault->is_boolean()) throw JsonException();
                  if (isDefault->get<bool>()) {
                      ++defaults;
                      return;
                  }
                  ItemSegment(id);
                  std::string name = Text(calendar, "name");
                  if (name.empty()) throw InvalidDataException();
                  std::string color = Text(calendar, "hexColor");
                  if (!HexColor(color)) color = std::string(kDefaultColor);
                  calendars.push_back({id, std::move(name), std::move(color), IsTrue(calendar, "canEdit")});
              });
    if (defaults != 1) throw InvalidDataException();
    return calendars;
}

std::vector<DavEntry> MicrosoftOrganizer::Read(int kind, bool interactive, bool confirmEmpty, std::stop_token stop,
                                               const std::optional<std::string>& calendarId) const {
    if (calendarId && kind != kEvents) throw ArgumentException("calendarId");
    if (kind == kContacts) return ReadContacts({}, interactive, {}, stop, confirmEmpty);
    if (kind != kEvents) throw ArgumentOutOfRangeException("kind");

    const DateTime today = Today();
    const DateTime from = AddMonths(today, -kWindowMonthsBack), to = AddMonths(today, kWindowMonthsAhead);
    std::string address = calendarId ? "calendars/" + ItemSegment(*calendarId) + "/" : std::string();
    address += "calendarView?startDateTime=" + from.IsoDate() + "T00:00:00Z&endDateTime=" + to.IsoDate() +
               "T00:00:00Z&$top=200";
    const graph::HeldToken held(Access(kEvents, interactive, false, stop));
    const std::string& token = held.text;
    std::vector<DavEntry> entries = Snapshot(Address(address), token, stop);
    if (confirmEmpty && entries.empty()) return Snapshot(Address(address), token, stop);
    return entries;
}

std::vector<DavEntry> MicrosoftOrganizer::Snapshot(const std::string& address, const std::string& token,
                                                   std::stop_token stop) const {
    std::vector<DavEntry> entries;
    ReadPages(address, token, stop, [&](const json& event, const std::string& id) {
        const std::string key = ItemKey(id);
        const json* cancelled = Member(event, "isCancelled");
        if (cancelled == nullptr) throw KeyNotFoundException();
        if (!cancelled->is_boolean()) throw JsonException();
        if (cancelled->get<bool>()) return;
        entries.push_back(CalendarFile::GraphOccurrence(event, key, PersonalEvent(event)));
    });
    return entries;
}

bool MicrosoftOrganizer::PersonalOwner(const json& event) {
    if (!event.is_object() || Text(event, "subject").empty()) return false;
    if (!Versioned(Text(event, "@odata.etag"))) return false;
    if (!IsFalse(event, "isCancelled") || !IsTrue(event, "isOrganizer") || !IsFalse(event, "isOnlineMeeting"))
        return false;
    const json* attendees = Member(event, "attendees");
    if (attendees == nullptr || !attendees->is_array() || !attendees->empty()) return false;
    const json* locations = Member(event, "locations");
    return locations == nullptr || (locations->is_array() && locations->size() < 2);
}

bool MicrosoftOrganizer::PersonalEvent(const json& event) {
    if (!PersonalOwner(event)) return false;
    const json* recurrence = Member(event, "recurrence");
    if (recurrence != nullptr && !recurrence->is_null()) return false;
    const std::string type = Text(event, "type");
    const std::string series = Text(event, "seriesMasterId");
    if (type == "singleInstance") return series.empty();
    if (type == "occurrence" || type == "exception") return !series.empty() && series != Text(event, "id");
    return false;
}

bool MicrosoftOrganizer::CanEditEvent(const CalendarFile& file) {
    return file.GraphEventId() && !file.GraphEventId()->empty() && Versioned(file.ETag());
}

}  // namespace tarnwick
