/*
 * Deletes contacts, or moves them to another book, as a chain of background tasks in which each
 * callback starts the next step. Rows are grouped by source book, and each group takes either the
 * local path, which works on the store, or the server path, which handles one card at a time. A
 * shared job carries the position, the credentials and the addresses already deleted from step to
 * step. After a server group the cached list is trimmed and the book is read again before the next
 * group begins. End closes a started job and reports its count.
 */
#include "contacts/ContactDeletion.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <set>

#include "accounts/AccountSecret.h"
#include "accounts/Profile.h"
#include "base/Errors.h"
#include "base/StopAfter.h"
#include "contacts/ContactEditor.h"
#include "dav/DavSync.h"
#include "graph/MicrosoftOrganizer.h"
#include "shell/Background.h"
#include "shell/JobsView.h"
#include "shell/OrganizerSources.h"
#include "shell/OrganizerView.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "texts/CompositeFormat.h"

namespace tarnwick {
namespace {

constexpr const char* kWait = "Attendez la fin de l’opération en cours.";
constexpr const char* kReadOnly = "Lecture seule";
constexpr const char* kNoVersion =
    "Certaines fiches n’ont pas de version serveur. Actualisez le carnet avant de réessayer.";

// An empty text counts as blank, since the test over no characters holds. Reading the characters
// as unsigned matters for UTF-8: std::isspace is undefined for the negative values that bytes
// above 127 can have as plain char.
bool Blank(const std::optional<std::string>& text) {
    return !text || std::all_of(text->begin(), text->end(), [](unsigned char c) { return std::isspace(c); });
}

// The key text of a row: its card's address for an account row, its id for a local one.
bool HasKey(const Person& row) {
    if (row.Account) return row.Card && row.Card->Url && !row.Card->Url->empty();
    return row.LocalId && !row.LocalId->empty();
}

}  // namespace

// The state of one run, kept alive by the callbacks that capture it. Group and Row are the
// position of the next card; the fields from State to Deleted belong to one account, and
// ServerGroup sets or clears them before that account's first row.
struct ContactDeletion::Job {
    std::vector<std::vector<Person>> Groups;
    // Set for a move, none for a deletion; the titles, the status and the Graph check depend on
    // it.
    std::optional<int> Destination;
    bool Graph = false;
    std::shared_ptr<ImportStatus> Status;
    std::shared_ptr<AccountCache> Store;
    QString Title;
    std::size_t Group = 0, Row = 0;
    // The server group in progress.
    std::shared_ptr<ServiceState> State;
    std::optional<Profile> Owner;
    std::optional<AccountSecret> Passwords;
    std::shared_ptr<DavSync> Client;
    // Addresses of this group's cards that are gone from the server but still in the cached list,
    // until AfterGroup takes them out.
    std::vector<std::string> Deleted;
    std::function<void()> Done;
    std::shared_ptr<MoveSteps> Move;
    // Lets End pass through the move's own finish exactly once.
    bool MoveFinished = false;
};

ContactDeletion::ContactDeletion(WindowServices& window, OrganizerView& services, JobsView& jobs,
                                 ContactEditor& editor)
    : window_(window), services_(services), jobs_(jobs), editor_(editor) {}

// The worker functions capture their store, client and token by value and not this object, so they
// can still run to an end, or notice the stop, after it is destroyed.
ContactDeletion::~ContactDeletion() { closing_.request_stop(); }

bool ContactDeletion::Busy() const { return jobs_.ActiveJob() || jobs_.SavingContact || jobs_.SavingEvent; }

// Checks the selection, opens the dialog and returns at once; the deletion itself starts from the
// reply function when the user confirms.
void ContactDeletion::ConfirmContactDeletion(std::vector<Person> rows) {
    WindowServices& w = window_;
    // The window sits inside the program's main window, which owns the dialog.
    if (!w.StoreBound() || rows.empty() || !w.Surface().window()) return;
    if (jobs_.ActiveJob() || jobs_.SavingContact) return w.Notify(kWait, true);
    // The Graph route takes exactly one row, which can be edited but not written directly. Two
    // such rows leave this false, and the check that follows then refuses the whole selection as
    // read-only.
    const bool graph = rows.size() == 1 && !editor_.CanWriteContact(rows[0]) && editor_.CanEditContact(rows[0]);
    if (!graph && !std::all_of(rows.begin(), rows.end(), [&](const Person& r) { return editor_.CanWriteContact(r); }))
        return w.Notify(kReadOnly, true);
    // The first row of each key is kept, in the order of the selection. The key is computed before
    // the row is moved away.
    std::vector<Person> distinct;
    std::set<PersonKey> keys;
    for (Person& row : rows)
        if (keys.insert(ContactKey(row)).second) distinct.push_back(std::move(row));
    // HasKey comes first because it proves that an account row has a card, whose version is then
    // read. One account card without a version refuses the whole selection; local rows need none.
    for (const Person& row : distinct)
        if (!HasKey(row) || (row.Account && Blank(row.Card->ETag))) return w.Notify(kNoVersion, true);

    const QLocale culture(QString::fromLatin1(CultureOf(w.Language())));
    const QString heading = distinct.size() == 1
                                ? w.T("Supprimer {0} ?").replace("{0}", QString::fromStdString(distinct[0].Name))
                                : w.T("Supprimer {0} contacts ?").replace("{0}", culture.toString(qlonglong(distinct.size())));
    std::vector<QWidget*> parts{w.Heading(heading, 21)};
    // A list rather than a map keeps the books in the order in which they first appear: sources 4,
    // -1, 4 give (4, 2) then (-1, 1).
    std::vector<std::pair<int, int>> counts;
    for (const Person& row : distinct) {
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == row.Source(); });
        if (it == counts.end()) counts.emplace_back(row.Source(), 1);
        else ++it->second;
    }
    std::vector<QWidget*> lines;
    for (const auto& [source, count] : counts) {
        QLabel* name = w.Txt(jobs_.sourceName ? jobs_.sourceName(source) : QString::number(source), false, "Ink", 14);
        // Book names are shown literally; a label left to detect its format could take a name
        // containing tags for rich text.
        name->setTextFormat(Qt::PlainText);
        lines.push_back(w.Columns("*,Auto", {name, w.Txt(culture.toString(count), true, "Ink", 15)}, 8));
    }
    QScrollArea* sources = w.Scroll(w.Stack(lines, 10));
    sources->setWidgetResizable(true);
    // A long list of books scrolls inside this height, because the dialog's own height is fixed
    // further down.
    sources->setMaximumHeight(180);
    parts.push_back(sources);
    const bool anyAccount = std::any_of(distinct.begin(), distinct.end(), [](const Person& r) { return r.Account; });
    // A selection that mixes local and account rows gets the account wording, as one account row
    // is enough to choose it.
    QLabel* explanation = w.Txt(
        w.T(graph ? "La fiche sera supprimée chez Microsoft. Seuls les champs lus par Tarnwick seront restaurables sur "
                    "ce PC, sans notes ni photos."
            : anyAccount ? "Les fiches seront retirées des appareils synchronisés. Vous pourrez les restaurer depuis la "
                           "corbeille de ce PC."
                         : "Les fiches seront déplacées dans la corbeille de ce PC. Vous pourrez les restaurer."),
        false, "Ink", 14);
    explanation->setWordWrap(true);
    parts.push_back(explanation);

    // Closing the dialog emits finished, which calls reply again with false. The flag is shared by
    // all copies of reply and set before the close, so only the first answer counts.
    auto answered = std::make_shared<bool>(false);
    auto reply = [this, answered, distinct, graph](bool yes) {
        if (*answered) return;
        *answered = true;
        if (dialog_) dialog_->close();
        // Asked again because a job or a save may have begun while the dialog was open.
        if (!yes || Busy()) return;
        if (!graph) return ProcessContacts(distinct, std::nullopt, false);
        const Person& row = distinct[0];
        // The row may have left the list, or changed its rights, since the dialog opened. The
        // other route compares each card with the current listing later, in NextRow.
        if (!services_.Listed(row) || !editor_.CanEditContact(row) ||
            editor_.CanWriteContact(row) || jobs_.BusySource(row.Source(), organizer::kBooks))
            return window_.Notify(kReadOnly, true);
        ProcessContacts(distinct, std::nullopt, true);
    };
    QAbstractButton* cancel = w.DialogButton(w.T("Annuler"), [reply] { reply(false); });
    cancel->setObjectName("CancelDeleteContacts");
    QAbstractButton* confirm = w.DialogButton(w.T("Supprimer"), [reply] { reply(true); }, "trash", true);
    confirm->setObjectName("ConfirmDeleteContacts");
    parts.push_back(w.Columns("*,*", {cancel, confirm}, 12));

    QDialog* dialog = w.WindowDialog(&w.Surface(), w.T("Supprimer des contacts"), 470);
    dialog->setObjectName("ContactDeletionDialog");
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(w.Stack(parts, 18));
    dialog->setFixedWidth(470);
    dialog->setFixedHeight(dialog->sizeHint().height());
    dialog_ = dialog;
    w.DressPage(dialog);
    // Escape and the window's close button arrive here and count as a refusal; after either button
    // has been pressed this call does nothing.
    QObject::connect(dialog, &QDialog::finished, dialog, [reply] { reply(false); });
    dialog->open();
}

