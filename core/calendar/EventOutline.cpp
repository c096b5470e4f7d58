#include "calendar/EventOutline.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <cstring>
#include <forward_list>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/TimeZones.h"
#include "calendar/ICalendar.h"
#include "contacts/ContactText.h"
#include "text/Case.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

// A frame line of the zone cutter: trailing blanks and letter case ignored.
bool IsFrame(std::string_view line, std::string_view expected) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return line.size() == expected.size() && EqualsAsciiIgnoreCase(line, expected);
}

// Lines as libical and the zone cutter split them: at LF, or at CR in a text without LF; the CR of a
// CR LF is not part of the line.
class PhysicalLines {
  public:
    explicit PhysicalLines(std::string_view text)
        : text_(text), separator_(text.find('\n') == std::string_view::npos ? '\r' : '\n') {}

    bool Next(std::string_view& line) {
        if (at_ >= text_.size()) return false;
        const char* base = text_.data();
        const auto* found = static_cast<const char*>(std::memchr(base + at_, separator_, text_.size() - at_));
        const std::size_t stop = found ? static_cast<std::size_t>(found - base) : text_.size();
        std::size_t end = stop;
        if (separator_ == '\n' && end > at_ && text_[end - 1] == '\r') --end;
        line = text_.substr(at_, end - at_);
        at_ = found ? stop + 1 : stop;
        return true;
    }
    // The next line starts with a blank: it continues the line before.
    bool Continues() const { return at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t'); }

    // Passes over a zone definition, up to and with the next END:VTIMEZONE line (letter case and
    // trailing blanks ignored, as the zone cutter reads it); false when none closes it. Zone
    // definitions are most of a zoned file's text (a whole tzdata history runs to hundreds of lines),
    // so the search looks only at the letters that can be the closing line's "V", which in such text
    // hardly stand anywhere else: a line at a time cost more than libical's parse saved.
    bool SkipZone() {
        for (std::size_t at = at_; (at = NextV(at)) != std::string_view::npos; ++at) {
            const std::size_t begin = at - std::min<std::size_t>(at, 4);
            if (at < 4 || (begin > 0 && text_[begin - 1] != separator_) ||
                !EqualsAsciiIgnoreCase(text_.substr(begin, 4), "END:"))
                continue;
            at_ = begin;
            std::string_view line;
            Next(line);
            if (IsFrame(line, "END:VTIMEZONE")) return true;
            at = at_ - 1;
        }
        at_ = text_.size();
        return false;
    }

  private:
    // The offset of the next 'V' or 'v' from `at`, npos when there is none: the library's vector
    // search for the capital, then for the small letter before it (in cache by then).
    std::size_t NextV(std::size_t at) const {
        if (at >= text_.size()) return std::string_view::npos;
        const char* base = text_.data();
        const auto* upper = static_cast<const char*>(std::memchr(base + at, 'V', text_.size() - at));
        const std::size_t stop = upper ? static_cast<std::size_t>(upper - base) : text_.size();
        const auto* lower = static_cast<const char*>(std::memchr(base + at, 'v', stop - at));
        if (lower) return static_cast<std::size_t>(lower - base);
        return upper ? stop : std::string_view::npos;
    }

    std::string_view text_;
    char separator_;
    std::size_t at_ = 0;
};

// Control characters, and the breaks the working form of the text knows besides LF and CR (NEL, LS,
// PS): libical and the text's other readers would not agree on such a line.
bool Unusual(std::string_view line) {
    // Eight bytes at a time while they are all printable ASCII (none below a space, DEL, or with the
    // high bit), which nearly every line is: none of them can start what is looked for.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    std::size_t start = 0;
    for (; start + 8 <= line.size(); start += 8) {
        std::uint64_t w;
        std::memcpy(&w, line.data() + start, 8);
        const std::uint64_t del = w ^ (0x7F * kOnes);
        if (((w | ((w - 0x20 * kOnes) & ~w) | ((del - kOnes) & ~del)) & kHigh) != 0) break;
    }
    for (std::size_t i = start; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) == 0x85) return true;
        if (c == 0xE2 && line.substr(i, 3) == "\xE2\x80\xA8") return true;
        if (c == 0xE2 && line.substr(i, 3) == "\xE2\x80\xA9") return true;
    }
    return false;
}

