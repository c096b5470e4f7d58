/*
 * Runs one import as a chain of callbacks that share a `Job`. `RunImport` makes the checks, shows
 * the progress card and hands over to `Events` or `Contacts` through a zero timer. Local events
 * then go through `NextChunk` and cards through `NextCard` and `Written`, where each finished
 * background step starts the next, so no two writes of a job overlap; events for an account are
 * left to `Upload`. A step that fails goes through `Fail`, and both outcomes meet in `End`, which
 * releases the lease, words the summary and calls the caller's `done`.
 */
#include "transfer/TransferImport.h"

#include <QTimer>
#include <QUuid>
#include <array>
#include <regex>
#include <span>

#include "accounts/AccountSecret.h"
#include "accounts/Profile.h"
#include "base/Cancellation.h"
#include "base/Errors.h"
#include "base/Random.h"
#include "base/StopAfter.h"
#include "calendar/EventSave.h"
#include "calendar/WriteError.h"
#include "cloud/DavKind.h"
#include "contacts/ContactIndex.h"
#include "contacts/InboxContacts.h"
#include "contacts/JobLease.h"
#include "dav/DavSync.h"
#include "shell/CalendarView.h"
#include "shell/JobsView.h"
#include "shell/OrganizerSources.h"
#include "shell/OrganizerView.h"
#include "shell/PageRouter.h"
#include "shell/Background.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "texts/CompositeFormat.h"