// Groups the rows by book, claims the books and starts the chain. A destination makes it a move.
// At least one row is required, since the job's book is chosen from the sources. The done callback
// also runs when the job is refused here, so a caller waiting for it is not left hanging.
void ContactDeletion::ProcessContacts(std::vector<Person> rows, std::optional<int> destination, bool graph,
                                      std::function<void()> done) {
    std::vector<int> books;
    for (const Person& row : rows) books.push_back(row.Source());
    // Without a destination, -1 is passed, which lies in the range of local books.
    books.push_back(destination.value_or(-1));
    // Refers to the parameter itself, so it is usable only until done is moved into the job.
    const auto finish = [&done] {
        if (done) done();
    };
    if (jobs_.ContactJobBlocked(books)) return finish();
    if (destination && !hooks.BeginMove) return finish();

    auto job = std::make_shared<Job>();
    job->Destination = destination;
    job->Graph = graph;
    job->Store = window_.Store();
    job->Done = std::move(done);
    job->Status = std::make_shared<ImportStatus>();
    job->Status->Total = static_cast<std::int32_t>(rows.size());
    job->Status->Moving = destination.has_value();
    job->Status->Deleting = !destination;
    // A source's position in this list is the index of its group: rows from 3, -1, 3 make one
    // group of two cards and one group of one. The position is searched again after an insertion
    // because push_back can invalidate the earlier iterator.
    std::vector<int> order;
    for (Person& row : rows) {
        const auto at = std::find(order.begin(), order.end(), row.Source());
        if (at == order.end()) {
            order.push_back(row.Source());
            job->Groups.emplace_back();
        }
        job->Groups[static_cast<std::size_t>(std::find(order.begin(), order.end(), row.Source()) - order.begin())]
            .push_back(std::move(row));
    }
    // Sources and destination are both registered before the job starts, so the books on either
    // side of a move are marked.
    if (destination) jobs_.JobSources.insert({*destination, organizer::kBooks});
    for (const int source : order) jobs_.JobSources.insert({source, organizer::kBooks});
    // The card names a server book whenever one is involved.
    jobs_.StartJob(job->Status, true, destination.value_or(*std::max_element(order.begin(), order.end())));
    job->Title = window_.T(destination ? "Déplacement terminé" : "Fiches dans la corbeille");
    // A deletion can start at once, while a move waits until BeginMove hands over the steps that
    // its rows will use for copying.
    if (!destination) return NextGroup(job);
    std::vector<int> involved = order;
    // The destination is listed once even if it is also a source: sources {3, -1} with destination
    // 5 give {3, -1, 5}, with destination 3 they stay as they are.
    if (std::find(involved.begin(), involved.end(), *destination) == involved.end()) involved.push_back(*destination);
    hooks.BeginMove(
        *destination, std::move(involved),
        [this, job](std::shared_ptr<MoveSteps> steps) {
            job->Move = std::move(steps);
            NextGroup(job);
        },
        [this, job](std::exception_ptr failure) { End(job, failure); });
}

