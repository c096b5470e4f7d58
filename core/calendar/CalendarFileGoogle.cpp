// Google Calendar (API v3) events to and from calendar files, and Microsoft Graph events to files.
// Only field mappings and what may be written live here; requests belong to the sync clients.
#include <algorithm>

#include "calendar/CalendarFile.h"
#include "calendar/DavEntry.h"
#include "calendar/EventOutline.h"
#include "calendar/ICalendar.h"
#include "calendar/Patterns.h"
#include "calendar/TimeZones.h"
#include "contacts/ContactText.h"

namespace tarnwick {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Google texts that go into property lines unescaped lose every line break and NUL.
std::string Clean(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n' || c == '\f' || c == '\0') continue;
        if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\x85') {
            ++i;
            continue;
        }
        if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
            (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            i += 2;
            continue;
        }
        out += c;
    }
    return out;
}

// A Google event id becomes part of a UID line: besides line breaks it must lose every control
// character, or a crafted id could end the line and add properties of its own.
std::string SafeId(std::string_view id) {
    std::string out;
    for (char c : Clean(id))
        if (static_cast<unsigned char>(c) >= 0x20 && c != '\x7F') out += c;
    return out;
}

const json* Member(const json& object, const char* name) {
    if (!object.is_object()) throw InvalidOperationException();
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

const json& Required(const json& object, const char* name) {
    const json* value = Member(object, name);
    if (!value) throw KeyNotFoundException();
    return *value;
}

// A text member; absent or null reads as the empty text, another kind is an error.
std::string Text(const json& object, const char* name) {
    const json* value = Member(object, name);
    if (!value || value->is_null()) return "";
    if (!value->is_string()) throw InvalidOperationException();
    return value->get<std::string>();
}

bool ZoneName(std::string_view zone) {
    if (zone.empty()) return false;
    for (char c : zone)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
              c == '-' || c == '/' || c == '_'))
            return false;
    return TimeZones::Find(zone) != nullptr;
}

// A Google date object as the text that follows DTSTART, DTEND or RECURRENCE-ID. Every date of a
// series uses the series zone, so that RECURRENCE-ID and EXDATE values match the master's DTSTART.
std::string GoogleValue(const json& date, std::string_view seriesZone) {
    if (const std::string day = Text(date, "date"); !day.empty()) {
        auto value = DateTime::ParseIso(day, DateKind::Unspecified);
        if (!value || day.size() != 10) throw FormatException();
        return ";VALUE=DATE:" + value->BasicDate();
    }
    auto instant = DateTime::ParseIso(Text(date, "dateTime"), DateKind::Utc);
    if (!instant) throw FormatException();
    const DateTime utc = instant->ToUtc();
    if (ZoneName(seriesZone))
        return ";TZID=" + std::string(seriesZone) + ":" +
               DateTime(TimeZones::UtcToWall(utc.Seconds(), TimeZones::Find(seriesZone)),
                        DateKind::Unspecified)
                   .Basic();
    return ":" + utc.Basic() + "Z";
}

std::string Block(const json& item, const std::string& uid, std::string_view zone,
                  const std::string* recurrenceId, const std::vector<std::string>* recurrence) {
    const json& start = Required(item, "start");
    const json& end = Required(item, "end");
    std::vector<std::string> lines{"BEGIN:VEVENT", "UID:" + uid};
    if (recurrenceId) lines.push_back("RECURRENCE-ID" + *recurrenceId);
    if (auto updated = DateTime::ParseIso(Text(item, "updated"), DateKind::Utc))
        lines.push_back("DTSTAMP:" + updated->ToUtc().Basic() + "Z");
    lines.push_back("DTSTART" + GoogleValue(start, zone));
    lines.push_back("DTEND" + GoogleValue(end, zone));
    for (auto [member, name] :
         {std::pair{"summary", "SUMMARY"}, {"location", "LOCATION"}, {"description", "DESCRIPTION"}})
        if (const std::string text = Text(item, member); !text.empty())
            lines.push_back(std::string(name) + ":" + CalendarFile::Escape(text));
    if (const json* attendees = Member(item, "attendees"); attendees && attendees->is_array())
        for (const json& attendee : *attendees)
            if (const std::string email = Text(attendee, "email"); !email.empty())
                lines.push_back("ATTENDEE:mailto:" + Clean(email));
    if (recurrence) lines.insert(lines.end(), recurrence->begin(), recurrence->end());
    lines.push_back("END:VEVENT");
    std::string block;
    for (const auto& line : lines) block += (block.empty() ? "" : "\n") + line;
    return block;
}

