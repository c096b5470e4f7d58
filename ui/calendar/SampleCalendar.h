#pragma once
// The events the calendar shows in the demonstration (no profile bound: the gallery, "--view",
// "--preview"), placed around the week of the given day so every mode has something to show: a
// weekly series, overlapping meetings, an all-day trip, a day with more events than a month cell
// holds. They go through the same expansion as real calendars, on calendar -1.
#include <QDate>
#include <utility>
#include <vector>

#include "calendar/CalendarFile.h"

namespace tarnwick {

std::vector<std::pair<CalendarFile, int>> SampleCalendarEvents(QDate today);

}  // namespace tarnwick
