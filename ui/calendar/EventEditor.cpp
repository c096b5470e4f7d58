/*
 * Builds the event form from one shared draft and rebuilds it whenever a choice changes what the
 * form must show. Typed text and choices go straight into the draft, so a redraw loses nothing.
 * EditEvent puts a new draft in place and Close drops it; both tell editorShown before redrawing.
 * Saving and loading a Microsoft series are left to EventSave, which reaches back into the editor
 * through the callbacks given in the constructor.
 */
#include "calendar/EventEditor.h"

#include "calendar/GraphAppointments.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>

#include "calendar/CalendarSources.h"
#include "calendar/EventSave.h"
#include "calendar/InboxServices.h"
#include "shell/CalendarView.h"
#include "shell/JobsView.h"
#include "shell/WindowServices.h"

namespace tarnwick {

using namespace organizer;

namespace {

// A choice's handler runs inside the list's own signal: what it redraws goes once that has returned,
// and not at all once the window is gone.
void Later(QObject* context, std::function<void()> action) {
    QMetaObject::invokeMethod(context, std::move(action), Qt::QueuedConnection);
}

// The weight is on Qt's own scale, where 400 is normal and 600 demi-bold. The label's font is
// copied, changed and set again, which keeps the size that Txt gave it.
QLabel* Weighted(const WindowServices& w, const QString& text, std::string_view color, double size, int weight) {
    QLabel* label = w.Txt(text, false, color, size);
    QFont f = label->font();
    f.setWeight(static_cast<QFont::Weight>(weight));
    label->setFont(f);
    label->setWordWrap(true);
    return label;
}

}  // namespace

InboxEventEditor::InboxEventEditor(WindowServices& window, EventEditorFeatures features)
    : window_(window), features_(features) {
    // The first callback reads OpenDraft when it is called, so EventSave sees the draft open at
    // that moment. It is given Close and not CloseEditor, because CloseEditor does nothing while a
    // save is marked as running.
    save_ = std::make_unique<EventSave>(
        window_, EventSaveFeatures{features_.services, features_.jobs, features_.calendar, [this] { return OpenDraft; },
                                   [this] { Close(); },
                                   [this](const EventDraft& draft) { return CanSaveEvent(draft); },
                                   [this](int source) { return GraphAppointments(source); },
                                   [this](const std::optional<Appointment>& appointment, DateTime start,
                                          bool occurrence, const std::optional<GraphSeries>& series) {
                                       EditEvent(appointment, start, occurrence, series);
                                   }});
}

InboxEventEditor::~InboxEventEditor() = default;

bool InboxEventEditor::EventBusy() const { return features_.jobs.SavingEvent; }

bool InboxEventEditor::Writable(int source) const {
    return features_.services.Sources().Writable(source, window_.Accounts());
}

void InboxEventEditor::Redraw() { window_.Draw(); }

// Preselects a calendar only when there is no doubt: exactly one that is shown, writable and not
// hidden. None and several both give -1.
int InboxEventEditor::DefaultSource() const {
    std::vector<int> candidates;
    for (const int source : features_.calendar.Sources().Shown())
        if (Writable(source) && !features_.calendar.HiddenCalendars.contains(source)) candidates.push_back(source);
    return candidates.size() == 1 ? candidates.front() : -1;
}

// Always makes a new draft object, so text typed in the previous one is dropped, and a handler
// still holding the old pointer can tell that it is out of date by comparing it with OpenDraft.
void InboxEventEditor::EditEvent(const std::optional<Appointment>& appointment, DateTime start, bool occurrence,
                                 const std::optional<GraphSeries>& series) {
    OpenDraft = std::make_shared<EventDraft>(
        event_draft::Open(appointment, start, occurrence, appointment ? appointment->Account : DefaultSource(), series));
    if (editorShown) editorShown(true);
    Redraw();
}

// The way out for the form's own buttons: ignored during a save, so the draft stays open until the
// save has ended.
void InboxEventEditor::CloseEditor() {
    if (!EventBusy()) Close();
}

// Closes even during a save. A second call finds no draft and returns without another notice or
// redraw.
void InboxEventEditor::Close() {
    if (!OpenDraft) return;
    OpenDraft.reset();
    if (editorShown) editorShown(false);
    Redraw();
}

bool InboxEventEditor::GraphAppointments(int source) const {
    // The namespace must be written out: the member of the same name hides the free function, and
    // an unqualified call would not find it.
    return tarnwick::GraphAppointments(features_.services.Sources(), window_.Accounts(), window_.Unlocked(), source);
}

bool InboxEventEditor::CanSaveEvent(const EventDraft& draft) const {
    // Microsoft calendars are decided first, because event_draft::CanSave refuses any file that
    // carries a Graph event id. A new event in such a calendar has no file and may be saved.
    if (GraphAppointments(draft.Source)) return !draft.File || MicrosoftOrganizer::CanEditEvent(*draft.File);
    return event_draft::CanSave(draft, Writable(draft.Source));
}

QWidget* InboxEventEditor::EventTarget(const std::shared_ptr<EventDraft>& draft) {
    const CalendarSources sources = features_.calendar.Sources();
    std::vector<int> ids;
    QStringList names;
    for (const int source : sources.Shown())
        if (Writable(source) || GraphAppointments(source)) {
            ids.push_back(source);
            names.push_back(sources.SourceName(source));
        }
    const auto at = std::find(ids.begin(), ids.end(), draft->Source);
    // A source that is not on offer, such as the -1 from DefaultSource when it is not listed,
    // leaves no entry selected. ids and names are filled side by side, so an index in the list is
    // also an index in ids.
    const int selected = at == ids.end() ? -1 : static_cast<int>(at - ids.begin());
    QComboBox* pick = window_.Pick(names, selected, [this, draft, ids](int i) {
        const int source = ids[static_cast<std::size_t>(i)];
        if (source == draft->Source) return;
        draft->Source = source;
        // The calendar decides whether the draft can be saved and which notes and repetition
        // choices appear, so the whole form is drawn again.
        Later(&window_.Surface(), [this] { Redraw(); });
    });
    pick->setObjectName("EventTarget");
    pick->setAccessibleName(window_.T("Calendrier"));
    return pick;
}

void InboxEventEditor::SaveEventDraft(const std::shared_ptr<EventDraft>& draft) { save_->SaveEventDraft(draft); }

void InboxEventEditor::LoadMicrosoftSeries(const std::shared_ptr<EventDraft>& draft) { save_->LoadMicrosoftSeries(draft); }

QWidget* InboxEventEditor::EventEditor() {
    const std::shared_ptr<EventDraft> d = OpenDraft;
    if (!d) return nullptr;
    WindowServices& w = window_;
    // Taken from the file and not from the chosen frequency: a new event set to repeat weekly
    // keeps the heading "Nouvel événement", and there is no scope choice for it.
    const bool repeats = d->File && !d->File->Rule().empty();
    const bool microsoft = GraphAppointments(d->Source);
    const bool canSave = CanSaveEvent(*d);
    const bool loaded = d->LoadedSeries.has_value();
    const bool schedule = loaded && d->LoadedSeries->Schedule.has_value();
    const bool graphSeries = d->File && d->File->GraphSeriesId().has_value();

    // Each keystroke is written through a plain pointer into the draft, without a redraw that
    // would replace the field being typed in. The draft must therefore live as long as the field
    // does.
    const auto field = [&w](const char* label, const std::string& text, const char* name, std::string* into) {
        QWidget* box = w.Field(w.T(label), QString::fromStdString(text),
                               [into](const QString& typed) { *into = typed.toStdString(); });
        if (auto* input = box->findChild<QLineEdit*>()) input->setObjectName(name);
        return box;
    };
    const auto note = [&w](const char* text) { return Weighted(w, w.T(text), "Muted", 13, 400); };
    const auto whole = [&w] { return Weighted(w, w.T("Les changements s’appliquent à toute la série."), "Accent", 14, 600); };

    std::vector<QWidget*> items;
    const char* heading = d->OccurrenceOnly                ? "Modifier cette occurrence"
                          : repeats || loaded              ? "Modifier la série"
                          : d->File                        ? "Modifier l’événement"
                                                           : "Nouvel événement";
    QLabel* title = w.Heading(w.T(heading), 24);
    title->setObjectName("EventHeading");
    items.push_back(title);
    if (!d->File) {
        items.push_back(EventTarget(d));
    } else {
        QLabel* name = Weighted(w, features_.calendar.Sources().SourceName(d->Source), "Accent", 14, 600);
        name->setObjectName("EventSourceName");
        items.push_back(name);
    }
    items.push_back(field("Titre", d->Title, "EventTitle", &d->Title));
    items.push_back(field("Lieu", d->Place, "EventPlace", &d->Place));

    std::vector<QWidget*> dates;
    // Switching to all day only hides the two time fields; their texts stay in the draft and come
    // back when it is switched off.
    OptionSwitch* allDay = w.Switch(w.T("Toute la journée"), {}, d->AllDay, [d](bool on) { d->AllDay = on; },
                                    [this] { Redraw(); });
    allDay->setObjectName("EventAllDay");
    dates.push_back(allDay);
    dates.push_back(w.Columns("*,*", {field("Début · JJ.MM.AAAA", d->StartDate, "EventStartDate", &d->StartDate),
                                      field("Fin · JJ.MM.AAAA", d->EndDate, "EventEndDate", &d->EndDate)},
                              12));
    if (!d->AllDay)
        dates.push_back(w.Columns("*,*", {field("De · HH:mm", d->StartTime, "EventStartTime", &d->StartTime),
                                          field("À · HH:mm", d->EndTime, "EventEndTime", &d->EndTime)},
                                  12));
    QWidget* dateBlock = w.Stack(dates, 14);
    // Without a schedule the form can't express the series' repetition, so its dates are locked
    // and only the title and place stay open to change.
    if (loaded && !schedule) dateBlock->setEnabled(false);
    items.push_back(dateBlock);

    if (repeats && d->Appointment) {
        QComboBox* scope = w.Pick({w.T("Toute la série"), w.T("Cette occurrence uniquement")}, d->OccurrenceOnly ? 1 : 0,
                                  [this, d](int i) {
                                      const bool occurrence = i == 1;
                                      if (occurrence == d->OccurrenceOnly || !d->Appointment->Entry.Start) return;
                                      Later(&window_.Surface(), [this, d, occurrence] {
                                          // By the time the queued call runs, the draft may have
                                          // been closed or replaced; reopening from the old one
                                          // would then bring back an editor the user has left.
                                          // Changing the scope starts again from the appointment,
                                          // so edits typed so far are lost.
                                          if (OpenDraft != d) return;
                                          EditEvent(d->Appointment, *d->Appointment->Entry.Start, occurrence);
                                      });
                                  });
        scope->setObjectName("EventScope");
        // Goes between the heading and the calendar line. The later inserts at position 2
        // therefore land just after the scope when there is one, and after the calendar line
        // otherwise. Only one of them can run, as one needs a loaded series and the other needs
        // none.
        items.insert(items.begin() + 1, scope);
    }
    if (microsoft && !loaded) {
        items.push_back(note(graphSeries ? "Seule cette occurrence Microsoft sera modifiée."
                                         : "Microsoft · Rendez-vous personnels sans invités."));
        if (graphSeries) {
            QAbstractButton* load = w.Cmd(w.T("Modifier la série"), [this, d] { LoadMicrosoftSeries(d); }, "secondary");
            load->setObjectName("LoadMicrosoftSeries");
            items.insert(items.begin() + 2, load);
        }
    }
    if (loaded) {
        items.insert(items.begin() + 2, whole());
        if (!schedule) items.push_back(note("Règle conservée. Seuls le titre et le lieu sont modifiables."));
    }
    if (!d->OccurrenceOnly) {
        // An existing Microsoft event gets the repetition list only once its series is loaded with
        // a schedule; a new event gets it in any calendar.
        if (!(microsoft && d->File && !schedule)) {
            QStringList choices{w.T("Jamais"), w.T("Tous les jours"), w.T("Toutes les semaines"), w.T("Tous les mois"),
                                w.T("Tous les ans")};
            if (d->Frequency == kKeepRule || !d->Rule.empty()) choices.push_back(w.T("Conserver la règle existante"));
            // A loaded Microsoft repetition cannot be switched off.
            const int offset = schedule ? 1 : 0;
            // Removing "Jamais" shifts the list by one, which offset undoes both ways: weekly, 2
            // in the table, is shown at index 1, and picking index 2 stores 3, monthly.
            if (schedule) choices.removeFirst();
            QComboBox* frequency = w.Pick(choices, d->Frequency - offset, [this, d, offset](int i) {
                // "Conserver la règle existante" is the last choice either way, index 5 of the whole table.
                const int chosen = i + offset;
                if (chosen == d->Frequency) return;
                d->Frequency = chosen;
                Later(&window_.Surface(), [this] { Redraw(); });
            });
            frequency->setObjectName("EventFrequency");
            items.push_back(w.Stack({w.Txt(w.T("Répétition"), false, "Ink", 14), frequency}, 5));
        }
        // The same range for which Check reads interval and count. Outside it the fields are
        // hidden, but their texts stay in the draft for when a frequency is picked again.
        if (d->Frequency >= 1 && d->Frequency <= 4)
            items.push_back(w.Columns("*,*", {field("Intervalle", d->Interval, "EventInterval", &d->Interval),
                                              field("Occurrences · vide pour illimité", d->Count, "EventCount", &d->Count)},
                                      12));
        if (d->Frequency == kKeepRule) {
            QLabel* rule = w.Txt(QString::fromStdString(d->Rule), false, "Muted", 13);
            rule->setObjectName("EventRule");
            rule->setWordWrap(true);
            items.push_back(rule);
        }
    }
    if (repeats && !d->OccurrenceOnly) items.push_back(whole());
    if (loaded) {
        QAbstractButton* remove = w.Cmd(w.T("Supprimer la série"), [this, d] {
            if (removeSeries) removeSeries(d);
        }, "secondary");
        remove->setObjectName("RemoveMicrosoftSeries");
        items.push_back(remove);
    }
    QWidget* form = w.Stack(items, 14);
    // Only the form is disabled for a read-only event. The buttons are stacked beside it and not
    // inside, so "Fermer" still works.
    form->setEnabled(canSave);

    QWidget* buttons;
    if (canSave) {
        QAbstractButton* cancel = w.Cmd(w.T("Annuler"), [this] { CloseEditor(); }, "secondary");
        cancel->setObjectName("CancelEvent");
        // Saves the draft this form was built from, held by the handler, and not whatever
        // OpenDraft points to at the time of the click.
        QAbstractButton* save = w.Cmd(w.T("Enregistrer"), [this, d] { SaveEventDraft(d); }, "primary");
        save->setObjectName("SaveEvent");
        buttons = w.Columns("*,*", {cancel, save}, 10);
    } else {
        QLabel* readOnly = w.Txt(w.T("Lecture seule pour cette invitation ou cette ressource."), false, "Ink", 14);
        readOnly->setObjectName("EventReadOnly");
        readOnly->setWordWrap(true);
        QAbstractButton* close = w.Cmd(w.T("Fermer"), [this] { CloseEditor(); }, "secondary");
        close->setObjectName("CloseEvent");
        buttons = w.Stack({readOnly, close}, 10);
    }
    QWidget* editor = w.Stack({form, buttons}, 16);
    editor->setObjectName("EventEditor");
    editor->setMaximumWidth(690);
    // Read once while building: the editor, its buttons included, is locked or freed only by the
    // next redraw after the busy flag changes.
    editor->setEnabled(!EventBusy());
    return editor;
}

}  // namespace tarnwick
