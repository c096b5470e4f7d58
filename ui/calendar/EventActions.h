#pragma once
// Moving and deleting events of one or several calendars (this computer's, CalDAV and Google ones),
// and deleting Microsoft appointments and series. `ConfirmEventAction` checks what the selection allows
// and asks in a dialog (destination, which part of a series); `ApplyEventSelection` does the work as
// the window's one job, with its progress card, touched calendars marked busy and their background
// sync cancelled at the start and forced again at the end.
//
// The work goes item by item (batches of 50 when only this computer's calendars are touched), each
// step on the thread pool and the next started from the UI thread, so a stop asked on the card ends
// the job before the next step. A move writes the destination before it changes the source, so a
// failure leaves an event twice, never lost. Server writes name the resource's strong entity tag; a
// server event without one is not touched. Local writes are compare-and-set on the text the page
// read. Work stops at the first failure; what was done stays done, and the final notice says how far
// it went ("Suppression terminée · 3 / 5"). UI thread only.
#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "calendar/Appointment.h"
#include "calendar/EventChange.h"



namespace tarnwick {

class CalendarView;
class InboxServices;
class JobsView;
class WindowServices;
struct GraphSeries;

class EventActions {
public:
    EventActions(WindowServices& window, InboxServices& services, JobsView& jobs, CalendarView& calendar);
    ~EventActions();
    EventActions(const EventActions&) = delete;
    EventActions& operator=(const EventActions&) = delete;

    void ConfirmEventAction(std::vector<Appointment> appointments, bool remove);
    // destination: a move's calendar, none for a deletion. purge: one batch for this computer's
    // calendars, and server events with participants may go. done runs when the job has finished.
    void ApplyEventSelection(std::vector<Appointment> appointments, std::optional<int> destination, EventScope scope,
                             bool purge, std::function<void()> done = {});
    // The series loaded in the editor, from its occurrence's appointment (the editor checks its draft).
    void ConfirmMicrosoftSeriesDeletion(const Appointment& appointment, const GraphSeries& series);
    // One appointment, or the whole series when one is given.
    void DeleteMicrosoftAppointment(const Appointment& appointment, const std::optional<GraphSeries>& series);

    // The dialog on show, if any (tests answer it).
    QDialog* OpenDialog() const { return dialog_; }

    // What the editor tells (it comes with its own feature).
    struct Hooks {
        // The editor closes after a Microsoft deletion when its draft shows the deleted series (none:
        // a single appointment was deleted).
        std::function<void(const std::optional<GraphSeries>& series)> CloseEditor;
        // Whether the editor's draft is still the one a series deletion was asked for.
        std::function<bool()> SeriesDraftOpen;
    } hooks;

private:
    struct Job;
    bool Busy() const;
    void Step(const std::shared_ptr<Job>& job);
    void Fail(const std::shared_ptr<Job>& job, std::exception_ptr failure);
    void End(const std::shared_ptr<Job>& job);
    void Redraw();
    QDialog* Dialog(const QString& title, QWidget* content, QWidget* buttons);

    WindowServices& window_;
    InboxServices& services_;
    JobsView& jobs_;
    CalendarView& calendar_;
    QPointer<QDialog> dialog_;
    std::stop_source closing_;
};

}  // namespace tarnwick
