#pragma once
// The remote agendas of Google and Microsoft accounts: the account's calendar list as the server gives
// it now, the agenda list sync that keeps the remote agenda sources in step with it and syncs each
// chosen agenda (at most three at a time in the whole window, through the window's agenda gate), and
// the choice dialog. The sources and their states live in the service feature's tables. UI thread only.
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "accounts/AccountSecret.h"
#include "accounts/Profile.h"
#include "accounts/RemoteAgenda.h"

namespace tarnwick {

class AgendaDialog;
class AsyncSemaphore;
class InboxServices;
class JobsView;
class WindowServices;

class InboxAgendas {
public:
    using Failed = std::function<void(std::exception_ptr)>;

    InboxAgendas(WindowServices& window, InboxServices& services, JobsView& jobs, AsyncSemaphore& gate);
    InboxAgendas(const InboxAgendas&) = delete;
    InboxAgendas& operator=(const InboxAgendas&) = delete;

    // The account's calendars besides the main one. A Microsoft listing that misses a calendar known
    // from the stored list is asked again without interaction; two that disagree about the known ones
    // are InvalidDataException.
    void AgendaList(int account, const AccountSecret& passwords, bool interactive, std::stop_token stop,
                    std::function<void(std::vector<RemoteAgenda>)> done, Failed failed);
    // The Microsoft rule above over the known ids, the first listing and a second one asked on demand.
    static std::vector<RemoteAgenda> ReconcileListings(const std::set<std::string>& known,
                                                       std::vector<RemoteAgenda> first,
                                                       const std::function<std::vector<RemoteAgenda>()>& again);
    // Brings the account's remote agenda sources in step with the server and syncs the chosen ones;
    // done(whether anything changed). Drops its result (false) when the store object, the passwords or
    // the account's calendar state changed while the listing ran.
    void SyncAgendas(int account, const AccountSecret& passwords, std::stop_token stop, bool interactive,
                     std::function<void(bool)> done, Failed failed);
    // The choice dialog of one account; runs to its end by itself (done, for tests, when it has).
    void ChooseAgendas(int account, std::function<void()> done = {});
    static const char* AgendaTitle(bool microsoft);

    // One calendar listing of the provider (replaced by tests): Graph for a Microsoft session, else the
    // Google calendar list.
    std::function<std::vector<RemoteAgenda>(const Profile& account, const AccountSecret& passwords, bool interactive,
                                            std::stop_token stop)>
        listCalendars;
    // Shows the dialog modally and gives its choice, none when cancelled (tests answer it themselves).
    std::function<std::optional<std::set<std::string>>(AgendaDialog& dialog)> runDialog;

private:
    bool Busy(int account) const;

    WindowServices& window_;
    InboxServices& services_;
    JobsView& jobs_;
    AsyncSemaphore& gate_;
};

}  // namespace tarnwick
