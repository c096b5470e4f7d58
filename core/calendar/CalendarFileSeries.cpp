// Editing one occurrence of a series (an override) and cutting a series in two.
#include "base/Crypto.h"
#include "base/Encoding.h"
#include "calendar/CalendarFile.h"
#include "calendar/DavEntry.h"
#include "calendar/EntrySequence.h"
#include "calendar/EventChange.h"
#include "calendar/ICalendar.h"
#include "calendar/OccurrenceWalk.h"
#include "calendar/Patterns.h"
#include "contacts/ContactText.h"
#include "text/Case.h"

namespace tarnwick {

std::string_view ScopeName(EventScope scope) {
    switch (scope) {
        case EventScope::Occurrence:
            return "Occurrence";
        case EventScope::Following:
            return "Following";
        case EventScope::Series:
            return "Series";
    }
    return "";
}

namespace {

// The series as both operations see it, after duplicated overrides are cleaned.
struct Series {
    CalendarFile cleaned;
    std::string working;
    std::string master;  // the master block
    std::shared_ptr<const ICalendar> calendar;
    ICalEvent event{nullptr, nullptr};
    std::optional<ICalTime> start;  // D, the master's DTSTART

    explicit Series(const CalendarFile& file)
        : cleaned(file.ForEdit()),
          working(CalendarFile::Lines(cleaned.Raw())),
          master(CalendarFile::MasterBlock(CalendarFile::Blocks(working, "VEVENT"))),
          calendar(cleaned.Load()),
          event(calendar->SingleMaster()),
          start(event.Start()) {}

    bool AllDay() const { return !start->hasTime; }
    bool Utc() const {
        return start->hasTime && start->zone && ContactText::EqualsIgnoreCase(*start->zone, "UTC");
    }
    bool Zoned() const { return start->hasTime && start->zone && !Utc(); }

