#pragma once
// What the organizer features use of the window's one long job: its guard, the running job and the
// (source, kind) pairs it holds, the books and calendars being followed, the editors' saves and the
// names of the status line. The jobs feature (`InboxJobs`) is it; a feature that takes this view
// instead is not rebuilt when the progress card changes. UI thread only.
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <source_location>
#include <span>
#include <string>
#include <utility>

#include "shell/ImportStatus.h"

namespace tarnwick {

class JobsView {
public:
    virtual ~JobsView() = default;

    // A job, a following run or an availability copy holds the service (kinds other than 0 and 1 only
    // through JobSources).
    virtual bool BusySource(int source, int kind) const = 0;
    // False when a contacts job over these books may start; otherwise the error notice "Attendez la fin
    // de l’opération en cours." and true.
    virtual bool ContactJobBlocked(std::span<const int> sources,
                                   std::source_location caller = std::source_location::current()) = 0;
    // contacts: a contacts job (else events); destination: the book or calendar the status line names
    // (-1 for a job without one).
    virtual void StartJob(std::shared_ptr<ImportStatus> status, bool contacts, int destination) = 0;
    // Frees every pair, hides and empties "JobSlot", then shows the message (an error notice with error).
    virtual void FinishJob(const std::optional<std::string>& message, bool error,
                           std::source_location caller = std::source_location::current()) = 0;
    virtual const std::shared_ptr<ImportStatus>& ActiveJob() const = 0;

    std::set<std::pair<int, int>> JobSources;
    std::set<int> FollowingBooks, FollowingCalendars;
    bool SavingContact = false, SavingEvent = false;
    // The name of a book or calendar in the status line (the organizer side menu's, once it exists).
    std::function<QString(int source)> sourceName;

protected:
    JobsView() = default;
    JobsView(const JobsView&) = delete;
    JobsView& operator=(const JobsView&) = delete;
};

}  // namespace tarnwick
