// Busy time of calendars, and the blocks that copy it into another calendar (mirrors).
#include <algorithm>

#include "base/Random.h"
#include "calendar/CalendarFile.h"
#include "calendar/DavEntry.h"
#include "calendar/EntrySequence.h"
#include "calendar/EventOutline.h"
#include "calendar/Patterns.h"
#include "contacts/ContactText.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

bool AsciiEqualsUpper(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((text[i] >= 'a' && text[i] <= 'z' ? text[i] - 32 : text[i]) != upper[i]) return false;
    return true;
}

// Every TRANSP line of the text is a plain "TRANSP:OPAQUE" (or there is none): the event's busy time
// is its occurrences, which a plain single event's outline gives without libical.
bool OnlyOpaque(std::string_view raw) {
    static constexpr std::string_view kName = "TRANSP", kOpaque = "TRANSP:OPAQUE";
    // Line by line: a property name only starts a line; a folded or indented TRANSP is not plain.
    for (std::size_t at = 0; at < raw.size();) {
        const std::size_t end = raw.find('\n', at);
        std::string_view line = raw.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? raw.size() : end + 1;
        if (line.size() < kName.size() || (line[0] != 'T' && line[0] != 't')) continue;
        if (!AsciiEqualsUpper(line.substr(0, kName.size()), kName)) continue;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!AsciiEqualsUpper(line, kOpaque)) return false;
        if (at < raw.size() && (raw[at] == ' ' || raw[at] == '\t')) return false;
    }
    return true;
}

// The file's occurrences over [from, to) that count as busy, in order.
std::vector<DavEntry> BusyOccurrences(const CalendarFile& file, DateTime from, DateTime to, std::stop_token token) {
    // Parsing with libical was most of the time of a mirror's 30 days over a few thousand events.
    if (OnlyOpaque(file.Raw())) {
        EventOutline outline = EventOutline::Read(file);
        if (outline.Simple.value_or(false) && outline.Master && outline.Master->Start && outline.Master->End) {
            if (*outline.Master->Start < to && *outline.Master->End > from) return {std::move(*outline.Master)};
            return {};
        }
    }
    return file.Between(from, to, std::move(token), true).ToVector();
}

}  // namespace

bool CalendarFile::IsMirror() const {
    const std::string uid = Id();
    static constexpr std::string_view kSuffix = "@tarnwick-availability";
    return Utf16Length(uid) >= 22 && uid.size() >= kSuffix.size() &&
           ContactText::EqualsIgnoreCase(std::string_view(uid).substr(uid.size() - kSuffix.size()), kSuffix);
}

bool CalendarFile::CanShareDetails() const {
    if (IsMirror() || HasParticipants()) return false;
    const std::string working = Lines(Raw());
    if (Patterns::Matches(working, "(?im)^(?:METHOD|X-MICROSOFT-CDO-PRIVATE|X-APPLE-PRIVATE)[;:]"))
        return false;
    // Any CLASS line other than a bare ":PUBLIC" keeps the details private.
    for (const auto& line : Patterns::All(working, "(?im)^CLASS[;:].*$"))
        if (!ContactText::EqualsIgnoreCase(std::string_view(line).substr(5), ":PUBLIC")) return false;
    return true;
}

CalendarFile CalendarFile::FreeMirror(const CalendarFile& file, std::string_view title) {
    if (!file.IsMirror() || file.HasParticipants()) throw InvalidDataException();
    // Edited on the working form, block by block, and written back in the stored form: a mirror read
    // back from a server may come with LF line ends, folded or parameterised lines, or without its
    // TRANSP line, and must still end up free, with neither its old title nor its place.
    std::string working = Lines(file.Raw());
    const std::vector<std::string> blocks = Blocks(working, "VEVENT");
    if (blocks.empty()) throw InvalidDataException();
    std::size_t at = 0;
    for (const std::string& block : blocks) {
        at = working.find(block, at);
        const std::string freed =
            Rewrite(block, {"LOCATION", "SUMMARY", "TRANSP", "STATUS", "SEQUENCE"},
                    {"SUMMARY:" + Escape(title), "TRANSP:TRANSPARENT", "STATUS:CANCELLED", "SEQUENCE:1"});
        working.replace(at, block.size(), freed);
        at += freed.size();
    }
    return file.WithRaw(Format(working));
}

