/*
 * Moves or deletes selected calendar events after a confirmation dialog. ConfirmEventAction vets
 * the selection and builds the dialog, and its answer goes either to ApplyEventSelection or, for a
 * single Microsoft event, to DeleteMicrosoftAppointment. ApplyEventSelection gathers clients and
 * logins into a shared Job, and Step then works through it one background task at a time, each
 * success calling Step again. Success and failure both finish in End, which asks for a fresh sync
 * and closes the job card. Microsoft deletions run as a single task with their own ending.
 */
#include "calendar/EventActions.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "base/Errors.h"
#include "base/StopAfter.h"
#include "calendar/CalendarSources.h"
#include "calendar/GraphAppointments.h"
#include "calendar/InboxServices.h"
#include "calendar/WriteError.h"
#include "dav/DavSync.h"
#include "graph/MicrosoftOrganizer.h"
#include "shell/Background.h"
#include "shell/CalendarView.h"
#include "shell/JobsView.h"
#include "shell/PageNumbers.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "texts/CompositeFormat.h"
#include "texts/Texts.h"

namespace tarnwick {

using namespace organizer;

namespace {

// Number of events per store call when a job touches this computer's calendars alone; progress and
// stop requests are handled between batches.
constexpr std::size_t kBatch = 50;
// Bounds one server step, meaning the reading of the destination or the work on one event, and not
// the whole job.
constexpr auto kServerLimit = std::chrono::seconds(60);
constexpr auto kMicrosoftLimit = std::chrono::seconds(240);

constexpr const char* kStopped = "Opération arrêtée.";
constexpr const char* kChanged = "Événement déjà présent ou modifié. Vérifiez les calendriers.";
constexpr const char* kUnconfirmed = "Opération non confirmée. Vérifiez les calendriers avant de réessayer.";
constexpr const char* kDeletion = "Suppression définitive dans les calendriers indiqués, y compris sur le serveur pour les "
                                  "comptes synchronisés.";
constexpr const char* kWholeSeries = "Toutes les occurrences passées et futures de chaque série.";

// A source's login and password, as the DAV client takes them.
struct Login {
    std::string User, Password;
};

// An appointment without its calendar file can be neither split nor written, so it throws here,
// inside the background task, and the job ends through Fail.
const CalendarFile& FileOf(const Appointment& appointment) {
    if (!appointment.Entry.Event) throw InvalidDataException();
    return *appointment.Entry.Event;
}

// The start tells Split which occurrence of a series was picked, so an entry without one is
// refused.
DateTime OccurrenceOf(const Appointment& appointment) {
    if (!appointment.Entry.Start) throw InvalidDataException();
    return *appointment.Entry.Start;
}

// Formats the date and time fields as they stand, to the minute, with day and month names in the
// culture of the window's language.
QString Stamp(int language, const DateTime& t, const QString& format) {
    const QDateTime local(QDate(t.Year(), t.Month(), t.Day()), QTime(t.Hour(), t.Minute()));
    return QLocale(QString::fromLatin1(CultureOf(language))).toString(local, format);
}

}  // namespace

// State of one move or deletion, shared by the successive steps. Steps follow one another, so a
// background task has Uids to itself while it runs.
struct EventActions::Job {
    std::vector<Appointment> Appointments;
    // No value means deletion; a negative id is a calendar of this computer, any other a server
    // calendar.
    std::optional<int> Destination;
    EventScope Scope = EventScope::Series;
    bool Purge = false;
    std::shared_ptr<ImportStatus> Status;
    std::shared_ptr<AccountCache> Store;
    // The touched ids from zero up, destination included. When empty, the whole job stays in the
    // local store and runs in batches.
    std::vector<int> AccountSources;
    std::map<int, std::shared_ptr<DavSync>> Clients;
    std::map<int, Login> Logins;
    // UIDs present in a server destination, and those written there during the job.
    std::shared_ptr<std::set<std::string>> Uids = std::make_shared<std::set<std::string>>();
    bool DestinationRead = false;
    // Index of the first appointment not yet handled. It moves forward after a step has succeeded,
    // so on failure it still points at the event or batch that failed.
    std::size_t Next = 0;
    std::optional<std::string> Message;
    bool Error = false;
    std::function<void()> Done;
};

EventActions::EventActions(WindowServices& window, InboxServices& services, JobsView& jobs, CalendarView& calendar)
    : window_(window), services_(services), jobs_(jobs), calendar_(calendar) {}

// Ends the server work in flight through its stop token.
EventActions::~EventActions() { closing_.request_stop(); }

// Asked before the dialog opens and again when it is answered, since a purge, a job or a save may
// have begun in between.
bool EventActions::Busy() const {
    const auto& purge = services_.hooks.PurgeRunning;
    return (purge && purge()) || jobs_.ActiveJob() || jobs_.SavingEvent;
}

void EventActions::Redraw() {
    // The page is left alone while the event editor or an import is open, because drawing it again
    // would disturb what the user is filling in. The list of upcoming events is refreshed in
    // either case.
    const auto& open = services_.hooks;
    if (window_.Page() == pages::kCalendar && !(open.EditorOpen && open.EditorOpen()) &&
        !(open.ImportOpen && open.ImportOpen()))
        window_.Draw();
    if (calendar_.UpcomingVisible()) calendar_.RefreshUpcoming();
}

QDialog* EventActions::Dialog(const QString& title, QWidget* content, QWidget* buttons) {
    WindowServices& w = window_;
    QDialog* dialog = w.WindowDialog(&w.Surface(), title, 440);
    dialog->setObjectName("EventActionDialog");
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    auto* inner = new QVBoxLayout(body);
    inner->setContentsMargins(22, 22, 22, 22);
    inner->addWidget(content);
    inner->addWidget(buttons);
    QScrollArea* scroll = w.Scroll(body);
    scroll->setWidgetResizable(true);
    // The dialog grows with its content up to 70 pixels less than the window, but that ceiling
    // never falls below 350. In a window 800 high the ceiling is 730: content of 500 gives a
    // dialog of 502, and content of 900 gives 730 with scrolling.
    const int limit = std::max(w.Surface().window()->height() - 70, 350);
    // The width is fixed while measuring because wrapped labels change height with it. The two
    // calls after the measurement release it, so that the body can follow the scroll area's real
    // width.
    body->setFixedWidth(440);
    const int wanted = body->layout()->hasHeightForWidth() ? body->layout()->heightForWidth(440)
                                                            : body->sizeHint().height();
    body->setMinimumWidth(0);
    body->setMaximumWidth(QWIDGETSIZE_MAX);
    scroll->setMaximumHeight(limit);
    layout->addWidget(scroll);
    dialog->setFixedHeight(std::min(wanted + 2, limit));
    // Kept so that the answer closures, which are made before the dialog exists, can close it.
    dialog_ = dialog;
    w.DressPage(dialog);
    return dialog;
}

void EventActions::ConfirmEventAction(std::vector<Appointment> appointments, bool remove) {
    WindowServices& w = window_;
    if (appointments.empty() || !w.Surface().window()) return;
    if (Busy()) return w.Notify("Une autre opération est en cours.", true);
    std::vector<int> sources;
    for (const Appointment& a : appointments)
        if (std::find(sources.begin(), sources.end(), a.Account) == sources.end()) sources.push_back(a.Account);
    const OrganizerSources& table = services_.Sources();
    // A Microsoft event is written through Graph and fails the DAV check below, so it gets its own
    // path: deletion, exactly one event, and one that the organizer can edit. In every other case
    // each source must accept DAV writes, and one read-only source refuses the whole selection.
    const bool microsoft = remove && appointments.size() == 1 &&
                           GraphAppointments(table, w.Accounts(), w.Unlocked(), appointments.front().Account) &&
                           appointments.front().Entry.Event &&
                           MicrosoftOrganizer::CanEditEvent(*appointments.front().Entry.Event);
    if (!microsoft)
        for (const int source : sources)
            if (!table.Writable(source, w.Accounts()))
                return w.Notify("La sélection contient un agenda en lecture seule.", true);

    const CalendarSources names = calendar_.Sources();
    std::vector<int> destinations;
    // Calendars that already hold part of the selection are not offered as destinations, so no
    // event is moved onto itself.
    for (const int source : table.WritableSources(names.Shown(), w.Accounts()))
        if (std::find(sources.begin(), sources.end(), source) == sources.end()) destinations.push_back(source);
    // This computer's calendars come first and the order within each group is kept: 0, 3, -1, -2
    // becomes -1, -2, 0, 3. The first entry is the preselected one, so a local calendar is
    // proposed whenever there is one.
    std::stable_partition(destinations.begin(), destinations.end(), [](int id) { return id < 0; });
    const bool invitations = std::any_of(appointments.begin(), appointments.end(), [](const Appointment& a) {
        return a.Entry.Event && a.Entry.Event->HasParticipants();
    });
    // Writing an event with participants to a server can make it send them messages. One such
    // event is enough to refuse a selection that includes any server source, even if that event is
    // itself local. When all sources are local, the server destinations are dropped and the move
    // stays on this computer.
    if (invitations) {
        if (std::any_of(sources.begin(), sources.end(), [](int id) { return id >= 0; }))
            return w.Notify("Retirez les invitations du serveur de la sélection pour éviter un envoi aux participants.", true);
        std::erase_if(destinations, [](int id) { return id >= 0; });
    }
    // Checked after the invitation rule, which may have emptied the list. A deletion needs no
    // destination.
    if (!remove && destinations.empty())
        return w.Notify("Créez un autre calendrier local pour déplacer ces événements.", true);

    // The dialog.
    const int language = w.Language();
    std::vector<QWidget*> parts;
    const QString heading = appointments.size() == 1
                                ? QString::fromStdString(appointments.front().Entry.Title)
                                : QString::fromStdString(FormatText(language, "{0} événements sélectionnés",
                                                                    static_cast<int>(appointments.size())));
    QLabel* title = w.Heading(heading, 19);
    title->setObjectName("EventActionTitle");
    title->setTextFormat(Qt::PlainText);
    parts.push_back(title);
    for (const int source : sources) {
        const auto count = std::count_if(appointments.begin(), appointments.end(),
                                         [source](const Appointment& a) { return a.Account == source; });
        auto* dot = new QWidget;
        dot->setFixedSize(10, 10);
        dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 5px;")
                               .arg(w.Paint(names.Tint(source)).name(QColor::HexArgb)));
        QLabel* name = w.Txt(names.SourceName(source), false, "Ink", 14);
        name->setTextFormat(Qt::PlainText);
        parts.push_back(w.Columns("Auto,*,Auto", {w.Mid(dot), name, w.Txt(QString::number(count), false, "Ink", 14)}, 10));
    }
    // Shared between the picker's callback and the answer closure, both of which outlive this
    // function. For a deletion the value is not read.
    auto chosen = std::make_shared<int>(destinations.empty() ? 0 : destinations.front());
    if (!remove) {
        QStringList entries;
        for (const int id : destinations) entries << names.SourceName(id);
        QComboBox* picker = w.Pick(entries, 0, [chosen, destinations](int index) {
            if (index >= 0 && static_cast<std::size_t>(index) < destinations.size())
                *chosen = destinations[static_cast<std::size_t>(index)];
        });
        picker->setObjectName("EventDestination");
        parts.push_back(w.Stack({w.Txt(w.T("Destination"), false, "Ink", 14), picker}, 5));
    }
    // The pointers refer to this function's own copy of the selection and serve while the dialog
    // is built; the closures that run later capture copies instead.
    std::vector<const Appointment*> repeating;
    for (const Appointment& a : appointments)
        if (a.Entry.Event && a.Entry.Event->Repeats()) repeating.push_back(&a);
    // Must agree with the picker's first entry, because its callback runs only when the user
    // changes the choice. Without a repeating event no picker is shown and Series stands.
    auto scope = std::make_shared<EventScope>(repeating.empty() ? EventScope::Series : EventScope::Occurrence);
    if (!repeating.empty()) {
        QLabel* label = w.Txt(w.T("Répétition"), true, "Ink", 14);
        // A single series shows the date of the occurrence picked. With several series, each is
        // cut at its own date, so the line gives their number and the list below shows the dates.
        const QString reference =
            repeating.size() == 1 && repeating.front()->Entry.Start
                ? Stamp(language, *repeating.front()->Entry.Start, "dd.MM.yyyy · HH:mm")
                : QString::fromStdString(FormatText(language, "{0} séries · une date de référence par série",
                                                    static_cast<int>(repeating.size())));
        static constexpr const char* kHints[] = {"Les autres occurrences restent dans le calendrier d’origine.",
                                                 "Toutes les dates depuis l’occurrence choisie, y compris hors de la vue.",
                                                 kWholeSeries};
        QLabel* hint = w.Txt(w.T(kHints[0]), false, "Muted", 13);
        hint->setObjectName("EventScopeHint");
        QComboBox* choice = w.Pick({w.T("Cette occurrence uniquement"), w.T("Cette occurrence et les suivantes"),
                                    w.T("Toute la série")},
                                   0, [this, scope, hint](int index) {
                                       if (index < 0 || index > 2) return;
                                       *scope = static_cast<EventScope>(index);
                                       hint->setText(window_.T(kHints[index]));
                                   });
        choice->setObjectName("EventScope");
        parts.push_back(w.Stack({label, w.Txt(reference, false, "Muted", 13), choice, hint}, 6));
        if (repeating.size() >= 2) {
            std::vector<QWidget*> lines;
            for (const Appointment* a : repeating) {
                QLabel* line = w.Txt((a->Entry.Start ? Stamp(language, *a->Entry.Start, "dd.MM.yyyy HH:mm") : QString()) +
                                         " · " + QString::fromStdString(a->Entry.Title),
                                     false, "Ink", 13);
                line->setTextFormat(Qt::PlainText);
                lines.push_back(line);
            }
            QScrollArea* list = w.Scroll(w.Stack(lines, 3));
            list->setWidgetResizable(true);
            list->setMaximumHeight(90);
            parts.push_back(list);
        }
    }
    // The Microsoft path is started without a series, so the dialog states that the dated
    // occurrence alone goes.
    if (microsoft && appointments.front().Entry.Event->GraphSeriesId() && appointments.front().Entry.Start)
        parts.push_back(w.Txt(Stamp(language, *appointments.front().Entry.Start, "dd.MM.yyyy HH:mm") + " · " +
                                  w.T("Cette occurrence uniquement"),
                              true, "Accent", 14));
    if (remove) parts.push_back(w.Txt(w.T(kDeletion), false, "Ink", 14));
    for (QWidget* part : parts)
        if (auto* label = qobject_cast<QLabel*>(part)) label->setWordWrap(true);

