#pragma once
// Whether a calendar takes appointments written through Microsoft Graph: an account calendar or a
// writable remote agenda of a Microsoft account signed in this session, whose calendar service is on
// and chosen. Such a calendar is never a DAV source, so the writable check of the other calendars
// answers false for it. The event editor's save and the event actions ask the same question.
#include <map>
#include <vector>

#include "accounts/AccountSecret.h"
#include "accounts/Profile.h"
#include "shell/OrganizerSources.h"

namespace tarnwick {

bool GraphAppointments(const OrganizerSources& sources, const std::vector<Profile>& accounts,
                       const std::map<int, AccountSecret>& unlocked, int source);

}  // namespace tarnwick
