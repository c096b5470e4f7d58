#pragma once
// Putting contact trash entries back into their books, never as a duplicate. The entries are grouped by
// book in the order the books first occur. The local group is one store transaction that inserts each
// kept card under its former id and removes its entry; an entry whose id is in use again, or whose card
// matches a local card (or one kept before it), stays in the trash. A server group reads its book whole
// (an empty listing must prove it is empty), then writes each entry back at its former address with
// If-None-Match "*" and reads it back; an entry whose address is listed, or whose card matches a listed
// card, stays. Only after the verified write is the card starred again (under the address the server
// answered) and its entry removed. A server group always ends with a sync of its book, also after a
// failure. A book this window cannot write (an account gone from the profile, a service off, locked
// credentials) keeps its entries and the notice begins "Carnet indisponible. Reconnectez le compte.".
//
// Microsoft books are never written here, and their trash entries hold only the fields the Graph client
// read: such an entry comes back into this device's local book under a new id (the deletion dialog
// promised it "sur ce PC"), and the notice says so.
//
// A stop asked on the progress card is read before each group and each server entry, so the card in
// flight always finishes; each server step has its own 60 s limit. One notice ends the job: the title,
// " · ", entries put back, " / ", entries. UI thread only; store and server work runs on the pool.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stop_token>
#include <vector>

#include "contacts/DeletedContact.h"
#include "contacts/Person.h"

namespace tarnwick {

class JobsView;
class OrganizerView;
class WindowServices;
struct Profile;

class ContactRestore {
public:
    static constexpr std::chrono::seconds kServerLimit{60};
    // Books of entries that name no account of the profile any more.
    static constexpr int kMissingBook = -2;

    struct Group {
        int Book = -1;
        std::vector<DeletedContact> Entries;
    };
    struct Plan {
        std::vector<Group> Groups;
        // Entries of Microsoft books, now local entries of the local group.
        std::set<std::int64_t> FromMicrosoft;
    };

    // -1 without an account; else the index of the account of that address (letter case ignored), or
    // kMissingBook.
    static int BookOf(const DeletedContact& entry, const std::vector<Profile>& accounts);
    // The groups in the order their first entry comes, entries in input order; an entry of a Microsoft
    // book becomes a local entry (its card's fields only, under a new local id).
    static Plan Groups(std::vector<DeletedContact> entries, const std::vector<Profile>& accounts);
    // The local entries that come back, given the window's rows: the ids of its local rows are in use,
    // their cards indexed; an entry kept takes its id and card in for the entries after it.
    static std::vector<DeletedContact> KeptLocal(const std::vector<DeletedContact>& entries,
                                                 const std::vector<Person>& people);

    ContactRestore(WindowServices& window, OrganizerView& services, JobsView& jobs);
    ~ContactRestore();
    ContactRestore(const ContactRestore&) = delete;
    ContactRestore& operator=(const ContactRestore&) = delete;

    // The contact job; done runs when it ended or was blocked by the guard.
    void RestoreContacts(std::vector<DeletedContact> entries, std::function<void()> done = {});

private:
    struct Job;
    void NextGroup(const std::shared_ptr<Job>& job);
    void LocalGroup(const std::shared_ptr<Job>& job);
    void ServerGroup(const std::shared_ptr<Job>& job);
    void NextEntry(const std::shared_ptr<Job>& job);
    void AfterServerGroup(const std::shared_ptr<Job>& job, std::exception_ptr failure);
    void Unavailable(const std::shared_ptr<Job>& job);
    void Handled(const std::shared_ptr<Job>& job, std::int32_t entries);
    void End(const std::shared_ptr<Job>& job, std::exception_ptr failure);

    WindowServices& window_;
    OrganizerView& services_;
    JobsView& jobs_;
    std::stop_source closing_;
};

}  // namespace tarnwick
