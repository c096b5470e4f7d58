#pragma once
// One occurrence on show, the value the calendar's boards, selections, actions and editor pass around.
// A plain value beside the cached entry it wraps, so the many sources that only hand appointments on
// need none of the calendar page's headers.
#include "calendar/DavEntry.h"

namespace tarnwick {

// One occurrence on show: the source id of its calendar and the occurrence itself.
struct Appointment {
    int Account = 0;
    DavEntry Entry;
    bool operator==(const Appointment&) const = default;
};

}  // namespace tarnwick
