#include "calendar/DateTime.h"

#include <fmt/format.h>

#include <cctype>

#include "base/Errors.h"
#include "calendar/TimeZones.h"

namespace tarnwick {

std::int64_t DaysFromCivil(int year, int month, int day) {
    // Howard Hinnant's algorithm: exact for the whole proleptic Gregorian calendar.
    const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

namespace {
bool ValidDate(int y, int m, int d) {
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t n) {
    if (at + n > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

std::optional<DateTime> Make(int y, int mo, int d, int h, int mi, int s, DateKind kind) {
    if (!ValidDate(y, mo, d) || h > 23 || mi > 59 || s > 59) return std::nullopt;
    return DateTime(DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s, kind);
}
}  // namespace

DateTime DateTime::Of(int year, int month, int day, int hour, int minute, int second, DateKind kind) {
    auto value = Make(year, month, day, hour, minute, second, kind);
    if (!value) throw ArgumentOutOfRangeException();
    return *value;
}

std::int64_t DateTime::DayNumber() const {
    return seconds_ >= 0 ? seconds_ / 86400 : -((-seconds_ + 86399) / 86400);
}
std::int64_t DateTime::SecondOfDay() const {
    return seconds_ - DayNumber() * 86400;
}
int DateTime::Year() const {
    int y, m, d;
    CivilFromDays(DayNumber(), y, m, d);
    return y;
}
int DateTime::Month() const {
    int y, m, d;
    CivilFromDays(DayNumber(), y, m, d);
    return m;
}
int DateTime::Day() const {
    int y, m, d;
    CivilFromDays(DayNumber(), y, m, d);
    return d;
}

DateTime DateTime::ToUtc() const {
    if (kind_ == DateKind::Utc) return *this;
    return {TimeZones::WallToUtc(seconds_, TimeZones::Local()), DateKind::Utc};
}

DateTime DateTime::ToLocal() const {
    if (kind_ != DateKind::Utc) return {seconds_, DateKind::Local};
    return {TimeZones::UtcToWall(seconds_, TimeZones::Local()), DateKind::Local};
}

std::string DateTime::Basic() const {
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}", Year(), Month(), Day(), Hour(), Minute(), Second());
}
std::string DateTime::BasicDate() const {
    return fmt::format("{:04}{:02}{:02}", Year(), Month(), Day());
}
std::string DateTime::Iso() const {
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", Year(), Month(), Day(), Hour(), Minute(),
                       Second());
}
std::string DateTime::IsoDate() const {
    return fmt::format("{:04}-{:02}-{:02}", Year(), Month(), Day());
}

std::string DateTime::IsoWithZone() const {
    switch (kind_) {
        case DateKind::Utc:
            return Iso() + "Z";
        case DateKind::Unspecified:
            return Iso();
        case DateKind::Local:
            break;
    }
    const std::int64_t offset = seconds_ - ToUtc().Seconds();
    const std::int64_t minutes = (offset < 0 ? -offset : offset) / 60;
    return Iso() + fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

std::optional<DateTime> DateTime::ParseBasic(std::string_view t) {
    auto y = Digits(t, 0, 4), mo = Digits(t, 4, 2), d = Digits(t, 6, 2);
    if (!y || !mo || !d) return std::nullopt;
    if (t.size() == 8) return Make(*y, *mo, *d, 0, 0, 0, DateKind::Unspecified);
    if (t.size() < 15 || t[8] != 'T') return std::nullopt;
    auto h = Digits(t, 9, 2), mi = Digits(t, 11, 2), s = Digits(t, 13, 2);
    if (!h || !mi || !s) return std::nullopt;
    if (t.size() == 15) return Make(*y, *mo, *d, *h, *mi, *s, DateKind::Unspecified);
    if (t.size() == 16 && t[15] == 'Z') return Make(*y, *mo, *d, *h, *mi, *s, DateKind::Utc);
    return std::nullopt;
}

std::optional<DateTime> DateTime::ParseIso(std::string_view t, DateKind noZone) {
    auto y = Digits(t, 0, 4), mo = Digits(t, 5, 2), d = Digits(t, 8, 2);
    if (!y || !mo || !d || t.size() < 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
    if (t.size() == 10) return Make(*y, *mo, *d, 0, 0, 0, noZone);
    if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return std::nullopt;
    auto h = Digits(t, 11, 2), mi = Digits(t, 14, 2);
    if (!h || !mi || t.size() < 16 || t[13] != ':') return std::nullopt;
    std::size_t at = 16;
    int s = 0;
    if (at < t.size() && t[at] == ':') {
        auto sec = Digits(t, 17, 2);
        if (!sec) return std::nullopt;
        s = *sec;
        at = 19;
        if (at < t.size() && (t[at] == '.' || t[at] == ',')) {
            ++at;
            const std::size_t first = at;
            while (at < t.size() && std::isdigit(static_cast<unsigned char>(t[at]))) ++at;
            if (at == first) return std::nullopt;  // the fraction of a second is dropped
        }
    }
    auto wall = Make(*y, *mo, *d, *h, *mi, s, noZone);
    if (!wall) return std::nullopt;
    if (at == t.size()) return wall;
    if ((t[at] == 'Z' || t[at] == 'z') && at + 1 == t.size()) return wall->WithKind(DateKind::Utc);
    if (t[at] != '+' && t[at] != '-') return std::nullopt;
    auto oh = Digits(t, at + 1, 2);
    std::optional<int> om;
    if (at + 3 == t.size())
        om = 0;
    else if (at + 6 == t.size() && t[at + 3] == ':')
        om = Digits(t, at + 4, 2);
    else if (at + 5 == t.size())
        om = Digits(t, at + 3, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    const std::int64_t offset = (*oh * 3600 + *om * 60) * (t[at] == '-' ? -1 : 1);
    return DateTime(wall->Seconds() - offset, DateKind::Utc).ToLocal();
}

}  // namespace tarnwick