namespace tarnwick {
namespace {

// The French text is the key of the translation, and the number is put in after the lookup, so
// each language places {0} itself: 30 duplicates give "· 30 doublon(s) ignoré(s)" in French.
std::string Counted(WindowServices& w, std::string_view french, int count) {
    const std::array<FormatArg, 1> args{FormatArg(count)};
    return Compose(w.T(french).toStdString(), args, w.Language());
}

// CardDAV wants a UID in every card (RFC 6352, 5.1; Radicale answers 400 without one), and the cards of
// other programs' files often have none: a new one is given before the card is created.
std::string WithUid(std::string text) {
    // Only a property name at the start of a line counts, in any letter case, with or without
    // parameters; "X-UID:" or a note that mentions "UID:" in mid-line does not.
    static const std::regex uid("(^|\n)UID[;:]", std::regex::icase);
    if (std::regex_search(text, uid)) return text;
    // The new line goes just before the last END:VCARD, so it falls inside the card; a text
    // without that end is returned as it came.
    const std::size_t end = text.rfind("END:VCARD");
    if (end == std::string::npos) return text;
    text.insert(end, "UID:" + NewGuidHex() + "\r\n");
    return text;
}

}  // namespace

// The callbacks hold the job by shared pointer, which keeps it alive after `RunImport` has
// returned. Background work gets copies of the fields it needs and leaves the job itself to the UI
// thread.
struct TransferImport::Job {
    // Negative for a book or calendar of this computer, zero or more for an account.
    int Destination = -1;
    bool ContactsJob = true;
    std::vector<ContactCard> Cards;
    std::vector<CalendarFile> Events;
    // Empty for an import from a file. When filled, the contact steps take the coordinator's lease
    // and write through the verified copy.
    std::vector<int> Origins;
    std::shared_ptr<ImportStatus> Status;
    std::shared_ptr<AccountCache> Store;
    std::string Summary;
    // Duplicates are counted in the status's `Done` as well, so that it can reach `Total`; `End`
    // subtracts them for the number written.
    int Duplicates = 0;
    bool Success = false;
    std::exception_ptr Failure;
    // Index of the first card or event not handled yet; it moves only after a step has succeeded
    // or a card was skipped.
    std::size_t Next = 0;
    ContactIndex Index;
    // A server book.
    std::optional<Profile> Owner;
    // Copies of the profile and its secrets, because the job runs on over many turns of the event
    // loop after `Contacts` looked them up.
    std::optional<AccountSecret> Passwords;
    std::shared_ptr<DavSync> Client;
    std::shared_ptr<JobCoordinator> Coordinator;
    std::shared_ptr<JobLease> Lease;
    std::function<void()> Done;
};

TransferImport::TransferImport(WindowServices& window, Window features)
    : window_(window), features_(std::move(features)) {
    // Read from `features_`, since the parameter has been moved from by now. `Contacts` uses this
    // public member only, so replacing it takes effect from the next copy.
    coordinator = features_.coordinator;
}

// Every background call here gets this token, and the time limits of the server requests are built
// on it, so one stop reaches both.
TransferImport::~TransferImport() { closing_.request_stop(); }

// `done` runs once for a refused import, before this returns, and otherwise from `End`. `origins`
// is given for a copy between books and absent for a file.
void TransferImport::RunImport(int destination, bool contacts, std::vector<ContactCard> cards,
                               std::vector<CalendarFile> events, std::optional<std::vector<int>> origins,
                               std::function<void()> done) {
    WindowServices& w = window_;
    JobsView& jobs = features_.jobs;
    // Holds `done` by reference, so every refusal has to come before `done` is moved into the job.
    const auto finish = [&done] {
        if (done) done();
    };
    if (jobs.ActiveJob() || !w.StoreBound() || !w.Store()) return finish();
    // The guard must know every book the job touches, the destination once: origins {3, 5} with
    // destination 5 stay {3, 5}, with destination 7 they become {3, 5, 7}.
    std::vector<int> books = origins.value_or(std::vector<int>{});
    if (std::find(books.begin(), books.end(), destination) == books.end()) books.push_back(destination);
    if (contacts && jobs.ContactJobBlocked(books)) return finish();
    if (!features_.services.Sources().Writable(destination, w.Accounts())) {
        w.Notify(w.T("Lecture seule").toStdString(), true);
        return finish();
    }
    auto job = std::make_shared<Job>();
    job->Destination = destination;
    job->ContactsJob = contacts;
    job->Cards = std::move(cards);
    job->Events = std::move(events);
    if (origins) job->Origins = *origins;
    job->Store = w.Store();
    job->Done = std::move(done);
    job->Status = std::make_shared<ImportStatus>();
    // Counted from the job's own lists, as the parameters are empty after the moves.
    job->Status->Total = static_cast<std::int32_t>(contacts ? job->Cards.size() : job->Events.size());
    jobs.JobSources.insert({destination, contacts ? organizer::kBooks : organizer::kCalendars});
    jobs.StartJob(job->Status, contacts, destination);
    // The wording for success; `End` replaces it when the job failed or was stopped.
    job->Summary = w.T(origins ? "Copie terminée" : "Import terminé").toStdString();
    w.Draw();
    // The card shows before any work starts.
    QTimer::singleShot(0, &w.Surface(), [this, job] { if (job->ContactsJob) Contacts(job); else Events(job); });
}

void TransferImport::Events(const std::shared_ptr<Job>& job) {
    if (job->Destination < 0) return NextChunk(job);
    std::vector<std::string> texts;
    texts.reserve(job->Events.size());
    for (const CalendarFile& event : job->Events) texts.push_back(event.Raw());
    // `Upload` reports into the job's own status. Its success callback does not settle the result
    // alone: `End` still compares `Done` with `Total`.
    features_.saving().Upload(
        job->Destination, organizer::kCalendars, std::move(texts), std::nullopt, job->Status,
        [this, job](std::optional<std::string>) { End(job); },
        [this, job](std::exception_ptr failure) { Fail(job, failure); });
}

// Writes one chunk and calls itself from the completion: 120 events go as 50, 50 and 20, then
// `Next` is 120 and the job ends.
void TransferImport::NextChunk(const std::shared_ptr<Job>& job) {
    // Looked at before the stop, so a stop asked during the last chunk still ends as a complete
    // import.
    if (job->Next >= job->Events.size()) return End(job);
    if (job->Status->StopRequested) return Fail(job, std::make_exception_ptr(OperationCanceledException()));
    const std::size_t size = std::min(kChunk, job->Events.size() - job->Next);
    // The slice is copied on the UI thread, so the worker never reads the job's list.
    RunInBackground<int>(
        &window_.Surface(),
        [store = job->Store, calendar = job->Destination,
         chunk = std::vector<CalendarFile>(job->Events.begin() + static_cast<std::ptrdiff_t>(job->Next),
                                           job->Events.begin() + static_cast<std::ptrdiff_t>(job->Next + size))] {
            return store->ImportEvents(calendar, std::span<const CalendarFile>(chunk));
        },
        [this, job, size](int inserted) {
            ++chunks_;
            // The store returns how many it inserted; 20 out of a chunk of 50 means 30 UIDs were
            // there already.
            job->Duplicates += static_cast<int>(size) - inserted;
            job->Status->Done += static_cast<std::int32_t>(size);
            job->Next += size;
            // Called after the counters have moved and before the next chunk, so a stop asked
            // inside the callback is seen at once.
            if (job->Status->Changed) job->Status->Changed();
            NextChunk(job);
        },
        [this, job](std::exception_ptr failure) { Fail(job, failure); }, closing_.get_token());
}

// Fills the index with what the destination holds before the first card is looked at; without it
// every card would seem new.
void TransferImport::Contacts(const std::shared_ptr<Job>& job) {
    const int destination = job->Destination;
    if (destination < 0) {
        for (const Person& row : features_.services.People)
            if (!row.Account) job->Index.Add(row.Data());
        return NextCard(job);
    }
    const AccountSecret* passwords = features_.services.Passwords(destination);
    if (!passwords) return Fail(job, std::make_exception_ptr(UnauthorizedAccessException()));
    const auto state = features_.services.Sources().State(destination, organizer::kBooks);
    const Profile* profile = features_.services.Account(destination);
    if (!state || !state->Enabled || !profile) return Fail(job, std::make_exception_ptr(InvalidOperationException()));
    // A sync finishing during the job would put back the listing it read before the new cards.
    if (state->Running) {
        state->Running->request_stop();
        state->Running.reset();
    }
    job->Owner = *profile;
    job->Passwords = *passwords;
    // An exception leaving here would keep the job active for good, so it is turned into a failed
    // end.
    try {
        job->Client = std::make_shared<DavSync>(*profile, organizer::kBooks, DavSync::SharedHttp(), *passwords);
    } catch (...) {
        return Fail(job, std::current_exception());
    }
    std::vector<int> books = job->Origins;
    if (std::find(books.begin(), books.end(), destination) == books.end()) books.push_back(destination);
    // Made for copies only. It is kept as a shared pointer because the background lambda holds it
    // too.
    if (!job->Origins.empty() && coordinator) job->Coordinator = coordinator(books);
    const std::vector<std::string> resources =
        job->Coordinator && features_.resources ? features_.resources(books) : std::vector<std::string>{};
    using Read = std::pair<std::vector<DavEntry>, std::shared_ptr<JobLease>>;
    RunInBackground<Read>(
        &window_.Surface(),
        [client = job->Client, coordinator = job->Coordinator, resources, login = profile->Incoming.Login,
         password = passwords->IncomingSecret, closing = closing_.get_token()] {
            std::shared_ptr<JobLease> lease;
            // The lease comes before the read, so the listing is made under it. The wait for it
            // ends with the window; the 60 seconds start only afterwards.
            if (coordinator) lease = coordinator->Coordinate(resources, DavKind::Contacts, closing);
            try {
                StopAfter limit(closing, kLimit);
                return Read{client->Read(login, password, limit.Token()), lease};
            } catch (...) {
                // The job has not received the lease yet, so `End` could not release it after a
                // failed read.
                if (lease) lease->Release();
                throw;
            }
        },
        [this, job](Read read) {
            // Handed to the job first, so that each later way out releases it.
            job->Lease = std::move(read.second);
            for (const DavEntry& entry : read.first)
                if (entry.Contact) job->Index.Add(*entry.Contact);
            NextCard(job);
        },
        [this, job](std::exception_ptr failure) { Fail(job, failure); }, closing_.get_token());
}

void TransferImport::NextCard(const std::shared_ptr<Job>& job) {
    if (job->Next >= job->Cards.size()) return End(job);
    if (job->Status->StopRequested) return Fail(job, std::make_exception_ptr(OperationCanceledException()));
    // A copy, as the background step and its completion outlive this call.
    const ContactCard card = job->Cards[job->Next];
    // A match is passed over without a write but still counts as handled.
    if (!job->Index.Matches(card).empty()) {
        ++job->Duplicates;
        return Written(job);
    }
    // Added before the write, so a second card of the same person later in the list is a
    // duplicate. If the write fails the job ends, and the index with it.
    job->Index.Add(card);
    if (job->Destination < 0) {
        const std::string id = QUuid::createUuid().toString(QUuid::Id128).toLower().toStdString();
        RunInBackground<bool>(
            &window_.Surface(),
            [store = job->Store, id, card] {
                store->SaveLocalContact(id, card, false);
                return true;
            },
            [this, job, id, card](bool) {
                // The row joins the list only once the store has saved it; the empty account is
                // what makes `Contacts` count it as local next time.
                features_.services.People.push_back(Person{card.Display(), card.Summary(), false, std::nullopt, card, id});
                features_.contacts.Refilter();
                Written(job);
            },
            [this, job](std::exception_ptr failure) { Fail(job, failure); }, closing_.get_token());
        return;
    }
    RunInBackground<bool>(
        &window_.Surface(),
        [client = job->Client, lease = job->Lease, copy = !job->Origins.empty(), text = job->Origins.empty() ? WithUid(card.Export()) : card.Export(),
         login = job->Owner->Incoming.Login, password = job->Passwords->IncomingSecret,
         closing = closing_.get_token()] {
            // Started inside the worker, so time spent waiting for a thread is not counted. In a
            // copy, the lease check and the write share the one limit.
            StopAfter limit(closing, kLimit);
            if (copy) {
                if (lease) lease->Verify(limit.Token());
                client->CopyContactVerified(text, login, password, limit.Token());
            } else {
                client->SaveResource(std::nullopt, std::nullopt, text, login, password, limit.Token());
            }
            return true;
        },
        [this, job](bool) { Written(job); }, [this, job](std::exception_ptr failure) { Fail(job, failure); },
        closing_.get_token());
}

// Also the way on for a skipped duplicate. `Changed` runs before `NextCard` reads the stop, so a
// stop asked at the fifth card leaves the sixth unwritten.
void TransferImport::Written(const std::shared_ptr<Job>& job) {
    ++job->Next;
    job->Status->Done += 1;
    if (job->Status->Changed) job->Status->Changed();
    NextCard(job);
}

void TransferImport::Fail(const std::shared_ptr<Job>& job, std::exception_ptr failure) {
    job->Failure = failure;
    End(job);
}

void TransferImport::End(const std::shared_ptr<Job>& job) {
    // Released before the sync that may follow below.
    if (job->Lease) {
        job->Lease->Release();
        job->Lease.reset();
    }
    WindowServices& w = window_;
    const auto& status = *job->Status;
    // Without a failure, fewer items done than the total still makes the notice an error. A
    // cancellation is worded as a stop only if one was asked for on the card; otherwise it reads
    // as an interruption.
    if (!job->Failure) job->Success = status.Done == status.Total;
    else if (status.StopRequested && IsCancellation(job->Failure)) job->Summary = w.T("Import arrêté").toStdString();
    else job->Summary = w.T("Import interrompu.").toStdString() + " " + w.T(WriteError(job->Failure)).toStdString();
    // May run long after `End` has returned, when the sync is over, so it holds the job itself.
    const auto finish = [this, job] {
        WindowServices& w = window_;
        const auto& s = *job->Status;
        // With 120 handled and 30 of them duplicates, this reads "90 / 120".
        std::string text = job->Summary + " · " + std::to_string(s.Done - job->Duplicates) + " / " + std::to_string(s.Total);
        if (job->Duplicates != 0) text += " " + Counted(w, "· {0} doublon(s) ignoré(s)", job->Duplicates);
        const int done = s.Done;
        features_.jobs.FinishJob(text, !job->Success);
        if (job->ContactsJob && job->Destination == -1) features_.services.RefreshOrganizer();
        if (!job->ContactsJob) {
            // One handled event is enough to show the calendar, even if it was a duplicate or the
            // job failed later.
            if (done >= 1) features_.calendar.SetCalendarVisible(job->Destination, true);
            if (features_.calendar.UpcomingVisible()) features_.calendar.RefreshUpcoming();
            if (job->Destination < 0 && w.Page() == pages::kCalendar && !(features_.calendar.hooks.Editor && features_.calendar.hooks.Editor()) &&
                !(features_.pageOpen && features_.pageOpen()))
                w.Draw();
        }
        if (job->Done) job->Done();
    };
    // The server book is synced first and the notice comes after it, also for a failed job, since
    // cards may have been written before the failure. Without passwords there is nothing to sync
    // with.
    if (job->ContactsJob && job->Destination >= 0 && features_.services.Passwords(job->Destination))
        return features_.services.SyncService(job->Destination, organizer::kBooks, true, true, false, finish);
    finish();
}

}  // namespace tarnwick
