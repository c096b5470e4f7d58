#pragma once
// The arithmetic of the calendar page, without widgets: the range each mode shows, the weeks of a
// month, the day buckets, the overlap lanes of the day and week views, where a timed tile sits in a day
// column, and the grouping of the upcoming-events pane. Weeks start on Monday in every culture.
//
// Positions are wall-clock arithmetic on local readings ((start − midnight) × 64 px an hour), not
// elapsed time: on the day a zone changes its offset, 09:00 still sits on the 09:00 row.
#include <QDate>
#include <cstddef>
#include <utility>
#include <vector>

#include "calendar/Appointment.h"
#include "calendar/DateTime.h"
#include "calendar/DavEntry.h"

namespace tarnwick {

namespace calendar_view {

enum Mode { kDay = 0, kWeek = 1, kMonth = 2, kAgenda = 3 };

inline constexpr double kHourHeight = 64;
inline constexpr double kDayHeight = 24 * kHourHeight;
inline constexpr double kMinimumTile = 22;
inline constexpr int kGutter = 55;
inline constexpr int kInitialScroll = 448;  // 07:00
inline constexpr int kMonthRow = 99;
inline constexpr int kUpcomingDays = 30;
inline constexpr int kUpcomingItems = 30;

// d minus its days since Monday; the first of d's month.
QDate Monday(QDate d);
QDate FirstDay(QDate d);

struct Range {
    QDate First;
    int Days = 1;
    QDate Last() const { return First.addDays(Days - 1); }
    bool operator==(const Range&) const = default;
};
// The days a mode shows around the shown date; a mode out of 0..3 is taken as the nearest one.
Range RangeOf(int mode, QDate shown);
// A step of the navigation: a month in month mode, else the range's length.
QDate Move(int mode, QDate shown, int steps);

// A local reading of the midnight that begins a day.
DateTime Midnight(QDate day);

// For each day of the range, the indexes of the appointments with both ends that overlap the day
// ([midnight, next midnight)), ordered by start, equal starts in their given order.
std::vector<std::vector<std::size_t>> DayBuckets(const std::vector<Appointment>& appointments, QDate first,
                                                 int days);

// Lanes of the events of one day column, sorted by start: (lane, lanes of its group) for each.
std::vector<std::pair<int, int>> EventLanes(const std::vector<std::pair<double, double>>& events);

// The span of an appointment in a day's column (0 to 1536): the wall-clock offsets of its ends from
// the day's midnight, cut to the day.
std::pair<double, double> DaySpan(const DavEntry& entry, QDate day);
// Where the tile of a span sits: its top and its height (at least 22, kept inside the column).
struct TileBox {
    double Top = 0;
    double Height = 0;
    bool operator==(const TileBox&) const = default;
};
TileBox TileOf(std::pair<double, double> span);
// The tall layout (time range over the title) for spans of three-quarters of an hour or more.
inline bool Tall(std::pair<double, double> span) { return span.second - span.first >= 48; }

// The upcoming pane's days: the appointments still running or to come after now, the first 30 by
// start, grouped by the date of their start in that order.
struct UpcomingDay {
    QDate Date;
    std::vector<std::size_t> Items;
};
std::vector<UpcomingDay> UpcomingDays(const std::vector<Appointment>& appointments, const DateTime& now);
// The label kind of an upcoming day: before today (running), today, tomorrow, or a later date.
enum class UpcomingLabel { Running, Today, Tomorrow, Date };
UpcomingLabel LabelOf(QDate day, QDate today);

}  // namespace calendar_view
}  // namespace tarnwick
