#pragma once
// The occurrences a calendar drawing shows: every event file of the visible calendars expanded over a
// window through the calendar index. It runs on the thread pool over copies (the files and the hidden
// set are taken on the UI thread), checks the token before each file, and counts instead of failing a
// file that cannot be expanded, so one bad series never hides the others.
#include <set>
#include <stop_token>
#include <utility>
#include <vector>

#include "calendar/Appointment.h"
#include "calendar/CalendarFile.h"
#include "calendar/CalendarIndex.h"
#include "calendar/DateTime.h"

namespace tarnwick {

struct AppointmentList {
    std::vector<Appointment> Items;  // in the order of the files, not sorted
    int Failed = 0;                  // files whose expansion failed
};

// files: (event file, source id), remote ones first. OperationCanceledException once the token stops.
AppointmentList ExpandAppointments(const std::vector<std::pair<CalendarFile, int>>& files,
                                   const std::set<int>& hidden, CalendarIndex& index, DateTime from, DateTime to,
                                   std::stop_token token);

}  // namespace tarnwick
