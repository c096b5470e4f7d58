/*
 * Computes where dates and events go on the calendar page, from plain values and with no state
 * kept between calls. RangeOf gives the days to show, DayBuckets shares the appointments out among
 * them, and for one day DaySpan, EventLanes and TileOf turn times into positions. UpcomingDays and
 * LabelOf do the same work for the list of coming events. Results refer to appointments by index,
 * so they hold only as long as the vector passed in is unchanged.
 */
#include "calendar/CalendarLayout.h"

#include <algorithm>
#include <numeric>

namespace tarnwick::calendar_view {

// Qt numbers the days from 1 for Monday to 7 for Sunday, so a Monday stays put and a Sunday goes
// back six days.
QDate Monday(QDate d) { return d.addDays(-(d.dayOfWeek() - 1)); }

QDate FirstDay(QDate d) { return QDate(d.year(), d.month(), 1); }

Range RangeOf(int mode, QDate shown) {
    switch (std::clamp(mode, 0, 3)) {
        case kDay: return {shown, 1};
        case kWeek: return {Monday(shown), 7};
        case kMonth: {
            const QDate first = Monday(FirstDay(shown));
            const auto span = first.daysTo(FirstDay(shown).addMonths(1));
            // Rounds up to whole weeks. September 2024 begins on a Sunday, so first is 26 August,
            // span is 36 and the result is 42 days, or six rows.
            return {first, static_cast<int>((span + 6) / 7 * 7)};
        }
        default: return {shown, 30};
    }
}

QDate Move(int mode, QDate shown, int steps) {
    // addMonths keeps the day of the month where it can and otherwise takes the month's last day,
    // so one step from 31 January lands at the end of February.
    if (std::clamp(mode, 0, 3) == kMonth) return shown.addMonths(steps);
    return shown.addDays(static_cast<qint64>(steps) * RangeOf(mode, shown).Days);
}

DateTime Midnight(QDate day) { return DateTime::Of(day.year(), day.month(), day.day(), 0, 0, 0, DateKind::Local); }

std::vector<std::vector<std::size_t>> DayBuckets(const std::vector<Appointment>& appointments, QDate first, int days) {
    std::vector<std::size_t> order(appointments.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Both ends are dereferenced below without a test, so entries lacking one have to go before
    // the sort.
    std::erase_if(order, [&](std::size_t i) { return !appointments[i].Entry.Start || !appointments[i].Entry.End; });
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return *appointments[a].Entry.Start < *appointments[b].Entry.Start;
    });
    std::vector<std::vector<std::size_t>> buckets(static_cast<std::size_t>(std::max(days, 0)));
    const DateTime start = Midnight(first);
    for (const std::size_t i : order) {
        const DavEntry& e = appointments[i].Entry;
        // Only the days the occurrence touches, so a long range does not test every day for every item.
        const std::int64_t from = std::max<std::int64_t>(0, (e.Start->Seconds() - start.Seconds()) / 86400 - 1);
        for (std::int64_t d = from; d < days; ++d) {
            const DateTime midnight = start.AddDays(d);
            if (*e.Start >= midnight.AddDays(1)) continue;
            // The end is exclusive: an event that stops exactly at midnight does not enter the day
            // that begins there.
            if (!(midnight < *e.End)) break;
            buckets[static_cast<std::size_t>(d)].push_back(i);
        }
    }
    return buckets;
}

// Events that overlap directly or through others form a group, and flush gives its members the
// same lane count. Spans (0,128), (64,192) and (128,256) give (0,2), (1,2) and (0,2): the third
// reuses lane 0, free since 128. The input has to be sorted by start, as a group is a run of
// neighbouring indexes.
std::vector<std::pair<int, int>> EventLanes(const std::vector<std::pair<double, double>>& events) {
    std::vector<std::pair<int, int>> result(events.size(), {0, 1});
    std::vector<double> ends;
    std::size_t groupStart = 0;
    double bottom = 0;
    const auto flush = [&](std::size_t upTo) {
        for (std::size_t j = groupStart; j < upTo; ++j) result[j].second = static_cast<int>(ends.size());
        ends.clear();
        groupStart = upTo;
    };
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto [top, end] = events[i];
        // bottom is the latest end so far, so a start at or below it on the page overlaps nothing
        // earlier and opens a new group.
        if (top >= bottom) flush(i);
        const auto free = std::find_if(ends.begin(), ends.end(), [&](double e) { return e <= top; });
        if (free != ends.end()) {
            *free = end;
            result[i].first = static_cast<int>(free - ends.begin());
        } else {
            result[i].first = static_cast<int>(ends.size());
            ends.push_back(end);
        }
        bottom = std::max(bottom, end);
    }
    // The last group has no later event to close it.
    flush(events.size());
    return result;
}

// 09:30 to 11:00 gives 608 and 704. An end that falls outside the day is cut to 0 or 1536, and a
// missing one counts as 0.
std::pair<double, double> DaySpan(const DavEntry& entry, QDate day) {
    const DateTime midnight = Midnight(day);
    const auto offset = [&](const std::optional<DateTime>& t) {
        const double hours = t ? static_cast<double>(t->Seconds() - midnight.Seconds()) / 3600.0 : 0.0;
        return std::clamp(hours * kHourHeight, 0.0, kDayHeight);
    };
    return {offset(entry.Start), offset(entry.End)};
}

TileBox TileOf(std::pair<double, double> span) {
    // The 2 leaves a gap before a tile that follows directly. For 23:50 to 24:00 the height
    // becomes 22 and the top moves up from about 1525 to 1514.
    const double height = std::max(kMinimumTile, span.second - span.first - 2);
    // A tile near midnight keeps its minimum height inside the column rather than running past it.
    const double top = std::min(span.first, kDayHeight - std::min(height, kDayHeight));
    return {top, std::min(height, kDayHeight - top)};
}

std::vector<UpcomingDay> UpcomingDays(const std::vector<Appointment>& appointments, const DateTime& now) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < appointments.size(); ++i) {
        const DavEntry& e = appointments[i].Entry;
        if (e.Start && e.End && now < *e.End) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return *appointments[a].Entry.Start < *appointments[b].Entry.Start;
    });
    // Cut after the sort, so the earliest starts are the ones kept. The limit counts appointments,
    // not days.
    if (order.size() > static_cast<std::size_t>(kUpcomingItems)) order.resize(kUpcomingItems);
    std::vector<UpcomingDay> days;
    for (const std::size_t i : order) {
        const DateTime start = *appointments[i].Entry.Start;
        const QDate date(start.Year(), start.Month(), start.Day());
        // Comparing with the last day is enough, because the sort puts equal dates next to each
        // other.
        if (days.empty() || days.back().Date != date) days.push_back({date, {}});
        days.back().Items.push_back(i);
    }
    return days;
}

UpcomingLabel LabelOf(QDate day, QDate today) {
    // Can mean running only because UpcomingDays has already dropped what has ended.
    if (day < today) return UpcomingLabel::Running;
    if (day == today) return UpcomingLabel::Today;
    if (day == today.addDays(1)) return UpcomingLabel::Tomorrow;
    return UpcomingLabel::Date;
}

}  // namespace tarnwick::calendar_view
