#pragma once
// An address book's addition rule at work, at the start of the book's following run (ContactFollowing):
// every card that appears in the source book, is public (not private or confidential, with an e-mail
// address or a telephone number) and has no identical counterpart in the target book is copied there
// and its pair stored, so the run's pair steps follow it from then on.
//
// Nothing is asked of any server while every card of the sync's listing was seen. Otherwise, under one
// lease over both accounts and with the target held in FollowingBooks: both books are checked against
// the rule's addresses and their servers' listings, the store hands out the new cards, and each copy is
// made after a confirmation of the lease and a re-check of what the application started from (no job
// or event save, the space, both books, the very credentials, the account records, the stored rule).
// A new card is settled for good only once its copy and pair are stored, or once it was judged not to
// copy: an application that stops in between hands the card back for the next run.
//
// A book that no longer looks as the rule says (moved, a card outside it, one UID twice, a refused pair,
// a card changed between the reads, an account that is not one plain CardDAV book), or any failure once
// a copy was attempted, stops the rule with "Ajouts arrêtés. Vérifiez les deux carnets avant de
// reprendre." and one "contacts.additions" line; cards copied and paired before stay. Any other failure
// leaves the rule and goes back to the following run. After a copy was attempted the target book is read
// again, as a job reads it (no following run starts from it).
//
// UI thread only; reads, writes, lease calls and store work run on the thread pool.
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include "calendar/DavEntry.h"
#include "contacts/BookAdditions.h"
#include "contacts/JobLease.h"

namespace tarnwick {

class ContactCoordination;
class DavSync;
class JobsView;
class OrganizerView;
class WindowServices;

class ContactAdditions {
public:
    // A failure handed back to the following run (none when the application ended or handled it).
    using Handed = std::function<void(std::exception_ptr)>;
    using Coordinator = std::function<std::unique_ptr<JobCoordinator>(const std::vector<int>& books)>;

    // coordinator: the following feature's, which tests replace.
    ContactAdditions(WindowServices& window, OrganizerView& services, JobsView& jobs,
                     ContactCoordination& coordination, const Coordinator& coordinator);
    ~ContactAdditions();
    ContactAdditions(const ContactAdditions&) = delete;
    ContactAdditions& operator=(const ContactAdditions&) = delete;

    // Applies the rule whose source is the synchronised book, with that sync's client, listing and token.
    void FollowAdditions(const BookAdditions& rule, std::shared_ptr<DavSync> client, std::vector<DavEntry> listing,
                         std::stop_token token, Handed handed);

private:
    struct Addition;
    void BeginAdditions(const std::shared_ptr<Addition>& addition);
    void VerifyAddition(const Addition& addition) const;
    void AdditionFailed(const std::shared_ptr<Addition>& addition, std::exception_ptr failure);
    void EndAdditions(const std::shared_ptr<Addition>& addition, std::exception_ptr handed);

    WindowServices& window_;
    OrganizerView& services_;
    JobsView& jobs_;
    ContactCoordination& coordination_;
    const Coordinator& coordinator_;
    std::stop_source closing_;
};

}  // namespace tarnwick