// The end of the list is tested before the stop request, so a stop asked for once the last group
// is complete still ends as a success. Groups hold rows of a single source and are never empty,
// which is why the first row decides the path.
void ContactDeletion::NextGroup(const std::shared_ptr<Job>& job) {
    if (job->Group >= job->Groups.size()) return End(job, nullptr);
    if (job->Status->StopRequested) return End(job, std::make_exception_ptr(OperationCanceledException()));
    if (job->Groups[job->Group].front().Source() < 0) return LocalGroup(job);
    ServerGroup(job);
}

// A deletion hands the whole group to the store in one call, so its rows are counted together. A
// move has to copy each card first and goes row by row.
void ContactDeletion::LocalGroup(const std::shared_ptr<Job>& job) {
    if (job->Move) {
        job->Row = 0;
        return MoveLocalRow(job);
    }
    std::vector<LocalContact> entries;
    std::set<std::string> ids;
    for (const Person& row : job->Groups[job->Group]) {
        entries.emplace_back(*row.LocalId, row.Data(), row.Star);
        ids.insert(*row.LocalId);
    }
    RunInBackground<bool>(
        &window_.Surface(),
        [store = job->Store, entries = std::move(entries)] {
            store->TrashLocalContacts(entries);
            return true;
        },
        [this, job, ids](bool) {
            auto& people = services_.People;
            // Only local rows are dropped, even if an account row should carry the same id.
            // Removal goes by id because the list may have changed while the store was working.
            std::erase_if(people, [&](const Person& p) { return !p.Account && p.LocalId && ids.contains(*p.LocalId); });
            // The store marked the user's own card removed; no later rebuild of the list brings it back.
            if (ids.contains("me") && hooks.KeepPreference) hooks.KeepPreference("me_removed", 1);
            job->Status->Done += static_cast<std::int32_t>(job->Groups[job->Group].size());
            if (job->Status->Changed) job->Status->Changed();
            ++job->Group;
            NextGroup(job);
        },
        [this, job](std::exception_ptr failure) { End(job, failure); }, closing_.get_token());
}

