#pragma once
// What every contacts job shares to stay clear of the user's other devices and of this window's other
// work: the replication space the replication rules belong to, the sync-service coordinator and the
// lease resources of a job's books, which books can take part in a replication, the cards of a listing,
// and the guard that marks a book as being followed.
//
// Source ids: negative are this device's local books (never coordinated, never replicated), 0 to
// 999,999,999 account books, larger ids remote agendas. The window's state is read when asked, through
// `Window`; the cloud controller's damaged states (revoked device, unreadable identity, state of another
// server) come through one question. UI thread only; a coordinator it makes is then used by the job's
// tasks.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calendar/DavEntry.h"
#include "cloud/CloudServer.h"
#include "cloud/DeviceState.h"
#include "contacts/ContactCard.h"
#include "contacts/JobLease.h"

namespace tarnwick {

class JobsView;
class OrganizerView;
struct Profile;

class ContactCoordination {
public:
    struct Window {
        std::function<bool()> StoreOpen;
        std::function<const std::vector<Profile>&()> Accounts;
        std::function<const std::optional<DeviceState>&()> Device;
        // The device was revoked, its identity is unreadable or its stored state is another server's.
        std::function<bool()> CloudDamaged;
        // The selected sync server and its port.
        std::function<CloudServer()> Server;
        std::function<int()> Port;
        // The account whose contact is being saved, or none.
        std::function<std::optional<int>()> SavingBook;
        // Replaced by tests: makes the coordinator over the client of the selected server.
        std::function<std::unique_ptr<JobCoordinator>(std::unique_ptr<CloudDevice>)> coordinator = ServiceCoordinator;
    };

    ContactCoordination(Window window, OrganizerView& services, JobsView& jobs);

    // The space's text, or none (no store; damaged cloud state; no device state, not automatic, waiting
    // for the choice of parts, no identity or contacts not among the synced parts).
    std::optional<std::string> ReplicationSpace() const;
    // None when every book is local or the device does not sync contacts automatically;
    // InvalidOperationException in a damaged cloud state. The caller owns what it gets. The store is not
    // looked at: callers needing a space check ReplicationSpace themselves.
    std::unique_ptr<JobCoordinator> ContactCoordinator(const std::vector<int>& books) const;
    // The account address of each account book, in order, repeats kept.
    std::vector<std::string> ContactResources(const std::vector<int>& books) const;
    // An account book that takes writes, with its service on and ready, unlocked credentials and no
    // Microsoft session (the DAV client refuses those).
    bool BookAvailable(int book) const;
    // The card of each item, in order; InvalidDataException for an item without one.
    static std::vector<ContactCard> BookCards(const std::vector<DavEntry>& items);
    // Marks the book as followed; false while any job runs, an event is saved, a contact of this book is
    // saved or the book is busy. The run that got true removes it from FollowingBooks when it ends.
    bool TryFollowBook(int book);

private:
    bool SyncsContacts(const DeviceState& state) const;

    Window window_;
    OrganizerView& services_;
    JobsView& jobs_;
};

}  // namespace tarnwick
