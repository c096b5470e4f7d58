/*
 * Applies an addition rule once the source book has been listed: cards new to the rule are copied
 * into the target book, paired, and settled in the store. FollowAdditions filters on the UI thread
 * and asks the store on a worker whether anything is new. BeginAdditions then takes the target,
 * snapshots both accounts and runs the copy job on a worker, which returns to the UI thread before
 * each write to check that nothing changed. One shared Addition carries the state through these
 * steps. Once the target is held, a run finishes through EndAdditions, directly or by way of
 * AdditionFailed.
 */
#include "contacts/ContactAdditions.h"

#include <QPointer>
#include <algorithm>
#include <set>

#include "accounts/AccountSecret.h"
#include "accounts/Profile.h"
#include "base/Errors.h"
#include "calendar/AvailabilitySteps.h"
#include "contacts/ContactBookPlan.h"
#include "contacts/ContactCoordination.h"
#include "contacts/FollowingSteps.h"
#include "dav/DavSync.h"
#include "diagnostics/DiagnosticLog.h"
#include "shell/Background.h"
#include "shell/JobsView.h"
#include "shell/OrganizerView.h"
#include "shell/ServiceState.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"

namespace tarnwick {

using namespace organizer;

namespace {

constexpr const char* kStopped = "Ajouts arrêtés. Vérifiez les deux carnets avant de reprendre.";

}  // namespace

// One application of an addition rule.
struct ContactAdditions::Addition {
    BookAdditions Rule;
    std::shared_ptr<AccountCache> Store;
    std::shared_ptr<DavSync> Client;
    std::vector<DavEntry> Listing;
    std::vector<ContactCard> Cards;
    std::stop_token Token;
    // Receives null when the run had nothing to do, ended normally or was already reported here,
    // and the exception when the caller should deal with it.
    Handed Passed;
    std::source_location Site;
    // The pointers handed out at the start are kept beside value copies of the passwords;
    // VerifyAddition gives both to following::Held.
    const AccountSecret* SourceHeld = nullptr;
    const AccountSecret* TargetHeld = nullptr;
    AccountSecret SourcePasswords, TargetPasswords;
    // Snapshots of both accounts, compared with the live list at each check, so an account edited
    // during the run ends it.
    Profile From, To;
    std::vector<std::string> Resources;
    std::shared_ptr<JobCoordinator> Coordinator;
    // Assigned on the worker, so it is still null when making the coordinator fails. Being
    // declared after Coordinator, it is destroyed before it.
    std::shared_ptr<JobLease> Lease;
    // Set on the worker once a copy into the target was attempted; read on the UI thread after it.
    std::atomic<bool> Changed = false;
};

ContactAdditions::ContactAdditions(WindowServices& window, OrganizerView& services, JobsView& jobs,
                                   ContactCoordination& coordination, const Coordinator& coordinator)
    : window_(window), services_(services), jobs_(jobs), coordination_(coordination), coordinator_(coordinator) {}

// Every background step started here is given this source's token, so the request reaches
// whichever one is under way.
ContactAdditions::~ContactAdditions() { closing_.request_stop(); }

// The early exits hand null to the caller: a book that is unavailable, busy or syncing is no
// failure, and the rule stays as it was.
void ContactAdditions::FollowAdditions(const BookAdditions& rule, std::shared_ptr<DavSync> client,
                                       std::vector<DavEntry> listing, std::stop_token token, Handed handed) {
    const std::source_location site = std::source_location::current();
    // With an empty callback replaced here, later steps can call Passed without testing it.
    if (!handed) handed = [](std::exception_ptr) {};
    const auto store = window_.Store();
    if (!store || !coordination_.BookAvailable(rule.Source) || !coordination_.BookAvailable(rule.Target) ||
        jobs_.BusySource(rule.Target, kBooks) || following::Syncing(services_, rule.Target))
        return handed(nullptr);
    auto addition = std::make_shared<Addition>();
    addition->Rule = rule;
    addition->Store = store;
    addition->Client = std::move(client);
    addition->Listing = std::move(listing);
    addition->Token = std::move(token);
    addition->Passed = std::move(handed);
    addition->Site = site;
    // The cheap check first: no lease and no request while every card was seen.
    RunInBackground<bool>(
        &window_.Surface(),
        [addition] {
            ThrowIfCancelled(addition->Token);
            addition->Cards = ContactCoordination::BookCards(addition->Listing);
            return addition->Store->HasNewCards(addition->Rule, addition->Cards);
        },
        [this, addition](bool fresh) {
            // The window may have changed its store while the worker was asking; an answer from
            // the old one must not start a run.
            if (!fresh || window_.Store() != addition->Store) return addition->Passed(nullptr);
            BeginAdditions(addition);
        },
        [addition](std::exception_ptr failure) { addition->Passed(failure); }, closing_.get_token());
}

// Reads window and account state, so it must run on the UI thread; the worker reaches it through
// OnUiThread. Any difference from the start ends the run as a cancellation.
void ContactAdditions::VerifyAddition(const Addition& addition) const {
    const BookAdditions& rule = addition.Rule;
    const auto& accounts = window_.Accounts();
    // The range is tested before indexing because the list may have shrunk: book 2 with two
    // accounts left gives 2 < 2, false, and no element is read.
    const auto same = [&accounts](int book, const Profile& profile) {
        return book >= 0 && static_cast<std::size_t>(book) < accounts.size() &&
               accounts[static_cast<std::size_t>(book)] == profile;
    };
    const bool holds = !addition.Token.stop_requested() && window_.Store() == addition.Store &&
                       coordination_.ReplicationSpace() == rule.Space && !jobs_.ActiveJob() &&
                       !following::EventBusy(jobs_, services_) && coordination_.BookAvailable(rule.Source) &&
                       coordination_.BookAvailable(rule.Target) &&
                       following::Held(services_.Passwords(rule.Source), addition.SourceHeld,
                                       addition.SourcePasswords) &&
                       following::Held(services_.Passwords(rule.Target), addition.TargetHeld,
                                       addition.TargetPasswords) &&
                       same(rule.Source, addition.From) && same(rule.Target, addition.To);
    if (!holds) throw OperationCanceledException();
}

void ContactAdditions::BeginAdditions(const std::shared_ptr<Addition>& addition) {
    const BookAdditions& rule = addition->Rule;
    // The conditions are tested again because time passed on the worker. TryFollowBook stays last:
    // if an earlier test fails the target was never taken, so this exit may call Passed without
    // going through EndAdditions.
    if (!coordination_.BookAvailable(rule.Source) || !coordination_.BookAvailable(rule.Target) ||
        following::Syncing(services_, rule.Target) || !coordination_.TryFollowBook(rule.Target))
        return addition->Passed(nullptr);
    // From here on the target is held until EndAdditions.
    const auto& accounts = window_.Accounts();
    addition->SourceHeld = services_.Passwords(rule.Source);
    addition->TargetHeld = services_.Passwords(rule.Target);
    addition->SourcePasswords = *addition->SourceHeld;
    addition->TargetPasswords = *addition->TargetHeld;
    addition->From = accounts[static_cast<std::size_t>(rule.Source)];
    addition->To = accounts[static_cast<std::size_t>(rule.Target)];
    const std::vector<int> books{rule.Source, rule.Target};
    try {
        std::unique_ptr<JobCoordinator> made = coordinator_ ? coordinator_(books) : nullptr;
        // Without a coordinator nothing is copied and the rule is kept; the run ends quietly.
        if (!made) return EndAdditions(addition, nullptr);
        addition->Coordinator = std::move(made);
        addition->Resources = coordination_.ContactResources(books);
    } catch (...) {
        return AdditionFailed(addition, std::current_exception());
    }
    const QPointer<QObject> guard(&window_.Surface());
    const std::stop_token closing = closing_.get_token();
    RunInBackground<bool>(
        &window_.Surface(),
        [this, addition, guard, closing] {
            Addition& a = *addition;
            const BookAdditions& rule = a.Rule;
            const std::stop_token token = a.Token;
            // Run before the cards are claimed and around every copy, and also handed to
            // StartReplica. The lease must exist by then, as it is used without a test.
            const DavSync::Authorize authorize = [this, &a, guard, closing, token] {
                a.Lease->Verify(token);
                ThrowIfCancelled(token);
                availability::OnUiThread(guard, closing, [this, &a] { VerifyAddition(a); }, token);
                // The rules are read again each time, so one removed or altered during the run
                // stops it at the next check.
                const auto rules = a.Store->AdditionRules(a.Rule.Space);
                if (std::find(rules.begin(), rules.end(), a.Rule) == rules.end()) throw OperationCanceledException();
            };
            // The cards handed out by the store and not settled yet: a run that stops early hands them
            // back, so none is lost to the rule between being seen and being copied.
            std::set<std::string> pending;
            try {
                a.Lease = a.Coordinator->Coordinate(a.Resources, DavKind::Contacts, token);
                // The window's sync keeps its client to itself: this one learns the account's books
                // (no card is read) before the sync's listing is checked against the server.
                if (a.Client->KnownCollections().empty())
                    a.Client->Read(a.From.Incoming.Login, a.SourcePasswords.IncomingSecret, token, true);
                const std::string from = a.Client->VerifyContactBook(a.Listing, a.From.Incoming.Login,
                                                                     a.SourcePasswords.IncomingSecret, token);
                DavSync target(a.To, DavSync::kAddressBooks, DavSync::SharedHttp(), a.TargetPasswords);
                const std::vector<DavEntry> held =
                    target.Read(a.To.Incoming.Login, a.TargetPasswords.IncomingSecret, token, false, true);
                const std::string to =
                    target.VerifyContactBook(held, a.To.Incoming.Login, a.TargetPasswords.IncomingSecret, token);
                // The rule names two book addresses. If either account now leads to another book,
                // the run fails before any card is claimed or written.
                if (!SameAddress(from, rule.From) || !SameAddress(to, rule.To)) throw InvalidDataException();
                const ContactBookPlan plan = ContactBookPlan::Preview(
                    rule.Space, rule.Source, rule.Target, a.Cards, ContactCoordination::BookCards(held),
                    a.Store->Replications(rule.Space, std::nullopt));
                // Checked before claiming, so a run that is no longer valid takes no cards from
                // the store.
                authorize();
                pending = a.Store->TakeAdditions(rule, a.Cards);
                // These point into the plan's own entries, so the plan must outlive the loop
                // below. Example: with A, B and C claimed, A planned without a destination, B with
                // one and C absent from the plan, only A is copied; B and C are settled at once.
                std::vector<const BookContact*> copies;
                for (const BookContact& entry : *plan.Contacts)
                    if (!entry.Destination && entry.Source.Url && pending.contains(*entry.Source.Url))
                        copies.push_back(&entry);
                // Judged not to copy (private, nothing to reach, an identical card already there): settled.
                for (auto url = pending.begin(); url != pending.end();) {
                    const bool copied = std::any_of(copies.begin(), copies.end(), [&](const BookContact* entry) {
                        return *entry->Source.Url == *url;
                    });
                    if (copied) {
                        ++url;
                        continue;
                    }
                    a.Store->CompleteAddition(rule, *url, true);
                    // erase returns the next position, which is why only the branch that keeps a
                    // card advances the iterator.
                    url = pending.erase(url);
                }
                for (const BookContact* entry : copies) {
                    authorize();
                    // Set before the call, since a copy that fails may already have reached the
                    // server; set after the check, so a refusal before the first copy still counts
                    // as nothing changed.
                    a.Changed = true;
                    const ContactReplication pair = target.StartReplica(
                        rule.Space, rule.Source, rule.Target, *entry, *a.Client, a.From.Incoming.Login,
                        a.SourcePasswords.IncomingSecret, a.To.Incoming.Login, a.TargetPasswords.IncomingSecret,
                        authorize, token);
                    // Copying takes time, so everything is checked again before the pair is
                    // stored.
                    authorize();
                    if (!a.Store->FollowContact(pair)) throw InvalidDataException();
                    // The card leaves pending only once the store has settled it; if settling
                    // throws, it is still handed back below.
                    a.Store->CompleteAddition(rule, *entry->Source.Url, true);
                    pending.erase(*entry->Source.Url);
                }
            } catch (...) {
                const std::exception_ptr failure = std::current_exception();
                // Example: A, B and C are to be copied and B fails. A stays copied and paired,
                // while B and C are handed back with false. Each has its own try, so one that
                // cannot be returned does not hold up the others.
                for (const std::string& url : pending) {
                    try {
                        a.Store->CompleteAddition(rule, url, false);
                    } catch (...) {
                        // Unsettled, the card comes back once its claim is an hour old.
                    }
                }
                // AdditionFailed calls Release again on the same pair, so Release has to accept a
                // second call.
                following::Release(a.Lease, a.Coordinator);
                std::rethrow_exception(failure);
            }
            following::Release(a.Lease, a.Coordinator);
            return true;
        },
        [this, addition](bool) { EndAdditions(addition, nullptr); },
        [this, addition](std::exception_ptr failure) { AdditionFailed(addition, failure); }, closing);
}

// Once a copy was attempted, any failure stops the rule, even a cancellation, because the target
// may hold a card without a stored pair. Before that, following::Doubtful decides; a failure it
// does not doubt goes to the caller and the rule stays.
void ContactAdditions::AdditionFailed(const std::shared_ptr<Addition>& addition, std::exception_ptr failure) {
    // Before any copy, a failure that says nothing about the books leaves the rule for the next run.
    if (!addition->Changed && !following::Doubtful(failure)) {
        // A coordinator that failed to be made leaves nothing to release.
        return RunInBackground<bool>(
            &window_.Surface(),
            [addition] {
                following::Release(addition->Lease, addition->Coordinator);
                return true;
            },
            [this, addition, failure](bool) { EndAdditions(addition, failure); }, {}, closing_.get_token());
    }
    window_.Log().Diagnostic("contacts.additions", failure, std::nullopt, addition->Site);
    RunInBackground<bool>(
        &window_.Surface(),
        [addition] {
            following::Release(addition->Lease, addition->Coordinator);
            // The notice is shown only after this has succeeded; if it throws, the failure is
            // logged instead and the run still ends.
            addition->Store->StopAdditions(addition->Rule);
            return true;
        },
        [this, addition](bool) {
            window_.Notify(kStopped, false, addition->Site);
            // Null, because the failure has already been logged and the user told.
            EndAdditions(addition, nullptr);
        },
        [this, addition](std::exception_ptr failure) {
            window_.Log().Diagnostic("contacts.additions", failure, std::nullopt, addition->Site);
            EndAdditions(addition, nullptr);
        },
        closing_.get_token());
}

void ContactAdditions::EndAdditions(const std::shared_ptr<Addition>& addition, std::exception_ptr handed) {
    const int target = addition->Rule.Target;
    // The hold is given up first, before the target is synced again or the caller goes on.
    jobs_.FollowingBooks.erase(target);
    const auto done = [addition, handed] { addition->Passed(handed); };
    // What was copied shows once the target book is read again; no following run starts from it.
    if (addition->Changed && window_.Store() == addition->Store && coordination_.BookAvailable(target))
        return services_.SyncService(target, kBooks, true, true, false, done);
    // Reached when no copy was attempted, the store was replaced or the target is gone; otherwise
    // the caller's callback is passed to the sync.
    done();
}

}  // namespace tarnwick
