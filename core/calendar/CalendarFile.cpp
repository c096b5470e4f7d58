#include "calendar/CalendarFile.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "calendar/DavEntry.h"
#include "calendar/EntrySequence.h"
#include "calendar/ICalendar.h"
#include "calendar/Patterns.h"
#include "contacts/ContactText.h"
#include "text/Utf16.h"

namespace tarnwick {

CalendarFile::CalendarFile(std::string raw, std::optional<std::string> url, std::optional<std::string> etag)
    : raw_(std::make_shared<const SharedText>(std::move(raw))),
      url_(std::move(url)),
      etag_(std::move(etag)) {}

CalendarFile CalendarFile::WithRaw(std::string raw) const {
    CalendarFile copy = *this;
    copy.raw_ = std::make_shared<const SharedText>(std::move(raw));
    return copy;
}

std::size_t CalendarFile::RawHash() const {
    std::size_t hash = raw_->hash.load(std::memory_order_relaxed);
    if (hash == 0) {
        // Threads that race here compute the same value. The length and both ends only: the files of
        // a calendar differ in their events, which producers write first or last, and the zone
        // definitions between are most of the text (hashing whole texts was a sixth of a large
        // calendar's first drawing). Equal texts still hash alike; the rest is equality's to judge.
        const std::string_view text = raw_->text;
        constexpr std::size_t kHead = 256, kTail = 512;
        hash = text.size();
        if (text.size() <= kHead + kTail) {
            HashCombine(hash, std::hash<std::string_view>{}(text));
        } else {
            HashCombine(hash, std::hash<std::string_view>{}(text.substr(0, kHead)),
                        std::hash<std::string_view>{}(text.substr(text.size() - kTail)));
        }
        if (hash == 0) hash = 1;
        raw_->hash.store(hash, std::memory_order_relaxed);
    }
    return hash;
}

CalendarFile CalendarFile::WithUrl(std::optional<std::string> url) const {
    CalendarFile copy = *this;
    copy.url_ = std::move(url);
    return copy;
}
CalendarFile CalendarFile::WithETag(std::optional<std::string> etag) const {
    CalendarFile copy = *this;
    copy.etag_ = std::move(etag);
    return copy;
}
CalendarFile CalendarFile::WithGraphIds(std::optional<std::string> eventId,
                                        std::optional<std::string> seriesId) const {
    CalendarFile copy = *this;
    copy.graphEventId_ = std::move(eventId);
    copy.graphSeriesId_ = std::move(seriesId);
    return copy;
}

namespace {

// Every line break the text may carry (CR LF, CR, LF, NEL, LS, PS, form feed) as one LF.
std::string NormaliseBreaks(std::string_view text) {
    return ContactText::NormalizeLineEnds(text);
}

// The length of the line break at `at` (CR LF, CR, LF, form feed, NEL, LS, PS), 0 for none.
std::size_t BreakAt(std::string_view text, std::size_t at) {
    switch (static_cast<unsigned char>(text[at])) {
        case '\n':
        case '\f':
            return 1;
        case '\r':
            return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
        case 0xC2:
            return text.substr(at, 2) == "\xC2\x85" ? 2 : 0;
        case 0xE2:
            return text.substr(at, 3) == "\xE2\x80\xA8" || text.substr(at, 3) == "\xE2\x80\xA9" ? 3 : 0;
        default:
            return 0;
    }
}

// Calls `line_break(at, length)` for every line break, in order; the runs between are copied whole
// by the callers: both run over every file each time a view is drawn.
template <typename OnBreak>
void ForEachBreak(std::string_view text, OnBreak&& line_break) {
    // The bytes a break can start with; every other byte is passed over with one table look-up.
    static constexpr auto kStarts = [] {
        std::array<bool, 256> starts{};
        for (unsigned char c : {'\n', '\r', '\f', '\xC2', '\xE2'}) starts[c] = true;
        return starts;
    }();
    for (std::size_t i = 0; i < text.size();) {
        while (i < text.size() && !kStarts[static_cast<unsigned char>(text[i])]) ++i;
        if (i == text.size()) break;
        const std::size_t length = BreakAt(text, i);
        if (length == 0) {
            ++i;
            continue;
        }
        line_break(i, length);
        i += length;
    }
}

}  // namespace

std::string CalendarFile::Lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    ForEachBreak(text, [&](std::size_t at, std::size_t length) {
        out.append(text, copied, at - copied);
        copied = at + length;
        // A folded line continues after its first blank.
        if (copied < text.size() && (text[copied] == ' ' || text[copied] == '\t'))
            ++copied;
        else
            out += '\n';
    });
    out.append(text, std::min(copied, text.size()));
    return out;
}

