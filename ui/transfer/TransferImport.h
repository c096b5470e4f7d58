#pragma once
// The import job: cards into one address book or events into one calendar, under the job guard, with
// its progress card and one summary notice at the end.
//
// Events into an account's calendar go through the event save's `Upload` (each read back before it
// counts); into this computer's calendars in chunks of 50, each one store transaction that skips UIDs
// the table holds already. Cards are checked against a `ContactIndex` of the destination (the person
// list's local rows, or a fresh read of the server book) and against the cards written before them;
// a local card is saved under a new 32-digit id and joins the person list at once, a server card is
// created as a new resource. A copy between books (origin books given) writes through the verified
// copy and, for an account book, holds the sync service's lease for the whole job, confirming it
// before each card.
//
// A stop asked on the card is read before each card or chunk; what was written stays written. Every
// server request has its own 60 s limit; the window's end stops one in flight. UI thread only; store
// and server work runs on the pool, one step at a time.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "calendar/CalendarFile.h"
#include "contacts/ContactCard.h"

namespace tarnwick {

class CalendarView;
class EventSave;
class InboxContacts;
class JobCoordinator;
class JobsView;
class OrganizerView;
class WindowServices;

class TransferImport {
public:
    static constexpr std::size_t kChunk = 50;
    static constexpr std::chrono::seconds kLimit{60};

    struct Window {
        OrganizerView& services;
        JobsView& jobs;
        InboxContacts& contacts;
        CalendarView& calendar;
        std::function<EventSave&()> saving;
        std::function<std::unique_ptr<JobCoordinator>(const std::vector<int>& books)> coordinator;
        std::function<std::vector<std::string>(const std::vector<int>& books)> resources;
        // Whether the import or export page is open.
        std::function<bool()> pageOpen;
    };

    TransferImport(WindowServices& window, Window features);
    ~TransferImport();

    void RunImport(int destination, bool contacts, std::vector<ContactCard> cards, std::vector<CalendarFile> events,
                   std::optional<std::vector<int>> origins, std::function<void()> done);

    // Local chunks written (the benchmark counts them).
    int Chunks() const { return chunks_; }

    // The contacts jobs' coordinator for a copy between books (tests put their own).
    std::function<std::unique_ptr<JobCoordinator>(const std::vector<int>& books)> coordinator;

private:
    struct Job;
    void Events(const std::shared_ptr<Job>& job);
    void NextChunk(const std::shared_ptr<Job>& job);
    void Contacts(const std::shared_ptr<Job>& job);
    void NextCard(const std::shared_ptr<Job>& job);
    void Written(const std::shared_ptr<Job>& job);
    void Fail(const std::shared_ptr<Job>& job, std::exception_ptr failure);
    void End(const std::shared_ptr<Job>& job);

    WindowServices& window_;
    Window features_;
    std::stop_source closing_;
    int chunks_ = 0;
};

}  // namespace tarnwick