bool IsRecurrenceName(std::string_view name) {
    return name == "RRULE" || name == "RDATE" || name == "EXDATE" || name == "EXRULE";
}

}  // namespace

std::vector<std::string> CalendarFile::Recurrence(std::string_view text) {
    std::vector<std::string> lines;
    for (auto line : Patterns::SplitLines(text))
        if (IsRecurrenceName(Patterns::LineName(line))) lines.emplace_back(line);
    return lines;
}

CalendarFile CalendarFile::FromGoogle(const json& event, const std::vector<json>& instances,
                                      std::optional<std::string> url) {
    const std::string icalUid = Clean(Text(event, "iCalUID"));
    const std::string uid = !icalUid.empty() && Text(event, "recurringEventId").empty()
                                ? icalUid
                                : SafeId(Text(event, "id")) + "@google";
    const std::string zone = Text(Required(event, "start"), "timeZone");
    std::vector<std::string> recurrence;
    if (const json* lines = Member(event, "recurrence"); lines && !lines->is_null()) {
        if (!lines->is_array()) throw InvalidOperationException();
        for (const json& line : *lines) {
            if (!line.is_string()) throw InvalidOperationException();
            const std::string text = line.get<std::string>();
            if (text != Clean(text) || !IsRecurrenceName(Patterns::LineName(text)))
                throw InvalidDataException();
            recurrence.push_back(text);
        }
    }
    std::vector<const json*> sorted;
    for (const json& instance : instances) sorted.push_back(&instance);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const json* a, const json* b) { return Text(*a, "id") < Text(*b, "id"); });
    std::vector<std::string> overrides;
    for (const json* instance : sorted) {
        const std::string original = GoogleValue(Required(*instance, "originalStartTime"), zone);
        if (Text(*instance, "status") == "cancelled")
            recurrence.push_back("EXDATE" + original);
        else
            overrides.push_back(Block(*instance, uid, zone, &original, nullptr));
    }
    std::vector<std::string> blocks{Block(event, uid, zone, nullptr, &recurrence)};
    blocks.insert(blocks.end(), overrides.begin(), overrides.end());
    return CalendarFile(Wrap(blocks), std::move(url), Text(event, "etag"));
}

ordered_json CalendarFile::GoogleDate(const ICalTime& value) {
    if (!value.hasTime) return {{"date", value.wall.IsoDate()}};
    if (value.zone)
        return {{"dateTime", value.Utc().Iso() + "Z"}, {"timeZone", value.IsUtc() ? "UTC" : *value.zone}};
    return {{"dateTime", value.wall.Iso()}, {"timeZone", TimeZones::Iana(TimeZones::LocalId())}};
}

ordered_json CalendarFile::Payload(const ICalEvent& event) {
    auto start = event.Start();
    auto end = event.End();
    if (!start || !end) throw NotSupportedException();
    return {{"summary", event.Summary().value_or("")},
            {"location", event.Location().value_or("")},
            {"start", GoogleDate(*start)},
            {"end", GoogleDate(*end)}};
}

std::string CalendarFile::Slot(const ICalTime& value) {
    return value.hasTime ? value.Utc().Iso() + "Z" : value.wall.IsoDate();
}

