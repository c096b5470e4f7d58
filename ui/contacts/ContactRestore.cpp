/*
 * Runs a restore as a chain of callbacks over one shared Job. RestoreContacts sorts the entries
 * into groups, NextGroup sends each group down the local, server or unavailable path, and that
 * path advances the group index and comes back to NextGroup until End shows the notice. Pool work
 * gets copies or shared handles of what it needs, never the Job itself, so the Job's counters and
 * indexes change only between background steps. A failure in any step skips the remaining groups;
 * a server group still syncs its book before End.
 */
#include "contacts/ContactRestore.h"

#include <QString>
#include <algorithm>
#include <optional>
#include <string>

#include "accounts/AccountSecret.h"
#include "accounts/MicrosoftMail.h"
#include "accounts/Profile.h"
#include "base/Errors.h"
#include "base/Random.h"
#include "base/StopAfter.h"
#include "contacts/ContactIndex.h"
#include "dav/DavSync.h"
#include "shell/Background.h"
#include "shell/JobsView.h"
#include "shell/OrganizerSources.h"
#include "shell/OrganizerView.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"

namespace tarnwick {

// Each pending callback holds the Job by shared pointer, so it lives until the last step lets go
// of it.
struct ContactRestore::Job {
    Plan Work;
    std::shared_ptr<ImportStatus> Status;
    std::shared_ptr<AccountCache> Store;
    // Restored counts cards really put back, while Status->Done counts entries dealt with,
    // including those left in the trash.
    std::int32_t Restored = 0, FromMicrosoft = 0;
    const char* Message = "Restauration terminée";
    // Group indexes Work.Groups and Entry the current group's entries; ServerGroup sets Entry back
    // to 0.
    std::size_t Group = 0, Entry = 0;
    // The server group in progress.
    std::shared_ptr<DavSync> Client;
    std::string Login, Password;
    // Listed and Urls are replaced by each server group's listing, then grow with the entries
    // NextEntry handles.
    ContactIndex Listed;
    std::set<std::string> Urls;
    std::function<void()> Done;

