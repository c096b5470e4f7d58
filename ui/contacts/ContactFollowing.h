#pragma once
// Following contacts between two accounts' address books after every sync of the source book, on this
// device: first the book's addition rule (new public cards without an identical counterpart in the
// target book are copied there and paired), then every followed pair whose source is the book (a change
// of the source card's name, e-mail addresses or telephone numbers is written into its target card with
// If-Match on the pair's TargetTag and read back). The source always wins, nothing flows back and
// nothing is ever deleted: a pair that can no longer be kept in step safely is ended, both cards kept;
// a rule that meets anything doubtful is stopped with a notice, every card left where it is.
//
// A run holds the source book in the guard's FollowingBooks from start to end and each target during
// its own step, and one lease of the sync service over both accounts per step; before each write it
// confirms the lease and re-checks, on the UI thread, that nothing the step started from changed (the
// replication space, no job or event save, the target's service, the very credentials and the account
// records, the stored pair or rule). The refreshes it starts run as a job's (while busy), so they never
// start another following run.
//
// The rule's own step is ContactAdditions, which this feature owns. Two selected rows of two accounts can
// also be paired by hand ("Suivre les coordonnées…"): nothing is written then until the source card
// changes.
//
// Diagnostic lines ("contacts.follow", "contacts.additions") carry the failure's kind and place only,
// never a card's text. UI thread only; reads, writes, lease calls and store work run on the thread pool.
#include <QPointer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "calendar/DavEntry.h"
#include "contacts/BookAdditions.h"
#include "contacts/ContactReplication.h"
#include "contacts/JobLease.h"
#include "contacts/Person.h"

class QDialog;
class QWidget;

namespace tarnwick {

class ContactAdditions;
class ContactCoordination;
class DavSync;
class JobsView;
class OrganizerView;
class WindowServices;

class ContactFollowing {
public:
    using Done = std::function<void()>;

    ContactFollowing(WindowServices& window, OrganizerView& services, JobsView& jobs,
                     ContactCoordination& coordination);
    ~ContactFollowing();
    ContactFollowing(const ContactFollowing&) = delete;
    ContactFollowing& operator=(const ContactFollowing&) = delete;

    // A new pair with the first row as source: both rows of different writable accounts, both cards with
    // a UID, an address and a strong entity tag and the same public details; none otherwise or outside a
    // replication space.
    std::optional<ContactReplication> ContactPair(const Person& first, const Person& second) const;
    // The "Suivre les coordonnées…" dialog for two selected rows; the row chosen under "Depuis" becomes
    // the source. No server is asked.
    void ConfirmReplication(std::vector<Person> rows);
    // The followed pairs of this device's replication space whose source or target is the row's card
    // (the contact menu's "Arrêter le suivi" items); none outside a space or when the store cannot list.
    std::vector<ContactReplication> FollowedPairs(const Person& row) const;
    // Ends the pair (both cards stay), tells so and redraws; then done.
    void EndReplication(const ContactReplication& pair, Done done = {});
    // The following run of one book right after its sync stored the listing; next runs once it ended,
    // whatever happened.
    void FollowContacts(int book, std::vector<DavEntry> listing, std::stop_token token, Done next = {});

    // The followed pairs of the space for the cloud devices card, each with its "Arrêter le suivi".
    std::vector<QWidget*> ReplicationRows(const std::string& space);
    // The open dialog, if any (tests press its buttons).
    QDialog* Dialog() const { return dialog_; }

    // The lease over the given books comes from this coordinator (the sync service's in the window, a
    // test's own otherwise); none, or a throw, when this device cannot coordinate.
    std::function<std::unique_ptr<JobCoordinator>(const std::vector<int>& books)> coordinator;

private:
    struct Follow;
    struct Step;
    void NextPair(const std::shared_ptr<Follow>& follow);
    void PairStep(const std::shared_ptr<Follow>& follow, const std::shared_ptr<Step>& step);
    void VerifyStep(const Follow& follow, const Step& step) const;
    void EndStep(const std::shared_ptr<Follow>& follow, const std::shared_ptr<Step>& step, std::exception_ptr failure);
    void RunFailed(const std::shared_ptr<Follow>& follow, std::exception_ptr failure);
    void Finish(const std::shared_ptr<Follow>& follow);

    WindowServices& window_;
    OrganizerView& services_;
    JobsView& jobs_;
    ContactCoordination& coordination_;
    QPointer<QDialog> dialog_;
    std::unique_ptr<ContactAdditions> additions_;
    std::stop_source closing_;
};

}  // namespace tarnwick
