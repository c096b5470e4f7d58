#pragma once
// The one kind of repetition the event editor offers a Microsoft calendar: every N days, weeks, months
// or years from the first occurrence, without end or for a number of occurrences. Build turns it into
// Graph's "recurrence" object; Matches tells whether what the server holds is what Build would write,
// which is how a series read back is recognised as one the editor can show and change.
//
// Failures: NotSupportedException (an interval, count or frequency Graph cannot receive from the
// editor; a local zone without a Windows name), InvalidOperationException (Matches given no server
// element at all).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/Hash.h"
#include "calendar/DateTime.h"

namespace tarnwick {

struct GraphRecurrence {
    std::string Frequency;  // "DAILY", "WEEKLY", "MONTHLY" or "YEARLY"
    std::int32_t Interval = 1;
    std::optional<std::int32_t> Count;  // none: no end

    static constexpr std::int32_t kMaxInterval = 999;
    static constexpr std::int32_t kMaxCount = 9999;

    bool operator==(const GraphRecurrence&) const = default;
    std::string ToString() const;

    // The zone name times and rules are written in: "UTC" for whole days and on a machine in UTC, else
    // the Windows name of the machine's zone.
    static std::string Zone(bool allDay);
    // {"pattern": {...}, "range": {...}} for a series whose first occurrence starts at start (local).
    static nlohmann::ordered_json Build(const GraphRecurrence& recurrence, DateTime start, std::string_view zone);
    // Every member of built is on the server with an equal value (objects compared the same way, so
    // members the server adds do not count); server not an object gives false.
    static bool Matches(const nlohmann::ordered_json& built, const nlohmann::json* server);
};

// Equality of two JSON values of either flavour: strings ordinally, numbers by value, arrays in order,
// objects member by member.
template <class A, class B>
bool SameJson(const A& a, const B& b) {
    if (a.is_number() && b.is_number()) {
        if (a.is_number_float() || b.is_number_float()) return a.template get<double>() == b.template get<double>();
        if (a.is_number_unsigned() && b.is_number_unsigned())
            return a.template get<std::uint64_t>() == b.template get<std::uint64_t>();
        if (a.is_number_unsigned() != b.is_number_unsigned()) {
            const std::uint64_t u = a.is_number_unsigned() ? a.template get<std::uint64_t>() : b.template get<std::uint64_t>();
            const std::int64_t i = a.is_number_unsigned() ? b.template get<std::int64_t>() : a.template get<std::int64_t>();
            return i >= 0 && static_cast<std::uint64_t>(i) == u;
        }
        return a.template get<std::int64_t>() == b.template get<std::int64_t>();
    }
    if (a.type() != b.type()) return false;
    if (a.is_string()) return a.template get_ref<const std::string&>() == b.template get_ref<const std::string&>();
    if (a.is_boolean()) return a.template get<bool>() == b.template get<bool>();
    if (a.is_null()) return true;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!SameJson(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            const auto found = b.find(it.key());
            if (found == b.end() || !SameJson(it.value(), *found)) return false;
        }
        return true;
    }
    return false;  // binary values never come from a JSON text
}

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::GraphRecurrence> {
    std::size_t operator()(const tarnwick::GraphRecurrence& r) const noexcept {
        std::size_t seed = 0;
        tarnwick::HashCombine(seed, r.Frequency, r.Interval, r.Count);
        return seed;
    }
};