// A move takes local rows one by one: each is copied and verified before its card goes to the trash.
void ContactDeletion::MoveLocalRow(const std::shared_ptr<Job>& job) {
    const auto& group = job->Groups[job->Group];
    if (job->Row >= group.size()) {
        ++job->Group;
        return NextGroup(job);
    }
    if (job->Status->StopRequested) return End(job, std::make_exception_ptr(OperationCanceledException()));
    const Person row = group[job->Row];
    RunInBackground<bool>(
        &window_.Surface(),
        [store = job->Store, move = job->Move, row, closing = closing_.get_token()] {
            const ContactCard card = row.Data();
            // A false answer leaves the card where it is; the row still counts as done, and End
            // takes the skipped ones off the total shown.
            if (!move->Copy(row, card.Export(), closing)) return false;
            const LocalContact entry(*row.LocalId, card, row.Star);
            store->TrashLocalContacts(std::span<const LocalContact>(&entry, 1));
            return true;
        },
        [this, job, row](bool moved) {
            // Settle is called on this thread after each attempt, failed ones included, before the
            // next row or the end of the job.
            job->Move->Settle();
            if (moved) {
                auto& people = services_.People;
                // The row is looked up again by equality, since a position taken before the
                // background work could be out of date.
                if (const auto at = std::find(people.begin(), people.end(), row); at != people.end()) people.erase(at);
                if (row.LocalId == "me" && hooks.KeepPreference) hooks.KeepPreference("me_removed", 1);
            }
            job->Status->Done += 1;
            if (job->Status->Changed) job->Status->Changed();
            ++job->Row;
            MoveLocalRow(job);
        },
        [this, job](std::exception_ptr failure) {
            job->Move->Settle();
            End(job, failure);
        },
        closing_.get_token());
}

