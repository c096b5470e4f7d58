#include "shell/OrganizerSources.h"

#include "accounts/AccountSecret.h"
#include "accounts/GoogleMail.h"
#include "accounts/MicrosoftMail.h"

namespace tarnwick {

namespace organizer {

bool SamePasswords(const AccountSecret& a, const AccountSecret& b) {
    return a.Google == b.Google && a.Microsoft == b.Microsoft && a.IncomingSecret == b.IncomingSecret &&
           a.OutgoingSecret == b.OutgoingSecret;
}

}  // namespace organizer

std::shared_ptr<ServiceState> OrganizerSources::State(int source, int kind) const {
    const auto found = Services.find({source, kind});
    return found == Services.end() ? nullptr : found->second;
}

void OrganizerSources::Drop(int source, int kind) {
    const auto found = Services.find({source, kind});
    if (found == Services.end()) return;
    const auto state = found->second;
    Services.erase(found);
    if (state->Running) {
        state->Running->request_stop();
        state->Running.reset();
    }
}

int OrganizerSources::OwnerOf(int source) const {
    const auto found = RemoteAgendas.find(source);
    return found == RemoteAgendas.end() ? source : found->second.second;
}

bool OrganizerSources::CanListAgendas(const AccountSecret* passwords) {
    if (!passwords) return false;
    return passwords->Microsoft != nullptr || GoogleMail::HasList(passwords);
}

bool OrganizerSources::SelectedAgenda(int account, const std::string& id, bool microsoft) const {
    const auto found = AgendaSelections.find(account);
    if (found != AgendaSelections.end() && found->second) return found->second->contains(id);
    return id.empty() || !microsoft;
}

bool OrganizerSources::Writable(int source, const std::vector<Profile>& accounts) const {
    if (source < 0) return true;
    const auto microsoft = [&](int account) {
        return account >= 0 && static_cast<std::size_t>(account) < accounts.size() &&
               MicrosoftMail::Matches(accounts[static_cast<std::size_t>(account)]);
    };
    if (organizer::RemoteSource(source)) {
        const auto found = RemoteAgendas.find(source);
        if (found == RemoteAgendas.end() || !found->second.first.Writable) return false;
        // Microsoft calendars are written through the Graph paths, never as a DAV source.
        return !microsoft(found->second.second);
    }
    return !microsoft(source);
}

std::vector<int> OrganizerSources::WritableSources(const std::vector<int>& shown,
                                                   const std::vector<Profile>& accounts) const {
    std::vector<int> writable;
    for (const int source : shown)
        if (Writable(source, accounts)) writable.push_back(source);
    return writable;
}

bool OrganizerSources::RemoveAgenda(int source) {
    if (const auto state = State(source, organizer::kCalendars)) {
        Services.erase({source, organizer::kCalendars});
        state->Enabled = false;
        if (state->Running) state->Running->request_stop();
        state->Running.reset();
    }
    return RemoteAgendas.erase(source) > 0;
}

std::vector<int> OrganizerSources::AgendasOf(int account) const {
    std::vector<int> sources;
    for (const auto& [source, agenda] : RemoteAgendas)
        if (agenda.second == account) sources.push_back(source);
    return sources;
}

}  // namespace tarnwick