    // Closing the dialog emits finished, which calls reply(false) again. The flag is set before
    // close() so that this second call returns at once and the first answer counts.
    auto answered = std::make_shared<bool>(false);
    auto reply = [this, answered, appointments, remove, microsoft, chosen, scope](bool yes) {
        if (*answered) return;
        *answered = true;
        if (dialog_) dialog_->close();
        // Time has passed since the first check, and another operation may have started behind the
        // dialog.
        if (!yes || Busy()) return;
        if (microsoft) return DeleteMicrosoftAppointment(appointments.front(), std::nullopt);
        ApplyEventSelection(appointments, remove ? std::nullopt : std::optional<int>(*chosen), *scope, false);
    };
    QAbstractButton* cancel = w.DialogButton(w.T("Annuler"), [reply] { reply(false); });
    cancel->setObjectName("CancelEventAction");
    QAbstractButton* confirm = remove ? w.DialogButton(w.T("Supprimer"), [reply] { reply(true); }, "trash", true)
                                      : w.DialogButton(w.T("Déplacer"), [reply] { reply(true); }, "folder");
    confirm->setObjectName("ConfirmEventAction");
    QDialog* dialog = Dialog(w.T(remove ? "Supprimer des événements" : "Déplacer des événements"), w.Stack(parts, 13),
                             w.Columns("*,*", {cancel, confirm}, 10));
    // Leaving with Escape or the window's close button counts as a cancel.
    QObject::connect(dialog, &QDialog::finished, dialog, [reply] { reply(false); });
    dialog->open();
}