// Prepares one account for its rows. Failures here go straight to End, as nothing of this group
// has been deleted yet and the cached list needs no correction.
void ContactDeletion::ServerGroup(const std::shared_ptr<Job>& job) {
    const int account = job->Groups[job->Group].front().Source();
    const AccountSecret* passwords = services_.Passwords(account);
    if (!passwords) return End(job, std::make_exception_ptr(UnauthorizedAccessException()));
    const auto state = services_.Sources().State(account, organizer::kBooks);
    if (!state || !state->Enabled) return End(job, std::make_exception_ptr(InvalidOperationException()));
    // A sync finishing during the job would put back the cards it listed before the deletions.
    if (state->Running) {
        state->Running->request_stop();
        state->Running.reset();
    }
    const Profile* profile = services_.Account(account);
    if (!profile) return End(job, std::make_exception_ptr(InvalidOperationException()));
    // AfterGroup compares this pointer with the account's current state to learn whether the state
    // was replaced in the meantime.
    job->State = state;
    // Copies of the profile and credentials let the workers run without relying on pointers that
    // belong to the services.
    job->Owner = *profile;
    job->Passwords = *passwords;
    job->Client.reset();
    job->Deleted.clear();
    job->Row = 0;
    if (job->Graph) {
        // This route handles a deletion of exactly one card with a Microsoft session; any other
        // combination ends the job before a request is made.
        if (job->Destination || job->Status->Total != 1 || !passwords->Microsoft)
            return End(job, std::make_exception_ptr(InvalidOperationException()));
    } else {
        // This runs inside a callback chain, so a client that cannot be built is turned into an
        // ordinary end of the job instead of an exception leaving the callback.
        try {
            job->Client = std::make_shared<DavSync>(*profile, organizer::kBooks, DavSync::SharedHttp(), *passwords);
        } catch (...) {
            return End(job, std::current_exception());
        }
    }
    NextRow(job);
}