    // Value format of the series (Fm) for a wall clock.
    std::string Fm(DateTime wall) const {
        if (AllDay()) return wall.BasicDate();
        return Utc() ? wall.Basic() + "Z" : wall.Basic();
    }
    std::optional<DateTime> ParseFm(std::string_view text) const {
        auto value = DateTime::ParseBasic(text);
        const std::size_t size = AllDay() ? 8 : Utc() ? 16 : 15;
        if (!value || text.size() != size) return std::nullopt;
        return value->WithKind(DateKind::Unspecified);
    }
    DateTime ParseFmOrThrow(std::string_view text) const {
        auto value = ParseFm(text);
        if (!value) throw FormatException();
        return *value;
    }
    // The wall clock of a local instant on the series' own clock.
    DateTime Wall(DateTime local) const {
        if (AllDay() || !start->zone) return local.WithKind(DateKind::Unspecified);
        const DateTime utc = local.WithKind(DateKind::Local).ToUtc();
        if (Utc()) return utc.WithKind(DateKind::Unspecified);
        return start->At(utc).wall;
    }
    // What follows a property name when a date of the series is written.
    std::string Form(DateTime local) const {
        if (AllDay()) return ";VALUE=DATE:" + local.BasicDate();
        if (!start->zone) return ":" + local.Basic();
        if (Utc()) return ":" + Wall(local).Basic() + "Z";
        return ";TZID=" + *start->zone + ":" + Wall(local).Basic();
    }
};

std::string Digest(std::string_view text) {
    return HexUpper(Sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
}

std::string TzidOf(std::string_view line) {
    std::string id;
    if (!re2::RE2::PartialMatch(re2::StringPiece(line.data(), line.size()),
                                Patterns::Get("(?i);TZID=([^;:]+)"), &id))
        return "";
    if (!id.empty() && id.front() == '"') id.erase(0, 1);
    if (!id.empty() && id.back() == '"') id.pop_back();
    return id;
}

// A file still has occurrences when its walk yields one that is not cancelled. The bound ends the
// search also for an endless series whose every occurrence is cancelled.
bool HasOccurrences(const CalendarFile& file) {
    OccurrenceWalk walk(file.Load(), std::nullopt);
    for (int i = 0; i < 100000; ++i) {
        auto o = walk.Next();
        if (!o) return false;
        if (ContactText::Trim(o->event.Value("STATUS").value_or("")) != "CANCELLED") return true;
    }
    return false;
}

}  // namespace

CalendarFile CalendarFile::ChangeOccurrence(const CalendarFile& file, DateTime occurrence,
                                            std::string_view title, std::string_view place, DateTime start,
                                            DateTime end, bool allDay) {
    if (file.HasParticipants() || file.Rule().empty() || !(start < end)) throw NotSupportedException();
    const Series s(file);
    if (!s.start) throw InvalidOperationException();
    std::vector<ICalEvent> existing;
    for (const ICalEvent& e : s.calendar->Events())
        if (auto rid = e.RecurrenceId(); rid && SameOccurrence(*s.start, *rid, occurrence))
            existing.push_back(e);
    if (existing.size() > 1) throw CalendarOccurrenceConflictException();
    if (allDay != s.AllDay()) throw NotSupportedException();

    std::string ridLine;
    std::optional<std::string> base;
    if (!existing.empty()) {
        const ICalTime rid = *existing.front().RecurrenceId();
        const std::string text = !rid.hasTime ? rid.wall.BasicDate()
                                 : (rid.zone && ContactText::EqualsIgnoreCase(*rid.zone, "UTC"))
                                     ? rid.wall.Basic() + "Z"
                                     : rid.wall.Basic();
        for (const auto& block : Blocks(s.working, "VEVENT")) {
            if (Prop(block, "RECURRENCE-ID") != text) continue;
            if (base) throw InvalidOperationException();
            base = block;
        }
        if (!base) throw InvalidOperationException();
        for (auto line : Patterns::SplitLines(*base)) {
            if (!ContactText::StartsWithIgnoreCase(line, "RECURRENCE-ID")) continue;
            if (!ridLine.empty()) throw InvalidOperationException();
            ridLine = std::string(line);
        }
        if (Patterns::Matches(ridLine, "(?i);RANGE=")) throw NotSupportedException();
    } else {
        for (const ICalEvent& e : s.calendar->Events()) {
            if (!e.RecurrenceId()) continue;
            // Another occurrence was moved onto this time: an override here would hide one of them.
            if (auto own = e.Start(); own && Local(*own) == occurrence) throw NotSupportedException();
        }
        ridLine = "RECURRENCE-ID" + s.Form(occurrence);
    }

    std::vector<std::string> add{ridLine, "DTSTAMP:" + Stamp(), "DTSTART" + s.Form(start),
                                 "DTEND" + s.Form(end)};
    // Both always, empty ones too: an empty line says the user cleared the text of this occurrence.
    add.push_back("SUMMARY:" + Escape(title));
    add.push_back("LOCATION:" + Escape(place));
    const std::string block = Rewrite(base ? *base : s.master,
                                      {"DTSTART", "DTEND", "DURATION", "RRULE", "EXRULE", "EXDATE", "RDATE",
                                       "RECURRENCE-ID", "DTSTAMP", "SUMMARY", "LOCATION"},
                                      add);
    std::string text = s.working;
    if (base) {
        text.replace(text.find(*base), base->size(), block);
    } else {
        // Found in a copy of the same length: Unicode upper case can change the length of the text
        // before the marker (an invalid byte becomes U+FFFD, "ß" becomes "SS").
        const std::size_t at = AsciiLower(text).rfind("end:vcalendar");
        if (at == std::string::npos) throw InvalidDataException();
        text.insert(at, block + "\n");
    }
    CalendarFile result = file.WithRaw(Format(text));
    auto parsed = ICalendar::Parse(result.Raw());
    if (!parsed || parsed->Events().size() != s.calendar->Events().size() + (base ? 0 : 1))
        throw InvalidDataException();
    return result;
}

EventChange CalendarFile::Split(const CalendarFile& file, DateTime occurrence, EventScope scope) {
    if (scope == EventScope::Series || !file.Repeats()) return {file, std::nullopt, file};
    const Series s(file);
    if (!s.start) throw InvalidDataException();
    const std::string uid = s.event.Uid();
    const auto blocks = Blocks(s.working, "VEVENT");
    for (const auto& block : blocks)
        if (Prop(block, "UID") != uid) throw NotSupportedException();
    if (Patterns::Matches(s.working, "(?im)^(EXRULE[:;]|RECURRENCE-ID;.*RANGE=)") ||
        Patterns::All(s.master, "(?im)^RRULE:").size() > 1)
        throw NotSupportedException();

    const DateTime day = occurrence.Date();
    bool found = false;
    for (const DavEntry& entry : s.cleaned.Between(day, day.AddDays(1)))
        if (entry.Start == occurrence) found = true;
    if (!found) throw InvalidOperationException("Occurrence introuvable.");

    std::string params;
    for (auto line : Patterns::SplitLines(s.master)) {
        if (!ContactText::StartsWithIgnoreCase(line, "DTSTART")) continue;
        const std::size_t colon = line.rfind(':');
        params = std::string(line.substr(7, colon == std::string_view::npos || colon < 7 ? 0 : colon - 7));
        break;
    }

    const std::string zone = s.Zoned() ? *s.start->zone : "";
    auto checkZone = [&](std::string_view line) {
        if (!ContactText::EqualsIgnoreCase(TzidOf(line), zone))
            throw NotSupportedException("Fuseaux horaires différents dans la série.");
    };
    for (auto line : Patterns::SplitLines(s.working))
        if (Patterns::Matches(line, "(?i)^(?:EXDATE|RDATE|RECURRENCE-ID)[;:]")) checkZone(line);
    for (auto line : Patterns::SplitLines(s.master))
        if (ContactText::StartsWithIgnoreCase(line, "DTEND")) checkZone(line);

    const auto zones = Blocks(s.working, "VTIMEZONE");

    struct Override {
        DateTime value;
        std::string block;
    };
    std::vector<Override> overrides;
    for (const auto& block : blocks) {
        const std::string rid = Prop(block, "RECURRENCE-ID");
        if (rid.empty()) continue;
        const DateTime value = s.ParseFmOrThrow(rid);
        for (const auto& o : overrides)
            if (o.value == value) throw ArgumentException();
        overrides.push_back({value, block});
    }

    const Override* at = nullptr;
    for (const auto& o : overrides) {
        if (Prop(o.block, "DTSTART").empty()) continue;
        std::vector<std::string> parts = zones;
        parts.push_back(Patterns::ReplaceAll(o.block + "\n", "(?im)^RECURRENCE-ID[;:].*\n", ""));
        while (!parts.back().empty() && parts.back().back() == '\n') parts.back().pop_back();
        if (CalendarFile(Wrap(parts)).Master().Start != occurrence) continue;
        if (at) throw CalendarOccurrenceConflictException();
        at = &o;
    }

    const DateTime cut = at ? at->value : s.Wall(occurrence);
    if (cut < s.start->wall) throw InvalidOperationException();
    if (!at)
        for (const auto& o : overrides)
            if (o.value == cut) throw InvalidOperationException();  // that occurrence was moved away

    const std::string newUid =
        Digest(uid + "\n" + s.Fm(cut) + "\n" + std::string(ScopeName(scope))) + "@tarnwick";
    const std::string dtend = Prop(s.master, "DTEND");
    auto moved = [&](DateTime j) {
        std::vector<std::string> add{"DTSTART" + params + ":" + s.Fm(j)};
        if (!dtend.empty())
            add.push_back("DTEND" + params + ":" +
                          s.Fm(j.AddSeconds(s.ParseFmOrThrow(dtend).Seconds() - s.start->wall.Seconds())));
        return Rewrite(s.master, {"DTSTART", "DTEND", "RRULE", "RDATE", "EXDATE"}, add);
    };
    auto build = [&](const std::string& first, const std::vector<std::string>& further, bool renew) {
        std::vector<std::string> parts = zones;
        parts.push_back(first);
        parts.insert(parts.end(), further.begin(), further.end());
        if (renew)
            for (std::size_t i = zones.size(); i < parts.size(); ++i)
                parts[i] = Rewrite(parts[i], {"UID", "DTSTAMP"}, {"UID:" + newUid, "DTSTAMP:" + Stamp()});
        CalendarFile built = renew ? CalendarFile(Wrap(parts)) : file.WithRaw(Wrap(parts));
        built.Master();
        return built;
    };
    auto remaining = [&](const CalendarFile& f) {
        return HasOccurrences(f) ? std::optional<CalendarFile>(f) : std::nullopt;
    };

    if (scope == EventScope::Occurrence) {
        const std::string taken =
            at ? Rewrite(at->block, {"RECURRENCE-ID", "RRULE", "RDATE", "EXDATE"}, {}) : moved(cut);
        CalendarFile transfer = build(taken, {}, true);
        if (transfer.Master().Start != occurrence) throw InvalidOperationException();
        std::vector<std::string> others;
        for (const auto& o : overrides)
            if (o.value != cut) others.push_back(o.block);
        CalendarFile rest =
            build(Rewrite(s.master, {}, {"EXDATE" + params + ":" + s.Fm(cut)}), others, false);
        return {file, remaining(rest), transfer};
    }

    if (cut == s.start->wall) return {file, std::nullopt, file};
    std::vector<std::string> before, after;
    for (auto line : Patterns::SplitLines(s.master)) {
        const std::string name = ContactText::UpperInvariant(Patterns::LineName(line));
        if (name != "RDATE" && name != "EXDATE") continue;
        const std::size_t colon = line.rfind(':');
        const std::string prefix(line.substr(0, colon + 1));
        std::string_view values = line.substr(colon + 1);
        while (true) {
            const std::size_t comma = values.find(',');
            const std::string_view one = values.substr(0, comma);
            (s.ParseFmOrThrow(one) < cut ? before : after).push_back(prefix + std::string(one));
            if (comma == std::string_view::npos) break;
            values.remove_prefix(comma + 1);
        }
    }
    const std::string rule = Prop(s.master, "RRULE");
    if (!rule.empty()) {
        const CalendarFile plain = build(Rewrite(s.master, {"EXDATE", "RDATE"}, {}), {}, false);
        OccurrenceWalk walk(plain.Load(), std::nullopt);
        long count = 0;
        bool onRule = false;
        while (auto o = walk.Next()) {
            if (!(o->start.wall < cut)) {
                onRule = o->start.wall == cut;
                break;
            }
            if (++count > 100000) throw NotSupportedException();
        }
        if (!onRule || count < 1) throw NotSupportedException();
        std::string baseRule;
        std::optional<long> total;
        std::string_view parts = rule;
        while (true) {
            const std::size_t semi = parts.find(';');
            const std::string_view part = parts.substr(0, semi);
            if (ContactText::StartsWithIgnoreCase(part, "COUNT=")) {
                if (total) throw InvalidOperationException();
                try {
                    std::size_t used = 0;
                    const std::string digits(part.substr(6));
                    total = std::stol(digits, &used);
                    if (used != digits.size()) throw FormatException();
                } catch (const std::logic_error&) {
                    throw FormatException();
                }
            } else if (!ContactText::StartsWithIgnoreCase(part, "UNTIL=")) {
                if (!baseRule.empty()) baseRule += ';';
                baseRule += part;
            }
            if (semi == std::string_view::npos) break;
            parts.remove_prefix(semi + 1);
        }
        before.push_back("RRULE:" + baseRule + ";COUNT=" + std::to_string(count));
        if (total) {
            if (*total - count < 1) throw NotSupportedException();
            after.push_back("RRULE:" + baseRule + ";COUNT=" + std::to_string(*total - count));
        } else {
            after.push_back("RRULE:" + rule);
        }
    }
    std::vector<std::string> early, late;
    for (const auto& o : overrides) (o.value < cut ? early : late).push_back(o.block);
    CalendarFile rest = build(Rewrite(s.master, {"RRULE", "RDATE", "EXDATE"}, before), early, false);
    CalendarFile transfer = build(Rewrite(moved(cut), {}, after), late, true);
    return {file, remaining(rest), transfer};
}

}  // namespace tarnwick
