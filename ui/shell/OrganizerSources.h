#pragma once
// The organizer's sources as the window knows them: the service table (one state per source and kind),
// the remote agendas chosen for Google and Microsoft accounts, and each account's agenda choice; with
// the small questions every organizer page asks of them (who owns a source, whether it takes writes,
// whether an agenda is chosen). No store, no server: the window's features fill it. UI thread only.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "accounts/Profile.h"
#include "accounts/RemoteAgenda.h"
#include "shell/ServiceState.h"

namespace tarnwick {

struct AccountSecret;

class OrganizerSources {
public:
    ServiceTable Services;
    // Source id of a remote agenda to (agenda, owner's account index).
    std::map<int, std::pair<RemoteAgenda, int>> RemoteAgendas;
    // Account index to its chosen agenda ids (the main agenda as the empty id); none: no choice stored.
    std::map<int, std::optional<std::set<std::string>>> AgendaSelections;

    std::shared_ptr<ServiceState> State(int source, int kind) const;
    // Removes the state, cancelling its sync, which then finds itself stale.
    void Drop(int source, int kind);

    // The account of a remote agenda, else the source itself.
    int OwnerOf(int source) const;
    // A Microsoft session, or a Google session granted the calendar list.
    static bool CanListAgendas(const AccountSecret* passwords);
    // With a choice, whether it holds the id; without, the main agenda and, unless Microsoft, every agenda.
    bool SelectedAgenda(int account, const std::string& id, bool microsoft) const;
    // Whether new items may be written to the source. An account index without an account answers true:
    // every write refuses such a source itself before any request.
    bool Writable(int source, const std::vector<Profile>& accounts) const;
    // The sources given that are writable, in the same order.
    std::vector<int> WritableSources(const std::vector<int>& shown, const std::vector<Profile>& accounts) const;
    // Removes a remote agenda and its calendar state (its sync cancelled); whether it was known.
    bool RemoveAgenda(int source);
    // The remote agenda sources of an account, in id order.
    std::vector<int> AgendasOf(int account) const;
};

}  // namespace tarnwick
