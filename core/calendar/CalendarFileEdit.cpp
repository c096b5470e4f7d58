// Creating and editing single events and series masters, cleaning duplicated overrides, and the
// import and export of ".ics" text.
#include <map>
#include <set>

#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Random.h"
#include "calendar/CalendarFile.h"
#include "calendar/DavEntry.h"
#include "calendar/ICalendar.h"
#include "calendar/Patterns.h"
#include "calendar/TimeZones.h"
#include "contacts/ContactText.h"

namespace tarnwick {
namespace {

struct Value {
    std::string name;
    std::string text;  // what follows the name; empty removes the property
};

bool HasBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// How the edited master writes its times: in the zone its DTSTART already uses, so that an edit of
// a zoned event keeps the zone instead of turning it into floating time; floating otherwise.
std::string TimeValue(DateTime local, bool allDay, const std::optional<ICalTime>& previous) {
    if (allDay) return ";VALUE=DATE:" + local.BasicDate();
    if (previous && previous->hasTime && previous->zone) {
        const DateTime utc = local.WithKind(DateKind::Local).ToUtc();
        if (previous->IsUtc()) return ":" + utc.Basic() + "Z";
        if (previous->resolved) return ";TZID=" + *previous->zone + ":" + previous->At(utc).wall.Basic();
    }
    return ":" + local.Basic();
}

std::string Digest(std::string_view text) {
    const auto digest = Sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    return HexUpper(digest);
}

// The zone ids the TZID parameters of these blocks name, without the quotes a parameter may carry.
std::set<std::string> NamedZones(const std::vector<std::string>& blocks) {
    std::set<std::string> ids;
    for (const auto& block : blocks) {
        re2::StringPiece input(block);
        std::string id;
        while (re2::RE2::FindAndConsume(&input, Patterns::Get("(?i);TZID=(\"[^\"\n]*\"|[^;:\n]+)"), &id)) {
            if (id.size() >= 2 && id.front() == '"') id = id.substr(1, id.size() - 2);
            ids.insert(id);
        }
    }
    return ids;
}

// The block with the blanks that follow its BEGIN and END lines removed: a file made from it is
// written in the program's own form.
std::string TrimFrame(std::string block) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!block.empty() && blank(block.back())) block.pop_back();
    const std::size_t first = block.find('\n');
    std::size_t end = first == std::string::npos ? block.size() : first;
    std::size_t begin = end;
    while (begin > 0 && blank(block[begin - 1])) --begin;
    block.erase(begin, end - begin);
    return block;
}

// True when the text holds more than an empty calendar: a component other than the calendar and its
// zone definitions, or something that is no calendar at all.
bool HoldsComponents(std::string_view working) {
    if (ContactText::IsBlank(working)) return false;
    if (!Patterns::Matches(working, "(?im)^BEGIN:VCALENDAR[ \t]*$")) return true;
    static const std::set<std::string> kFrame = {"VCALENDAR", "VTIMEZONE", "STANDARD", "DAYLIGHT"};
    re2::StringPiece input(working.data(), working.size());
    std::string name;
    while (re2::RE2::FindAndConsume(&input, Patterns::Get("(?im)^BEGIN:([^\n]*)$"), &name))
        if (!kFrame.count(ContactText::UpperInvariant(ContactText::Trim(name)))) return true;
    return false;
}

}  // namespace