std::string CalendarFile::BlockPattern(std::string_view component) {
    // "$" in multi-line mode stands at a line feed or the end: the END line must close the line.
    // Blanks after BEGIN and END are accepted: several producers leave them, and a block missed here
    // is an event lost without a word.
    return "(?ism)^BEGIN:" + std::string(component) + "[ \t]*\n.*?^END:" + std::string(component) + "[ \t]*$";
}

std::vector<std::string> CalendarFile::Blocks(std::string_view working, std::string_view component) {
    return Patterns::All(working, BlockPattern(component));
}

std::string CalendarFile::Prop(std::string_view block, std::string_view name) {
    std::string value;
    re2::StringPiece input(block.data(), block.size());
    if (re2::RE2::PartialMatch(input, Patterns::Get("(?im)^" + std::string(name) + "(?:;[^:\n]*)?:(.*)$"),
                               &value))
        return value;
    return "";
}

std::string CalendarFile::Format(std::string_view text) {
    // Trailing white space and line breaks go first, then every break is written as CR LF.
    while (!text.empty()) {
        const char c = text.back();
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
            text.remove_suffix(1);
        else if (text.ends_with("\xC2\x85"))
            text.remove_suffix(2);
        else if (text.ends_with("\xE2\x80\xA8") || text.ends_with("\xE2\x80\xA9"))
            text.remove_suffix(3);
        else
            break;
    }
    std::string out;
    out.reserve(text.size() + text.size() / 40 + 2);
    std::size_t copied = 0;
    ForEachBreak(text, [&](std::size_t at, std::size_t length) {
        out.append(text, copied, at - copied);
        out += "\r\n";
        copied = at + length;
    });
    out.append(text, copied);
    out += "\r\n";
    return out;
}

std::string CalendarFile::Escape(std::string_view text) {
    std::string out;
    for (char c : NormaliseBreaks(std::string(text))) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case ';':
                out += "\\;";
                break;
            case ',':
                out += "\\,";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string CalendarFile::Stamp() {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return DateTime(now.count(), DateKind::Utc).Basic() + "Z";
}

DateTime CalendarFile::Local(const ICalTime& value) {
    return value.Local();
}

std::string CalendarFile::Wrap(const std::vector<std::string>& blocks) {
    std::string text = "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Tarnwick//Calendar//FR\n";
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i) text += '\n';
        text += blocks[i];
    }
    text += "\nEND:VCALENDAR";
    return Format(text);
}

std::string CalendarFile::Rewrite(std::string_view block, const std::vector<std::string>& remove,
                                  const std::vector<std::string>& add) {
    auto lines = Patterns::SplitLines(block);
    if (lines.size() < 2) throw InvalidDataException();
    std::vector<std::string_view> kept, nested;
    int depth = 0;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string name = ContactText::UpperInvariant(Patterns::LineName(lines[i]));
        if (name == "BEGIN") ++depth;
        if (depth > 0)
            nested.push_back(lines[i]);
        else if (std::find(remove.begin(), remove.end(), name) == remove.end())
            kept.push_back(lines[i]);
        if (name == "END" && --depth < 0) throw InvalidDataException();
    }
    if (depth != 0) throw InvalidDataException();
    std::string out = "BEGIN:VEVENT";
    for (auto line : kept) (out += '\n') += line;
    for (const auto& line : add) (out += '\n') += line;
    for (auto line : nested) (out += '\n') += line;
    return out + "\nEND:VEVENT";
}

std::string CalendarFile::MasterBlock(const std::vector<std::string>& blocks) {
    const std::string* master = nullptr;
    for (const auto& block : blocks) {
        if (!Prop(block, "RECURRENCE-ID").empty()) continue;
        if (master) throw InvalidOperationException();
        master = &block;
    }
    if (!master) throw InvalidOperationException();
    return *master;
}

std::string CalendarFile::Id() const {
    auto blocks = Blocks(Lines(Raw()), "VEVENT");
    if (blocks.empty()) throw InvalidOperationException();
    return Prop(blocks.front(), "UID");
}

std::string CalendarFile::Rule() const {
    for (const auto& block : Blocks(Lines(Raw()), "VEVENT"))
        if (Prop(block, "RECURRENCE-ID").empty()) return Prop(block, "RRULE");
    throw InvalidOperationException();
}