struct Property {
    static constexpr std::size_t kParams = 6;  // more: not a line the scan reads
    std::string_view name;
    std::array<std::pair<std::string_view, std::string_view>, kParams> params;
    std::size_t count = 0;
    std::string_view value;

    auto Params() const { return std::span(params.data(), count); }
};

bool NameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// NAME *(";" PARAM "=" VALUE) ":" VALUE with quoted parameter values into `p`; false when the line
// is not one. Filled in place: making and copying the property for every line was a fifth of the scan.
bool ParseProperty(std::string_view line, Property& p) {
    p.count = 0;
    std::size_t at = 0;
    while (at < line.size() && NameChar(line[at])) ++at;
    if (at == 0 || at == line.size() || (line[at] != ';' && line[at] != ':')) return false;
    p.name = line.substr(0, at);
    while (line[at] == ';') {
        const std::size_t name = ++at;
        while (at < line.size() && NameChar(line[at])) ++at;
        if (at == name || at == line.size() || line[at] != '=') return false;
        const std::string_view key = line.substr(name, at - name);
        const std::size_t value = ++at;
        if (at < line.size() && line[at] == '"') {
            const std::size_t close = line.find('"', at + 1);
            if (close == std::string_view::npos) return false;
            at = close + 1;
        } else {
            while (at < line.size() && line[at] != ';' && line[at] != ':' && line[at] != '"') ++at;
        }
        if (at == line.size() || (line[at] != ';' && line[at] != ':')) return false;
        if (p.count == Property::kParams) return false;
        p.params[p.count++] = {key, line.substr(value, at - value)};
    }
    p.value = line.substr(at + 1);
    return true;
}

bool Named(std::string_view name, std::string_view expected) {
    return name.size() == expected.size() && EqualsAsciiIgnoreCase(name, expected);
}

int Digits(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// A DTSTART or DTEND as read: the value as written (a date is midnight), and how to read it.
struct PlainValue {
    DateTime wall;
    bool hasTime = true;
    bool utc = false;                  // "Z", or a TZID the system reads as UTC
    std::string_view tzid;             // as written, empty when none
    icaltimezone* resolved = nullptr;  // the system's zone of tzid, null for UTC

    // What ICalTime::Local gives for the same value: the machine's local reading of a zoned or UTC
    // time, floating times and dates as written.
    DateTime Local() const {
        if (!hasTime || (!utc && !resolved)) return wall.WithKind(DateKind::Unspecified);
        if (utc) return wall.WithKind(DateKind::Utc).ToLocal();
        return DateTime(TimeZones::WallToUtc(wall.Seconds(), resolved), DateKind::Utc).ToLocal();
    }
};

// A DTSTART or DTEND in the forms libical reads alike: DATE with VALUE=DATE, DATE-TIME floating, in
// UTC or with the TZID of a zone the system knows. None for anything else. `same`: a value read
// before, whose zone serves again for the same TZID (an event's start and end mostly share it).
std::optional<PlainValue> PlainTime(const Property& p, const PlainValue* same = nullptr) {
    std::optional<std::string_view> tzid;
    bool date = false;
    for (const auto& [key, value] : p.Params()) {
        if (Named(key, "TZID") && !tzid && !value.empty() && value.front() != '"')
            tzid = value;
        else if (Named(key, "VALUE") && Named(value, "DATE"))
            date = true;
        else if (!(Named(key, "VALUE") && Named(value, "DATE-TIME")))
            return std::nullopt;
    }
    const std::string_view v = p.value;
    const bool utc = v.size() == 16 && v.back() == 'Z';
    if (date ? v.size() != 8 : !(v.size() == 15 || utc) || v[8] != 'T') return std::nullopt;
    if ((date || utc) && tzid) return std::nullopt;
    const int year = Digits(v, 0, 4), month = Digits(v, 4, 2), day = Digits(v, 6, 2);
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1 ||
        day > kDays[month - 1] + (month == 2 && LeapYear(year) ? 1 : 0))
        return std::nullopt;
    int hour = 0, minute = 0, second = 0;
    if (!date) {
        hour = Digits(v, 9, 2), minute = Digits(v, 11, 2), second = Digits(v, 13, 2);
        if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
    }
    PlainValue t;
    t.wall = DateTime(DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second,
                      DateKind::Unspecified);
    t.hasTime = !date;
    t.utc = utc;
    if (tzid) {
        icaltimezone* zone = same && !same->tzid.empty() && same->tzid == *tzid
                                 ? (same->utc ? TimeZones::Utc() : same->resolved)
                                 : TimeZones::System(*tzid);
        if (!zone) return std::nullopt;
        t.tzid = *tzid;
        if (zone == TimeZones::Utc())
            t.utc = true;
        else
            t.resolved = zone;
    }
    return t;
}

