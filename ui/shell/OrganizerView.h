#pragma once
// What the contacts, availability and transfer features use of the organizer services: the sources and
// their states, an account's profile and unlocked credentials, one service's sync, an account's states
// loaded or followed from the store, the refresh of the organizer pages, whether an event is being saved
// and the window's one person list. The organizer services (`InboxServices`) are it; a feature that
// takes this view instead of them is not rebuilt when their detection, agendas, clocks or hooks change.
// UI thread only.
#include <QString>
#include <algorithm>
#include <exception>
#include <functional>
#include <vector>

#include "contacts/Person.h"

namespace tarnwick {

class OrganizerSources;
struct AccountSecret;
struct Profile;

class OrganizerView {
public:
    using Done = std::function<void()>;
    using Failed = std::function<void(std::exception_ptr)>;

    virtual ~OrganizerView() = default;

    virtual OrganizerSources& Sources() = 0;
    virtual const OrganizerSources& Sources() const = 0;
    // force: even within the minimum interval; inJob: the caller is a job holding the source; interactive:
    // a Microsoft service the user just switched on. done runs when the sync ends or returns at once; with
    // `failed`, a read or store write that failed goes there instead.
    virtual void SyncService(int source, int kind, bool force, bool inJob, bool interactive, Done done = {},
                             Failed failed = {}) = 0;
    // Creates the missing states of one account from the store, then its agendas.
    virtual void LoadServices(int account, Done done = {}) = 0;
    // After the store's service records changed under the window (a profile sync): each state takes its
    // stored switch.
    virtual void FollowStoredServices(Done done = {}) = 0;
    // The services of the organizer page on show: from the cache first, then from the servers.
    virtual void RefreshActiveOrganizer(Done done = {}) = 0;
    // People from the cached books, and what shows them.
    virtual void RefreshOrganizer() = 0;
    // The account's unlocked credentials, or none.
    virtual const AccountSecret* Passwords(int account) const = 0;
    virtual const Profile* Account(int account) const = 0;
    // The status line of a source's service, translated now.
    virtual QString StatusText(int source, int kind) const = 0;
    // The event editor saves an event (jobs say their own saves).
    virtual bool EventBusy() const = 0;

    // The window's one person list: the local rows (the contacts page adds them) and the books' cards.
    std::vector<Person> People;
    // Whether the row is still in that list (a dialog's rows may have gone meanwhile).
    bool Listed(const Person& row) const { return std::find(People.begin(), People.end(), row) != People.end(); }

protected:
    OrganizerView() = default;
    OrganizerView(const OrganizerView&) = delete;
    OrganizerView& operator=(const OrganizerView&) = delete;
};

}  // namespace tarnwick
