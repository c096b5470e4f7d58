/*
 * Keeps pairs of contact cards in step, one way, from a source book to a target book.
 * ConfirmReplication stores a pair after a dialog, and FollowContacts works through a book's pairs
 * when it is handed that book's listing. Such a run first handles the book's additions rule, then
 * takes one pair at a time: NextPair picks it, PairStep reads and writes on a worker, EndStep
 * releases it and goes back to NextPair, until Finish. The run's data sits in a shared Follow and
 * the current pair's in a Step. Books in use are marked in the jobs view's FollowingBooks and must
 * be unmarked on the way out.
 */
#include "contacts/ContactFollowing.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <source_location>

#include "accounts/AccountSecret.h"
#include "accounts/Profile.h"
#include "base/Cancellation.h"
#include "base/Errors.h"
#include "calendar/AvailabilitySteps.h"
#include "cloud/CombinedStop.h"
#include "contacts/ContactAdditions.h"
#include "contacts/ContactCoordination.h"
#include "contacts/FollowingSteps.h"
#include "dav/DavSync.h"
#include "diagnostics/DiagnosticLog.h"
#include "shell/Background.h"
#include "shell/JobsView.h"
#include "shell/OrganizerSources.h"
#include "shell/OrganizerView.h"
#include "shell/ServiceState.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"