// Starts the job without asking anything; callers check beforehand that no other job runs. `done`
// is called on every early return here, and otherwise by End.
void EventActions::ApplyEventSelection(std::vector<Appointment> appointments, std::optional<int> destination,
                                       EventScope scope, bool purge, std::function<void()> done) {
    WindowServices& w = window_;
    const auto finish = [&done] {
        if (done) done();
    };
    if (appointments.empty() || !w.StoreBound()) return finish();
    std::vector<int> touched;
    const auto touch = [&touched](int id) {
        if (std::find(touched.begin(), touched.end(), id) == touched.end()) touched.push_back(id);
    };
    for (const Appointment& a : appointments) touch(a.Account);
    // A deletion touches calendar -1 as well. Deleting from source 3 gives touched ids 3 and -1,
    // both entered in JobSources, while AccountSources holds 3 alone.
    touch(destination.value_or(-1));
    auto job = std::make_shared<Job>();
    for (const int id : touched)
        if (id >= 0) job->AccountSources.push_back(id);

    const OrganizerSources& table = services_.Sources();
    // Every server source, destination included, needs a working client before the first write.
    // One missing password, disabled service or failed client refuses the whole job, so it does
    // not break off halfway for that reason. An agenda uses the login and secret of its owning
    // account.
    for (const int source : job->AccountSources) {
        const int owner = table.OwnerOf(source);
        const AccountSecret* passwords = services_.Passwords(owner);
        const Profile* profile = services_.Account(owner);
        const auto state = table.State(source, kCalendars);
        std::shared_ptr<DavSync> client;
        if (table.Writable(source, w.Accounts()) && passwords && profile && state && state->Enabled) {
            try {
                client = std::make_shared<DavSync>(services_.CalendarClient(source));
            } catch (const Exception&) {
            }
        }
        if (!client) {
            w.Notify("Reconnectez les comptes de calendrier concernés.", true);
            return finish();
        }
        job->Clients[source] = client;
        job->Logins[source] = {profile->Incoming.Login, passwords->IncomingSecret};
    }
    // A sync under way could bring back what the job is changing, so it is stopped; End asks for a
    // new one. This comes after the client checks so that a refused job leaves the syncs running.
    for (const int source : job->AccountSources)
        if (const auto state = table.State(source, kCalendars); state && state->Running) {
            state->Running->request_stop();
            state->Running.reset();
        }

    job->Appointments = std::move(appointments);
    job->Destination = destination;
    job->Scope = scope;
    job->Purge = purge;
    job->Store = w.Store();
    job->Done = std::move(done);
    job->Status = std::make_shared<ImportStatus>();
    job->Status->Total = static_cast<std::int32_t>(job->Appointments.size());
    job->Status->Moving = destination.has_value();
    job->Status->Deleting = !destination.has_value();
    for (const int id : touched) jobs_.JobSources.insert({id, kCalendars});
    // The selection has been moved into the job by now, so its first account is read from there
    // and not from the parameter.
    jobs_.StartJob(job->Status, false, destination.value_or(job->Appointments.front().Account));
    Step(job);
}

