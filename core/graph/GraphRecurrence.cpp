// The editor's one kind of repetition and Graph's "recurrence" object, both ways.
#include "graph/GraphRecurrence.h"

#include "base/Errors.h"
#include "calendar/TimeZones.h"
#include "graph/GraphText.h"
#include "graph/MicrosoftOrganizer.h"
#include "text/Case.h"

namespace tarnwick {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Pairs the editor's frequency with Graph's pattern type; Build searches by the first,
// SimpleSchedule by the second. A type without a row, such as relativeMonthly, is a rule the
// editor cannot show.
struct Kind {
    std::string_view Frequency;
    std::string_view Pattern;
};
constexpr Kind kKinds[] = {
    {"DAILY", "daily"}, {"WEEKLY", "weekly"}, {"MONTHLY", "absoluteMonthly"}, {"YEARLY", "absoluteYearly"}};
constexpr std::string_view kDays[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

// A 32-bit integer member inside [low, high], else none.
std::optional<std::int32_t> Bounded(const json& object, std::string_view name, std::int32_t low, std::int32_t high) {
    const json* value = graph::Member(object, name);
    if (value == nullptr || !value->is_number_integer()) return std::nullopt;
    // Read as 64 bits so that the range is checked before narrowing: 4294967297 cut to 32 bits
    // would become 1 and pass.
    const auto n = value->get<std::int64_t>();
    if (n < low || n > high) return std::nullopt;
    return static_cast<std::int32_t>(n);
}

}  // namespace

std::string GraphRecurrence::ToString() const {
    return "GraphRecurrence { Frequency = " + Frequency + ", Interval = " + std::to_string(Interval) +
           ", Count = " + (Count ? std::to_string(*Count) : std::string()) + " }";
}

std::string GraphRecurrence::Zone(bool allDay) {
    if (allDay) return "UTC";
    const std::string local = TimeZones::LocalId();
    if (EqualsAsciiIgnoreCase(local, "UTC") || EqualsAsciiIgnoreCase(local, "Etc/UTC")) return "UTC";
    // A Windows name already (Graph's own form) is used as it is.
    if (TimeZones::IanaFromWindows(local)) return local;
    const std::optional<std::string> windows = TimeZones::WindowsFromIana(local);
    if (!windows || windows->empty()) throw NotSupportedException();
    return *windows;
}

// The day fields are taken from start, so a yearly series beginning on 15 March gets dayOfMonth 15
// and month 3. Moving the first occurrence to another day therefore calls for a new rule.
ordered_json GraphRecurrence::Build(const GraphRecurrence& recurrence, DateTime start, std::string_view zone) {
    if (recurrence.Interval < 1 || recurrence.Interval > kMaxInterval) throw NotSupportedException();
    if (recurrence.Count && (*recurrence.Count < 1 || *recurrence.Count > kMaxCount)) throw NotSupportedException();
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds)
        if (k.Frequency == recurrence.Frequency) kind = &k;
    if (kind == nullptr) throw NotSupportedException();

    ordered_json pattern = ordered_json::object();
    pattern["type"] = kind->Pattern;
    pattern["interval"] = recurrence.Interval;
    if (recurrence.Frequency == "WEEKLY") {
        pattern["firstDayOfWeek"] = "monday";
        // Day 0 (1970-01-01) was a Thursday.
        const auto weekday = ((start.DayNumber() % 7) + 7 + 3) % 7;
        // The index counts from Monday as 0, so day 0 gives 3, thursday. Adding 7 keeps days
        // before 1970 from giving a negative index: day -1 gives (-1 + 7 + 3) % 7 = 2, wednesday.
        pattern["daysOfWeek"] = ordered_json::array({kDays[weekday]});
    } else if (recurrence.Frequency == "MONTHLY") {
        pattern["dayOfMonth"] = start.Day();
    } else if (recurrence.Frequency == "YEARLY") {
        pattern["dayOfMonth"] = start.Day();
        pattern["month"] = start.Month();
    }
    ordered_json range = ordered_json::object();
    range["type"] = recurrence.Count ? "numbered" : "noEnd";
    range["startDate"] = start.IsoDate();
    range["recurrenceTimeZone"] = zone;
    if (recurrence.Count) range["numberOfOccurrences"] = *recurrence.Count;
    ordered_json built = ordered_json::object();
    built["pattern"] = std::move(pattern);
    built["range"] = std::move(range);
    return built;
}

bool GraphRecurrence::Matches(const ordered_json& built, const json* server) {
    if (server == nullptr) throw InvalidOperationException();
    if (!server->is_object()) return false;
    for (auto it = built.begin(); it != built.end(); ++it) {
        const auto found = server->find(it.key());
        if (found == server->end()) return false;
        // Objects recurse and may hold more on the server, but arrays must be equal as a whole: a
        // built daysOfWeek of monday does not match a server's monday and friday, so a rule on two
        // days is not taken for a simple one.
        if (it.value().is_object()) {
            if (!Matches(it.value(), &*found)) return false;
        } else if (!SameJson(it.value(), *found)) {
            return false;
        }
    }
    return true;
}

// Reads the few values the editor knows into a candidate, then rebuilds the rule from it and
// compares. None means the editor cannot express the rule; a recurrence without a pattern or range
// member throws instead.
std::optional<GraphRecurrence> MicrosoftOrganizer::SimpleSchedule(const json& recurrence, const DavEntry& master) {
    const json* pattern = graph::Member(recurrence, "pattern");
    const json* range = graph::Member(recurrence, "range");
    if (pattern == nullptr || range == nullptr) throw KeyNotFoundException();
    const std::string type = pattern->is_object() ? Text(*pattern, "type") : std::string();
    GraphRecurrence candidate;
    for (const Kind& k : kKinds)
        if (k.Pattern == type) candidate.Frequency = std::string(k.Frequency);
    // Also catches a pattern that is not an object, whose type was read as empty, so the
    // dereference below is of an object.
    if (candidate.Frequency.empty()) return std::nullopt;
    const std::optional<std::int32_t> interval = Bounded(*pattern, "interval", 1, GraphRecurrence::kMaxInterval);
    if (!interval) return std::nullopt;
    candidate.Interval = *interval;
    const std::string end = range->is_object() ? Text(*range, "type") : std::string();
    if (end == "numbered") {
        candidate.Count = Bounded(*range, "numberOfOccurrences", 1, GraphRecurrence::kMaxCount);
        if (!candidate.Count) return std::nullopt;
    } else if (end != "noEnd") {
        return std::nullopt;
    }
    if (!master.Start || !master.End) throw InvalidOperationException();
    // The editor takes whole minutes only, so a series with seconds could not be written back from
    // it.
    if (master.Start->Second() != 0 || master.End->Second() != 0) return std::nullopt;
    try {
        const ordered_json built =
            GraphRecurrence::Build(candidate, *master.Start, GraphRecurrence::Zone(master.AllDay));
        // Whatever the candidate leaves out shows up here: another first day of the week, a
        // startDate other than the master's first day or another time zone fails to match.
        return GraphRecurrence::Matches(built, &recurrence) ? std::optional(candidate) : std::nullopt;
    } catch (const NotSupportedException&) {
        // A refusal by Zone or Build, for instance over a local zone without a Windows name, makes
        // the series inexpressible, not unreadable.
        return std::nullopt;
    }
}

}  // namespace tarnwick