namespace tarnwick {

using namespace organizer;

namespace {

constexpr const char* kTitle = "Suivre les coordonnées…";
// Shown when a user stops a pair and also when a run ends one by itself; neither touches the
// cards.
constexpr const char* kEnded = "Suivi arrêté. Les deux fiches sont conservées.";
constexpr const char* kActivated = "Suivi des coordonnées activé sur cet appareil.";
constexpr const char* kUnavailable = "Suivi indisponible. Vérifiez les deux fiches et les suivis existants.";

// The cards no longer fit the pair (changed on a server since read, other public fields, a target edited
// since the last step, a card gone or without an address or strong tag, a write not kept whole).
bool EndsPair(std::exception_ptr failure) {
    // True makes EndStep remove the pair for good, so a failure that may pass by itself must give
    // false.
    if (following::Doubtful(failure)) return true;
    // 404 means the address is gone, 412 that a conditional request met another version. Any other
    // status, such as 503, keeps the pair for a later run.
    if (const auto status = following::HttpStatus(failure)) return *status == 404 || *status == 412;
    try {
        // The type inside an exception_ptr can only be tested by throwing it again.
        std::rethrow_exception(failure);
    } catch (const IncompleteContactCopyException&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Gives the first entry with this address, or null. The pointer leads into items and is good only
// while that vector stays unchanged, so callers copy the card before any work that outlasts the
// current call.
const ContactCard* CardAt(const std::vector<DavEntry>& items, const std::string& url) {
    for (const DavEntry& item : items)
        if (item.Contact && item.Contact->Url == url) return &*item.Contact;
    return nullptr;
}

}  // namespace

// One following run of a source book.
struct ContactFollowing::Follow {
    int Book = 0;
    std::string Space;
    std::shared_ptr<AccountCache> Store;
    std::shared_ptr<DavSync> Client;
    // The source book as the caller has just read it; changes are detected against its tags, not
    // against the cached book.
    std::vector<DavEntry> Listing;
    std::shared_ptr<CombinedStop> Stop;
    std::vector<ContactReplication> Pairs;
    // Position of the next pair to take. It moves on before the pair is handled, so a callback
    // that resumes the run cannot take the same pair twice.
    std::size_t Next = 0;
    // The caller's continuation, emptied by Finish when it is called.
    Done Ended;
    std::source_location Site;
};

// One pair brought in step, under its own lease.
struct ContactFollowing::Step {
    ContactReplication Pair;
    std::shared_ptr<ServiceState> TargetState;
    // The services' own credential objects, kept with the copies below: VerifyStep wants the same
    // object with the same contents.
    const AccountSecret* SourceHeld = nullptr;
    const AccountSecret* TargetHeld = nullptr;
    // The worker reads these copies, since the originals belong to the UI thread and may change
    // during the step.
    AccountSecret SourcePasswords, TargetPasswords;
    Profile From, To;
    ContactCard SourceCard, TargetCard;
    std::vector<std::string> Resources;
    // Declared before Lease because members are destroyed in reverse order: the lease goes while
    // its coordinator still exists.
    std::shared_ptr<JobCoordinator> Coordinator;
    std::shared_ptr<JobLease> Lease;
};


ContactFollowing::ContactFollowing(WindowServices& window, OrganizerView& services, JobsView& jobs,
                                   ContactCoordination& coordination)
    : window_(window), services_(services), jobs_(jobs), coordination_(coordination) {
    // Set before additions_ is made, which receives it.
    coordinator = [this](const std::vector<int>& books) { return coordination_.ContactCoordinator(books); };
    additions_ = std::make_unique<ContactAdditions>(window, services, jobs, coordination, coordinator);
}

// The background runs started here carry a token of closing_, and so does a run's combined stop,
// so closing the window also stops a step in progress.
ContactFollowing::~ContactFollowing() { closing_.request_stop(); }

// The order of the arguments is the direction: first is the source, second the target. Both rows
// need a card and a writable account that is not remote, and the number must not be negative, as
// callers index the account list with it. The final word lies with ContactReplication::Pair, whose
// result is returned as it is.
std::optional<ContactReplication> ContactFollowing::ContactPair(const Person& first, const Person& second) const {
    const auto space = coordination_.ReplicationSpace();
    if (!space) return std::nullopt;
    for (const Person* row : {&first, &second}) {
        if (!row->Account || !row->Card || *row->Account < 0 || RemoteSource(*row->Account) ||
            !services_.Sources().Writable(*row->Account, window_.Accounts()))
            return std::nullopt;
    }
    return ContactReplication::Pair(*space, *first.Account, *first.Card, *second.Account, *second.Card);
}

// Uses the first two rows and drops the rest; rows[0] is the source until the user picks
// otherwise. The dialog is opened without waiting, so the answer is handled in reply, long after
// this method has returned, and everything is checked again there.
void ContactFollowing::ConfirmReplication(std::vector<Person> rows) {
    const std::source_location site = std::source_location::current();
    WindowServices& w = window_;
    // The window sits inside the program's main window, which owns the dialog.
    if (rows.size() < 2 || !w.Surface().window() || !ContactPair(rows[0], rows[1])) return;
    rows.resize(2);
    QStringList labels;
    for (const Person& row : rows)
        labels << QString::fromStdString(w.Accounts()[static_cast<std::size_t>(*row.Account)].Address);
    // Shared, because the selection handler and reply both need it after this method has ended.
    auto direction = std::make_shared<int>(0);

    std::vector<QWidget*> parts{w.Heading(w.T(kTitle), 20), w.Txt(w.T("Depuis"), true, "Ink", 14)};
    QLabel* target = w.Txt(labels[1], true, "Ink", 15);
    target->setTextFormat(Qt::PlainText);
    target->setWordWrap(true);
    target->setObjectName("ReplicationTarget");
    QComboBox* from = w.Pick(labels, 0, [direction, target, labels](int index) {
        // A combo box reports -1 when nothing is selected, which would index outside labels.
        // Choosing 1 makes rows[1] the source and shows labels[0] as the target.
        if (index < 0 || index > 1) return;
        *direction = index;
        target->setText(labels[1 - index]);
    });
    from->setObjectName("ReplicationSource");
    parts.push_back(from);
    parts.push_back(w.Txt(w.T("Vers"), true, "Ink", 14));
    parts.push_back(target);
    // The values that will travel, whichever card ends up as the source: both hold the same.
    std::vector<QWidget*> values;
    if (const auto details = ContactCard::PublicDetails(rows[0].Data()))
        for (const auto& [key, value] : *details->Fields) {
            if (value.empty()) continue;
            QLabel* line = w.Txt(QString::fromStdString(value), false, "Ink", 14);
            line->setTextFormat(Qt::PlainText);
            values.push_back(line);
        }
    QWidget* list = w.Stack(values, 4);
    list->setAutoFillBackground(false);
    QScrollArea* scroll = w.Scroll(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setObjectName("ReplicationValues");
    // The list takes its own height plus 2, up to 160: a content of 100 gives 102, one of 300
    // gives 160 and scrolls.
    scroll->setFixedHeight(std::min(160, list->sizeHint().height() + 2));
    parts.push_back(scroll);
    QLabel* explanation =
        w.Txt(w.T("À chaque relève sur cet appareil, les modifications du nom, des e-mails et des téléphones "
                  "affichés seront envoyées au second carnet. Aucune suppression. Arrêtez le suivi depuis le menu "
                  "de la fiche ou les appareils Cloud."),
              false, "Ink", 14);
    explanation->setWordWrap(true);
    parts.push_back(explanation);

    // Closing the dialog emits finished, which calls reply(false). The flag is set before close(),
    // so a confirmation is not followed by a refusal, and a second click does nothing.
    auto answered = std::make_shared<bool>(false);
    auto reply = [this, answered, direction, rows, site](bool yes) {
        if (*answered) return;
        *answered = true;
        if (dialog_) dialog_->close();
        if (!yes) return;
        const auto store = window_.Store();
        // The dialog may have been open for long: a job may have started, or either row may have
        // left the list. The pair is therefore built anew, in the chosen direction; direction 1
        // passes rows[1] first and rows[0] second.
        const auto pair = jobs_.ActiveJob() || !store || !services_.Listed(rows[0]) || !services_.Listed(rows[1])
                              ? std::nullopt
                              : ContactPair(rows[static_cast<std::size_t>(*direction)],
                                            rows[static_cast<std::size_t>(1 - *direction)]);
        if (!pair) return window_.Notify(kUnavailable, true, site);
        // The store can still turn the pair down by returning false, which the user sees as the
        // same message as a failure.
        RunInBackground<bool>(
            &window_.Surface(), [store, pair = *pair] { return store->FollowContact(pair); },
            [this, site](bool stored) {
                if (stored) window_.Notify(kActivated, false, site);
                else window_.Notify(kUnavailable, true, site);
            },
            [this, site](std::exception_ptr failure) {
                window_.Log().Diagnostic("contacts.follow", failure, std::nullopt, site);
                window_.Notify(kUnavailable, true, site);
            },
            closing_.get_token());
    };
    QAbstractButton* cancel = w.DialogButton(w.T("Annuler"), [reply] { reply(false); });
    cancel->setObjectName("CancelReplication");
    QAbstractButton* confirm = w.DialogButton(w.T("Activer le suivi"), [reply] { reply(true); }, "folder");
    confirm->setObjectName("ConfirmReplication");
    parts.push_back(w.Columns("*,*", {cancel, confirm}, 10));

    QDialog* dialog = w.WindowDialog(&w.Surface(), w.T(kTitle), 470);
    dialog->setObjectName("ContactReplicationDialog");
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(w.Stack(parts, 14));
    dialog->setFixedHeight(dialog->sizeHint().height());
    dialog_ = dialog;
    w.DressPage(dialog);
    // Escape and the window's close button answer as "Annuler" does.
    QObject::connect(dialog, &QDialog::finished, dialog, [reply] { reply(false); });
    // open() returns at once, so what the handlers use is captured by value or shared, not by
    // reference to locals.
    dialog->open();
}

// Forgets the pair in the store, on a worker. done is called when there is no store, after success
// and after failure alike, because a following run continues from it and would otherwise stall
// with its book still marked.
void ContactFollowing::EndReplication(const ContactReplication& pair, Done done) {
    const std::source_location site = std::source_location::current();
    const auto finish = [done = std::move(done)] {
        if (done) done();
    };
    const auto store = window_.Store();
    if (!store) return finish();
    RunInBackground<bool>(
        &window_.Surface(),
        [store, id = pair.Id] {
            store->StopFollowing(id);
            return true;
        },
        [this, site, finish](bool) {
            window_.Notify(kEnded, false, site);
            window_.Draw();
            finish();
        },
        [this, site, finish](std::exception_ptr failure) {
            // The error is shown, yet the run goes on; the pair is then still stored and comes up
            // again in a later run.
            window_.Error(failure, site);
            finish();
        },
        closing_.get_token());
}

// Reads the store directly on the calling thread, and a failure there is logged and gives an empty
// list. No source book is passed to the query, because the row may be either end of a pair.
std::vector<ContactReplication> ContactFollowing::FollowedPairs(const Person& row) const {
    WindowServices& w = window_;
    const auto space = coordination_.ReplicationSpace();
    if (!space || !w.Store() || !row.Account || !row.Card || !row.Card->Url) return {};
    std::vector<ContactReplication> pairs;
    try {
        pairs = w.Store()->Replications(*space, std::nullopt);
    } catch (...) {
        w.Log().Diagnostic("contacts.follow", std::current_exception(), std::nullopt);
        return {};
    }
    const int account = *row.Account;
    const std::string& url = *row.Card->Url;
    std::erase_if(pairs, [&](const ContactReplication& pair) {
        // Account and address must match on the same side. A row of account 2 with address X is
        // not part of a pair whose source is account 2 with address Y and whose target is account
        // 3 with address X.
        return !(pair.Source == account && pair.SourceUrl == url) && !(pair.Target == account && pair.TargetUrl == url);
    });
    return pairs;
}

std::vector<QWidget*> ContactFollowing::ReplicationRows(const std::string& space) {
    WindowServices& w = window_;
    std::vector<QWidget*> rows;
    if (!w.Store()) return rows;
    std::vector<ContactReplication> pairs;
    try {
        pairs = w.Store()->Replications(space, std::nullopt);
    } catch (...) {
        // A store that cannot list its pairs shows none; the rest of the card stays usable.
        w.Log().Diagnostic("contacts.follow", std::current_exception(), std::nullopt);
        return rows;
    }
    // A stored pair may name an account number that the current list does not have; it then shows
    // an empty address instead of reading past the end.
    const auto address = [&w](int account) {
        const auto& accounts = w.Accounts();
        return account >= 0 && account < static_cast<int>(accounts.size())
                   ? QString::fromStdString(accounts[static_cast<std::size_t>(account)].Address)
                   : QString();
    };
    for (const ContactReplication& pair : pairs) {
        // The source card as the source book lists it, by name.
        QString name = w.T("Contact");
        if (const auto state = services_.Sources().State(pair.Source, kBooks))
            for (const DavEntry& item : state->Items)
                if (item.Contact && item.Contact->Url == pair.SourceUrl && !item.Title.empty())
                    name = QString::fromStdString(item.Title);
        QLabel* text = w.Txt(name + "\n" + address(pair.Source) + " → " + address(pair.Target), false, "Ink", 14);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        // The button keeps its own copy of the pair, as the loop's vector is gone when it is
        // pressed.
        QAbstractButton* stop = w.Cmd(w.T("Arrêter le suivi"), [this, pair] { EndReplication(pair); }, "secondary");
        stop->setObjectName("CloudStopReplication");
        rows.push_back(w.Columns("*,Auto", {text, stop}, 8));
    }
    return rows;
}

// listing must be the source book's fresh content, and next is the caller's continuation, called
// at once if the run cannot start. From the moment the book is taken, ways out lead through
// Finish, which gives it back.
void ContactFollowing::FollowContacts(int book, std::vector<DavEntry> listing, std::stop_token token, Done next) {
    const std::source_location site = std::source_location::current();
    const auto space = coordination_.ReplicationSpace();
    const auto store = window_.Store();
    // TryFollowBook comes last on purpose: it takes the book, and a later test that failed would
    // leave it taken.
    if (!space || !store || !coordination_.TryFollowBook(book)) {
        if (next) next();
        return;
    }
    auto follow = std::make_shared<Follow>();
    follow->Book = book;
    follow->Space = *space;
    follow->Store = store;
    follow->Listing = std::move(listing);
    // Stops when either the caller's token or the closing of this object asks for it.
    follow->Stop = std::make_shared<CombinedStop>(std::move(token), closing_.get_token());
    follow->Ended = std::move(next);
    follow->Site = site;
    const AccountSecret* passwords = services_.Passwords(book);
    const Profile* profile = services_.Account(book);
    try {
        // Missing credentials or profile take the same way out as a client that cannot be built,
        // so the book is released and the caller continued.
        if (!passwords || !profile) throw InvalidOperationException();
        follow->Client = std::make_shared<DavSync>(*profile, DavSync::kAddressBooks, DavSync::SharedHttp(), *passwords);
    } catch (...) {
        return RunFailed(follow, std::current_exception());
    }
    // The second stage, reached directly or after the additions. The pairs are read only then, so
    // the list reflects whatever the additions have stored by that time.
    const auto pairs = [this, follow] {
        RunInBackground<std::vector<ContactReplication>>(
            &window_.Surface(),
            [store = follow->Store, space = follow->Space, book = follow->Book] {
                return store->Replications(space, book);
            },
            [this, follow](std::vector<ContactReplication> pairs) {
                follow->Pairs = std::move(pairs);
                NextPair(follow);
            },
            [this, follow](std::exception_ptr failure) { RunFailed(follow, failure); }, closing_.get_token());
    };
    RunInBackground<std::optional<BookAdditions>>(
        &window_.Surface(),
        [store, space = *space, book]() -> std::optional<BookAdditions> {
            // The first rule whose source is this book is used; without one the run goes straight
            // to the pairs.
            for (BookAdditions& rule : store->AdditionRules(space))
                if (rule.Source == book) return std::move(rule);
            return std::nullopt;
        },
        [this, follow, pairs](std::optional<BookAdditions> rule) {
            if (!rule) return pairs();
            additions_->FollowAdditions(*rule, follow->Client, follow->Listing, follow->Stop->Token(),
                                        [this, follow, pairs](std::exception_ptr handed) {
                                            // A failure handed over by the additions ends the
                                            // whole run before any pair is looked at.
                                            if (handed) return RunFailed(follow, handed);
                                            pairs();
                                        });
        },
        [this, follow](std::exception_ptr failure) { RunFailed(follow, failure); }, closing_.get_token());
}

// Loops over pairs that need nothing or must wait, and returns as soon as one needs background
// work; that work calls back here for the next. Runs on the UI thread, since it reads the
// accounts, jobs and service states.
void ContactFollowing::NextPair(const std::shared_ptr<Follow>& follow) {
    const auto& accounts = window_.Accounts();
    while (follow->Next < follow->Pairs.size()) {
        const ContactReplication pair = follow->Pairs[follow->Next++];
        // Checked before each pair, because the previous one may have taken a while. The pairs
        // left over are not lost: their stored tags stay as they were.
        if (follow->Stop->Token().stop_requested() || coordination_.ReplicationSpace() != follow->Space ||
            jobs_.ActiveJob() || following::EventBusy(jobs_, services_))
            return Finish(follow);
        const ContactCard* source = CardAt(follow->Listing, pair.SourceUrl);
        // The card has left the source book, so the pair is ended; the target card stays.
        if (!source) return EndReplication(pair, [this, follow] { NextPair(follow); });
        // The source has not changed since the last step.
        if (source->ETag == pair.SourceTag) continue;
        // A target that is away, syncing or locked waits for the next run.
        const int target = pair.Target;
        auto state = services_.Sources().State(target, kBooks);
        const AccountSecret* sourceHeld = services_.Passwords(follow->Book);
        const AccountSecret* targetHeld = services_.Passwords(target);
        // Skipping leaves the stored source tag alone, so the next run still sees the difference
        // and tries again. The casts turn a negative number into a huge one, which the size
        // comparison rejects too.
        if (!state || !state->Enabled || state->Running || !services_.Sources().Writable(target, accounts) ||
            !sourceHeld || !targetHeld || static_cast<std::size_t>(target) >= accounts.size() ||
            static_cast<std::size_t>(follow->Book) >= accounts.size())
            continue;
        const ContactCard* cached = CardAt(state->Items, pair.TargetUrl);
        if (!cached) return EndReplication(pair, [this, follow] { NextPair(follow); });
        // Taken after the other tests, so that no skipped pair leaves its target marked. From here
        // PairStep or EndStep has to unmark it.
        if (!coordination_.TryFollowBook(target)) continue;
        auto step = std::make_shared<Step>();
        step->Pair = pair;
        step->TargetState = std::move(state);
        step->SourceHeld = sourceHeld;
        step->TargetHeld = targetHeld;
        step->SourcePasswords = *sourceHeld;
        step->TargetPasswords = *targetHeld;
        step->From = accounts[static_cast<std::size_t>(follow->Book)];
        step->To = accounts[static_cast<std::size_t>(target)];
        // Copied, because both pointers lead into vectors that a sync may replace while the worker
        // runs.
        step->SourceCard = *source;
        step->TargetCard = *cached;
        return PairStep(follow, step);
    }
    Finish(follow);
}

// Runs on the UI thread at the worker's request, just before a write. It throws a cancellation
// when the replication space, credentials, either profile or the target's state no longer fit the
// step, or when a job or event work has begun; EndStep then ends the run without logging or ending
// the pair.
void ContactFollowing::VerifyStep(const Follow& follow, const Step& step) const {
    const auto& accounts = window_.Accounts();
    const auto same = [&accounts](int book, const Profile& profile) {
        return book >= 0 && static_cast<std::size_t>(book) < accounts.size() &&
               accounts[static_cast<std::size_t>(book)] == profile;
    };
    const bool holds = coordination_.ReplicationSpace() == follow.Space && !jobs_.ActiveJob() &&
                       !following::EventBusy(jobs_, services_) && step.TargetState->Enabled &&
                       following::Held(services_.Passwords(follow.Book), step.SourceHeld, step.SourcePasswords) &&
                       following::Held(services_.Passwords(step.Pair.Target), step.TargetHeld, step.TargetPasswords) &&
                       same(follow.Book, step.From) && same(step.Pair.Target, step.To);
    if (!holds) throw OperationCanceledException();
}

// Prepares the coordinator on the UI thread, then does the reading and writing on a worker. Under
// the lease the order is: read the source card, let UpdateReplica bring the target in step with
// authorize at hand, and store the advanced pair last.
void ContactFollowing::PairStep(const std::shared_ptr<Follow>& follow, const std::shared_ptr<Step>& step) {
    const std::vector<int> books{follow->Book, step->Pair.Target};
    try {
        std::unique_ptr<JobCoordinator> made = coordinator ? coordinator(books) : nullptr;
        if (!made) {
            // This device no longer coordinates: nothing more can be written in this run.
            jobs_.FollowingBooks.erase(step->Pair.Target);
            return Finish(follow);
        }
        step->Coordinator = std::move(made);
        step->Resources = coordination_.ContactResources(books);
    } catch (...) {
        return EndStep(follow, step, std::current_exception());
    }
    // The worker asks for the lease, then for the window's checks on the UI thread, then whether the
    // pair is still stored as read, right before the target is written.
    const QPointer<QObject> guard(&window_.Surface());
    const std::stop_token closing = closing_.get_token();
    RunInBackground<ContactReplication>(
        &window_.Surface(),
        [this, follow, step, guard, closing] {
            const std::stop_token token = follow->Stop->Token();
            // Uses plain pointers, which hold because the surrounding worker lambda owns follow
            // and step for the whole call.
            const DavSync::Authorize authorize = [this, f = follow.get(), s = step.get(), guard, closing, token] {
                s->Lease->Verify(token);
                availability::OnUiThread(guard, closing, [this, f, s] { VerifyStep(*f, *s); }, token);
                const auto stored = f->Store->Replications(f->Space, f->Book);
                // The whole record is compared, so a pair that was stopped or advanced elsewhere
                // since it was read cancels the write.
                if (std::find(stored.begin(), stored.end(), s->Pair) == stored.end())
                    throw OperationCanceledException();
            };
            // Asked for before the source is read, so that reading, writing and storing all happen
            // under the same lease.
            step->Lease = step->Coordinator->Coordinate(step->Resources, DavKind::Contacts, token);
            const std::string text = follow->Client->ReadContactForMove(
                step->SourceCard, step->From.Incoming.Login, step->SourcePasswords.IncomingSecret, token);
            const ContactCard fresh = ContactCard::Parse(text, step->SourceCard.Url, step->SourceCard.ETag);
            DavSync target(step->To, DavSync::kAddressBooks, DavSync::SharedHttp(), step->TargetPasswords);
            const ContactReplication advanced =
                target.UpdateReplica(step->Pair, fresh, step->TargetCard, step->To.Incoming.Login,
                                     step->TargetPasswords.IncomingSecret, authorize, token);
            // Reached only if the update did not throw. After a failure the stored tags stay old
            // and the source still counts as changed in the next run.
            follow->Store->AdvanceReplication(advanced);
            return advanced;
        },
        [this, follow, step](ContactReplication advanced) {
            // An unchanged target tag means the target book has nothing new to read, so the
            // refresh is skipped.
            if (advanced.TargetTag == step->Pair.TargetTag) return EndStep(follow, step, nullptr);
            // The target card was written: its book is read again, as a job's refresh.
            services_.SyncService(step->Pair.Target, kBooks, true, true, false,
                                  [this, follow, step] { EndStep(follow, step, nullptr); });
        },
        [this, follow, step](std::exception_ptr failure) { EndStep(follow, step, failure); }, closing);
}

// Each step ends here, with failure null on success. After the release the outcome decides:
// success goes to the next pair, a cancellation ends the run, a 412 ends the pair and goes on, a
// 503 keeps the pair and goes on, and a failure without an HTTP status ends the run.
void ContactFollowing::EndStep(const std::shared_ptr<Follow>& follow, const std::shared_ptr<Step>& step,
                               std::exception_ptr failure) {
    // The lease goes before the next step asks for one over the same accounts.
    RunInBackground<bool>(
        &window_.Surface(),
        [step] {
            following::Release(step->Lease, step->Coordinator);
            return true;
        },
        [this, follow, step, failure](bool) {
            // Unmarked only after the lease is released, so that another run cannot take the book
            // while this step still holds it.
            jobs_.FollowingBooks.erase(step->Pair.Target);
            if (!failure) return NextPair(follow);
            if (IsCancellation(failure)) return Finish(follow);
            // The run resumes from the callback, once the store has dealt with the pair.
            if (EndsPair(failure)) return EndReplication(step->Pair, [this, follow] { NextPair(follow); });
            window_.Log().Diagnostic("contacts.follow", failure, std::nullopt, follow->Site);
            // A server that failed otherwise keeps the pair as it was: the next run tries it again.
            if (following::HttpStatus(failure)) return NextPair(follow);
            // The remaining pairs wait for the next run; this one stays stored as well.
            Finish(follow);
        },
        {}, closing_.get_token());
}

// The way out for failures outside a pair's step: building the client, reading the rule or pairs,
// or the additions. Cancellations are expected and stay out of the log.
void ContactFollowing::RunFailed(const std::shared_ptr<Follow>& follow, std::exception_ptr failure) {
    if (!IsCancellation(failure)) window_.Log().Diagnostic("contacts.follow", failure, std::nullopt, follow->Site);
    Finish(follow);
}

// The book is unmarked before the continuation runs, so the caller may start another run on it
// from there. The exchange empties Ended first, which makes a second call harmless and lets go of
// what the continuation held.
void ContactFollowing::Finish(const std::shared_ptr<Follow>& follow) {
    jobs_.FollowingBooks.erase(follow->Book);
    if (auto ended = std::exchange(follow->Ended, nullptr)) ended();
}

}  // namespace tarnwick