// Handles the next batch, destination read or single event, then returns; the callbacks carry the
// job on. A step reports how many appointments it finished, and zero makes Step run again at the
// same position.
void EventActions::Step(const std::shared_ptr<Job>& job) {
    const auto advanced = [this, job](std::size_t count) {
        job->Next += count;
        job->Status->Done += static_cast<std::int32_t>(count);
        if (job->Status->Changed) job->Status->Changed();
        Step(job);
    };
    const auto failed = [this, job](std::exception_ptr failure) { Fail(job, failure); };
    // Tested before the stop request, so a stop that arrives during the last step does not turn a
    // finished job into a stopped one.
    if (job->Next >= job->Appointments.size()) return End(job);
    // The stop takes the same road as a failure; Fail tells it from a timeout by StopRequested.
    if (job->Status->StopRequested) return Fail(job, std::make_exception_ptr(OperationCanceledException()));
    // Only the window's end stops a step in flight: a stop asked on the card waits for it, since its
    // outcome would otherwise be unknown.
    const std::stop_token stop = closing_.get_token();
    QObject* context = &window_.Surface();

    // With no server involved, 120 events go as batches of 50, 50 and 20. A purge hands over
    // everything left in one store call, so it is not stopped between batches with the calendar
    // half emptied.
    if (job->AccountSources.empty()) {
        const std::size_t size = job->Purge ? job->Appointments.size() - job->Next
                                            : std::min(kBatch, job->Appointments.size() - job->Next);
        std::vector<Appointment> batch(job->Appointments.begin() + static_cast<std::ptrdiff_t>(job->Next),
                                       job->Appointments.begin() + static_cast<std::ptrdiff_t>(job->Next + size));
        RunInBackground<std::size_t>(
            context,
            [store = job->Store, batch = std::move(batch), scope = job->Scope, destination = job->Destination] {
                std::vector<std::pair<EventChange, std::int32_t>> changes;
                changes.reserve(batch.size());
                for (const Appointment& a : batch)
                    changes.emplace_back(CalendarFile::Split(FileOf(a), OccurrenceOf(a), scope), a.Account);
                // This one call covers both sides of a local move, or the plain deletion when
                // there is no destination.
                store->ApplyCalendarChanges(changes, destination);
                return changes.size();
            },
            advanced, failed);
        return;
    }

    const std::optional<int> destination = job->Destination;
    // Before the first event goes to a server calendar, the UIDs already there are collected once.
    // The flag is set before the task starts, and the task returns zero, so the next Step passes
    // this block with no appointment skipped.
    if (destination && *destination >= 0 && !job->DestinationRead) {
        job->DestinationRead = true;
        RunInBackground<std::size_t>(
            context,
            [client = job->Clients.at(*destination), login = job->Logins.at(*destination), uids = job->Uids, stop] {
                StopAfter limit(stop, kServerLimit);
                for (const DavEntry& entry : client->Read(login.User, login.Password, limit.Token()))
                    if (entry.Event) uids->insert(entry.Event->Id());
                return std::size_t{0};
            },
            advanced, failed);
        return;
    }

    // From here on events go one by one, which gives each its own time limit and outcome. The
    // capture copies the appointment, so the task does not depend on the job's vector.
    const Appointment& item = job->Appointments[job->Next];
    const auto client = [&job](int source) {
        return source >= 0 ? job->Clients.at(source) : std::shared_ptr<DavSync>();
    };
    const auto login = [&job](int source) { return source >= 0 ? job->Logins.at(source) : Login{}; };
    RunInBackground<std::size_t>(
        context,
        [store = job->Store, item, scope = job->Scope, destination, purge = job->Purge, uids = job->Uids, stop,
         source = client(item.Account), sourceLogin = login(item.Account),
         target = destination ? client(*destination) : nullptr,
         targetLogin = destination ? login(*destination) : Login{}] {
            const CalendarFile& file = FileOf(item);
            // Transfer is what leaves the calendar and Remaining what stays. For one occurrence of
            // a weekly series, Transfer is that occurrence and Remaining the series without it;
            // for the whole series, Remaining is empty.
            const EventChange change = CalendarFile::Split(file, OccurrenceOf(item), scope);
            // The source is changed on condition of its entity tag, so a URL and a strong tag are
            // required. Testing them before any write matters for a move: failing later would
            // leave a copy in the destination and the original still in place.
            if (item.Account >= 0) {
                if (!file.Url() || !file.ETag()) throw NotSupportedException();
                try {
                    DavSync::StrongTag(*file.ETag());
                } catch (const InvalidDataException&) {
                    throw NotSupportedException();
                }
            }
            const std::pair<EventChange, std::int32_t> local{change, item.Account};
            // A job that involves servers can also hold local events. If such an event is deleted,
            // or goes to another local calendar, one store call does it with no separate copy.
            if (item.Account < 0 && (!destination || *destination < 0)) {
                store->ApplyCalendarChanges({&local, 1}, destination);
                return std::size_t{1};
            }
            StopAfter limit(stop, kServerLimit);
            // The copy comes before the removal. If the second half fails, the event exists twice,
            // which the user can mend, and not nowhere.
            if (destination) {
                if (*destination >= 0) {
                    // The insertion is refused when the UID was read from the destination or was
                    // used earlier in this job. Two selected occurrences of one series that keep
                    // the same UID therefore stop the job at the second, before it is copied.
                    if (!uids->insert(change.Transfer.Id()).second) throw InvalidOperationException();
                    target->CopyEvent(change.Transfer, targetLogin.User, targetLogin.Password, limit.Token());
                } else if (store->ImportEvents(*destination, {&change.Transfer, 1}) != 1) {
                    throw InvalidOperationException();
                }
            }
            // The copy is already made, so the store is asked for the removal alone, with no
            // destination.
            if (item.Account < 0) {
                store->ApplyCalendarChanges({&local, 1}, std::nullopt);
            } else if (!change.Remaining) {
                source->DeleteEvent(file, sourceLogin.User, sourceLogin.Password, limit.Token(), purge);
            } else {
                // Part of the series stays, so the resource is rewritten with the remainder under
                // the old tag and not deleted.
                source->SaveResource(file.Url(), file.ETag(), change.Remaining->Raw(), sourceLogin.User,
                                     sourceLogin.Password, limit.Token());
            }
            return std::size_t{1};
        },
        advanced, failed);
}

