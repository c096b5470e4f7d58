#pragma once
// A calendar date-time as the organizer passes it around: a clock reading to the second and its
// kind. Local readings are in the machine's zone (see TimeZones), UTC readings in UTC, unspecified
// ones are floating times and dates as written. Equality and order compare the clock value only:
// the kind says how to read it, not which value it is.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

enum class DateKind : std::uint8_t { Unspecified, Local, Utc };

class DateTime {
  public:
    constexpr DateTime() = default;
    constexpr DateTime(std::int64_t seconds, DateKind kind) : seconds_(seconds), kind_(kind) {}
    // Throws ArgumentOutOfRangeException for a date that does not exist.
    static DateTime Of(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                       DateKind kind = DateKind::Unspecified);

    // Seconds of the clock value since 1970-01-01T00:00:00 of the same clock.
    constexpr std::int64_t Seconds() const { return seconds_; }
    constexpr DateKind Kind() const { return kind_; }
    DateTime WithKind(DateKind kind) const { return {seconds_, kind}; }

    int Year() const;
    int Month() const;
    int Day() const;
    int Hour() const { return static_cast<int>(SecondOfDay() / 3600); }
    int Minute() const { return static_cast<int>(SecondOfDay() / 60 % 60); }
    int Second() const { return static_cast<int>(SecondOfDay() % 60); }
    std::int64_t SecondOfDay() const;
    // Whole days since 1970-01-01 (negative before).
    std::int64_t DayNumber() const;
    DateTime Date() const { return {DayNumber() * 86400, kind_}; }

    DateTime AddSeconds(std::int64_t s) const { return {seconds_ + s, kind_}; }
    DateTime AddMinutes(std::int64_t m) const { return AddSeconds(m * 60); }
    DateTime AddDays(std::int64_t d) const { return AddSeconds(d * 86400); }

    // Local and unspecified readings are taken as the machine's local time.
    DateTime ToUtc() const;
    // UTC readings are converted to the machine's local time; others only change kind.
    DateTime ToLocal() const;

    // "yyyyMMdd'T'HHmmss", "yyyyMMdd", "yyyy-MM-dd'T'HH:mm:ss", "yyyy-MM-dd".
    std::string Basic() const;
    std::string BasicDate() const;
    std::string Iso() const;
    std::string IsoDate() const;
    // ISO 8601 extended form with the zone of the kind: the machine's offset for local readings,
    // "Z" for UTC, nothing for unspecified ones.
    std::string IsoWithZone() const;

    // "yyyyMMdd" or "yyyyMMdd'T'HHmmss" with an optional trailing "Z" (then UTC); nothing else.
    static std::optional<DateTime> ParseBasic(std::string_view text);
    // ISO 8601 extended date-time with an optional fraction and zone. An offset gives the local
    // reading of that instant, "Z" a UTC reading, no zone `noZone` (UTC or unspecified).
    static std::optional<DateTime> ParseIso(std::string_view text, DateKind noZone);

    friend constexpr bool operator==(const DateTime& a, const DateTime& b) {
        return a.seconds_ == b.seconds_;
    }
    friend constexpr std::strong_ordering operator<=>(const DateTime& a, const DateTime& b) {
        return a.seconds_ <=> b.seconds_;
    }

  private:
    std::int64_t seconds_ = 0;
    DateKind kind_ = DateKind::Unspecified;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(std::int64_t days, int& year, int& month, int& day);

}  // namespace tarnwick
