/*
 * Keeps an account's remote agendas in step with its server listing and lets the user pick among
 * them. SyncAgendas lists through AgendaList, stores the rows, reconciles the in-memory sources
 * with the selection, then syncs each chosen agenda through the shared gate. ChooseAgendas shows
 * the dialog from stored rows, or from a fetched list when there are none, saves the choice,
 * rebuilds the sources and starts a sync. Work hops between background tasks and callbacks, so the
 * code checks again at several points that the store, passwords and service state are those it
 * started with.
 */
#include "calendar/InboxAgendas.h"

#include <QCheckBox>
#include <QWidget>
#include <algorithm>
#include <memory>

#include "accounts/MicrosoftMail.h"
#include "base/Errors.h"
#include "calendar/AgendaDialog.h"
#include "calendar/InboxServices.h"
#include "cloud/GoogleWorkspace.h"
#include "graph/MicrosoftOrganizer.h"
#include "shell/AsyncSemaphore.h"
#include "shell/Background.h"
#include "shell/JobsView.h"
#include "shell/PageNumbers.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"

namespace tarnwick {

using namespace organizer;

namespace {

std::set<std::string> Ids(const std::vector<RemoteAgenda>& agendas) {
    std::set<std::string> ids;
    for (const RemoteAgenda& agenda : agendas) ids.insert(agenda.Id);
    return ids;
}

// True for an empty ids, so an account with no stored agendas accepts any first listing.
bool Holds(const std::set<std::string>& listed, const std::set<std::string>& ids) {
    return std::ranges::all_of(ids, [&](const std::string& id) { return listed.contains(id); });
}

}  // namespace

InboxAgendas::InboxAgendas(WindowServices& window, InboxServices& services, JobsView& jobs, AsyncSemaphore& gate)
    : window_(window), services_(services), jobs_(jobs), gate_(gate) {
    // Captures nothing, as AgendaList copies it into a background task. Secrets not marked
    // Microsoft go to Google, where interactive plays no part.
    listCalendars = [](const Profile& account, const AccountSecret& passwords, bool interactive, std::stop_token stop) {
        if (passwords.Microsoft)
            return MicrosoftOrganizer(account, passwords, MicrosoftOrganizer::SharedHttp()).Calendars(interactive, stop);
        return GoogleWorkspace(passwords).Calendars(stop);
    };
    // Blocks in the dialog's own event loop, so other callbacks can run before it returns. No
    // value means the dialog was not accepted, which differs from an empty choice.
    runDialog = [](AgendaDialog& dialog) -> std::optional<std::set<std::string>> {
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.Chosen();
    };
}

const char* InboxAgendas::AgendaTitle(bool microsoft) { return AgendaDialog::Title(microsoft); }

// For known a, b, c and a first listing of a, b, the second must hold a and b: a, b is accepted
// and c counts as gone, a, b, c brings it back, and a, c throws. At most two listings are made.
std::vector<RemoteAgenda> InboxAgendas::ReconcileListings(const std::set<std::string>& known,
                                                          std::vector<RemoteAgenda> first,
                                                          const std::function<std::vector<RemoteAgenda>()>& again) {
    const std::set<std::string> listed = Ids(first);
    if (Holds(listed, known)) return first;
    // Graph now and then leaves a calendar out of one listing: a second one decides, and it must keep
    // every known calendar the first one had.
    std::vector<RemoteAgenda> second = again();
    std::set<std::string> kept;
    for (const std::string& id : known)
        if (listed.contains(id)) kept.insert(id);
    if (Holds(Ids(second), kept)) return second;
    throw InvalidDataException();
}

// A missing account is reported through failed at once; otherwise the listing runs on a background
// thread and its result goes to done or failed.
void InboxAgendas::AgendaList(int account, const AccountSecret& passwords, bool interactive, std::stop_token stop,
                              std::function<void(std::vector<RemoteAgenda>)> done, Failed failed) {
    const Profile* profile = services_.Account(account);
    if (!profile) return failed(std::make_exception_ptr(InvalidOperationException()));
    RunInBackground<std::vector<RemoteAgenda>>(
        &window_.Surface(),
        [list = listCalendars, profile = *profile, passwords, interactive, stop, store = window_.Store(), account] {
            if (!passwords.Microsoft) return list(profile, passwords, interactive, stop);
            // The known ids come from the rows stored earlier; without a store there are none and
            // the first listing stands. The second one runs with interactive false, whatever the
            // caller asked.
            std::set<std::string> known;
            if (store)
                for (const AgendaBook& book : store->AgendaBooks(account, std::nullopt, false, std::nullopt))
                    known.insert(book.Agenda.Id);
            return ReconcileListings(known, list(profile, passwords, interactive, stop),
                                     [&] { return list(profile, passwords, false, stop); });
        },
        std::move(done), std::move(failed));
}

// done gets true when an agenda was added, changed or removed, or the service was switched on, and
// false when nothing changed or the result was dropped as out of date. Store and state are taken
// now, to be compared when the listing returns.
void InboxAgendas::SyncAgendas(int account, const AccountSecret& passwords, std::stop_token stop, bool interactive,
                               std::function<void(bool)> done, Failed failed) {
    const auto store = window_.Store();
    const auto state = services_.Sources().State(account, kCalendars);
    AgendaList(
        account, passwords, interactive, stop,
        [this, account, passwords, stop, interactive, store, state, done, failed](std::vector<RemoteAgenda> fresh) {
            if (stop.stop_requested()) return failed(std::make_exception_ptr(OperationCanceledException()));
            // The listing belongs to the account as it was: after a change of store, passwords or
            // service state it must not be written into the new one.
            const AccountSecret* now = services_.Passwords(account);
            if (window_.Store() != store || !store || !now || !SamePasswords(*now, passwords) ||
                services_.Sources().State(account, kCalendars) != state || !state)
                return done(false);
            auto changed = std::make_shared<bool>(false);
            // A service that is off stops the sync, except for an interactive Microsoft request
            // while Chosen is false; that one switches it on.
            if (!state->Enabled) {
                if (!(interactive && passwords.Microsoft && !state->Chosen)) return done(false);
                state->Enabled = true;
                *changed = true;
                RunInBackground<bool>(
                    &window_.Surface(),
                    [store, account] {
                        store->SetDav(account, kCalendars, true, std::nullopt);
                        return true;
                    },
                    [](bool) {}, [](std::exception_ptr) {});
            }
            state->Denied = false;
            RunInBackground<std::vector<AgendaBook>>(
                &window_.Surface(),
                [store, account, fresh = std::move(fresh)] { return store->AgendaBooks(account, fresh, true, std::nullopt); },
                [this, account, passwords, stop, state, changed, done, failed](std::vector<AgendaBook> rows) {
                    OrganizerSources& sources = services_.Sources();
                    const bool microsoft = services_.Microsoft(account);
                    // Holds row ids, which are also the source numbers of the agendas, so the
                    // loops below can compare them with the sources already registered.
                    std::vector<int> chosen;
                    for (const AgendaBook& row : rows)
                        if (sources.SelectedAgenda(account, row.Agenda.Id, microsoft)) chosen.push_back(row.Id);
                    // Agendas no longer listed or no longer selected leave the sources first; what
                    // remains is then added or updated.
                    for (const int source : sources.AgendasOf(account))
                        if (std::ranges::find(chosen, source) == chosen.end()) {
                            sources.RemoveAgenda(source);
                            *changed = true;
                        }
                    for (const AgendaBook& row : rows) {
                        if (std::ranges::find(chosen, row.Id) == chosen.end()) continue;
                        const auto known = sources.RemoteAgendas.find(row.Id);
                        if (known != sources.RemoteAgendas.end() && known->second.second == account &&
                            known->second.first == row.Agenda)
                            continue;
                        // A renamed or recoloured agenda keeps its source and its cached entries.
                        sources.RemoteAgendas[row.Id] = {row.Agenda, account};
                        // An existing state is kept, with its items; only an agenda without one
                        // gets a fresh state, enabled.
                        if (!sources.State(row.Id, kCalendars)) {
                            auto agenda = std::make_shared<ServiceState>();
                            agenda->Enabled = true;
                            sources.Services[{row.Id, kCalendars}] = agenda;
                        }
                        *changed = true;
                    }
                    // Runs after the last chosen agenda, or directly when none is chosen. For
                    // Microsoft the account's status sums up its agendas: 12 own items plus
                    // agendas of 5 and 3 count 20, but one failed agenda replaces the count with
                    // the partial message.
                    const auto finish = [this, account, passwords, stop, state, chosen, changed, done, failed] {
                        if (stop.stop_requested()) return failed(std::make_exception_ptr(OperationCanceledException()));
                        if (passwords.Microsoft) {
                            bool denied = false, partial = false;
                            std::size_t count = state->Items.size();
                            for (const int source : chosen)
                                if (const auto agenda = services_.Sources().State(source, kCalendars)) {
                                    denied = denied || agenda->Denied;
                                    partial = partial || agenda->Failed;
                                    count += agenda->Items.size();
                                }
                            state->Denied = denied;
                            state->Status = partial ? ServiceStatus::Fixed("Synchronisation partielle des agendas")
                                                    : ServiceStatus::Counted(static_cast<int>(count), services_.localNow());
                        }
                        done(*changed);
                    };
                    // With nothing to wait for, the countdown below would never reach finish.
                    if (chosen.empty()) return finish();
                    // Counts the agendas still to end: with three it goes 3, 2, 1, 0, and the
                    // release that brings it to 0 calls finish.
                    auto waiting = std::make_shared<std::size_t>(chosen.size());
                    for (const int source : chosen)
                        gate_.Acquire([this, source, stop, waiting, finish] {
                            // Each acquired slot must pass through release exactly once, or the
                            // gate stays taken and finish is not reached.
                            const auto release = [this, waiting, finish] {
                                gate_.Release();
                                if (--*waiting == 0) finish();
                            };
                            // The agenda may have been removed or the sync stopped while it waited
                            // for its slot; it still has to release.
                            if (stop.stop_requested() || !services_.Sources().RemoteAgendas.contains(source))
                                return release();
                            services_.SyncService(source, kCalendars, true, false, false, release);
                        });
                },
                failed);
        },
        failed);
}

// An unset hook counts as not busy. A job on any calendar source owned by the account blocks, so a
// job on one of its agendas does too; jobs of another kind do not.
bool InboxAgendas::Busy(int account) const {
    const auto& hooks = services_.hooks;
    const auto call = [](const std::function<bool()>& hook) { return hook && hook(); };
    if (call(hooks.EditorOpen) || call(hooks.ImportOpen) || call(hooks.MultiSelection) || call(hooks.PurgeRunning)) return true;
    for (const auto& [source, kind] : jobs_.JobSources)
        if (kind == kCalendars && services_.Sources().OwnerOf(source) == account) return true;
    return false;
}

// The ways out go through finish, so a caller's done runs after a refusal, a cancelled dialog or a
// failure as well as after a saved choice.
void InboxAgendas::ChooseAgendas(int account, std::function<void()> done) {
    const auto finish = [done] {
        if (done) done();
    };
    const auto store = window_.Store();
    const AccountSecret* passwords = services_.Passwords(account);
    if (!store || !passwords || !OrganizerSources::CanListAgendas(passwords) || !services_.Account(account))
        return finish();
    if (Busy(account)) {
        window_.Notify("Une opération est en cours sur ce carnet ou calendrier.", true);
        return finish();
    }
    const auto state = services_.Sources().State(account, kCalendars);
    // A copy, since the account's secret may change while the dialog is open; same compares it
    // with the current one.
    const AccountSecret held = *passwords;
    const bool microsoft = services_.Microsoft(account);
    const auto failed = [this, finish](std::exception_ptr failure) {
        // Rethrown to tell a cancellation from other failures, as each has its own notice.
        try {
            std::rethrow_exception(failure);
        } catch (const OperationCanceledException&) {
            window_.Notify("Liste des agendas indisponible", true);
        } catch (...) {
            window_.Notify("Impossible de charger ou d’enregistrer la sélection des agendas.", true);
        }
        finish();
    };
    // Whether the window still is as the choice found it.
    const auto same = [this, account, store, state, held] {
        const AccountSecret* now = services_.Passwords(account);
        return window_.Store() == store && state && state->Enabled && now && SamePasswords(*now, held) &&
               services_.Sources().State(account, kCalendars) == state;
    };
    RunInBackground<std::vector<AgendaBook>>(
        &window_.Surface(), [store, account] { return store->AgendaBooks(account, std::nullopt, false, std::nullopt); },
        [this, account, store, held, microsoft, same, failed, finish](std::vector<AgendaBook> rows) {
            const auto show = [this, account, store, microsoft, same, failed, finish](std::vector<AgendaBook> rows) {
                const Profile* profile = services_.Account(account);
                if (!profile || !same()) return finish();
                std::vector<RemoteAgenda> agendas;
                for (const AgendaBook& row : rows) agendas.push_back(row.Agenda);
                const auto selection = services_.Sources().AgendaSelections.find(account);
                // No entry and an entry without a selection both give no value; after saving, no
                // calendar is then made visible here.
                const std::optional<std::set<std::string>> before =
                    selection == services_.Sources().AgendaSelections.end() ? std::nullopt : selection->second;
                AgendaDialog dialog(window_, profile->Address, profile->Color.empty() ? "#2563EB" : profile->Color,
                                    agendas, before, microsoft, &window_.Surface());
                const auto chosen = runDialog(dialog);
                // The window may have changed while the dialog was open, so its state and the
                // running jobs are checked again before anything is saved.
                if (!chosen || !same()) return finish();
                if (Busy(account)) {
                    window_.Notify("Une opération est en cours sur ce carnet ou calendrier.", true);
                    return finish();
                }
                const std::vector<std::string> ids(chosen->begin(), chosen->end());
                RunInBackground<bool>(
                    &window_.Surface(),
                    [store, account, ids] {
                        store->SaveAgendaSelection(account, ids);
                        return true;
                    },
                    [this, account, rows, before, chosen = *chosen, finish](bool) {
                        if (const auto state = services_.Sources().State(account, kCalendars)) {
                            // No late result of the old choice lands in the rebuilt sources.
                            if (state->Running) state->Running->request_stop();
                            state->Running.reset();
                            state->Checkpoint.reset();
                            state->Status.reset();
                        }
                        services_.ResetAgendas(account);
                        services_.LoadAgendas(account, [this, account, rows, before, chosen, finish] {
                            // Only newly chosen agendas are made visible: going from a to a, b
                            // shows b and leaves a as the user had it.
                            if (before && services_.hooks.SetCalendarVisible) {
                                if (chosen.contains("") && !before->contains("")) services_.hooks.SetCalendarVisible(account);
                                for (const AgendaBook& row : rows)
                                    if (chosen.contains(row.Agenda.Id) && !before->contains(row.Agenda.Id))
                                        services_.hooks.SetCalendarVisible(row.Id);
                            }
                            const int page = window_.Page();
                            if (page == pages::kStatus || page == pages::kCalendar) window_.Draw();
                            const auto& hooks = services_.hooks;
                            if (hooks.UpcomingVisible && hooks.UpcomingVisible() && hooks.RefreshUpcoming)
                                hooks.RefreshUpcoming();
                            window_.Notify("Sélection des agendas enregistrée.");
                            // Started last with finish as its continuation, so done waits for this
                            // sync.
                            services_.SyncService(account, kCalendars, true, false, false, finish);
                        });
                    },
                    failed);
            };
            if (!rows.empty()) return show(std::move(rows));
            // Nothing stored yet: the list is fetched once, within 20 s, under a progress notice.
            auto limit = std::make_shared<std::stop_source>();
            // The timer holds it weakly: once the listing's callbacks are gone, a late timer finds
            // nothing to stop.
            std::weak_ptr<std::stop_source> weak = limit;
            services_.after(20'000, [weak] {
                if (auto held = weak.lock()) held->request_stop();
            });
            const NoticeRef notice = window_.EnqueueNotice(window_.T(AgendaTitle(microsoft)).toStdString(), kNoticeProgress);
            AgendaList(
                account, held, false, limit->get_token(),
                [this, account, store, limit, notice, same, show, failed, finish](std::vector<RemoteAgenda> fresh) {
                    window_.DismissNotice(notice);
                    // A list that arrives after the limit counts as cancelled too, so it is
                    // neither stored nor shown.
                    if (limit->stop_requested()) return failed(std::make_exception_ptr(OperationCanceledException()));
                    if (!same()) return finish();
                    RunInBackground<std::vector<AgendaBook>>(
                        &window_.Surface(),
                        [store, account, fresh = std::move(fresh)] {
                            // The resulting rows go to show even if there are none, so an empty
                            // account does not start another listing.
                            return store->AgendaBooks(account, fresh, false, std::nullopt);
                        },
                        show, failed);
                },
                [this, limit, notice, failed](std::exception_ptr failure) {
                    window_.DismissNotice(notice);
                    // Whatever error the stop caused, it is turned into a cancellation so that
                    // failed shows the unavailable notice.
                    failed(limit->stop_requested() ? std::make_exception_ptr(OperationCanceledException()) : failure);
                });
        },
        failed);
}

}  // namespace tarnwick