// Handles the card at the current position, then calls itself through the callbacks until the
// group is used up. Failures and stops go to AfterGroup rather than End, so that cards deleted
// earlier in the group still leave the cache.
void ContactDeletion::NextRow(const std::shared_ptr<Job>& job) {
    const auto& group = job->Groups[job->Group];
    if (job->Row >= group.size()) return AfterGroup(job, nullptr);
    if (job->Status->StopRequested) return AfterGroup(job, std::make_exception_ptr(OperationCanceledException()));
    const Person& row = group[job->Row];
    const ContactCard& card = *row.Card;
    const auto& items = job->State->Items;
    // Address and version must both match: a card shown with version "a" is refused once the
    // listing holds "b" at the same address.
    const auto listed = [&](const DavEntry& e) {
        return e.Contact && e.Contact->Url == card.Url && e.Contact->ETag == card.ETag;
    };
    // The card changed since the list was shown.
    if (std::none_of(items.begin(), items.end(), listed))
        return AfterGroup(job, std::make_exception_ptr(InvalidOperationException()));

    const int account = row.Source();
    // Records the address before moving on, because AfterGroup trims the cached list from these
    // records.
    const auto removed = [this, job](std::string url) {
        job->Deleted.push_back(std::move(url));
        job->Status->Done += 1;
        if (job->Status->Changed) job->Status->Changed();
        ++job->Row;
        NextRow(job);
    };
    const auto failed = [this, job](std::exception_ptr failure) { AfterGroup(job, failure); };
    // A row the move left alone keeps its source and still counts as done.
    const auto kept = [this, job] {
        job->Status->Done += 1;
        if (job->Status->Changed) job->Status->Changed();
        ++job->Row;
        NextRow(job);
    };
    const std::stop_token closing = closing_.get_token();
    if (job->Graph) {
        std::vector<const DavEntry*> same;
        // The whole card is compared here, and exactly one entry must match. With none or several
        // there is no telling which entry to delete, so the row fails.
        for (const DavEntry& e : items)
            if (e.Contact && *e.Contact == card) same.push_back(&e);
        if (same.size() != 1) return failed(std::make_exception_ptr(InvalidOperationException()));
        RunInBackground<std::string>(
            &window_.Surface(),
            [store = job->Store, account, entry = *same[0], star = row.Star, profile = *job->Owner,
             passwords = *job->Passwords, closing] {
                StopAfter limit(closing, kGraphRowLimit);
                MicrosoftOrganizer(profile, passwords, MicrosoftOrganizer::SharedHttp())
                    .DeleteContact(*store, account, entry, star, limit.Token());
                return *entry.Contact->Url;
            },
            removed, failed);
        return;
    }
    struct Deleted {
        std::string Url;
        std::int64_t Trash = 0;
    };
    // The worker's result keeps the trash id, so that a failed confirmation still counts the card as gone.
    auto result = std::make_shared<std::optional<Deleted>>();
    RunInBackground<bool>(
        &window_.Surface(),
        [store = job->Store, client = job->Client, card, row, move = job->Move, address = job->Owner->Address,
         login = job->Owner->Incoming.Login, password = job->Passwords->IncomingSecret, closing, result] {
            // The text read from the server now, not the row's listed card, is what both the copy
            // and the trash backup are made from.
            std::string text;
            {
                StopAfter read(closing, kRowLimit);
                text = client->ReadContactForMove(card, login, password, read.Token());
            }
            // The source is touched only once its copy stands verified in the destination.
            if (move && !move->Copy(row, text, closing)) return false;
            // A limit of its own, created after the copy, so the time spent copying is not charged
            // to the deletion.
            StopAfter limit(closing, kRowLimit);
            RemoveServerCard(*store, *client, address, card, text, row.Star, login, password, limit.Token(),
                             [&](std::int64_t trash) { result->emplace(Deleted{*card.Url, trash}); });
            return true;
        },
        [job, removed, kept, result](bool deleted) {
            if (job->Move) job->Move->Settle();
            // The result is always filled when the worker returns true, because RemoveServerCard
            // reports the deletion before it returns.
            if (deleted) return removed((*result)->Url);
            kept();
        },
        [this, job, result](std::exception_ptr failure) {
            if (job->Move) job->Move->Settle();
            // The address joins the deleted ones without raising Done. If the third of five cards
            // is deleted but its confirmation fails, three addresses leave the cache while the
            // message shows 2 / 5.
            if (*result) job->Deleted.push_back((*result)->Url);
            AfterGroup(job, failure);
        });
}

// The order protects the card. A failed backup throws before the server is touched; a failed
// deletion leaves a backup that is not confirmed; the callback runs between deletion and
// confirmation, so the caller knows the card is gone even if the last step throws.
void ContactDeletion::RemoveServerCard(const AccountCache& store, DavSync& client, const std::string& address,
                                       const ContactCard& card, const std::string& text, bool star,
                                       const std::string& login, const std::string& password, std::stop_token stop,
                                       const std::function<void(std::int64_t)>& deleted) {
    // The address and version are taken from the listed card and given to the parser beside the
    // text.
    const std::int64_t trash = store.BackupRemoteContact(address, ContactCard::Parse(text, card.Url, card.ETag), star);
    client.DeleteContact(card, login, password, stop);
    if (deleted) deleted(trash);
    store.ConfirmRemoteDeletion(trash);
}

