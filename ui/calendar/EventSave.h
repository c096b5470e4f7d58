#pragma once
// Writing the editor's draft and the window's other single-resource writes to organizer servers.
//
// `SaveEventDraft` checks the draft (read only, a job on the calendar, dates, repetition) before any
// write, then saves it to a calendar on this computer (the store's compare-and-set against the file the
// draft was opened from, so an event a sync changed meanwhile fails and the draft stays open), to a
// CalDAV or Google calendar through `Upload`, or to a Microsoft calendar through Graph.
// "Événement enregistré." shows only once the write is confirmed.
//
// `Upload` writes resource texts into a source's calendar or address book and reads each one back
// before it counts: a CalDAV event by GET, compared by meaning; a Google event through the Calendar
// API; a card by `DavSync::VerifyCopy`. A read-back that differs is a failure like any other (shown as
// "Enregistrement non confirmé. …"). Whatever the outcome, the service is synchronised again afterwards
// (forced, allowed while it is busy), so the calendar shows what the server holds; the running
// background sync of that service is cancelled first, so that this one is the only one in flight. Each
// text is one request bounded by 60 s, written one after the other; the progress status is read and
// updated on the UI thread between them.
//
// `EventBusy` (the job guard's `SavingEvent`) keeps a second save or series load from starting while
// one runs. Microsoft writes and series reads are bounded by 240 s. UI thread only; the writes run on
// the thread pool.
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calendar/EventDraft.h"
#include "shell/JobsView.h"

namespace tarnwick {

class CalendarView;
class InboxServices;
class WindowServices;

struct EventSaveFeatures {
    InboxServices& services;
    JobsView& jobs;
    CalendarView& calendar;
    // The editor's open draft, whether a draft may be saved, whether a source takes Microsoft
    // appointments, and reopening the editor (a loaded series).
    std::function<std::shared_ptr<EventDraft>()> openDraft;
    std::function<void()> closeDraft;
    std::function<bool(const EventDraft&)> canSave;
    std::function<bool(int source)> graphAppointments;
    std::function<void(const std::optional<Appointment>&, DateTime, bool, const std::optional<GraphSeries>&)> editEvent;
};

class EventSave {
public:
    using Uploaded = std::function<void(std::optional<std::string> url)>;
    using Failed = std::function<void(std::exception_ptr)>;

    EventSave(WindowServices& window, EventSaveFeatures features);

    void SaveEventDraft(const std::shared_ptr<EventDraft>& draft);
    void LoadMicrosoftSeries(const std::shared_ptr<EventDraft>& draft);
    // kind: 1 calendars, 0 address books. done gets the URL of the last resource written (none for an
    // empty list); failed the first failure, after the forced sync.
    void Upload(int source, int kind, std::vector<std::string> texts, std::optional<CalendarFile> previous,
                std::shared_ptr<ImportStatus> progress, Uploaded done, Failed failed);

    bool EventBusy() const { return features_.jobs.SavingEvent; }

    // The time limits (tests replace them).
    std::chrono::milliseconds uploadLimit{60'000};
    std::chrono::milliseconds graphLimit{240'000};

private:
    struct Run;
    void Written(const std::shared_ptr<EventDraft>& draft, DateTime start, bool series);
    void Finish();
    void Step(const std::shared_ptr<Run>& run);
    void End(const std::shared_ptr<Run>& run, std::exception_ptr failure);
    void Microsoft(const std::shared_ptr<EventDraft>& draft, const event_draft::Checked& checked,
                   std::function<void()> done, Failed failed);
    void CancelSync(int source, int kind);
    bool Writable(int source) const;

    WindowServices& window_;
    EventSaveFeatures features_;
};

}  // namespace tarnwick