std::string ValidText(std::string text) {
    return IsValidUtf8(text) ? text : ToValidUtf8(text);
}

// A text value with the escapes every writer uses (backslash, comma, semicolon, line break) undone as
// libical undoes them; none for any other backslash, which is left to libical.
std::optional<std::string> Unescaped(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        if (++i == value.size()) return std::nullopt;
        switch (value[i]) {
            case '\\':
            case ',':
            case ';':
                out += value[i];
                break;
            case 'n':
            case 'N':
                out += '\n';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

// The components a line stands in, kept in place up to a depth files hardly pass (an event's alarm
// is the third): a vector allocated twice for every file read.
class Components {
  public:
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    std::string_view back() const { return size_ <= kInPlace ? inPlace_[size_ - 1] : deeper_.back(); }
    void push_back(std::string_view component) {
        if (size_ < kInPlace)
            inPlace_[size_] = component;
        else
            deeper_.push_back(component);
        ++size_;
    }
    void pop_back() {
        if (size_ > kInPlace) deeper_.pop_back();
        --size_;
    }

  private:
    static constexpr std::size_t kInPlace = 4;
    std::array<std::string_view, kInPlace> inPlace_;
    std::vector<std::string_view> deeper_;
    std::size_t size_ = 0;
};

}  // namespace

EventOutline EventOutline::Read(const CalendarFile& file) {
    EventOutline outline;
    bool simple = true, plain = true, closed = false;
    int events = 0;
    Components open;  // the components the line stands in
    std::optional<Property> uid, start, end, summary, location;
    Property property;
    // Folded lines of captured properties, which their views point into. A list: a deque allocates
    // when it is made, and most files fold none of them.
    std::forward_list<std::string> kept;

    PhysicalLines lines(file.Raw());
    std::string_view physical;
    std::string folded;
    while (lines.Next(physical)) {
        if (IsFrame(physical, "BEGIN:VTIMEZONE")) {
            if (!lines.SkipZone()) return {};  // an unclosed block stays in the text: libical judges it
            continue;
        }
        if (physical.empty() || physical.front() == ' ' || physical.front() == '\t') return {};
        std::string_view line = physical;
        if (lines.Continues()) {
            folded.assign(physical);
            while (lines.Continues() && lines.Next(physical)) folded.append(physical.substr(1));
            line = folded;
        }
        if (Unusual(line)) return {};
        // The rule lines count however the rest of the line reads, as the file's own pattern has it.
        std::size_t named = 0;
        while (named < line.size() && NameChar(line[named])) ++named;
        const bool marked = named < line.size() && (line[named] == ';' || line[named] == ':');
        const std::string_view lead = line.substr(0, named);
        if ((marked && (Named(lead, "RRULE") || Named(lead, "RDATE") || Named(lead, "EXDATE") ||
                        Named(lead, "RECURRENCE-ID"))) ||
            StartsWithAsciiIgnoreCase(line, "STATUS:CANCELLED"))
            simple = false;
        if (!plain) continue;
        if (!ParseProperty(line, property)) {
            plain = false;
            continue;
        }
        const std::string_view name = property.name;
        if (Named(name, "STATUS") && StartsWithAsciiIgnoreCase(property.value, "CANCELLED")) simple = false;
        if (Named(name, "BEGIN") || Named(name, "END")) {
            // Frame lines exactly as the writers of calendars send them; anything else is libical's.
            if (property.count != 0 || line.data() == folded.data() || property.value.empty() ||
                name != (name.size() == 5 ? "BEGIN" : "END")) {
                plain = false;
                continue;
            }
            const std::string_view component = property.value;
            if (name.size() == 5) {
                if (closed || (open.empty() && component != "VCALENDAR") ||
                    (open.size() == 1 && (component != "VEVENT" || ++events > 1)))
                    plain = false;
                open.push_back(component);
            } else {
                if (open.empty() || open.back() != component) {
                    plain = false;
                    continue;
                }
                open.pop_back();
                closed = open.empty();
            }
            continue;
        }
        if (open.empty()) {
            plain = false;
            continue;
        }
        if (open.size() != 2) continue;  // the calendar's own lines, and those of an event's alarms
        std::optional<Property>* slot = Named(name, "UID")        ? &uid
                                        : Named(name, "DTSTART")  ? &start
                                        : Named(name, "DTEND")    ? &end
                                        : Named(name, "SUMMARY")  ? &summary
                                        : Named(name, "LOCATION") ? &location
                                                                  : nullptr;
        if (Named(name, "DURATION")) plain = false;
        if (slot && !*slot) {
            if (line.data() == folded.data()) {
                // The captured views must outlive the buffer's next use.
                kept.push_front(folded);
                ParseProperty(kept.front(), property);
            }
            *slot = property;
        }
    }
    outline.Simple = simple;
    if (!simple || !plain || !closed || events != 1 || !uid || !start) return outline;
    if (uid->value.find('\\') != std::string_view::npos) return outline;
    // libical drops the blanks around a value ("SUMMARY: Point " reads "Point"): such a text is its.
    const auto padded = [](const std::optional<Property>& p) {
        const std::string_view v = p ? p->value : std::string_view();
        return !v.empty() && (v.front() == ' ' || v.front() == '\t' || v.back() == ' ' || v.back() == '\t');
    };
    if (padded(summary) || padded(location)) return outline;
    std::optional<std::string> title, place;
    if (summary && !(title = Unescaped(summary->value))) return outline;
    if (location && !(place = Unescaped(location->value))) return outline;
    const bool marked = std::any_of(uid->value.begin(), uid->value.end(),
                                    [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x80; });
    if (!marked && ContactText::IsBlank(uid->value)) return outline;
    const auto dtstart = PlainTime(*start);
    if (!dtstart) return outline;
    const DateTime from = dtstart->Local();
    std::optional<DateTime> to;
    if (end) {
        const auto dtend = PlainTime(*end, &*dtstart);
        if (!dtend) return outline;
        to = dtend->Local();
    }
    if (!to || *to <= from) to = CalendarFile::DefaultEnd(from, dtstart->hasTime);
    DavEntry entry;
    entry.Title = title && !title->empty() ? ValidText(std::move(*title)) : "Sans titre";
    entry.Detail = place ? ValidText(std::move(*place)) : "";
    entry.Start = from;
    entry.End = to;
    entry.AllDay = !dtstart->hasTime;
    entry.Event = file;
    outline.Master = std::move(entry);
    return outline;
}

}  // namespace tarnwick
