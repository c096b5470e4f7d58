#pragma once
// The event editor: the form the calendar page shows in place of its board while the window holds an
// open draft (at most one), for a new event, a whole event or series, one occurrence, or a Microsoft
// series loaded from the server. An owned feature: the window hands it out as `EventEditor()`, and the
// calendar page asks it for the form on every drawing.
//
// The rules that need no widget (what an appointment opens as, the read-only cases, the checks before a
// save) are `event_draft` (EventDraft.h); saving and loading a series are `EventSave` (EventSave.h),
// made by this feature. Field edits go into the draft as they are typed without a redraw; the
// repetition and target choices redraw; the series/occurrence choice reopens the editor, dropping what
// was typed. UI thread only.
#include <QDateTime>
#include <functional>
#include <memory>
#include <optional>

#include "calendar/EventDraft.h"

class QWidget;

namespace tarnwick {

class CalendarView;
class EventSave;
class InboxServices;
class JobsView;
class WindowServices;

struct EventEditorFeatures {
    InboxServices& services;
    JobsView& jobs;
    CalendarView& calendar;
};

class InboxEventEditor {
public:
    InboxEventEditor(WindowServices& window, EventEditorFeatures features);
    ~InboxEventEditor();
    InboxEventEditor(const InboxEventEditor&) = delete;
    InboxEventEditor& operator=(const InboxEventEditor&) = delete;

    // Makes a draft of the appointment (none: a new event at start) the open draft and redraws.
    void EditEvent(const std::optional<Appointment>& appointment, DateTime start, bool occurrence,
                   const std::optional<GraphSeries>& series = std::nullopt);
    // The form of the open draft (none when no draft is open).
    QWidget* EventEditor();
    bool CanSaveEvent(const EventDraft& draft) const;
    // A Microsoft calendar that takes appointments written through Microsoft Graph.
    bool GraphAppointments(int source) const;
    // The calendar chooser of a new event ("EventTarget").
    QWidget* EventTarget(const std::shared_ptr<EventDraft>& draft);
    // Clears the open draft (Annuler, Fermer, leaving the page) unless a save or series load runs.
    void CloseEditor();

    void SaveEventDraft(const std::shared_ptr<EventDraft>& draft);
    void LoadMicrosoftSeries(const std::shared_ptr<EventDraft>& draft);
    EventSave& Saving() { return *save_; }

    // The writable sources on show that are not hidden: a new event's default when there is one.
    int DefaultSource() const;
    // A save or series load runs (the job guard's SavingEvent).
    bool EventBusy() const;

    std::shared_ptr<EventDraft> OpenDraft;
    // Whether the editor is shown: set when a draft opens, cleared when it closes (the router's state).
    std::function<void(bool open)> editorShown;
    // "Supprimer la série" of a loaded Microsoft series: waits for the actions on events.
    std::function<void(const std::shared_ptr<EventDraft>&)> removeSeries;

private:
    bool Writable(int source) const;
    void Redraw();
    void Close();

    WindowServices& window_;
    EventEditorFeatures features_;
    std::unique_ptr<EventSave> save_;
};

}  // namespace tarnwick
