#pragma once
// The one long organizer job the window runs at a time (imports, contact moves, copies, restores and
// merges, event moves and deletions, availability copies) and the card that shows its progress in the
// skeleton's "JobSlot". A job's starter checks its guard (`ContactJobBlocked` for contacts jobs), adds
// the (source, kind) pairs it works on to `JobSources`, calls `StartJob`, updates its `ImportStatus` as
// it goes and ends with `FinishJob` on every way out; until then the guard stays closed. The
// synchronisation skips the services `BusySource` reports.
//
// The rule rests on `ActiveJob` being set on the UI thread before the job's first wait: no lock. UI
// thread only.
#include <QPointer>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <source_location>
#include <span>
#include <string>
#include <utility>

class QWidget;

namespace tarnwick {

class WindowServices;

class InboxJobs {
public:
    // The running job's status, shared by the job and its card; the job calls `Changed` after each change.
    struct ImportStatus {
        std::function<void()> Changed;
        std::int32_t Total = 0;  // 0 while not yet counted (a file is still being read)
        std::int32_t Done = 0;
        bool Restoring = false;
        bool Merging = false;
        bool Moving = false;
        bool Deleting = false;
        bool StopRequested = false;

        // The user's stop: jobs read StopRequested between items.
        void Stop() {
            StopRequested = true;
            if (Changed) Changed();
        }
        // A job's failure is that stop: a cancelled step after the stop was asked (a time limit cancels
        // its step too, without it).
        bool Stopped(std::exception_ptr failure) const;
    };

    explicit InboxJobs(WindowServices& window);
    InboxJobs(const InboxJobs&) = delete;
    InboxJobs& operator=(const InboxJobs&) = delete;

    // A job, a following run or an availability copy holds the service (kinds other than 0 and 1 only
    // through JobSources).
    bool BusySource(int source, int kind) const;
    // False when a contacts job over these books may start; otherwise the error notice "Attendez la fin
    // de l’opération en cours." and true.
    bool ContactJobBlocked(std::span<const int> sources,
                           std::source_location caller = std::source_location::current());
    // contacts: a contacts job (else events); destination: the book or calendar the status line names
    // (-1 for a job without one).
    void StartJob(std::shared_ptr<ImportStatus> status, bool contacts, int destination);
    // Frees every pair, hides and empties "JobSlot", then shows the message (an error notice with error).
    void FinishJob(const std::optional<std::string>& message, bool error,
                   std::source_location caller = std::source_location::current());
    // The progress card; sets the status's Changed to the card's refresh and runs it once.
    QWidget* ImportProgress(const std::shared_ptr<ImportStatus>& status, bool contacts, int destination);

    const std::shared_ptr<ImportStatus>& ActiveJob() const { return activeJob_; }
    std::set<std::pair<int, int>> JobSources;
    std::set<int> FollowingBooks, FollowingCalendars;
    bool SavingContact = false, SavingEvent = false;
    // The name of a book or calendar in the status line (the organizer side menu's, once it exists).
    std::function<QString(int source)> sourceName;

private:
    WindowServices& window_;
    std::shared_ptr<ImportStatus> activeJob_;
    QPointer<QWidget> card_;
};

}  // namespace tarnwick
