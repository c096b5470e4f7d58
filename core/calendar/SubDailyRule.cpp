#include "calendar/SubDailyRule.h"

#include <algorithm>

#include "base/Errors.h"
#include "calendar/DateTime.h"

namespace tarnwick {
namespace {

constexpr std::int64_t kDay = 86400;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}
std::int64_t CeilDiv(std::int64_t a, std::int64_t b) {
    return -FloorDiv(-a, b);
}
std::int64_t FloorMod(std::int64_t a, std::int64_t b) {
    return a - FloorDiv(a, b) * b;
}

template <std::size_t N>
std::vector<int> Values(const short (&array)[N], int low, int high) {
    std::vector<int> out;
    for (std::size_t i = 0; i < N && array[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
        if (array[i] >= low && array[i] <= high) out.push_back(array[i]);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool Given(const short* array) {
    return array[0] != ICAL_RECURRENCE_ARRAY_MAX;
}

bool Holds(const std::vector<int>& values, int v) {
    return std::binary_search(values.begin(), values.end(), v);
}

int MonthLength(int year, int month) {
    return static_cast<int>(
        (month == 12 ? DaysFromCivil(year + 1, 1, 1) : DaysFromCivil(year, month + 1, 1)) -
        DaysFromCivil(year, month, 1));
}

[[noreturn]] void Refuse() {
    throw InvalidDataException("Trop d’occurrences.");
}

}  // namespace

bool SubDailyRule::Applies(const icalrecurrencetype& rule) {
    return rule.freq == ICAL_SECONDLY_RECURRENCE || rule.freq == ICAL_MINUTELY_RECURRENCE ||
           rule.freq == ICAL_HOURLY_RECURRENCE;
}

SubDailyRule::SubDailyRule(const icalrecurrencetype& rule, std::int64_t start,
                           std::optional<std::int64_t> until, std::int64_t count,
                           std::optional<std::int64_t> from)
    : start_(start), until_(until), count_(count) {
    unit_ = rule.freq == ICAL_HOURLY_RECURRENCE ? 3600 : rule.freq == ICAL_MINUTELY_RECURRENCE ? 60 : 1;
    interval_ = std::max<std::int64_t>(1, rule.interval);
    base0_ = FloorDiv(start, unit_);
    if (Given(rule.by_set_pos) || Given(rule.by_week_no)) Refuse();

    months_.clear();
    for (std::size_t i = 0; i < ICAL_BY_MONTH_SIZE && rule.by_month[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
        if (icalrecurrencetype_month_is_leap(rule.by_month[i])) Refuse();
        const int month = icalrecurrencetype_month_month(rule.by_month[i]);
        if (month >= 1 && month <= 12) months_.push_back(month);
    }
    std::sort(months_.begin(), months_.end());
    if (Given(rule.by_month) && months_.empty()) done_ = true;
    monthDays_ = Values(rule.by_month_day, -31, 31);
    yearDays_ = Values(rule.by_year_day, -366, 366);
    if (Given(rule.by_day)) {
        weekdays_.assign(7, false);
        for (std::size_t i = 0; i < ICAL_BY_DAY_SIZE && rule.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
            if (icalrecurrencetype_day_position(rule.by_day[i]) != 0) Refuse();
            const int weekday = static_cast<int>(icalrecurrencetype_day_day_of_week(rule.by_day[i])) - 1;
            if (weekday >= 0 && weekday < 7) weekdays_[weekday] = true;
        }
    }

    const std::int64_t startOfDay = FloorMod(start, kDay);
    std::vector<int> hours = Values(rule.by_hour, 0, 23);
    if (!Given(rule.by_hour))
        for (int h = 0; h < 24; ++h) hours.push_back(h);
    const std::vector<int> minutes = Values(rule.by_minute, 0, 59);
    // A leap second (60) names no wall time the series can hold.
    const std::vector<int> seconds = Values(rule.by_second, 0, 59);
    const std::vector<int> ownMinute{static_cast<int>(startOfDay / 60 % 60)};
    const std::vector<int> ownSecond{static_cast<int>(startOfDay % 60)};
    const bool byMinute = Given(rule.by_minute), bySecond = Given(rule.by_second);
    // Each frequency limits the parts at or above its unit and expands those below it.
    for (int h : hours) {
        const std::int64_t hour = h * 3600;
        if (unit_ == 3600 || !byMinute) {
            if (unit_ == 1 && bySecond)
                for (int m = 0; m < 60; ++m)
                    for (int s : seconds) ranges_.emplace_back(hour + m * 60 + s, hour + m * 60 + s + 1);
            else
                ranges_.emplace_back(hour, hour + 3600);
            continue;
        }
        for (int m : minutes) {
            const std::int64_t minute = hour + m * 60;
            if (unit_ == 1 && bySecond)
                for (int s : seconds) ranges_.emplace_back(minute + s, minute + s + 1);
            else
                ranges_.emplace_back(minute, minute + 60);
        }
    }
    std::sort(ranges_.begin(), ranges_.end());
    std::vector<std::pair<std::int64_t, std::int64_t>> merged;
    for (const auto& r : ranges_) {
        if (!merged.empty() && merged.back().second == r.first)
            merged.back().second = r.second;
        else
            merged.push_back(r);
    }
    ranges_ = std::move(merged);
    if (unit_ == 3600) {
        for (int m : byMinute ? minutes : ownMinute)
            for (int s : bySecond ? seconds : ownSecond) offsets_.push_back(m * 60 + s);
    } else if (unit_ == 60) {
        for (int s : bySecond ? seconds : ownSecond) offsets_.push_back(s);
    } else {
        offsets_.push_back(0);
    }
    std::sort(offsets_.begin(), offsets_.end());
    if (ranges_.empty() || offsets_.empty()) done_ = true;

    day_ = FloorDiv(start, kDay);
    lastDay_ = DaysFromCivil(9999, 12, 31);
    if (until_) lastDay_ = std::min(lastDay_, FloorDiv(*until_, kDay));
    if (!from || *from <= start || done_) return;
    const std::int64_t target = std::min(FloorDiv(*from, kDay), lastDay_ + 1);
    if (count_ == 0) {
        day_ = target;
        return;
    }
    // The dates before the start asked for still use up the count.
    for (std::int64_t d = day_; d < target && !done_; ++d) {
        if (!DayPasses(d)) continue;
        given_ += CountOf(d);
        if (given_ >= count_) done_ = true;
    }
    day_ = target;
}

bool SubDailyRule::DayPasses(std::int64_t day) const {
    int y, m, d;
    CivilFromDays(day, y, m, d);
    if (!months_.empty() && !Holds(months_, m)) return false;
    if (!weekdays_.empty() && !weekdays_[FloorMod(day + 4, 7)]) return false;  // 1970-01-01 was a Thursday
    if (!monthDays_.empty()) {
        const int length = MonthLength(y, m);
        if (!Holds(monthDays_, d) && !Holds(monthDays_, d - length - 1)) return false;
    }
    if (!yearDays_.empty()) {
        const int yearDay = static_cast<int>(day - DaysFromCivil(y, 1, 1)) + 1;
        const int length = static_cast<int>(DaysFromCivil(y + 1, 1, 1) - DaysFromCivil(y, 1, 1));
        if (!Holds(yearDays_, yearDay) && !Holds(yearDays_, yearDay - length - 1)) return false;
    }
    return true;
}

void SubDailyRule::TimesOf(std::int64_t day, std::vector<std::int64_t>* out, std::int64_t* count) const {
    const std::int64_t dayStart = day * kDay;
    for (const auto& [lo, hi] : ranges_) {
        const std::int64_t low = std::max(CeilDiv(dayStart + lo, unit_), base0_);
        const std::int64_t high = CeilDiv(dayStart + hi, unit_);  // exclusive
        std::int64_t b = base0_ + CeilDiv(low - base0_, interval_) * interval_;
        if (b >= high) continue;
        if (count) {
            *count += ((high - 1 - b) / interval_ + 1) * static_cast<std::int64_t>(offsets_.size());
            if (b == base0_)
                for (std::int64_t e : offsets_)
                    if (b * unit_ + e < start_) --*count;
            continue;
        }
        for (; b < high; b += interval_)
            for (std::int64_t e : offsets_)
                if (b * unit_ + e >= start_) out->push_back(b * unit_ + e);
    }
}

std::int64_t SubDailyRule::CountOf(std::int64_t day) {
    // After DTSTART's own day, a day's count depends only on where the interval's grid falls in it.
    const bool first = day <= FloorDiv(start_, kDay);
    const std::int64_t phase = FloorMod(day * kDay / unit_ - base0_, interval_);
    if (!first)
        if (auto it = countByPhase_.find(phase); it != countByPhase_.end()) return it->second;
    std::int64_t n = 0;
    TimesOf(day, nullptr, &n);
    if (!first && countByPhase_.size() < 4096) countByPhase_.emplace(phase, n);
    return n;
}

bool SubDailyRule::Has(std::int64_t wall) const {
    const std::int64_t day = FloorDiv(wall, kDay);
    if (!DayPasses(day)) return false;
    const std::int64_t b = FloorDiv(wall, unit_);
    if (b < base0_ || FloorMod(b - base0_, interval_) != 0) return false;
    const std::int64_t at = b * unit_ - day * kDay;
    const bool inRange = std::any_of(ranges_.begin(), ranges_.end(),
                                     [&](const auto& r) { return at >= r.first && at < r.second; });
    return inRange && std::binary_search(offsets_.begin(), offsets_.end(), wall - b * unit_);
}

std::optional<std::int64_t> SubDailyRule::Next() {
    while (!done_) {
        if (at_ < times_.size()) {
            const std::int64_t t = times_[at_++];
            if ((until_ && t > *until_) || (count_ && given_ >= count_)) break;
            ++given_;
            return t;
        }
        // Days outside BYMONTH are passed a month at a time: a rule that never matches ends quickly.
        while (!months_.empty() && day_ <= lastDay_) {
            int y, m, d;
            CivilFromDays(day_, y, m, d);
            if (Holds(months_, m)) break;
            day_ = m == 12 ? DaysFromCivil(y + 1, 1, 1) : DaysFromCivil(y, m + 1, 1);
        }
        if (day_ > lastDay_) break;
        times_.clear();
        at_ = 0;
        if (DayPasses(day_)) TimesOf(day_, &times_, nullptr);
        ++day_;
    }
    done_ = true;
    times_.clear();
    return std::nullopt;
}

}  // namespace tarnwick
