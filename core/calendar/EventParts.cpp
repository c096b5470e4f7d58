#include "calendar/EventParts.h"

#include <array>
#include <cstddef>
#include <vector>

#include "calendar/CalendarFile.h"
#include "text/Case.h"
#include "text/LineEnds.h"

namespace tarnwick {

namespace {

constexpr std::string_view Crlf = "\r\n";

// The upper-cased name of a logical line, or empty when the text before its first ";" or ":" is not a
// property name (a line without ":" has none).
std::string PropertyName(std::string_view line) {
    if (line.find(':') == std::string_view::npos) return {};
    const std::size_t end = line.find_first_of(";:");
    const std::string_view name = line.substr(0, end);
    if (name.empty()) return {};
    for (const char c : name) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && !(c >= '0' && c <= '9') && c != '-') return {};
    }
    std::string upper(name);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

bool Refused(std::string_view name) {
    static constexpr std::array<std::string_view, 10> names{"BEGIN",    "END",       "EXRULE",   "METHOD",
                                                            "STATUS",   "ATTENDEE",  "DURATION", "SEQUENCE",
                                                            "ORGANIZER", "LAST-MODIFIED"};
    if (name.empty()) return true;
    for (const auto refused : names)
        if (name == refused) return true;
    return false;
}

bool Single(std::string_view name) {
    static constexpr std::array<std::string_view, 9> names{"UID",     "DTSTART",  "DTEND",       "DTSTAMP",
                                                           "SUMMARY", "LOCATION", "DESCRIPTION", "RRULE",
                                                           "RECURRENCE-ID"};
    for (const auto single : names)
        if (name == single) return true;
    return false;
}

bool Digits(std::string_view text) {
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

int Number(std::string_view digits) {
    int value = 0;
    for (const char c : digits) value = value * 10 + (c - '0');
    return value;
}

// An existing calendar date written yyyyMMdd (years 1 to 9999).
bool ValidDate(std::string_view text) {
    if (text.size() != 8 || !Digits(text)) return false;
    const int year = Number(text.substr(0, 4));
    const int month = Number(text.substr(4, 2));
    const int day = Number(text.substr(6, 2));
    if (year < 1 || month < 1 || month > 12 || day < 1) return false;
    static constexpr std::array<int, 12> lengths{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int length = lengths[static_cast<std::size_t>(month - 1)] + (month == 2 && leap ? 1 : 0);
    return day <= length;
}

// A time of day written HHmmss.
bool ValidTime(std::string_view text) {
    return text.size() == 6 && Digits(text) && Number(text.substr(0, 2)) < 24 && Number(text.substr(2, 2)) < 60 &&
           Number(text.substr(4, 2)) < 60;
}

enum class DateForm { Date, Local, Utc };

bool Parses(std::string_view text, DateForm form) {
    switch (form) {
    case DateForm::Date:
        return ValidDate(text);
    case DateForm::Local:
        return text.size() == 15 && ValidDate(text.substr(0, 8)) && text[8] == 'T' && ValidTime(text.substr(9));
    case DateForm::Utc:
        return text.size() == 16 && text.back() == 'Z' && Parses(text.substr(0, 15), DateForm::Local);
    }
    return false;
}

std::string Join(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
    std::string joined;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) joined += Crlf;
        joined += lines[i];
    }
    return joined;
}

// The logical lines of the text, or nothing when a line starts with a continuation, is empty, or is
// folded without a ":" on its first physical line.
std::optional<std::vector<std::string>> LogicalLines(std::string_view text) {
    std::string normal = NormaliseLineEnds(text);
    while (!normal.empty() && normal.back() == '\n') normal.pop_back();
    std::vector<std::string_view> physical;
    for (std::size_t start = 0;;) {
        const std::size_t end = normal.find('\n', start);
        physical.push_back(std::string_view(normal).substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    const auto continuation = [](std::string_view line) {
        return !line.empty() && (line.front() == ' ' || line.front() == '\t');
    };
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < physical.size();) {
        if (physical[i].empty() || continuation(physical[i])) return std::nullopt;
        std::string line(physical[i]);
        std::size_t next = i + 1;
        while (next < physical.size() && continuation(physical[next])) {
            line += Crlf;
            line += physical[next];
            ++next;
        }
        if (next > i + 1 && physical[i].find(':') == std::string_view::npos) return std::nullopt;
        lines.push_back(std::move(line));
        i = next;
    }
    return lines;
}

// The component from lines[begin] ("BEGIN:VEVENT") to lines[end] ("END:VEVENT"), or nothing when a
// line is refused, a single property repeats, or the required lines are missing or malformed.
std::optional<EventComponent> ReadComponent(const std::vector<std::string>& lines, std::size_t begin,
                                            std::size_t end, std::string_view uid) {
    EventComponent component;
    std::vector<std::string> rdates, exdates, extra;
    for (std::size_t i = begin + 1; i < end; ++i) {
        const std::string& line = lines[i];
        const std::string name = PropertyName(line);
        if (Refused(name)) return std::nullopt;
        if (name == "RDATE") {
            rdates.push_back(line);
        } else if (name == "EXDATE") {
            exdates.push_back(line);
        } else if (Single(name)) {
            if (!component.Properties.emplace(name, line).second) return std::nullopt;
        } else {
            extra.push_back(line);
        }
    }
    const auto& properties = component.Properties;
    const auto found = properties.find("UID");
    if (found == properties.end() || found->second != "UID:" + std::string(uid)) return std::nullopt;
    for (const std::string_view required : {"DTSTART", "DTEND", "SUMMARY", "DTSTAMP"})
        if (!properties.contains(required)) return std::nullopt;
    const std::string& stamp = properties.find("DTSTAMP")->second;
    if (!stamp.starts_with("DTSTAMP:") || !Parses(std::string_view(stamp).substr(8), DateForm::Utc))
        return std::nullopt;
    if (!rdates.empty()) component.Properties.emplace("RDATE", Join(rdates, 0, rdates.size()));
    if (!exdates.empty()) component.Properties.emplace("EXDATE", Join(exdates, 0, exdates.size()));
    component.Raw = Join(lines, begin, end + 1);
    component.Extra = Join(extra, 0, extra.size());
    return component;
}

// Every override key names an occurrence in the master's DTSTART form: the same parameters, a colon
// and a date (or date and time, in UTC when the start is) that parses exactly; no range.
bool OverrideKeysFit(const EventParts& parts) {
    const std::string& start = parts.Master.Properties.find("DTSTART")->second;
    const std::size_t colon = start.find(':');
    const std::string prefix = "RECURRENCE-ID" + start.substr(7, colon - 7 + 1);
    const std::string_view value = std::string_view(start).substr(colon + 1);
    const DateForm form = start.ends_with('Z') ? DateForm::Utc : value.size() == 8 ? DateForm::Date : DateForm::Local;
    for (const auto& [key, component] : parts.Overrides) {
        if (!key.starts_with(prefix) || ContainsAsciiIgnoreCase(key, ";RANGE=")) return false;
        if (!Parses(std::string_view(key).substr(prefix.size()), form)) return false;
    }
    return true;
}

}  // namespace

std::optional<EventParts> EventParts::Read(std::string_view text, std::string_view uid) {
    const std::optional<std::vector<std::string>> read = LogicalLines(text);
    if (!read) return std::nullopt;
    const std::vector<std::string>& lines = *read;
    if (CalendarFile(std::string(text)).HasParticipants()) return std::nullopt;
    if (lines.size() < 6 || lines.front() != "BEGIN:VCALENDAR" || lines.back() != "END:VCALENDAR" ||
        lines[lines.size() - 2] != "END:VEVENT")
        return std::nullopt;
    std::size_t first = 1;
    while (first < lines.size() && lines[first] != "BEGIN:VEVENT") ++first;
    if (first == lines.size()) return std::nullopt;
    for (std::size_t i = 1; i < first; ++i) {
        const std::string name = PropertyName(lines[i]);
        if (name.empty() || name == "BEGIN" || name == "END" || name == "METHOD" || name == "ORGANIZER" ||
            name == "ATTENDEE")
            return std::nullopt;
    }

    EventParts parts;
    bool master = false;
    const std::size_t last = lines.size() - 1;
    for (std::size_t i = first; i < last;) {
        if (lines[i] != "BEGIN:VEVENT") return std::nullopt;
        std::size_t end = i + 1;
        while (end < last && lines[end] != "END:VEVENT") ++end;
        if (end == last) return std::nullopt;
        std::optional<EventComponent> component = ReadComponent(lines, i, end, uid);
        if (!component) return std::nullopt;
        const auto& properties = component->Properties;
        const auto recurrence = properties.find("RECURRENCE-ID");
        if (recurrence != properties.end()) {
            if (properties.contains("RRULE") || properties.contains("RDATE") || properties.contains("EXDATE"))
                return std::nullopt;
            const std::string key = recurrence->second;
            if (!parts.Overrides.emplace(key, std::move(*component)).second) return std::nullopt;
        } else {
            if (master) return std::nullopt;
            master = true;
            parts.Master = std::move(*component);
        }
        i = end + 1;
    }
    if (!master) return std::nullopt;
    const auto& properties = parts.Master.Properties;
    if (!properties.contains("RRULE") && !properties.contains("RDATE") &&
        (!parts.Overrides.empty() || properties.contains("EXDATE")))
        return std::nullopt;
    if (!parts.Overrides.empty() && !OverrideKeysFit(parts)) return std::nullopt;
    parts.Header = Join(lines, 0, first);
    return parts;
}

}  // namespace tarnwick