// Turns the failure into the card's sentence and ends the job; events handled before it stay moved
// or deleted.
void EventActions::Fail(const std::shared_ptr<Job>& job, std::exception_ptr failure) {
    job->Error = true;
    try {
        std::rethrow_exception(failure);
    } catch (const OperationCanceledException&) {
        // A cancellation without a stop request comes from the time limit or the window closing.
        // The server may have applied the change by then, so the message asks the user to check.
        job->Message = job->Status->StopRequested ? kStopped : kUnconfirmed;
    } catch (const CalendarOccurrenceConflictException&) {
        job->Message = WriteError(failure);
    } catch (const InvalidOperationException&) {
        job->Message = kChanged;
    } catch (...) {
        job->Message = kUnconfirmed;
    }
    End(job);
}

void EventActions::End(const std::shared_ptr<Job>& job) {
    // Server calendars are read again after failures too, since an interrupted step may have
    // changed them.
    for (const int source : job->AccountSources) services_.SyncService(source, kCalendars, true, true, false);
    // Shows the destination, so that moved events do not seem lost in a hidden calendar.
    if (job->Destination) calendar_.SetCalendarVisible(*job->Destination, true);
    const std::string head = job->Message ? *job->Message
                                          : std::string(job->Destination ? "Déplacement terminé" : "Suppression terminée");
    // The count comes from Status->Done: a stop after 3 of 10 events reads "Opération arrêtée. · 3
    // / 10".
    jobs_.FinishJob(window_.T(head).toStdString() + " · " + std::to_string(job->Status->Done) + " / " +
                        std::to_string(job->Appointments.size()),
                    job->Error);
    Redraw();
    if (job->Done) job->Done();
}

