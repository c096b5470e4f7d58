/*
 * Answers by elimination: DAV writability, the unlocked Microsoft secret and the calendar state
 * are tested in turn, and the first test that misses gives false.
 */
#include "calendar/GraphAppointments.h"

namespace tarnwick {

bool GraphAppointments(const OrganizerSources& sources, const std::vector<Profile>& accounts,
                       const std::map<int, AccountSecret>& unlocked, int source) {
    if (source < 0 || sources.Writable(source, accounts)) return false;
    const auto passwords = unlocked.find(sources.OwnerOf(source));
    if (passwords == unlocked.end() || !passwords->second.Microsoft) return false;
    const auto state = sources.State(source, organizer::kCalendars);
    if (!state || !state->Enabled || !state->Chosen) return false;
    // A remote agenda carries its own write flag; one absent from RemoteAgendas answers false.
    if (organizer::RemoteSource(source)) {
        const auto agenda = sources.RemoteAgendas.find(source);
        return agenda != sources.RemoteAgendas.end() && agenda->second.first.Writable;
    }
    return true;
}

}  // namespace tarnwick