std::vector<CalendarFile::BusySlot> CalendarFile::BusyRanges(const std::vector<CalendarFile>& files,
                                                             DateTime from, DateTime to,
                                                             std::stop_token token, bool shareDetails) {
    if (!(from < to) || to.Seconds() - from.Seconds() > 366LL * 86400) throw ArgumentException();
    std::vector<BusySlot> slots;
    for (const auto& file : files) {
        ThrowIfCancelled(token);
        const bool share = shareDetails && file.CanShareDetails();
        for (const DavEntry& entry : BusyOccurrences(file, from, to, token)) {
            ThrowIfCancelled(token);
            if (!entry.Start || !entry.End) throw InvalidDataException();
            const bool inside = *entry.Start >= from && *entry.End <= to;
            const bool details = share && inside && !ContactText::IsBlank(entry.Title);
            const DateTime start = std::max(*entry.Start, from).WithKind(DateKind::Local).ToUtc();
            const DateTime end = std::min(*entry.End, to).WithKind(DateKind::Local).ToUtc();
            if (!(start < end)) continue;
            slots.push_back({start, end, details ? std::optional<std::string>(entry.Title) : std::nullopt,
                             details ? std::optional<std::string>(entry.Detail) : std::nullopt});
        }
    }
    std::stable_sort(slots.begin(), slots.end(), [](const BusySlot& a, const BusySlot& b) {
        return a.From != b.From ? a.From < b.From : a.To < b.To;
    });
    // Without details touching slots merge too; with them only overlapping ones, so back-to-back
    // events keep their own titles.
    std::vector<BusySlot> merged;
    for (auto& slot : slots) {
        if (!merged.empty()) {
            BusySlot& last = merged.back();
            if (last.To >= slot.From && (!shareDetails || slot.From != last.To)) {
                last.To = std::max(last.To, slot.To);
                last.Title.reset();
                last.Place.reset();
                continue;
            }
        }
        merged.push_back(std::move(slot));
    }
    return merged;
}

std::vector<CalendarFile::BusySlot> CalendarFile::MissingAvailability(
    const std::vector<CalendarFile>& sources, const std::vector<CalendarFile>& targets, DateTime from,
    DateTime to, std::stop_token token, bool shareDetails) {
    const auto busy = BusyRanges(sources, from, to, token, shareDetails);
    const auto taken = BusyRanges(targets, from, to, token, false);
    std::vector<BusySlot> missing;
    std::size_t i = 0;
    for (const auto& s : busy) {
        ThrowIfCancelled(token);
        while (i < taken.size() && taken[i].To <= s.From) ++i;
        DateTime c = s.From;
        while (i < taken.size() && taken[i].From < s.To) {
            if (c < taken[i].From) missing.push_back({c, taken[i].From, std::nullopt, std::nullopt});
            c = std::max(c, taken[i].To);
            if (c >= s.To) break;  // the same target slot may cover the next source slot too
            ++i;
        }
        if (c < s.To) {
            const bool whole = c == s.From;
            missing.push_back({c, s.To, whole ? s.Title : std::nullopt, whole ? s.Place : std::nullopt});
        }
    }
    return missing;
}

std::pair<std::string, int> CalendarFile::Availability(const std::vector<CalendarFile>& files, DateTime from,
                                                       DateTime to, std::string_view label,
                                                       std::stop_token token) {
    if (ContactText::IsBlank(label)) throw ArgumentException("label");
    const auto slots = BusyRanges(files, from, to, token, false);
    const std::string stamp = Stamp();
    std::vector<std::string> blocks;
    for (const auto& slot : slots) blocks.push_back(slot.Block(label, stamp));
    return {Wrap(blocks), static_cast<int>(slots.size())};
}

std::string CalendarFile::BusySlot::Block(std::string_view label, std::string_view stamp,
                                          std::optional<std::string> uid) const {
    std::string block = "BEGIN:VEVENT\nUID:" + (uid ? *uid : NewGuidHex() + "@tarnwick") +
                        "\nDTSTAMP:" + std::string(stamp) + "\nSUMMARY:" + Escape(Title ? *Title : label);
    if (Title) {
        block += "\nCLASS:PRIVATE";
        if (Place && !Place->empty()) block += "\nLOCATION:" + Escape(*Place);
    }
    return block + "\nDTSTART:" + From.Basic() + "Z\nDTEND:" + To.Basic() + "Z\nTRANSP:OPAQUE\nEND:VEVENT";
}

CalendarFile CalendarFile::BusySlot::AsEvent(std::string_view label) const {
    if (ContactText::IsBlank(label)) throw ArgumentException("label");
    if (!(From < To) || From.Kind() != DateKind::Utc || To.Kind() != DateKind::Utc) throw ArgumentException();
    return CalendarFile(Wrap({Block(label, Stamp(), NewGuidHex() + "@tarnwick-availability")}));
}

CalendarFile CalendarFile::BusySlot::Mirror(std::string_view label, std::string_view calendarUrl) const {
    const std::string guid = NewGuidHex();
    std::string_view base = calendarUrl;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return CalendarFile(Wrap({Block(label, Stamp(), guid + "@tarnwick-availability")}),
                        std::string(base) + "/" + guid + ".ics");
}

}  // namespace tarnwick
