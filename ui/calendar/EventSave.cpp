/*
 * Saves the editor's draft by one of three routes and loads a Microsoft series into the editor.
 * SaveEventDraft validates, raises the SavingEvent flag, then goes through Microsoft, Upload or
 * the local store; success runs Written then Finish, failure shows a notice and runs Finish.
 * Upload walks a shared Run through Step, one background request at a time, and End hands the
 * outcome to the caller after a sync. A path that raises SavingEvent has to reach Finish, or
 * EventBusy would refuse every later save.
 */
#include "calendar/EventSave.h"

#include <QDate>
#include <variant>

#include "base/Errors.h"
#include "base/StopAfter.h"
#include "calendar/DavEntry.h"
#include "calendar/InboxServices.h"
#include "calendar/WriteError.h"
#include "dav/DavSync.h"
#include "graph/MicrosoftOrganizer.h"
#include "shell/Background.h"
#include "shell/CalendarView.h"
#include "shell/PageNumbers.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"

namespace tarnwick {

using namespace organizer;

// One Upload call, kept alive by the callbacks that share it. Next is both the index of the text
// to write and the number already written; Last keeps the latest result for Done.
struct EventSave::Run {
    int Source = 0;
    int Kind = 0;
    std::vector<std::string> Texts;
    std::size_t Next = 0;
    std::optional<CalendarFile> Previous;
    std::shared_ptr<ImportStatus> Progress;
    std::shared_ptr<DavSync> Client;
    // Copies taken when the run starts, so every text is sent with the same credentials even if
    // the account changes meanwhile.
    std::string Login, Password;
    std::optional<std::string> Last;
    Uploaded Done;
    Failed Failure;
};

EventSave::EventSave(WindowServices& window, EventSaveFeatures features)
    : window_(window), features_(std::move(features)) {}

bool EventSave::Writable(int source) const {
    return features_.services.Sources().Writable(source, window_.Accounts());
}

// A source with no state or no running sync is left alone. The stop is requested before Running is
// dropped, because the request goes through it.
void EventSave::CancelSync(int source, int kind) {
    const auto state = features_.services.Sources().State(source, kind);
    if (!state || !state->Running) return;
    state->Running->request_stop();
    state->Running.reset();
}

void EventSave::SaveEventDraft(const std::shared_ptr<EventDraft>& draft) {
    // Taken here so that notices raised later from callbacks still carry this method's location.
    const auto here = std::source_location::current();
    if (!draft || EventBusy()) return;
    const auto refuse = [this, here](std::string_view text) { window_.Notify(window_.T(text).toStdString(), true, here); };
    if (!features_.canSave(*draft)) return refuse("Lecture seule");
    if (features_.jobs.BusySource(draft->Source, kCalendars))
        return refuse("Une opération est en cours sur ce calendrier. Réessayez à la fin.");
    // Check returns either a refusal with its message or the parsed values. The refusals above and
    // here return before the flag is raised, so they need no Finish.
    const auto checked = event_draft::Check(*draft);
    if (const auto* refusal = std::get_if<event_draft::Refusal>(&checked)) return refuse(refusal->Message);
    const event_draft::Checked values = std::get<event_draft::Checked>(checked);

    features_.jobs.SavingEvent = true;
    window_.Draw();
    // Shared by the three routes: it clears the flag but does not close the draft, so the user's
    // input is kept.
    const auto failed = [this, here](std::exception_ptr failure) {
        window_.Notify(window_.T(WriteError(failure)).toStdString(), true, here);
        Finish();
    };
    if (features_.graphAppointments(draft->Source)) {
        const bool series = draft->LoadedSeries.has_value();
        return Microsoft(draft, values, [this, draft, values, series] {
            Written(draft, values.Start, series);
            Finish();
        }, failed);
    }
    std::optional<CalendarFile> file;
    // Build may throw after the flag is raised; an exception escaping here would skip Finish and
    // leave EventBusy true.
    try {
        file = event_draft::Build(*draft, values);
    } catch (...) {
        return failed(std::current_exception());
    }
    const auto written = [this, draft, start = values.Start] {
        Written(draft, start, false);
        Finish();
    };
    // Sources from 0 up are written to a server, negative ones to the local store. The null
    // progress means this upload is neither counted nor stopped between texts.
    if (draft->Source >= 0) {
        Upload(draft->Source, kCalendars, {file->Raw()}, draft->File, nullptr,
               [written](std::optional<std::string>) { written(); }, failed);
        return;
    }
    // The store replaces only the text this draft was opened from: a sync that changed it meanwhile
    // makes the save fail, and the draft stays open.
    RunInBackground<bool>(
        &window_.Surface(),
        [store = window_.Store(), file = *file, previous = draft->File, calendar = draft->Source] {
            if (!store) throw InvalidOperationException();
            store->SaveEvent(file, previous, calendar);
            return true;
        },
        [written](bool) { written(); }, failed);
}

// Moves the calendar to the saved event when its start changed: a draft opened at 3 March 10:00
// and saved at 10 March 10:00 sets ShownDate to 10 March, while an unchanged start keeps the date
// on view. A saved series never moves it.
void EventSave::Written(const std::shared_ptr<EventDraft>& draft, DateTime start, bool series) {
    CalendarView& calendar = features_.calendar;
    if (!series) {
        bool same = false;
        if (draft->File) {
            try {
                const DavEntry master = draft->File->Master();
                same = master.Start && *master.Start == start;
            } catch (const std::exception&) {
            }
        }
        if (!same) calendar.ShownDate = QDate(start.Year(), start.Month(), start.Day());
    }
    calendar.SetCalendarVisible(draft->Source, true);
    // Another draft may have been opened while the write ran; that one must stay open.
    if (features_.openDraft() == draft) features_.closeDraft();
    if (calendar.UpcomingVisible()) calendar.RefreshUpcoming();
    window_.Notify(window_.T("Événement enregistré.").toStdString());
}

void EventSave::Finish() {
    features_.jobs.SavingEvent = false;
    if (window_.Page() == pages::kCalendar) window_.Draw();
}

// Checks made before the sync is cancelled report straight to failed; once the request has
// started, both outcomes pass through synced first, so done and failed run after the forced sync.
void EventSave::Microsoft(const std::shared_ptr<EventDraft>& draft, const event_draft::Checked& checked,
                          std::function<void()> done, Failed failed) {
    const EventDraft& d = *draft;
    // An occurrence, a kept rule, or a repetition added to an existing appointment: Graph's
    // appointments cannot take them.
    if (d.OccurrenceOnly || d.Frequency == kKeepRule || (d.File && !d.LoadedSeries && d.Frequency != 0))
        return failed(std::make_exception_ptr(NotSupportedException()));
    std::optional<GraphRecurrence> recurrence;
    // Frequency 0 leaves the recurrence empty. Frequency 2 with interval "3" and count "10" gives
    // kFrequencies[2], interval 3 and Count 10; an interval or count that does not parse becomes
    // 1, and an empty count leaves Count unset.
    if (d.Frequency >= 1 && d.Frequency <= 4) {
        recurrence = GraphRecurrence{std::string(kFrequencies[d.Frequency]),
                                     static_cast<std::int32_t>(event_draft::ParseInteger(d.Interval).value_or(1)),
                                     std::nullopt};
        if (!d.Count.empty())
            recurrence->Count = static_cast<std::int32_t>(event_draft::ParseInteger(d.Count).value_or(1));
    }
    InboxServices& services = features_.services;
    const int source = d.Source;
    const int owner = services.Sources().OwnerOf(source);
    const Profile* profile = services.Account(owner);
    const AccountSecret* passwords = services.Passwords(owner);
    if (!profile || !passwords || !window_.Store())
        return failed(std::make_exception_ptr(UnauthorizedAccessException()));
    // Stays empty unless the source is a remote agenda, so the account's own calendar is addressed
    // without an id.
    std::optional<std::string> calendarId;
    if (const auto agenda = services.Sources().RemoteAgendas.find(source); agenda != services.Sources().RemoteAgendas.end())
        calendarId = agenda->second.first.Id;
    CancelSync(source, kCalendars);
    const auto synced = [this, source](std::function<void()> then) {
        features_.services.SyncService(source, kCalendars, true, true, false, std::move(then));
    };
    // The task takes copies of the profile, secret and form values, so it does not read the draft
    // from another thread while the editor may change it.
    RunInBackground<bool>(
        &window_.Surface(),
        [store = window_.Store(), profile = *profile, passwords = *passwords, owner, calendarId,
         series = d.LoadedSeries, file = d.File, title = std::string(event_draft::Trim(d.Title)),
         place = std::string(event_draft::Trim(d.Place)), start = checked.Start, end = checked.End, allDay = d.AllDay,
         recurrence, limit = graphLimit] {
            StopAfter stop({}, limit);
            const MicrosoftOrganizer organizer(profile, passwords, MicrosoftOrganizer::SharedHttp());
            if (series) {
                // A rule the editor cannot express keeps the series' times: only title and place change.
                DateTime from = start, to = end;
                // With no Schedule, a series running 9:00 to 10:00 is sent with those times even
                // when the form holds 9:30.
                if (!series->Schedule && series->Master.Start && series->Master.End) {
                    from = *series->Master.Start;
                    to = *series->Master.End;
                }
                organizer.SaveSeries(*store, owner, calendarId, *series, title, place, from, to, allDay, recurrence,
                                     stop.Token());
            } else {
                organizer.SaveAppointment(*store, owner, calendarId, file, title, place, start, end, allDay,
                                          stop.Token(), recurrence);
            }
            return true;
        },
        [synced, done](bool) { synced(done); },
        [synced, failed](std::exception_ptr failure) { synced([failed, failure] { failed(failure); }); });
}

// Swaps the open occurrence for its whole series in the editor. The draft must be the open one,
// come from a file with a series id and belong to a calendar that is not busy; otherwise nothing
// happens.
void EventSave::LoadMicrosoftSeries(const std::shared_ptr<EventDraft>& draft) {
    const auto here = std::source_location::current();
    if (!draft || EventBusy() || features_.openDraft() != draft || !draft->File || !draft->File->GraphSeriesId() ||
        !draft->Appointment || !features_.graphAppointments(draft->Source) ||
        features_.jobs.BusySource(draft->Source, kCalendars))
        return;
    // The occurrence as it was opened: a changed form would be lost with the series loaded over it.
    bool unchanged = false;
    // The form is rebuilt from the file the way it was opened and compared field by field. If the
    // master cannot be read or lacks a start or end, unchanged stays false and the load is
    // refused.
    try {
        const DavEntry master = draft->File->Master();
        if (master.Start && master.End) {
            Appointment opened = *draft->Appointment;
            opened.Entry = master;
            opened.Entry.Event = draft->File;
            const EventDraft shown = event_draft::Open(opened, *master.Start, true, draft->Source);
            unchanged = draft->Title == shown.Title && draft->Place == shown.Place && draft->AllDay == shown.AllDay &&
                        draft->StartDate == shown.StartDate && draft->StartTime == shown.StartTime &&
                        draft->EndDate == shown.EndDate && draft->EndTime == shown.EndTime;
        }
    } catch (const std::exception&) {
    }
    if (!unchanged) {
        window_.Notify(
            window_.T("Enregistrez ou annulez les changements de cette occurrence avant de modifier la série.").toStdString(),
            true, here);
        return;
    }
    InboxServices& services = features_.services;
    const int source = draft->Source;
    const int owner = services.Sources().OwnerOf(source);
    const Profile* profile = services.Account(owner);
    const AccountSecret* passwords = services.Passwords(owner);
    if (!profile || !passwords || !window_.Store()) return;
    std::optional<std::string> calendarId;
    if (const auto agenda = services.Sources().RemoteAgendas.find(source); agenda != services.Sources().RemoteAgendas.end())
        calendarId = agenda->second.first.Id;
    features_.jobs.SavingEvent = true;
    window_.Draw();
    RunInBackground<GraphSeries>(
        &window_.Surface(),
        [store = window_.Store(), profile = *profile, passwords = *passwords, owner, calendarId, file = *draft->File,
         limit = graphLimit] {
            StopAfter stop({}, limit);
            const MicrosoftOrganizer organizer(profile, passwords, MicrosoftOrganizer::SharedHttp());
            return organizer.ReadSeries(*store, owner, calendarId, file, stop.Token());
        },
        [this, draft](GraphSeries series) {
            // The flag goes down before the editor reopens, so the series form does not start out
            // busy.
            Finish();
            // The user may have closed the draft, changed page or lost access to the calendar
            // while the series was read; the result is then dropped.
            if (features_.openDraft() == draft && window_.Page() == pages::kCalendar &&
                features_.graphAppointments(draft->Source) && series.Master.Start)
                features_.editEvent(draft->Appointment, *series.Master.Start, false, series);
        },
        [this, here](std::exception_ptr failure) {
            window_.Notify(window_.T(WriteError(failure)).toStdString(), true, here);
            Finish();
        });
}

void EventSave::Upload(int source, int kind, std::vector<std::string> texts, std::optional<CalendarFile> previous,
                       std::shared_ptr<ImportStatus> progress, Uploaded done, Failed failed) {
    auto run = std::make_shared<Run>();
    run->Source = source;
    run->Kind = kind;
    run->Texts = std::move(texts);
    run->Previous = std::move(previous);
    run->Progress = std::move(progress);
    run->Done = std::move(done);
    run->Failure = std::move(failed);
    InboxServices& services = features_.services;
    // A precondition failure is thrown into the catch below, so the caller hears of it through its
    // failed callback, after the sync, like a failed write.
    try {
        const int owner = services.Sources().OwnerOf(source);
        const Profile* profile = services.Account(owner);
        const AccountSecret* passwords = services.Passwords(owner);
        if (!Writable(source) || !profile || !passwords) throw UnauthorizedAccessException();
        const auto state = services.Sources().State(source, kind);
        if (!state || !state->Enabled) throw NotSupportedException();
        if (run->Previous && (!run->Previous->Url() || run->Previous->Url()->empty())) throw NotSupportedException();
        CancelSync(source, kind);
        run->Client = std::make_shared<DavSync>(
            kind == kCalendars ? services.CalendarClient(source)
                               : DavSync(*profile, kBooks, DavSync::SharedHttp(), *passwords));
        run->Login = profile->Incoming.Login;
        run->Password = passwords->IncomingSecret;
    } catch (...) {
        return End(run, std::current_exception());
    }
    Step(run);
}

// Starts one request and returns; its success callback calls Step again. With three texts Next
// goes 0, 1, 2, and at 3 the run ends with Done. An empty list ends at once, leaving Last empty.
void EventSave::Step(const std::shared_ptr<Run>& run) {
    if (run->Next == run->Texts.size()) return End(run, nullptr);
    // A stop is seen only between texts: the request in flight is not interrupted, and texts
    // already written stay on the server.
    if (run->Progress && run->Progress->StopRequested)
        return End(run, std::make_exception_ptr(OperationCanceledException()));
    std::optional<std::string> url, etag;
    if (run->Previous) {
        url = run->Previous->Url();
        etag = run->Previous->ETag();
    }
    RunInBackground<std::optional<std::string>>(
        &window_.Surface(),
        [client = run->Client, text = run->Texts[run->Next], url, etag, login = run->Login, password = run->Password,
         calendars = run->Kind == kCalendars, limit = uploadLimit]() -> std::optional<std::string> {
            StopAfter stop({}, limit);
            if (calendars) return client->SaveEventVerified(url, etag, CalendarFile(text), login, password, stop.Token()).Url();
            auto written = client->SaveResource(url, etag, text, login, password, stop.Token());
            if (written) client->VerifyCopy(text, *written, login, password, stop.Token());
            return written;
        },
        [this, run](std::optional<std::string> written) {
            run->Last = std::move(written);
            // Counted before the progress is told, so Done includes the text just written: after
            // the first of three it reads 1.
            ++run->Next;
            if (run->Progress) {
                run->Progress->Done = static_cast<std::int32_t>(run->Next);
                if (run->Progress->Changed) run->Progress->Changed();
            }
            Step(run);
        },
        [this, run](std::exception_ptr failure) { End(run, failure); });
}

// Ends a run by delivering its outcome from the sync's continuation: a failure goes to Failure, a
// null one to Done with the last result. A callback left empty is skipped.
void EventSave::End(const std::shared_ptr<Run>& run, std::exception_ptr failure) {
    // Whatever happened, the calendar shows what the server holds now.
    features_.services.SyncService(run->Source, run->Kind, true, true, false, [run, failure] {
        if (failure) {
            if (run->Failure) run->Failure(failure);
        } else if (run->Done) {
            run->Done(run->Last);
        }
    });
}

}  // namespace tarnwick