CalendarFile CalendarFile::Write(const std::optional<CalendarFile>& file, std::string_view title,
                                 std::string_view place, DateTime start, DateTime end, bool allDay,
                                 std::string_view rule) {
    if (!(start < end) || ContactText::IsBlank(title) || HasBreak(rule)) throw InvalidDataException();
    std::shared_ptr<const ICalendar> calendar;  // owns the zone definition zoneOf points to
    std::optional<ICalTime> zoneOf;
    std::optional<CalendarFile> edited;
    std::string working;
    std::string master;
    std::vector<Value> values{{"SUMMARY", ":" + Escape(title)},
                              // "LOCATION:" also for an empty place: RFC 5545 allows an empty text,
                              // and an edit that clears the place replaces the old line. libical
                              // reads it as absent, which it is.
                              {"LOCATION", ":" + Escape(place)},
                              {"DTSTAMP", ":" + Stamp()},
                              {"DTSTART", ""},
                              {"DTEND", ""},
                              {"RRULE", rule.empty() ? "" : ":" + std::string(rule)}};
    if (file) {
        if (file->HasParticipants()) throw NotSupportedException();
        edited = file->ForEdit();
        const DavEntry entry = edited->Master();
        working = Lines(edited->Raw());
        master = MasterBlock(Blocks(working, "VEVENT"));
        calendar = edited->Load();
        zoneOf = calendar->FirstMaster().Start();
        const bool moved = entry.Start != start || entry.End != end || entry.AllDay != allDay;
        if (moved)
            values.push_back({"DURATION", ""});
        else
            values.erase(values.begin() + 3, values.begin() + 5);
        if (edited->Rule() == rule)
            values.erase(std::remove_if(values.begin(), values.end(),
                                        [](const Value& v) { return v.name == "RRULE"; }),
                         values.end());
    }
    for (auto& v : values) {
        if (v.name == "DTSTART") v.text = TimeValue(start, allDay, zoneOf);
        if (v.name == "DTEND") v.text = TimeValue(end, allDay, zoneOf);
    }
    std::string text;
    if (!file) {
        std::string block = "BEGIN:VEVENT\nUID:" + NewGuidHex() + "@tarnwick";
        for (const auto& v : values)
            if (!v.text.empty()) block += "\n" + v.name + v.text;
        text = Wrap({block + "\nEND:VEVENT"});
    } else {
        const bool timesOrRule = std::any_of(values.begin(), values.end(), [](const Value& v) {
            return v.name == "DTSTART" || v.name == "RRULE";
        });
        // A series with exceptions keeps its times and rule: moving them would orphan the exceptions.
        if (timesOrRule && Patterns::Matches(working, "(?im)^(EXDATE|RDATE|RECURRENCE-ID)[;:]"))
            throw NotSupportedException();
        std::vector<std::string> remove, add;
        for (const auto& v : values) {
            remove.push_back(v.name);
            if (!v.text.empty()) add.push_back(v.name + v.text);
        }
        const std::string rewritten = Rewrite(master, remove, add);
        working.replace(working.find(master), master.size(), rewritten);
        text = Format(working);
    }
    CalendarFile result(std::move(text), file ? file->Url() : std::nullopt,
                        file ? file->ETag() : std::nullopt);
    result.Master();
    return result;
}

CalendarFile CalendarFile::ForEdit() const {
    if (!Patterns::Matches(Raw(), "(?i)RECURRENCE-ID")) return *this;
    const std::string working = Lines(Raw());
    const re2::RE2& pattern = Patterns::Get(BlockPattern("VEVENT") + "\n?");
    std::map<std::pair<std::string, std::string>, std::string> seen;
    std::string out;
    bool removed = false;
    std::size_t at = 0, copied = 0;
    re2::StringPiece input(working), match;
    while (at <= working.size() &&
           pattern.Match(input, at, working.size(), re2::RE2::UNANCHORED, &match, 1)) {
        const std::size_t begin = static_cast<std::size_t>(match.data() - working.data());
        at = begin + std::max<std::size_t>(match.size(), 1);
        std::string block(match.data(), match.size());
        while (!block.empty() && block.back() == '\n') block.pop_back();
        const std::string rid = Prop(block, "RECURRENCE-ID");
        if (rid.empty()) continue;
        auto [it, first] = seen.try_emplace({Prop(block, "UID"), rid}, block);
        if (first) continue;
        if (it->second != block) throw CalendarOccurrenceConflictException();
        out.append(working, copied, begin - copied);
        copied = begin + match.size();
        removed = true;
    }
    if (!removed) return *this;
    out.append(working, copied, std::string::npos);
    return WithRaw(Format(out));
}