void EventActions::ConfirmMicrosoftSeriesDeletion(const Appointment& appointment, const GraphSeries& series) {
    WindowServices& w = window_;
    if (jobs_.SavingEvent || jobs_.ActiveJob() || !w.Surface().window()) return;
    const CalendarSources names = calendar_.Sources();
    QLabel* title = w.Heading(QString::fromStdString(series.Master.Title), 19);
    title->setTextFormat(Qt::PlainText);
    QLabel* source = w.Txt(names.SourceName(appointment.Account), false, "Ink", 14);
    source->setTextFormat(Qt::PlainText);
    std::vector<QWidget*> parts{title, source};
    // The date shown is the start of the series, not that of the occurrence from which the dialog
    // was opened.
    if (series.Master.Start)
        parts.push_back(w.Txt(Stamp(w.Language(), *series.Master.Start,
                                    QLocale(QString::fromLatin1(CultureOf(w.Language()))).dateFormat(QLocale::ShortFormat)),
                              false, "Ink", 14));
    parts.push_back(w.Txt(w.T(kWholeSeries), true, "Accent", 14));
    parts.push_back(w.Txt(w.T(kDeletion), false, "Ink", 14));
    for (QWidget* part : parts)
        if (auto* label = qobject_cast<QLabel*>(part)) label->setWordWrap(true);
    auto answered = std::make_shared<bool>(false);
    auto reply = [this, answered, appointment, series](bool yes) {
        if (*answered) return;
        *answered = true;
        if (dialog_) dialog_->close();
        if (!yes || jobs_.SavingEvent || jobs_.ActiveJob()) return;
        // Asked when the user answers, not when the dialog opens: if the draft has been closed
        // meanwhile, nothing is deleted. Without the hook the deletion goes ahead.
        if (hooks.SeriesDraftOpen && !hooks.SeriesDraftOpen()) return;
        DeleteMicrosoftAppointment(appointment, series);
    };
    QAbstractButton* confirm = w.DialogButton(w.T("Supprimer la série"), [reply] { reply(true); }, "trash", true);
    confirm->setObjectName("ConfirmMicrosoftSeriesDeletion");
    QAbstractButton* cancel = w.DialogButton(w.T("Annuler"), [reply] { reply(false); });
    cancel->setObjectName("CancelEventAction");
    parts.push_back(confirm);
    QDialog* dialog = Dialog(w.T("Supprimer la série"), w.Stack(parts, 12), cancel);
    QObject::connect(dialog, &QDialog::finished, dialog, [reply] { reply(false); });
    dialog->open();
}

