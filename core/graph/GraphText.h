#pragma once
// Small readers shared by the Graph client's files.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/Bytes.h"
#include "calendar/DateTime.h"

namespace tarnwick::graph {

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, C2 80 to C2 9F in UTF-8).
inline bool HasControl(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

// The resource address of an item is this and its item key.
inline constexpr std::string_view kUrlPrefix = "urn:tarnwick:graph:";

// The text without leading and trailing ASCII white space, as Graph's member texts are compared.
inline std::string Trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t from = 0, to = text.size();
    while (from < to && space(text[from])) ++from;
    while (to > from && space(text[to - 1])) --to;
    return std::string(text.substr(from, to - from));
}

inline bool Blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

// A time member as the event writes send it: {"dateTime": "yyyy-MM-ddTHH:mm:ss", "timeZone": zone}.
inline nlohmann::ordered_json TimeObject(DateTime value, std::string_view zone) {
    nlohmann::ordered_json time = nlohmann::ordered_json::object();
    time["dateTime"] = value.Iso();
    time["timeZone"] = zone;
    return time;
}

// An access token held for one operation, wiped when the operation ends however it ends.
struct HeldToken {
    std::string text;
    HeldToken(std::string token) : text(std::move(token)) {}
    HeldToken(const HeldToken&) = delete;
    ~HeldToken() { Wipe(text); }
};

// The member of an object, or null when absent (or when the element is no object).
inline const nlohmann::json* Member(const nlohmann::json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Month arithmetic that keeps the day of month, clamped to the target month's length; time 00:00.
inline DateTime AddMonths(DateTime date, int months) {
    int year = date.Year();
    const int index = date.Month() - 1 + months;
    year += index >= 0 ? index / 12 : -((11 - index) / 12);
    const int month = ((index % 12) + 12) % 12 + 1;
    static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int length = month == 2 && leap ? 29 : kLengths[month - 1];
    return DateTime::Of(year, month, date.Day() > length ? length : date.Day(), 0, 0, 0, date.Kind());
}

// GraphEventWrites.cpp: the UTC instant of a local reading that exists exactly once (none in a gap or
// an overlap of the local zone); a time as the event writes take it (NotSupportedException for one
// off a whole minute, a timed reading that is not UnambiguousUtc, a whole-day time that is no date);
// the events collection of a calendar (none: the default one).
std::optional<DateTime> UnambiguousUtc(DateTime local);
DateTime WritableTime(DateTime value, bool allDay);
std::string EventCollection(const std::optional<std::string>& calendarId);

}  // namespace tarnwick::graph