ordered_json CalendarFile::GoogleBody(const CalendarFile& file, bool import) {
    const auto blocks = Blocks(Lines(file.Raw()), "VEVENT");
    if (import && blocks.size() > 1) throw NotSupportedException();
    const std::string masterBlock = MasterBlock(blocks);
    const auto calendar = file.Load();
    const ICalEvent& master = calendar->SingleMaster();
    ordered_json body = Payload(master);
    if (import) {
        body["iCalUID"] = master.Uid();
        body["description"] = master.Description().value_or("");
    }
    const auto recurrence = Recurrence(masterBlock);
    if (!import || !recurrence.empty()) body["recurrence"] = recurrence;
    return body;
}

std::pair<std::optional<std::string>, std::optional<ordered_json>> CalendarFile::GoogleChange(
    const CalendarFile& changed, const std::optional<CalendarFile>& previous) {
    const auto now = Blocks(Lines(changed.Raw()), "VEVENT");
    const auto before = previous ? Blocks(Lines(previous->Raw()), "VEVENT") : std::vector<std::string>{};
    const std::string* override = nullptr;
    for (const auto& block : now) {
        if (std::find(before.begin(), before.end(), block) != before.end()) continue;
        if (Prop(block, "RECURRENCE-ID").empty()) continue;
        if (override) throw InvalidOperationException();
        override = &block;
    }
    if (override) {
        std::string rid = Prop(*override, "RECURRENCE-ID");
        while (!rid.empty() && rid.back() == 'Z') rid.pop_back();
        const auto calendar = changed.Load();
        const ICalEvent* match = nullptr;
        for (const ICalEvent& e : calendar->Events()) {
            auto value = e.RecurrenceId();
            if (!value || (value->hasTime ? value->wall.Basic() : value->wall.BasicDate()) != rid) continue;
            if (match) throw InvalidOperationException();
            match = &e;
        }
        if (!match) throw InvalidOperationException();
        return {Slot(*match->RecurrenceId()), Payload(*match)};
    }
    ordered_json body = GoogleBody(changed, false);
    if (previous) {
        const ordered_json old = GoogleBody(*previous, false);
        for (auto it = old.begin(); it != old.end(); ++it)
            if (body.contains(it.key()) && body[it.key()] == it.value()) body.erase(it.key());
    }
    if (body.contains("recurrence") && previous && changed.Rule() == previous->Rule()) {
        const auto oldLines = Recurrence(Lines(previous->Raw()));
        std::vector<std::string> added;
        for (const auto& line : Recurrence(Lines(changed.Raw())))
            if (std::find(oldLines.begin(), oldLines.end(), line) == oldLines.end()) added.push_back(line);
        if (added.size() != 1) throw InvalidOperationException();
        if (added.front().rfind("EXDATE", 0) != 0) throw NotSupportedException();
        const CalendarFile probe(
            Wrap({"BEGIN:VEVENT\nUID:slot\nDTSTART" + added.front().substr(6) + "\nEND:VEVENT"}));
        const auto calendar = probe.Load();
        if (calendar->Events().empty() || !calendar->Events().front().Start()) throw InvalidDataException();
        return {Slot(*calendar->Events().front().Start()), std::nullopt};
    }
    return {std::nullopt, body};
}

bool CalendarFile::CheckGoogleCopy(const CalendarFile& file) {
    static const std::vector<std::string_view> kAllowed{
        "BEGIN", "END",     "VERSION",  "PRODID",      "CALSCALE", "UID",   "DTSTAMP", "DTSTART",
        "DTEND", "SUMMARY", "LOCATION", "DESCRIPTION", "RRULE",    "RDATE", "EXDATE"};
    const std::string working = Lines(file.Raw());
    for (auto line : Patterns::SplitLines(working))
        if (!line.empty() &&
            std::find(kAllowed.begin(), kAllowed.end(), Patterns::LineName(line)) == kAllowed.end())
            throw NotSupportedException();
    return false;
}