    // Valid only while Group is below the number of groups, which NextGroup checks before it
    // starts a path.
    const ContactRestore::Group& Current() const { return Work.Groups[Group]; }
};

int ContactRestore::BookOf(const DeletedContact& entry, const std::vector<Profile>& accounts) {
    if (!entry.Account) return -1;
    const QString address = QString::fromStdString(*entry.Account);
    for (std::size_t i = 0; i < accounts.size(); ++i)
        if (QString::fromStdString(accounts[i].Address).compare(address, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    // Negative like the local -1, so a book >= 0 test is enough before indexing the accounts.
    return kMissingBook;
}

// Takes the entries by value because it rewrites and moves them. Entries of books 2, -1, 2 give
// two groups: book 2 with two entries, then book -1 with one.
ContactRestore::Plan ContactRestore::Groups(std::vector<DeletedContact> entries, const std::vector<Profile>& accounts) {
    Plan plan;
    for (DeletedContact& entry : entries) {
        int book = BookOf(entry, accounts);
        if (book >= 0 && MicrosoftMail::Matches(accounts[static_cast<std::size_t>(book)])) {
            // The Graph client's own backups are local entries already; one that names its Microsoft
            // book comes back the same way: its fields, under an id of this device.
            entry.Account.reset();
            // KeptLocal skips an entry without Original and the new row uses it as its local id,
            // so the former value cannot stay.
            entry.Original = NewGuidHex();
            entry.Card = ContactCard(*entry.Card.Fields);
            // The trash id is left unchanged, which lets LocalGroup recognise these entries when
            // it counts them for the notice.
            plan.FromMicrosoft.insert(entry.Id);
            book = -1;
        }
        auto group = std::find_if(plan.Groups.begin(), plan.Groups.end(), [&](const Group& g) { return g.Book == book; });
        if (group == plan.Groups.end()) group = plan.Groups.insert(plan.Groups.end(), Group{book, {}});
        group->Entries.push_back(std::move(entry));
    }
    return plan;
}

std::vector<DeletedContact> ContactRestore::KeptLocal(const std::vector<DeletedContact>& entries,
                                                      const std::vector<Person>& people) {
    ContactIndex index;
    std::set<std::string> inUse;
    for (const Person& row : people) {
        // Only local rows count: the same person in an account's book does not hold a local card
        // back.
        if (row.Account) continue;
        index.Add(row.Data());
        if (row.LocalId) inUse.insert(*row.LocalId);
    }
    std::vector<DeletedContact> kept;
    for (const DeletedContact& entry : entries) {
        // TryAdd comes last because it also adds: an entry refused for its id must not leave its
        // card in the index, where it would block a later entry.
        if (!entry.Original || inUse.contains(*entry.Original) || !index.TryAdd(entry.Card)) continue;
        inUse.insert(*entry.Original);
        kept.push_back(entry);
    }
    return kept;
}

ContactRestore::ContactRestore(WindowServices& window, OrganizerView& services, JobsView& jobs)
    : window_(window), services_(services), jobs_(jobs) {}

// Signals the token that local store work gets directly and server work gets through its StopAfter
// limit.
ContactRestore::~ContactRestore() { closing_.request_stop(); }

void ContactRestore::RestoreContacts(std::vector<DeletedContact> entries, std::function<void()> done) {
    // Refers to the parameter itself, so it may be used only before done is moved into the job.
    const auto finish = [&done] {
        if (done) done();
    };
    if (entries.empty() || !window_.Store()) return finish();
    auto job = std::make_shared<Job>();
    job->Status = std::make_shared<ImportStatus>();
    job->Status->Restoring = true;
    // Read before the entries are moved into Groups.
    job->Status->Total = static_cast<std::int32_t>(entries.size());
    job->Work = Groups(std::move(entries), window_.Accounts());
    std::vector<int> books;
    for (const Group& group : job->Work.Groups) books.push_back(group.Book);
    // The guard is asked before JobSources or StartJob is touched, so a blocked restore leaves no
    // trace of a job.
    if (jobs_.ContactJobBlocked(books)) return finish();
    job->Store = window_.Store();
    job->Done = std::move(done);
    for (const int book : books) jobs_.JobSources.insert({book, organizer::kBooks});
    // The list cannot be empty here, since at least one entry makes at least one group. Books -1
    // and 2 pass 2.
    jobs_.StartJob(job->Status, true, *std::max_element(books.begin(), books.end()));
    NextGroup(job);
}

void ContactRestore::NextGroup(const std::shared_ptr<Job>& job) {
    // Tested before the stop request, so a stop that arrives during the last group does not turn a
    // finished job into a stopped one.
    if (job->Group >= job->Work.Groups.size()) return End(job, nullptr);
    if (job->Status->StopRequested) return End(job, std::make_exception_ptr(OperationCanceledException()));
    const int book = job->Current().Book;
    if (book == -1) return LocalGroup(job);
    const auto state = book >= 0 ? services_.Sources().State(book, organizer::kBooks) : nullptr;
    // The order matters: a missing book ends at book < 0 before any service is asked about it.
    // ServerGroup dereferences the state, account and passwords without checking because they were
    // tested here.
    if (book < 0 || !services_.Sources().Writable(book, window_.Accounts()) || !state || !state->Enabled ||
        !services_.Passwords(book) || !services_.Account(book))
        return Unavailable(job);
    ServerGroup(job);
}

void ContactRestore::Handled(const std::shared_ptr<Job>& job, std::int32_t entries) {
    job->Status->Done += entries;
    if (job->Status->Changed) job->Status->Changed();
}

// The entries count as handled though none came back, so the progress still reaches the total. The
// message stays for End unless a failure replaces it, and the groups after this one still run.
void ContactRestore::Unavailable(const std::shared_ptr<Job>& job) {
    job->Message = "Carnet indisponible. Reconnectez le compte.";
    Handled(job, static_cast<std::int32_t>(job->Current().Entries.size()));
    ++job->Group;
    NextGroup(job);
}

void ContactRestore::LocalGroup(const std::shared_ptr<Job>& job) {
    auto kept = std::make_shared<std::vector<DeletedContact>>(KeptLocal(job->Current().Entries, services_.People));
    const auto after = [this, job, kept] {
        // A store bound meanwhile has rows of its own: the next refresh reads them.
        if (window_.Store() == job->Store)
            for (const DeletedContact& entry : *kept)
                services_.People.push_back(Person{entry.Card.Display(), entry.Card.Summary(), entry.Favorite,
                                                  std::nullopt, entry.Card, entry.Original});
        // Of five entries with three kept, Restored grows by 3 and the progress by 5.
        job->Restored += static_cast<std::int32_t>(kept->size());
        for (const DeletedContact& entry : *kept) job->FromMicrosoft += job->Work.FromMicrosoft.contains(entry.Id);
        Handled(job, static_cast<std::int32_t>(job->Current().Entries.size()));
        ++job->Group;
        NextGroup(job);
    };
    if (kept->empty()) return after();
    // The rows join People only after the store call succeeded; a failure goes straight to End and
    // leaves People as it was.
    RunInBackground<bool>(
        &window_.Surface(),
        [store = job->Store, kept] {
            store->RestoreLocalContacts(*kept);
            return true;
        },
        [after](bool) { after(); }, [this, job](std::exception_ptr failure) { End(job, failure); },
        closing_.get_token());
}

void ContactRestore::ServerGroup(const std::shared_ptr<Job>& job) {
    const int book = job->Current().Book;
    const auto state = services_.Sources().State(book, organizer::kBooks);
    // A sync finishing during the job would list the book as it was before the cards came back.
    if (state->Running) {
        state->Running->request_stop();
        state->Running.reset();
    }
    const Profile& owner = *services_.Account(book);
    const AccountSecret& passwords = *services_.Passwords(book);
    job->Entry = 0;
    job->Login = owner.Incoming.Login;
    job->Password = passwords.IncomingSecret;
    try {
        job->Client = std::make_shared<DavSync>(owner, organizer::kBooks, DavSync::SharedHttp(), passwords);
    } catch (...) {
        // Even a client that cannot be built takes the common way out, through the sync.
        return AfterServerGroup(job, std::current_exception());
    }
    struct Listing {
        ContactIndex Index;
        std::set<std::string> Urls;
    };
    RunInBackground<Listing>(
        &window_.Surface(),
        [client = job->Client, login = job->Login, password = job->Password, closing = closing_.get_token()] {
            StopAfter limit(closing, kServerLimit);
            Listing listing;
            for (const DavEntry& item : client->Read(login, password, limit.Token(), false, true)) {
                // A card without an address is still indexed, so it can match an entry by its
                // contents.
                if (!item.Contact) continue;
                listing.Index.Add(*item.Contact);
                if (item.Contact->Url) listing.Urls.insert(*item.Contact->Url);
            }
            return listing;
        },
        [this, job](Listing listing) {
            job->Listed = std::move(listing.Index);
            job->Urls = std::move(listing.Urls);
            NextEntry(job);
        },
        [this, job](std::exception_ptr failure) { AfterServerGroup(job, failure); });
}

// Handles one entry at a time: the next starts only when the callback of the one before has run.
void ContactRestore::NextEntry(const std::shared_ptr<Job>& job) {
    const auto& entries = job->Current().Entries;
    if (job->Entry >= entries.size()) return AfterServerGroup(job, nullptr);
    if (job->Status->StopRequested)
        return AfterServerGroup(job, std::make_exception_ptr(OperationCanceledException()));
    const DeletedContact& entry = entries[job->Entry];
    const auto next = [this, job] {
        Handled(job, 1);
        ++job->Entry;
        NextEntry(job);
    };
    // Already back at its address (the set keeps it for the entries after it), or the same person is
    // in the book under another address.
    const bool listed = !entry.Original || !job->Urls.insert(*entry.Original).second;
    if (listed || !job->Listed.Matches(entry.Card).empty()) return next();
    job->Listed.Add(entry.Card);
    RunInBackground<bool>(
        &window_.Surface(),
        [client = job->Client, store = job->Store, entry, book = job->Current().Book, login = job->Login,
         password = job->Password, closing = closing_.get_token()] {
            StopAfter limit(closing, kServerLimit);
            const std::string url = client->RestoreContact(entry.Card, login, password, limit.Token());
            if (entry.Favorite) store->SetFavoriteContact(book, url, true);
            const std::int64_t id = entry.Id;
            // Last on purpose: if the write or the star throws, the entry is still in the trash.
            store->PurgeContacts(std::span(&id, 1));
            return true;
        },
        [job, next](bool) {
            ++job->Restored;
            next();
        },
        [this, job](std::exception_ptr failure) { AfterServerGroup(job, failure); });
}

// The failure waits until the sync calls back. The group index must not move before that, because
// Current names the book to sync.
void ContactRestore::AfterServerGroup(const std::shared_ptr<Job>& job, std::exception_ptr failure) {
    job->Client.reset();
    job->Password.clear();
    services_.SyncService(job->Current().Book, organizer::kBooks, true, true, false, [this, job, failure] {
        if (failure) return End(job, failure);
        ++job->Group;
        NextGroup(job);
    });
}

void ContactRestore::End(const std::shared_ptr<Job>& job, std::exception_ptr failure) {
    if (failure)
        job->Message = job->Status->Stopped(failure) ? "Restauration arrêtée" : "Restauration interrompue. Vérifiez le carnet.";
    const std::int32_t total = job->Status->Total;
    // With 3 of 5 put back and no failure: "Restauration terminée · 3 / 5", followed by the remark
    // about the cards left in the trash.
    QString text = window_.T(job->Message) + " · " + QString::number(job->Restored) + " / " + QString::number(total);
    if (job->Restored != total) text += " " + window_.T("· Fiches non restaurées conservées dans la corbeille");
    if (job->FromMicrosoft > 0)
        text += " " + window_.T("· Fiches Microsoft restaurées dans « {0} »")
                          .replace("{0}", jobs_.sourceName ? jobs_.sourceName(-1) : window_.T("Sur ce PC"));
    jobs_.FinishJob(text.toStdString(), job->Restored != total);
    services_.RefreshOrganizer();
    // Runs last, after the notice and the refresh.
    if (job->Done) job->Done();
}

}  // namespace tarnwick
