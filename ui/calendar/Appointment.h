#pragma once
// One occurrence on show, the value the calendar's boards, selections, actions and editor pass around.
// It has a header of its own so the many sources that only hand appointments on need none of the
// page's arithmetic.
#include "calendar/DavEntry.h"

namespace tarnwick {

// One occurrence on show: the source id of its calendar and the occurrence itself.
struct Appointment {
    int Account = 0;
    DavEntry Entry;
    bool operator==(const Appointment&) const = default;
};

}  // namespace tarnwick