// Closes a server group, whether its rows all went through or one failed. The next group starts
// only after the book has been read again and no failure is pending.
void ContactDeletion::AfterGroup(const std::shared_ptr<Job>& job, std::exception_ptr failure) {
    const int account = job->Groups[job->Group].front().Source();
    const auto sync = [this, job, account, failure] {
        // A failure of the rows comes first; a book that could not be read again interrupts the job too.
        services_.SyncService(
            account, organizer::kBooks, true, true, false,
            [this, job, failure] {
                if (failure) return End(job, failure);
                ++job->Group;
                NextGroup(job);
            },
            [this, job, failure](std::exception_ptr unsynced) { End(job, failure ? failure : unsynced); });
    };
    const auto state = job->State;
    // With nothing deleted, the service switched off or the state replaced, the held list is not
    // written back; the book is just read again.
    if (job->Deleted.empty() || !state->Enabled || services_.Sources().State(account, organizer::kBooks) != state)
        return sync();
    const std::set<std::string> gone(job->Deleted.begin(), job->Deleted.end());
    // The list in memory is trimmed first and that same list is then stored, so the two agree.
    std::erase_if(state->Items, [&](const DavEntry& e) { return e.Contact && e.Contact->Url && gone.contains(*e.Contact->Url); });
    // If this write fails, its error is the one End receives, even where a row had failed before,
    // and the book is not read again.
    RunInBackground<bool>(
        &window_.Surface(),
        [store = job->Store, account, items = state->Items, urls = job->Deleted] {
            store->CommitContactDeletion(account, items, urls);
            return true;
        },
        [this, sync](bool) {
            // Refreshing before the sync makes the deleted cards disappear without waiting for the
            // server.
            services_.RefreshOrganizer();
            sync();
        },
        [this, job](std::exception_ptr commit) { End(job, commit); }, closing_.get_token());
}

// A move comes through twice: the first call hands over to Finish, whose callback calls again with
// the same failure, and MoveFinished lets that second call go on to the report.
void ContactDeletion::End(const std::shared_ptr<Job>& job, std::exception_ptr failure) {
    const bool moving = job->Destination.has_value();
    if (job->Move && !job->MoveFinished) {
        job->MoveFinished = true;
        return job->Move->Finish(!failure, [this, job, failure] { End(job, failure); });
    }
    if (failure) {
        // A stop asked for by the user gets its own wording; other failures tell the user to check
        // the books. Without a failure the title set at the start stays.
        const bool stopped = job->Status->Stopped(failure);
        job->Title = window_.T(stopped ? (moving ? "Déplacement arrêté" : "Suppression arrêtée")
                                       : (moving ? "Déplacement interrompu. Vérifiez les deux carnets."
                                                 : "Suppression interrompue. Actualisez le carnet et vérifiez les droits."));
    }
    // Rows the move skipped were counted as done along the way and are taken off here: five rows
    // with one skipped show 4 / 5, and the job is then not reported as complete.
    const std::int32_t done = job->Status->Done - (job->Move ? job->Move->Skipped() : 0);
    const bool allDone = !failure && done == job->Status->Total;
    const QLocale culture(QString::fromLatin1(CultureOf(window_.Language())));
    QString message = job->Title + " · " + culture.toString(done) + " / " + culture.toString(job->Status->Total);
    if (job->Move) message += job->Move->Parts();
    jobs_.FinishJob(message.toStdString(), !allDone);
    services_.RefreshOrganizer();
    // Runs last, when the job is finished and the list refreshed, so the callback can rely on
    // both.
    if (job->Done) job->Done();
}

}  // namespace tarnwick