bool CalendarFile::HasParticipants() const {
    return Patterns::Matches(Lines(Raw()), "(?im)^(ORGANIZER|ATTENDEE)[;:]");
}

std::string CalendarFile::EventLines() const {
    // Zone definitions carry RRULE and RDATE lines of their own, which must not count. They are
    // taken out before the working form is made: in a zoned file they are most of the text.
    const std::string events = WithoutZoneBlocks(Raw());
    if (events.size() == Raw().size() && !Patterns::Matches(Raw(), "(?i)BEGIN:VTIMEZONE")) return Raw();
    std::string joined;
    for (const auto& block : Blocks(Lines(events), "VEVENT")) {
        if (!joined.empty()) joined += '\n';
        joined += block;
    }
    return joined;
}

bool CalendarFile::Repeats() const {
    return Patterns::Matches(EventLines(), "(?im)^(RRULE|RDATE)[;:]");
}

std::shared_ptr<const ICalendar> CalendarFile::Load() const {
    auto calendar = ICalendar::Parse(Raw());
    if (!calendar) throw InvalidDataException();
    return calendar;
}

namespace {

// libical hands property texts over as the file had them: lists and the index get valid UTF-8.
std::string ValidText(std::string text) { return IsValidUtf8(text) ? text : ToValidUtf8(text); }

std::string TitleOf(const ICalEvent& e) {
    auto summary = e.Summary();
    return summary && !summary->empty() ? ValidText(std::move(*summary)) : "Sans titre";
}

}  // namespace

DateTime CalendarFile::DefaultEnd(DateTime start, bool hasTime) {
    return start.AddMinutes(hasTime ? 30 : 1440);
}

DavEntry CalendarFile::Entry(const ICalEvent& e, DateTime start, DateTime end, bool allDay) const {
    DavEntry entry;
    entry.Title = TitleOf(e);
    entry.Detail = ValidText(e.Location().value_or(""));
    entry.Start = start;
    entry.End = end;
    entry.AllDay = allDay;
    entry.Event = *this;
    return entry;
}

DavEntry CalendarFile::Master() const {
    const auto calendar = Load();
    const ICalEvent& e = calendar->FirstMaster();
    auto dtstart = e.Start();
    if (!dtstart || ContactText::IsBlank(e.Uid())) throw InvalidDataException();
    const DateTime start = Local(*dtstart);
    std::optional<DateTime> end;
    if (auto dtend = e.End()) end = Local(*dtend);
    // An event given by DTSTART and DURATION lasts its DURATION, not the default length:
    // otherwise the editor would show it shortened and save it so.
    else if (auto duration = e.DurationSeconds())
        end = Local(dtstart->Shifted(*duration));
    if (!end || *end <= start) end = DefaultEnd(start, dtstart->hasTime);
    return Entry(e, start, *end, !dtstart->hasTime);
}

DavEntry CalendarFile::ValidateForRestore(std::string_view expectedUid) const {
    if (ContactText::IsBlank(expectedUid)) throw InvalidDataException();
    const std::string working = Lines(Raw());
    const std::string trimmed(ContactText::Trim(working));
    if (!ContactText::StartsWithIgnoreCase(trimmed, "BEGIN:VCALENDAR\n") || trimmed.size() < 15 ||
        !ContactText::EqualsIgnoreCase(std::string_view(trimmed).substr(trimmed.size() - 14),
                                       "\nEND:VCALENDAR"))
        throw InvalidDataException();
    const auto blocks = Blocks(working, "VEVENT");
    // The frame lines as the block pattern finds them, blanks after them included.
    if (Patterns::All(working, "(?im)^BEGIN:VEVENT[ \t]*$").size() != blocks.size() ||
        Patterns::All(working, "(?im)^END:VEVENT[ \t]*$").size() != blocks.size())
        throw InvalidDataException();
    int masters = 0;
    for (const auto& block : blocks) {
        if (Prop(block, "UID") != expectedUid) throw InvalidDataException();
        if (Prop(block, "RECURRENCE-ID").empty()) ++masters;
    }
    if (masters != 1) throw InvalidDataException();
    return Master();
}

EntrySequence CalendarFile::Between(DateTime from, DateTime to, std::stop_token token,
                                    bool skipTransparent) const {
    return EntrySequence(*this, from, to, std::move(token), skipTransparent);
}

}  // namespace tarnwick
