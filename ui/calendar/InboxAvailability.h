#pragma once
// The availability panel: the user picks a CalDAV calendar of one account and one of another, previews
// the busy times of the first that the second lacks over the next 30 days, trims the slots, then copies
// them once or starts a follow rule; below it, one row per stored follow rule with its pause and its
// buttons. The panel is no page of its own: the cloud page's devices panel asks for it and for the rows
// at every redraw (`AvailabilityPanel`, `AvailabilityRules`, `AvailabilityRow`), and they are drawn
// afresh from the window's state each time.
//
// The panel exists only while the window has a calendar space (the device syncs calendars with the
// cloud service) and at least two accounts whose own CalDAV calendar can take part. A pair is usable
// only while nothing it was chosen from changed: the space, both accounts' records, their calendar
// services and their unlocked credentials; otherwise the panel falls back to its closed button at the
// next redraw. The jobs behind the buttons are AvailabilityCopyJob's and CalendarFollow's and run
// one at a time through the cloud page's runner.
//
// The rules are the store's; the panel shows a copy read on the thread pool (`RefreshRules`), read
// again whenever the space changes and after every job, pause and removal. UI thread only.
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "calendar/AvailabilityRecords.h"
#include "calendar/AvailabilityRule.h"

class QAbstractButton;
class QLabel;
class QWidget;

namespace tarnwick {

class CalendarView;
class JobsView;
class OrganizerView;
class WindowServices;

class InboxAvailability {
public:
    using Done = std::function<void(std::exception_ptr)>;
    using Operation = std::function<void(Done)>;

    InboxAvailability(WindowServices& window, OrganizerView& services, JobsView& jobs, CalendarView& calendar);
    InboxAvailability(const InboxAvailability&) = delete;
    InboxAvailability& operator=(const InboxAvailability&) = delete;

    // The calendar space of this device, or none.
    std::optional<std::string> CalendarSpace() const;
    // A real account with a plain DAV login (no Google or Microsoft account or session), its calendar
    // service on with its own calendar chosen, and its credentials unlocked.
    bool CalendarAvailable(int index) const;
    // The pair was chosen in the current space, its accounts differ, are both available and their
    // records are still the ones it was chosen with.
    bool CurrentPair(const CalendarPair& pair) const;

    // The panel, or none when it is not to be shown.
    QWidget* AvailabilityPanel();
    // The stored rules of the current space, every source account, in the store's order (as last read;
    // a stale copy is read again, and the page redrawn when that changes it).
    std::vector<AvailabilityRule> AvailabilityRules();
    // The row of one rule.
    QWidget* AvailabilityRow(const AvailabilityRule& rule);
    // Reads the rules of the current space again; redraws when they changed. done runs in every case.
    void RefreshRules(std::function<void()> done = {});
    // Drops a rule from the rows at once (its removal from the store follows).
    void Forget(const AvailabilityRule& rule);
    // Whether a rule from a to b is known in the space (paused ones count).
    bool RuleExists(const std::string& space, int a, int b) const;

    std::optional<CalendarPair> AvailabilityPair;
    std::optional<AvailabilityReview> AvailabilityPreview;

    // What the buttons run (AvailabilityCopyJob and CalendarFollow set them) and the runner they run
    // through (the cloud page's one-at-a-time runner in the window).
    struct Actions {
        std::function<void(CalendarPair pair, std::optional<AvailabilityReview> review, bool follow, Done done)> Copy;
        std::function<void(AvailabilityRule rule, Done done)> Resume;
        std::function<void(AvailabilityRule rule)> Stop;
    } actions;
    std::function<void(Operation)> runCloud;

    WindowServices& Window() const { return window_; }
    OrganizerView& Services() const { return services_; }
    JobsView& Jobs() const { return jobs_; }
    CalendarView& Calendar() const { return calendar_; }

private:
    void Choose(const std::optional<std::string>& space, int a, int b);
    QWidget* Review(const CalendarPair& pair, const AvailabilityReview& review);
    QString SlotText(const CalendarFile::BusySlot& slot, bool details) const;
    void Run(Operation operation);

    WindowServices& window_;
    OrganizerView& services_;
    JobsView& jobs_;
    CalendarView& calendar_;
    // The rules as last read, with the space they belong to; none before the first read.
    std::optional<std::pair<std::string, std::vector<AvailabilityRule>>> rules_;
    bool reading_ = false;
};

}  // namespace tarnwick
