/*
 * Draws a panel where the user pairs two CardDAV contact books and ticks cards, then runs a job
 * that copies or links those cards and records them as followed from this device, or records a
 * rule for future additions instead. Preview compares the cards the window already holds and
 * stores the result in CurrentReview, which the panel draws and StartBookReplication consumes. The
 * job lives in one shared Run: Guarded takes the lease and reads both books again, then Follow or
 * Additions does the writing, and success and failure both finish in End. Before a write is
 * authorised, Verify checks on the UI thread that the accounts, passwords and space are still
 * those the user agreed to.
 */
#include "contacts/BookReplication.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <algorithm>
#include <chrono>
#include <map>
#include <source_location>

#include "accounts/AccountSecret.h"
#include "base/Errors.h"
#include "base/StopAfter.h"
#include "calendar/AvailabilitySteps.h"
#include "calendar/PairPickers.h"
#include "contacts/ContactCoordination.h"
#include "dav/DavSync.h"
#include "diagnostics/DiagnosticLog.h"
#include "shell/Background.h"
#include "shell/JobsView.h"
#include "shell/OrganizerSources.h"
#include "shell/OrganizerView.h"
#include "shell/PageNumbers.h"
#include "shell/ServiceState.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "texts/Texts.h"

namespace tarnwick {

using namespace organizer;

namespace {

// Bounds the whole run, with the wait for the lease, both reads and all card writes together, not
// a single request.
constexpr auto kLimit = std::chrono::minutes(3);
constexpr const char* kTitle = "Suivre un carnet CardDAV";
constexpr const char* kWait = "Attendez la fin de l’opération en cours.";
// {0} is the number of followings made and {1} the number asked for; a future-additions run counts
// as one.
constexpr const char* kFollowed = "Suivis activés · {0} / {1}";

// The values of the public details in the order the card holds them.
QString DetailsText(const ContactCard& details) {
    QString text;
    for (const auto& [key, value] : *details.Fields) {
        if (value.empty()) continue;
        text += QStringLiteral(" · ") + QString::fromStdString(value);
    }
    return text;
}

// The window keeps the unlocked credentials in place: unlocking again can reuse the very slot, so the
// slot is compared and its contents too.
bool Held(const AccountSecret* now, const AccountSecret* held, const AccountSecret& copy) {
    return now && now == held && SamePasswords(*now, copy);
}

}  // namespace

// Cards that have a URL start ticked. The ticks sit behind a shared pointer, so copies of a review
// share one set: what the panel's boxes change is what its start commands later read.
BookReview::BookReview(std::string space, int source, int target, Profile from, Profile to, ContactBookPlan plan)
    : Space(std::move(space)), Source(source), Target(target), From(std::move(from)), To(std::move(to)),
      Plan(std::move(plan)), Selected(std::make_shared<std::set<std::string>>()) {
    // Reads the member Plan, because the parameter has already been moved from.
    for (const BookContact& entry : *Plan.Contacts)
        if (entry.Source.Url) Selected->insert(*entry.Source.Url);
}

// Selected compares by pointer, not by content. Two previews of the same books with the same plan
// are therefore different reviews, and a command drawn for the first does not match the second.
bool BookReview::operator==(const BookReview& other) const {
    return Space == other.Space && Source == other.Source && Target == other.Target && From == other.From &&
           To == other.To && Plan == other.Plan && Selected == other.Selected;
}

// The state of one job, kept alive by the callbacks that hold it. StartBookReplication fills the
// first part, Guarded the limit and the coordinator, and its background step the lease, clients,
// items and fresh plan. The steps follow one another, so the fields carry no lock.
struct BookReplication::Run {
    BookReview Review;
    bool FutureOnly = false;
    // The ticked cards as the user saw them. Follow compares them with Fresh before writing.
    std::vector<BookContact> Chosen;
    int Total = 0;
    int Pairs = 0;
    std::shared_ptr<ImportStatus> Status;
    std::shared_ptr<AccountCache> Store;
    // The window's credentials when the job started: the same objects must still be unlocked.
    const AccountSecret* SourceHeld = nullptr;
    const AccountSecret* TargetHeld = nullptr;
    // Copies taken at the start: the background steps sign in with these instead of reading the
    // window's slot from another thread.
    AccountSecret SourcePasswords, TargetPasswords;
    std::shared_ptr<StopAfter> Limit;
    std::stop_token Token;
    std::shared_ptr<JobCoordinator> Coordinator;
    std::shared_ptr<JobLease> Lease;
    std::shared_ptr<DavSync> SourceClient, TargetClient;
    std::vector<DavEntry> SourceItems, TargetItems;
    // The plan made again from the server's cards, keyed by source URL. It stays empty in a
    // future-additions run.
    std::map<std::string, BookContact> Fresh;
    DavSync::Authorize Authorize;
    Done Finished;
    std::source_location Site;
};

BookReplication::BookReplication(WindowServices& window, OrganizerView& services, JobsView& jobs,
                                 ContactCoordination& coordination)
    : window_(window), services_(services), jobs_(jobs), coordination_(coordination) {
    // The default factory for the job's coordinator, held in a member so that it can be replaced.
    // Guarded treats an empty one, or one that returns null, as a failed run.
    coordinator = [this](const std::vector<int>& books) { return coordination_.ContactCoordinator(books); };
}

// The same token feeds the run's limit and the background steps, so closing asks work under way to
// stop.
BookReplication::~BookReplication() { closing_.request_stop(); }

// Returns account indexes, not addresses; they are valid as long as the account list keeps its
// order, which is why Verify compares the profiles again later.
std::vector<int> BookReplication::Books() const {
    std::vector<int> books;
    for (int i = 0; i < static_cast<int>(window_.Accounts().size()); ++i)
        if (coordination_.BookAvailable(i)) books.push_back(i);
    return books;
}

// Whether the panel may offer following future additions for this pair. Both books need held
// passwords that are not Google ones, and no existing rule may chain with the new one.
bool BookReplication::FutureOption(const BookReview& review) const {
    for (const int book : {review.Source, review.Target}) {
        const AccountSecret* passwords = services_.Passwords(book);
        if (!passwords || passwords->Google) return false;
    }
    std::vector<BookAdditions> rules;
    try {
        rules = window_.Store()->AdditionRules(review.Space);
    } catch (...) {
        // Rules that cannot be listed might chain: the option stays away until they can.
        window_.Log().Diagnostic("contacts.book", std::current_exception(), std::nullopt);
        return false;
    }
    // With a rule 0 to 1 in place, 1 to 2 and 2 to 0 would pass additions on through a chain, and
    // 0 to 2 would give book 0 a second rule, so all three are refused. 2 to 1 remains possible:
    // two sources may share a target.
    return std::none_of(rules.begin(), rules.end(), [&](const BookAdditions& rule) {
        return rule.Source == review.Source || rule.Target == review.Source || rule.Source == review.Target;
    });
}

// Plans from the cards the window holds, without reading the server. A pair or space that stopped
// being valid since the panel was drawn is ignored silently.
void BookReplication::Preview(const std::string& space, int source, int target) {
    if (source == target || !coordination_.BookAvailable(source) || !coordination_.BookAvailable(target)) return;
    if (coordination_.ReplicationSpace() != space) return;
    const auto cards = [this](int book) {
        const auto state = services_.Sources().State(book, kBooks);
        // A book that has no state yet counts as empty here; the run reads both books again before
        // it writes.
        return state ? ContactCoordination::BookCards(state->Items) : std::vector<ContactCard>{};
    };
    try {
        // If planning throws, the previous review stays in place, since it is replaced after the
        // plan exists.
        ContactBookPlan plan = ContactBookPlan::Preview(space, source, target, cards(source), cards(target),
                                                        window_.Store()->Replications(space, std::nullopt));
        const auto& accounts = window_.Accounts();
        // The profiles are copied into the review, so Verify can tell when an account was edited
        // or moved to another index afterwards.
        CurrentReview.emplace(space, source, target, accounts[static_cast<std::size_t>(source)],
                              accounts[static_cast<std::size_t>(target)], std::move(plan));
    } catch (...) {
        window_.Error(std::current_exception());
        return;
    }
    window_.Draw();
}

// Returns null when following is not possible at all, a single opening button when there is no
// usable review, and the full panel otherwise.
QWidget* BookReplication::BookReplicationPanel() {
    WindowServices& w = window_;
    const auto space = coordination_.ReplicationSpace();
    if (!space || !w.Store()) return nullptr;
    const std::vector<int> books = Books();
    if (books.size() < 2) return nullptr;
    const auto listed = [&books](int book) { return std::find(books.begin(), books.end(), book) != books.end(); };
    // A review outlives redraws, so its space may have changed or one of its books may have gone.
    // The opening button then comes back instead of a panel with invalid indexes.
    if (!CurrentReview || CurrentReview->Space != *space || !listed(CurrentReview->Source) ||
        !listed(CurrentReview->Target)) {
        QAbstractButton* open = w.Cmd(
            w.T(kTitle), [this, space = *space, a = books[0], b = books[1]] { Preview(space, a, b); }, "secondary");
        open->setObjectName("BookReplicationOpen");
        return open;
    }
    // A copy, because the start commands keep it while a new preview or Cancel may replace
    // CurrentReview. Its set of ticks is still the shared one.
    const BookReview review = *CurrentReview;
    const auto name = [&](int book) {
        const Profile& account = w.Accounts()[static_cast<std::size_t>(book)];
        return QString::fromStdString(account.Label.empty() ? account.Address : account.Label);
    };

    std::vector<QWidget*> parts;
    parts.push_back(w.Heading(w.T(kTitle), 17));
    for (QWidget* part : PairPickers(w, books, review.Source, review.Target, name, "BookReplication",
                                     [this, space = *space](int source, int target) { Preview(space, source, target); }))
        parts.push_back(part);
    QLabel* explanation =
        w.Txt(w.T("Les fiches cochées seront copiées ou reliées si elles sont identiques. Seuls les champs affichés "
                  "seront suivis depuis cet appareil. Aucune suppression. Les nouvelles fiches demanderont un autre "
                  "accord."),
              false, "Ink", 13);
    explanation->setWordWrap(true);
    parts.push_back(explanation);
    const int language = w.Language();
    QLabel* excluded =
        w.Txt(QString::fromStdString(FormatText(language, "Fiches exclues · {0}", review.Plan.Excluded)), false, "Muted", 13);
    excluded->setObjectName("BookReplicationExcluded");
    parts.push_back(excluded);

    const auto selected = review.Selected;
    std::vector<QWidget*> boxes;
    std::vector<std::pair<QPointer<QCheckBox>, std::string>> checks;
    for (const BookContact& entry : *review.Plan.Contacts) {
        // The plan found a matching card in the target when Destination is set: that card is
        // linked, not copied.
        const QString text = w.T(entry.Destination ? "Relier" : "Copier") + DetailsText(entry.Details);
        QCheckBox* box = w.Check(text, 14);
        box->setObjectName("BookReplicationCard");
        box->setAccessibleName(text);
        const std::string url = entry.Source.Url.value_or(std::string());
        // The boxes are drawn from the shared set, so ticks survive a redraw of the same review.
        box->setChecked(selected->contains(url));
        boxes.push_back(box);
        checks.emplace_back(box, url);
    }
    QScrollArea* list = w.Scroll(w.Stack(boxes, 6));
    list->setWidgetResizable(true);
    list->setMaximumHeight(240);
    list->setObjectName("BookReplicationCards");
    parts.push_back(list);
    QLabel* counter = w.Txt({}, true, "Ink", 14);
    counter->setObjectName("BookReplicationCount");
    parts.push_back(counter);
    // Builds the command of either start button. runCloud supplies the completion callback that
    // the job must call when it ends; without that hook the buttons do nothing.
    const auto start = [this, review](bool futureOnly) {
        return [this, review, futureOnly] {
            if (!runCloud) return;
            runCloud([this, review, futureOnly](Done done) { StartBookReplication(review, futureOnly, std::move(done)); });
        };
    };
    QAbstractButton* follow = w.Cmd(w.T("Activer le suivi"), start(false), "primary");
    follow->setObjectName("BookReplicationFollow");
    parts.push_back(follow);
    if (FutureOption(review)) {
        QLabel* note = w.Txt(w.T("Option indépendante pour les futurs ajouts. Copier puis suivre uniquement le nom, les "
                                 "e-mails et les téléphones des nouvelles fiches publiques sans correspondance. Les "
                                 "fiches actuelles restent inchangées."),
                             false, "Ink", 13);
        note->setWordWrap(true);
        parts.push_back(note);
        QAbstractButton* future = w.Cmd(w.T("Activer uniquement les futurs ajouts"), start(true), "secondary");
        future->setObjectName("BookReplicationFuture");
        parts.push_back(future);
    }
    QAbstractButton* cancel = w.Cmd(
        w.T("Annuler"),
        [this] {
            // Dropping the review loses its ticks too; the next draw shows the opening button.
            CurrentReview.reset();
            window_.Draw();
        },
        "secondary");
    cancel->setObjectName("BookReplicationCancel");
    parts.push_back(cancel);

    // Weak pointers, because update lives in the boxes' connections and may still exist once the
    // label or the button is gone.
    const QPointer<QLabel> count(counter);
    const QPointer<QAbstractButton> following(follow);
    const int total = static_cast<int>(review.Plan.Contacts->size());
    auto update = [count, following, selected, total, language] {
        // With 2 of 3 cards ticked the counter ends in "2 / 3". At none the follow button is
        // disabled; the button for future additions does not depend on the ticks.
        if (count)
            count->setText(QString::fromStdString(
                FormatText(language, "Fiches sélectionnées · {0} / {1}", static_cast<int>(selected->size()), total)));
        if (following) following->setEnabled(!selected->empty());
    };
    for (const auto& [box, url] : checks)
        QObject::connect(box, &QCheckBox::toggled, box, [selected, url, update](bool on) {
            if (on) selected->insert(url);
            else selected->erase(url);
            update();
        });
    // The boxes were ticked before they were connected, so the counter has no text and the button
    // no state until this first call.
    update();
    QWidget* panel = w.Stack(parts, 10);
    panel->setObjectName("BookReplicationPanel");
    return panel;
}

// Checks again at the click, since the panel may be older than the window's state, then freezes
// the user's choice into a Run. Every early return calls done, so the caller is not left waiting.
void BookReplication::StartBookReplication(BookReview review, bool futureOnly, Done done) {
    // Holds done by reference, so it serves the early returns and must not be used once done has
    // moved into the run.
    const auto finish = [&done] {
        if (done) done(nullptr);
    };
    // A command of a panel drawn before the review was replaced does nothing.
    if (!CurrentReview || !(*CurrentReview == review) || coordination_.ReplicationSpace() != review.Space ||
        !coordination_.BookAvailable(review.Source) || !coordination_.BookAvailable(review.Target))
        return finish();
    const auto syncing = [this](int book) {
        const auto state = services_.Sources().State(book, kBooks);
        return state && state->Running;
    };
    // A contact being saved in any book, an event being saved or another job is the guard's to refuse.
    if (syncing(review.Source) || syncing(review.Target)) {
        window_.Notify(kWait, true);
        return finish();
    }
    const int books[] = {review.Source, review.Target};
    if (jobs_.ContactJobBlocked(books)) return finish();

    // The review moves into the run here; the lines below read it through run->Review.
    auto run = std::make_shared<Run>(Run{std::move(review)});
    run->FutureOnly = futureOnly;
    // Takes the ticks as they are now and keeps the plan's order, so later changes to the shared
    // set do not reach the job.
    for (const BookContact& entry : *run->Review.Plan.Contacts)
        if (entry.Source.Url && run->Review.Selected->contains(*entry.Source.Url)) run->Chosen.push_back(entry);
    if (!futureOnly && run->Chosen.empty()) return finish();
    run->Finished = std::move(done);
    run->Site = std::source_location::current();
    // Without a current review, a second click on the same panel fails the first check above and
    // starts no second job.
    CurrentReview.reset();
    run->Store = window_.Store();
    run->SourceHeld = services_.Passwords(run->Review.Source);
    run->TargetHeld = services_.Passwords(run->Review.Target);
    run->SourcePasswords = *run->SourceHeld;
    run->TargetPasswords = *run->TargetHeld;
    run->Total = futureOnly ? 1 : static_cast<int>(run->Chosen.size());
    run->Status = std::make_shared<ImportStatus>();
    run->Status->Total = run->Total;
    jobs_.JobSources.insert({run->Review.Source, kBooks});
    jobs_.JobSources.insert({run->Review.Target, kBooks});
    jobs_.StartJob(run->Status, true, run->Review.Target);
    Guarded(run);
}

// Throws OperationCanceledException as soon as something the user agreed to no longer holds. It
// reads the window's state and so belongs on the UI thread; background steps reach it through
// Authorize.
void BookReplication::Verify(const Run& run) const {
    const BookReview& review = run.Review;
    const auto& accounts = window_.Accounts();
    // After an account is removed, the index may lie past the end or name another account. Both
    // count as changed.
    const auto same = [&](int book, const Profile& profile) {
        return book >= 0 && static_cast<std::size_t>(book) < accounts.size() &&
               accounts[static_cast<std::size_t>(book)] == profile;
    };
    const bool holds = !run.Status->StopRequested && !run.Token.stop_requested() &&
                       coordination_.ReplicationSpace() == review.Space &&
                       coordination_.BookAvailable(review.Source) && coordination_.BookAvailable(review.Target) &&
                       same(review.Source, review.From) && same(review.Target, review.To) &&
                       Held(services_.Passwords(review.Source), run.SourceHeld, run.SourcePasswords) &&
                       Held(services_.Passwords(review.Target), run.TargetHeld, run.TargetPasswords);
    if (!holds) throw OperationCanceledException();
}

// Prepares the job on the UI thread, then takes the lease and reads both books in the background.
// Exceptions from either side end in Fail, so the job started before this call is finished in any
// case.
void BookReplication::Guarded(const std::shared_ptr<Run>& run) {
    const auto failed = [this, run](std::exception_ptr failure) { Fail(run, failure); };
    try {
        run->Limit = std::make_shared<StopAfter>(closing_.get_token(), kLimit);
        run->Token = run->Limit->Token();
        Verify(*run);
        const std::vector<int> books{run->Review.Source, run->Review.Target};
        std::unique_ptr<JobCoordinator> made = coordinator ? coordinator(books) : nullptr;
        if (!made) throw InvalidOperationException();
        run->Coordinator = std::move(made);
        // Every card write asks for the lease, then for the window's checks on the UI thread.
        // The run owns the step: it holds the run by address, not by share.
        run->Authorize = [this, self = run.get(), guard = QPointer<QObject>(&window_.Surface()),
                          closing = closing_.get_token()] {
            // Authorize is a member of the run, so a shared pointer here would form a cycle and
            // the run would never be freed. The address holds because the steps that call it own a
            // share of the run.
            self->Lease->Verify(self->Token);
            availability::OnUiThread(guard, closing, [this, self] { Verify(*self); }, self->Token);
        };
        const auto resources = coordination_.ContactResources(books);
        RunInBackground<bool>(
            &window_.Surface(),
            [run, resources] {
                // The lease comes before the reads, so the cards compared and written below were
                // read while it was held.
                run->Lease = run->Coordinator->Coordinate(resources, DavKind::Contacts, run->Token);
                const BookReview& review = run->Review;
                run->SourceClient = std::make_shared<DavSync>(review.From, 0, DavSync::SharedHttp(), run->SourcePasswords);
                run->TargetClient = std::make_shared<DavSync>(review.To, 0, DavSync::SharedHttp(), run->TargetPasswords);
                run->SourceItems = run->SourceClient->Read(review.From.Incoming.Login,
                                                           run->SourcePasswords.IncomingSecret, run->Token, false, true);
                run->TargetItems = run->TargetClient->Read(review.To.Incoming.Login,
                                                           run->TargetPasswords.IncomingSecret, run->Token, false, true);
                // A future-additions run leaves the existing cards as they are and needs no plan
                // of them.
                if (run->FutureOnly) return true;
                // The plan the user saw came from the window's cards; this one comes from what the
                // servers hold now.
                const ContactBookPlan fresh = ContactBookPlan::Preview(
                    review.Space, review.Source, review.Target, ContactCoordination::BookCards(run->SourceItems),
                    ContactCoordination::BookCards(run->TargetItems), run->Store->Replications(review.Space, std::nullopt));
                // Follow looks cards up by URL, so a missing or repeated one would make the match
                // ambiguous. The run fails here, before its first write.
                for (const BookContact& entry : *fresh.Contacts)
                    if (!entry.Source.Url || !run->Fresh.emplace(*entry.Source.Url, entry).second)
                        throw InvalidDataException();
                return true;
            },
            [this, run](bool) {
                if (run->FutureOnly) Additions(run);
                else Follow(run, 0);
            },
            failed, closing_.get_token());
    } catch (...) {
        Fail(run, std::current_exception());
    }
}

// Handles one card per background step, and the completion of a step calls Follow for the next.
// With four chosen cards of which the second changed, it writes the first, skips the second in the
// loop and goes on with the third: progress reaches 4 and the result can be at most "3 / 4".
void BookReplication::Follow(const std::shared_ptr<Run>& run, std::size_t next) {
    for (;; ++next) {
        // Tested before Verify, so a stop that arrives after the last card does not turn a
        // complete run into a failed one.
        if (next >= run->Chosen.size()) return End(run);
        try {
            Verify(*run);
        } catch (...) {
            return Fail(run, std::current_exception());
        }
        const BookContact& chosen = run->Chosen[next];
        const auto fresh = run->Fresh.find(*chosen.Source.Url);
        // The whole entry must match, not just its URL: the user agreed to the details and the
        // action shown in the panel.
        if (fresh != run->Fresh.end() && chosen.Matches(fresh->second)) break;
        // A card that changed, was paired meanwhile or no longer qualifies is left out (in a loop: a
        // long run of them must not deepen the stack).
        ++run->Status->Done;
        if (run->Status->Changed) run->Status->Changed();
    }
    RunInBackground<bool>(
        &window_.Surface(),
        [run, chosen = run->Chosen[next]] {
            const BookReview& review = run->Review;
            const ContactReplication pair = run->TargetClient->StartReplica(
                review.Space, review.Source, review.Target, chosen, *run->SourceClient, review.From.Incoming.Login,
                run->SourcePasswords.IncomingSecret, review.To.Incoming.Login, run->TargetPasswords.IncomingSecret,
                run->Authorize, run->Token);
            // StartReplica can take a while, so the lease and the window are checked once more
            // before the following is recorded. If that throws, nothing is stored for this card.
            run->Authorize();
            return run->Store->FollowContact(pair);
        },
        [this, run, next](bool paired) {
            // A card the store did not accept as a following still counts as done, and so shows as
            // a gap between the two numbers at the end.
            if (paired) ++run->Pairs;
            ++run->Status->Done;
            if (run->Status->Changed) run->Status->Changed();
            Follow(run, next + 1);
        },
        [this, run](std::exception_ptr failure) { Fail(run, failure); }, closing_.get_token());
}

// Records the rule for future additions. Both books are verified and the step authorised before
// the store is touched, so a failure in either leaves no rule behind.
void BookReplication::Additions(const std::shared_ptr<Run>& run) {
    RunInBackground<bool>(
        &window_.Surface(),
        [run] {
            const BookReview& review = run->Review;
            const std::string from = run->SourceClient->VerifyContactBook(
                run->SourceItems, review.From.Incoming.Login, run->SourcePasswords.IncomingSecret, run->Token);
            const std::string to = run->TargetClient->VerifyContactBook(
                run->TargetItems, review.To.Incoming.Login, run->TargetPasswords.IncomingSecret, run->Token);
            run->Authorize();
            // The source cards read under the lease go along with the rule, together with what
            // verifying each book returned.
            run->Store->EnableAdditions(review.Space, review.Source, review.Target, from, to,
                                        ContactCoordination::BookCards(run->SourceItems));
            return true;
        },
        [this, run](bool) {
            // One rule out of a total of one: the notice reads "1 / 1", or "0 / 1" when the step
            // failed before this point.
            run->Pairs = 1;
            run->Status->Done = 1;
            if (run->Status->Changed) run->Status->Changed();
            End(run);
        },
        [this, run](std::exception_ptr failure) { Fail(run, failure); }, closing_.get_token());
}

// The exception goes to the log, not to the user, who sees the count. A run that fails on its
// third card of five can still report "2 / 5", because followings already recorded stay.
void BookReplication::Fail(const std::shared_ptr<Run>& run, std::exception_ptr failure) {
    window_.Log().Diagnostic("contacts.book", failure, std::nullopt, run->Site);
    End(run);
}

// The common end of finished, stopped and failed runs.
void BookReplication::End(const std::shared_ptr<Run>& run) {
    const auto end = [this, run] {
        run->Limit.reset();
        // The second argument is true when fewer followings were made than asked for, which covers
        // skipped cards as well as failures.
        jobs_.FinishJob(FormatText(window_.Language(), kFollowed, run->Pairs, run->Total), run->Pairs != run->Total,
                        run->Site);
        // The written cards show once the target book is read again; no following run starts from it.
        if (coordination_.BookAvailable(run->Review.Target))
            services_.SyncService(run->Review.Target, kBooks, true, true, false);
        if (run->FutureOnly && window_.Page() == pages::kAccounts && redrawAccounts) redrawAccounts();
        // Comes last and passes null even after a failure, which Fail has already logged.
        if (run->Finished) run->Finished(nullptr);
    };
    // The lease is released before the notice: the other devices may start at once.
    RunInBackground<bool>(
        &window_.Surface(),
        [lease = std::move(run->Lease), coordinator = std::move(run->Coordinator)]() mutable {
            // The lease is null when the run failed before getting one. It is released before the
            // coordinator that issued it is destroyed.
            if (lease) lease->Release();
            lease.reset();
            coordinator.reset();
            return true;
        },
        [end](bool) { end(); }, [end](std::exception_ptr) { end(); });
}

}  // namespace tarnwick
