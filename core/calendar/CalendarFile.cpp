#include "calendar/CalendarFile.h"

#include <algorithm>
#include <chrono>

#include "calendar/DavEntry.h"
#include "calendar/EntrySequence.h"
#include "calendar/ICalendar.h"
#include "calendar/OccurrenceWalk.h"
#include "calendar/Patterns.h"
#include "contacts/ContactText.h"
#include "text/Utf16.h"

namespace tarnwick {

CalendarFile::CalendarFile(std::string raw, std::optional<std::string> url, std::optional<std::string> etag)
    : raw_(std::move(raw)), url_(std::move(url)), etag_(std::move(etag)) {}

CalendarFile CalendarFile::WithRaw(std::string raw) const {
    CalendarFile copy = *this;
    copy.raw_ = std::move(raw);
    return copy;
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

bool TrailingSpace(std::string_view s) {
    if (s.empty()) return false;
    const char c = s.back();
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string CalendarFile::Lines(std::string_view text) {
    const std::string lf = NormaliseBreaks(text);
    std::string out;
    out.reserve(lf.size());
    for (std::size_t i = 0; i < lf.size(); ++i) {
        if (lf[i] == '\n' && i + 1 < lf.size() && (lf[i + 1] == ' ' || lf[i + 1] == '\t')) {
            ++i;  // a folded line continues after its first blank
            continue;
        }
        out += lf[i];
    }
    return out;
}

std::string CalendarFile::BlockPattern(std::string_view component) {
    // "$" in multi-line mode stands at a line feed or the end: the END line must close the line.
    return "(?ism)^BEGIN:" + std::string(component) + "\n.*?^END:" + std::string(component) + "$";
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
    std::string lf = NormaliseBreaks(text);
    while (TrailingSpace(lf)) lf.pop_back();
    std::string out;
    out.reserve(lf.size() + lf.size() / 40 + 2);
    for (char c : lf) {
        if (c == '\n') out += '\r';
        out += c;
    }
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
    auto blocks = Blocks(Lines(raw_), "VEVENT");
    if (blocks.empty()) throw InvalidOperationException();
    return Prop(blocks.front(), "UID");
}

std::string CalendarFile::Rule() const {
    for (const auto& block : Blocks(Lines(raw_), "VEVENT"))
        if (Prop(block, "RECURRENCE-ID").empty()) return Prop(block, "RRULE");
    throw InvalidOperationException();
}

bool CalendarFile::HasParticipants() const {
    return Patterns::Matches(Lines(raw_), "(?im)^(ORGANIZER|ATTENDEE)[;:]");
}

std::string CalendarFile::EventLines() const {
    // Zone definitions carry RRULE and RDATE lines of their own, which must not count.
    if (!Patterns::Matches(raw_, "(?i)BEGIN:VTIMEZONE")) return raw_;
    std::string joined;
    for (const auto& block : Blocks(Lines(raw_), "VEVENT")) {
        if (!joined.empty()) joined += '\n';
        joined += block;
    }
    return joined;
}

bool CalendarFile::Repeats() const {
    return Patterns::Matches(EventLines(), "(?im)^(RRULE|RDATE)[;:]");
}

std::shared_ptr<const ICalendar> CalendarFile::Load() const {
    auto calendar = ICalendar::Parse(raw_);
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

DateTime DefaultEnd(DateTime start, bool hasTime) {
    return start.AddMinutes(hasTime ? 30 : 1440);
}

DavEntry EventEntry(const ICalEvent& e, DateTime start, DateTime end, bool allDay, const CalendarFile& file) {
    DavEntry entry;
    entry.Title = TitleOf(e);
    entry.Detail = ValidText(e.Location().value_or(""));
    entry.Start = start;
    entry.End = end;
    entry.AllDay = allDay;
    entry.Event = file;
    return entry;
}

}  // namespace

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
    return EventEntry(e, start, *end, !dtstart->hasTime, *this);
}

DavEntry CalendarFile::ValidateForRestore(std::string_view expectedUid) const {
    if (ContactText::IsBlank(expectedUid)) throw InvalidDataException();
    const std::string working = Lines(raw_);
    const std::string trimmed(ContactText::Trim(working));
    if (!ContactText::StartsWithIgnoreCase(trimmed, "BEGIN:VCALENDAR\n") || trimmed.size() < 15 ||
        !ContactText::EqualsIgnoreCase(std::string_view(trimmed).substr(trimmed.size() - 14),
                                       "\nEND:VCALENDAR"))
        throw InvalidDataException();
    const auto blocks = Blocks(working, "VEVENT");
    if (Patterns::All(working, "(?im)^BEGIN:VEVENT$").size() != blocks.size() ||
        Patterns::All(working, "(?im)^END:VEVENT$").size() != blocks.size())
        throw InvalidDataException();
    int masters = 0;
    for (const auto& block : blocks) {
        if (Prop(block, "UID") != expectedUid) throw InvalidDataException();
        if (Prop(block, "RECURRENCE-ID").empty()) ++masters;
    }
    if (masters != 1) throw InvalidDataException();
    return Master();
}

// The occurrence walk behind Between.
namespace {

class WindowCursor final : public EntrySequence::Cursor {
  public:
    WindowCursor(CalendarFile file, DateTime from, DateTime to, std::stop_token token, bool skipTransparent)
        : file_(std::move(file)), from_(from), to_(to), token_(std::move(token)), skip_(skipTransparent) {}

    std::optional<DavEntry> Next() override {
        if (done_) return std::nullopt;
        if (!walk_) Begin();
        while (true) {
            ThrowIfCancelled(token_);
            auto o = walk_->Next();
            if (!o) break;
            if (++count_ > 10000) throw InvalidDataException("Trop d’occurrences.");
            const DateTime start = CalendarFile::Local(o->start);
            if (start >= to_) break;
            if (o->event.Cancelled() || (skip_ && o->event.Transparent())) continue;
            DateTime end = o->end ? CalendarFile::Local(*o->end) : start;
            if (end <= start) {
                auto dtstart = o->event.Start();
                auto dtend = o->event.End();
                if (dtstart && dtend)
                    end = start.AddSeconds(CalendarFile::Local(*dtend).Seconds() -
                                           CalendarFile::Local(*dtstart).Seconds());
            }
            if (end <= start) end = DefaultEnd(start, o->start.hasTime);
            if (end <= from_) continue;
            return EventEntry(o->event, start, end, !o->start.hasTime, file_);
        }
        done_ = true;
        walk_.reset();
        return std::nullopt;
    }

  private:
    void Begin() {
        auto calendar = file_.Load();
        // Look back far enough for the longest event to reach into the window. The length counts
        // DURATION too: an event without DTEND must not vanish when it started before the window.
        std::int64_t longest = 1;
        bool any = false;
        for (const ICalEvent& e : calendar->Events()) {
            std::int64_t days = 1;
            auto start = e.Start();
            auto end = e.End();
            if (start && end)
                days = (end->wall.Seconds() - start->wall.Seconds() + 86399) / 86400;
            else if (auto duration = e.DurationSeconds(); start && duration)
                days = (*duration + 86399) / 86400;
            longest = any ? std::max(longest, days) : days;
            any = true;
        }
        std::int64_t back = std::max<std::int64_t>(longest + 1, 2);
        back = std::min(back, from_.DayNumber() - DaysFromCivil(1, 1, 1));
        walk_ =
            std::make_unique<OccurrenceWalk>(calendar, from_.AddDays(-back).WithKind(DateKind::Unspecified));
    }

    CalendarFile file_;
    DateTime from_, to_;
    std::stop_token token_;
    bool skip_;
    std::unique_ptr<OccurrenceWalk> walk_;
    int count_ = 0;
    bool done_ = false;
};

class ListCursor final : public EntrySequence::Cursor {
  public:
    explicit ListCursor(const std::vector<DavEntry>& entries) : entries_(entries) {}
    std::optional<DavEntry> Next() override {
        if (at_ >= entries_.size()) return std::nullopt;
        return entries_[at_++];
    }

  private:
    const std::vector<DavEntry>& entries_;
    std::size_t at_ = 0;
};

}  // namespace

EntrySequence::EntrySequence(CalendarFile file, DateTime from, DateTime to, std::stop_token token,
                             bool skipTransparent)
    : window_(Window{std::move(file), from, to, std::move(token), skipTransparent}) {}

EntrySequence::EntrySequence(std::vector<DavEntry> entries) : entries_(std::move(entries)) {}

std::unique_ptr<EntrySequence::Cursor> EntrySequence::Start() const {
    if (window_)
        return std::make_unique<WindowCursor>(window_->file, window_->from, window_->to, window_->token,
                                              window_->skipTransparent);
    return std::make_unique<ListCursor>(entries_);
}

std::vector<DavEntry> EntrySequence::ToVector() const {
    std::vector<DavEntry> all;
    auto cursor = Start();
    while (auto entry = cursor->Next()) all.push_back(std::move(*entry));
    return all;
}

EntrySequence CalendarFile::Between(DateTime from, DateTime to, std::stop_token token,
                                    bool skipTransparent) const {
    return EntrySequence(*this, from, to, std::move(token), skipTransparent);
}

}  // namespace tarnwick