bool CalendarFile::EquivalentGoogleCopy(const CalendarFile& a, const CalendarFile& b) {
    const DavEntry ma = a.Master();
    const DavEntry mb = b.Master();
    if (a.Id() != b.Id() || ma.Start != mb.Start || ma.End != mb.End || ma.AllDay != mb.AllDay ||
        ma.Title != mb.Title || ma.Detail != mb.Detail)
        return false;
    const auto ca = a.Load();
    const auto cb = b.Load();
    if (ca->Events().size() != 1 || cb->Events().size() != 1) throw InvalidOperationException();
    if (ca->Events().front().Description() != cb->Events().front().Description()) return false;
    return Recurrence(Lines(a.Raw())) == Recurrence(Lines(b.Raw()));
}

namespace {

// Graph date-times carry up to seven fraction digits; a copy can only be edited on whole minutes.
bool WholeMinute(std::string_view text, DateTime value) {
    if (value.Second() != 0) return false;
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) return true;
    for (std::size_t i = dot + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (text[i] != '0') return false;
    return true;
}

}  // namespace

DavEntry CalendarFile::GraphOccurrence(const json& event, std::string_view itemKey, bool personal) {
    const json& allDayValue = Required(event, "isAllDay");
    if (!allDayValue.is_boolean()) throw InvalidOperationException();
    const bool allDay = allDayValue.get<bool>();
    auto instant = [&](const char* name, std::string& text) {
        const json& value = Required(event, name);
        if (!value.is_object() || ContactText::Trim(Text(value, "timeZone")) != "UTC")
            throw InvalidDataException();
        text = ContactText::Trim(Text(value, "dateTime"));
        auto parsed = DateTime::ParseIso(text, DateKind::Utc);
        if (!parsed) throw InvalidDataException();
        return parsed->ToUtc();
    };
    std::string startText, endText;
    const DateTime start = instant("start", startText);
    const DateTime end = instant("end", endText);
    if (end < start || (allDay && end.DayNumber() <= start.DayNumber())) throw InvalidDataException();
    auto modified = DateTime::ParseIso(ContactText::Trim(Text(event, "lastModifiedDateTime")), DateKind::Utc);
    if (!modified) throw FormatException();
    auto form = [&](DateTime v) { return allDay ? ";VALUE=DATE:" + v.BasicDate() : ":" + v.Basic() + "Z"; };
    std::string block = "BEGIN:VEVENT\nUID:" + std::string(itemKey) +
                        "@graph.tarnwick\nDTSTAMP:" + modified->ToUtc().Basic() + "Z\nDTSTART" + form(start) +
                        "\nDTEND" + form(end);
    if (const std::string subject(ContactText::Trim(Text(event, "subject"))); !subject.empty())
        block += "\nSUMMARY:" + Escape(subject);
    const json* location = Member(event, "location");
    const std::string place(
        location && location->is_object() ? ContactText::Trim(Text(*location, "displayName")) : "");
    block += "\nLOCATION:" + Escape(place);
    block += "\nEND:VEVENT";
    CalendarFile file(Wrap({block}), "urn:tarnwick:graph:" + std::string(itemKey));
    const bool editable = personal && start < end && WholeMinute(startText, start) &&
                          WholeMinute(endText, end) &&
                          (!allDay || (start.SecondOfDay() == 0 && end.SecondOfDay() == 0));
    if (editable) {
        const std::string series(ContactText::Trim(Text(event, "seriesMasterId")));
        file = file.WithETag(std::string(ContactText::Trim(Text(event, "@odata.etag"))))
                   .WithGraphIds(std::string(ContactText::Trim(Text(event, "id"))),
                                 series.empty() ? std::nullopt : std::optional<std::string>(series));
    }
    // The block above is plain, so the one-pass reading gives the master without libical unless a text
    // needed escaping or folding; it equals what libical reads, and a calendar view holds thousands.
    if (auto outline = EventOutline::Read(file); outline.Master) return std::move(*outline.Master);
    return file.Master();
}

}  // namespace tarnwick