void EventActions::DeleteMicrosoftAppointment(const Appointment& appointment, const std::optional<GraphSeries>& series) {
    WindowServices& w = window_;
    const OrganizerSources& table = services_.Sources();
    const int source = appointment.Account;
    const auto state = table.State(source, kCalendars);
    // The event must still equal one in the source's current items. If a sync has replaced or
    // removed it since it was picked, the deletion is refused, and the user refreshes first.
    const bool cached = state && appointment.Entry.Event &&
                        std::any_of(state->Items.begin(), state->Items.end(),
                                    [&](const DavEntry& item) { return item.Event == appointment.Entry.Event; });
    if (!GraphAppointments(table, w.Accounts(), w.Unlocked(), source) || jobs_.BusySource(source, kCalendars) ||
        !cached)
        return w.Notify("Conflit sur le serveur. Actualisez avant de réessayer.", true);
    if (state->Running) {
        state->Running->request_stop();
        state->Running.reset();
    }
    const int account = table.OwnerOf(source);
    // Stays empty for the account's own calendar; an agenda passes its remote id.
    std::optional<std::string> calendarId;
    if (const auto agenda = table.RemoteAgendas.find(source); agenda != table.RemoteAgendas.end())
        calendarId = agenda->second.first.Id;
    auto organizer = std::make_shared<MicrosoftOrganizer>(*services_.Account(account), *services_.Passwords(account),
                                                          MicrosoftOrganizer::SharedHttp());
    auto status = std::make_shared<ImportStatus>();
    status->Total = 1;
    status->Deleting = true;
    jobs_.JobSources.insert({source, kCalendars});
    jobs_.StartJob(status, false, source);
    // Shared by both outcomes: a message means failure, none means success. The source is synced
    // again either way, because a failed request may still have taken effect.
    const auto end = [this, source, status, series](std::optional<std::string> message) {
        services_.SyncService(source, kCalendars, true, true, false);
        jobs_.FinishJob(window_.T(message.value_or("Suppression terminée")).toStdString(), message.has_value());
        Redraw();
    };
    RunInBackground<bool>(
        &w.Surface(),
        [store = w.Store(), organizer, account, calendarId, file = *appointment.Entry.Event, series,
         stop = closing_.get_token()] {
            StopAfter limit(stop, kMicrosoftLimit);
            if (!series) {
                organizer->DeleteAppointment(*store, account, calendarId, file, limit.Token());
            } else {
                // The series must have been loaded for this very occurrence; otherwise another
                // series could be deleted. The test precedes the call that deletes.
                if (!(series->Occurrence == file)) throw InvalidOperationException();
                organizer->DeleteSeries(*store, account, calendarId, *series, limit.Token());
            }
            return true;
        },
        [this, status, series, end](bool) {
            // The editor is closed before `end` runs, because Redraw does not draw the page while
            // an editor is open.
            if (hooks.CloseEditor) hooks.CloseEditor(series);
            status->Done = 1;
            if (status->Changed) status->Changed();
            end(std::nullopt);
        },
        [end](std::exception_ptr) { end(std::string(kUnconfirmed)); });
}

}  // namespace tarnwick
