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
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>

#include "shell/JobsView.h"

class QWidget;

namespace tarnwick {

class WindowServices;

class InboxJobs : public JobsView {
public:
    explicit InboxJobs(WindowServices& window);

    bool BusySource(int source, int kind) const override;
    bool ContactJobBlocked(std::span<const int> sources,
                           std::source_location caller = std::source_location::current()) override;
    void StartJob(std::shared_ptr<ImportStatus> status, bool contacts, int destination) override;
    void FinishJob(const std::optional<std::string>& message, bool error,
                   std::source_location caller = std::source_location::current()) override;
    // The progress card; sets the status's Changed to the card's refresh and runs it once.
    QWidget* ImportProgress(const std::shared_ptr<ImportStatus>& status, bool contacts, int destination);

    const std::shared_ptr<ImportStatus>& ActiveJob() const override { return activeJob_; }

private:
    WindowServices& window_;
    std::shared_ptr<ImportStatus> activeJob_;
    QPointer<QWidget> card_;
};

}  // namespace tarnwick
