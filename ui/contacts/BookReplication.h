#pragma once
// "Suivre un carnet CardDAV": the user picks the address book of one account and that of another, sees
// from the cached listings (no server is asked) which cards would be copied or linked to an identical
// card, ticks them, and either follows the ticked cards from then on or only the public cards added to
// the source later. The panel is no page of its own: the cloud page's devices panel asks for it at every
// redraw and it is drawn afresh from the window's one review.
//
// The job behind its two commands is a contacts job under the one-job rule: it holds the sync service's
// lease over both accounts, reads both books again from their servers before anything is written, and
// before every card re-checks that nothing the user chose changed (the stop button, a 3-minute limit, the
// replication space, both books, both account records and the very credentials it started with). For one
// card the order never changes: read the source back, (new card) confirm and re-check, write, read the
// written card back and match it, confirm and re-check, store the pair; a pair is stored only for a card
// that was read back. What was written or paired before a failure stays.
//
// Its diagnostic line ("contacts.book") carries the failure's kind and place only: never a card's text
// or a password. UI thread only; reads, writes, lease calls and store work run on the thread pool.
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "accounts/Profile.h"
#include "contacts/ContactBookPlan.h"
#include "contacts/JobLease.h"

class QWidget;

namespace tarnwick {

class ContactCoordination;
class JobsView;
class OrganizerView;
class WindowServices;

// One preview of the panel. Every member is set once but the contents of Selected, which the check boxes
// change in place; two reviews are equal only when they share that set.
struct BookReview {
    std::string Space;
    int Source = 0;
    int Target = 0;
    Profile From;
    Profile To;
    ContactBookPlan Plan;
    // The URLs of the ticked source cards; every entry of the plan starts ticked.
    std::shared_ptr<std::set<std::string>> Selected;

    BookReview(std::string space, int source, int target, Profile from, Profile to, ContactBookPlan plan);
    bool operator==(const BookReview& other) const;
};

class BookReplication {
public:
    using Done = std::function<void(std::exception_ptr)>;
    using Operation = std::function<void(Done)>;

    BookReplication(WindowServices& window, OrganizerView& services, JobsView& jobs, ContactCoordination& coordination);
    ~BookReplication();
    BookReplication(const BookReplication&) = delete;
    BookReplication& operator=(const BookReplication&) = delete;

    // The panel, or none: no replication space, or fewer than two books that can take part.
    QWidget* BookReplicationPanel();
    // A new review of source into target from the cached listings; nothing unless both books are
    // available and the space is still the one the panel was drawn in.
    void Preview(const std::string& space, int source, int target);
    // Carries out the review: follow mode copies or links the ticked cards; futureOnly makes the rule for
    // later additions. done runs once the job has ended (its own notice says how), never with a failure.
    void StartBookReplication(BookReview review, bool futureOnly, Done done = {});

    // The window's one review; none at start-up, cleared by "Annuler" and by a job that starts.
    std::optional<BookReview> CurrentReview;

    // The cloud page's one-at-a-time runner the commands go through.
    std::function<void(Operation)> runCloud;
    // The lease over the given books comes from this coordinator (the sync service's in the window, a
    // test's own otherwise); none, or a throw, when this device cannot coordinate.
    std::function<std::unique_ptr<JobCoordinator>(const std::vector<int>& books)> coordinator;
    // Shows the accounts settings page again when it is the page shown (it lists the services' states).
    std::function<void()> redrawAccounts;

private:
    struct Run;
    std::vector<int> Books() const;
    bool FutureOption(const BookReview& review) const;
    void Verify(const Run& run) const;
    void Fail(const std::shared_ptr<Run>& run, std::exception_ptr failure);
    void Guarded(const std::shared_ptr<Run>& run);
    void Follow(const std::shared_ptr<Run>& run, std::size_t next);
    void Additions(const std::shared_ptr<Run>& run);
    void End(const std::shared_ptr<Run>& run);

    WindowServices& window_;
    OrganizerView& services_;
    JobsView& jobs_;
    ContactCoordination& coordination_;
    std::stop_source closing_;
};

}  // namespace tarnwick