CalendarFile::ImportResult CalendarFile::Import(std::string_view ics) {
    const std::string working = Lines(ics);
    std::vector<std::pair<std::string, std::string>> zones;  // (TZID, block), in text order
    for (auto& block : Blocks(working, "VTIMEZONE")) {
        // A zone never holds an event: one that does is text cut up (its END:VTIMEZONE lost), and
        // copied into the files that name it, it would add its events to each of them.
        if (Patterns::Matches(block, "(?im)^BEGIN:VEVENT")) continue;
        std::string id = Prop(block, "TZID");
        zones.emplace_back(std::move(id), TrimFrame(std::move(block)));
    }
    // Each file holds the zone definitions its own events name, not every zone of the calendar.
    const auto wrap = [&zones](const std::vector<std::string>& events) {
        const auto named = NamedZones(events);
        std::vector<std::string> all;
        std::set<std::string> taken;
        for (const auto& [id, block] : zones)
            if (named.count(id) && taken.insert(id).second) all.push_back(block);
        all.insert(all.end(), events.begin(), events.end());
        return Wrap(all);
    };
    std::vector<std::string> order;
    std::map<std::string, std::vector<std::string>> groups;
    for (auto& block : Blocks(working, "VEVENT")) {
        const std::string uid = Prop(block, "UID");
        if (ContactText::IsBlank(uid)) throw InvalidDataException("UID absent.");
        auto [it, added] = groups.try_emplace(uid);
        if (added) order.push_back(uid);
        it->second.push_back(TrimFrame(std::move(block)));
    }
    ImportResult result;
    std::set<std::string> detached;
    for (const auto& uid : order) {
        const auto& blocks = groups[uid];
        const bool hasMaster = std::any_of(blocks.begin(), blocks.end(), [](const std::string& b) {
            return Prop(b, "RECURRENCE-ID").empty();
        });
        if (hasMaster) {
            result.files.emplace_back(wrap(blocks));
            continue;
        }
        // Occurrences whose series is missing become events of their own, named from the original
        // UID and occurrence, so that importing the same file again gives the same identities.
        for (const auto& block : blocks) {
            if (ContactText::EqualsIgnoreCase(ContactText::Trim(Prop(block, "STATUS")), "CANCELLED")) {
                ++result.cancelled;
                continue;
            }
            std::string ridLine;
            re2::RE2::PartialMatch(block, Patterns::Get("(?im)^(RECURRENCE-ID[;:].*)$"), &ridLine);
            const std::string newUid = Digest(uid + "\n" + ridLine) + "@tarnwick";
            // The same occurrence listed again would make a second event of the same UID: the first stays.
            if (!detached.insert(newUid).second) continue;
            std::string standalone = Patterns::ReplaceAll(block, "(?im)^UID([;:])",
                                                          "UID:" + newUid + "\nX-TARNWICK-ORIGINAL-UID\\1");
            standalone =
                Patterns::ReplaceAll(standalone, "(?im)^RECURRENCE-ID([;:])", "X-TARNWICK-RECURRENCE-ID\\1");
            // One moved occurrence, not a series: Exchange leaves the series' rule on its exceptions.
            standalone = Patterns::ReplaceAll(standalone, "(?im)^(?:RRULE|RDATE|EXDATE|EXRULE)[;:].*\n", "");
            result.files.emplace_back(wrap({std::move(standalone)}));
            ++result.converted;
        }
    }
    // A calendar that holds something but no event the reader finds is a failure, not an empty import.
    if (order.empty() && HoldsComponents(working))
        throw InvalidDataException("Aucun événement lisible dans ce fichier.");
    for (const auto& file : result.files) file.Master();
    return result;
}

std::string CalendarFile::Export(const std::vector<CalendarFile>& files) {
    std::vector<std::string> zones, events;
    std::set<std::string> tzids;
    for (const auto& file : files) {
        const std::string working = Lines(file.Raw());
        for (auto& zone : Blocks(working, "VTIMEZONE"))
            if (tzids.insert(Prop(zone, "TZID")).second) zones.push_back(std::move(zone));
        for (auto& event : Blocks(working, "VEVENT")) events.push_back(std::move(event));
    }
    zones.insert(zones.end(), events.begin(), events.end());
    return Wrap(zones);
}

}  // namespace tarnwick
