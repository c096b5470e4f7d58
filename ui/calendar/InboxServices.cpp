/*
 * Synchronises the contacts and calendars of the accounts and keeps the store, the in-memory
 * states and the visible page in step. A sync passes the gates in SyncService, reads in the
 * background, then goes through AfterRead, Keep and AfterFollow back on the surface's side, and
 * ends in EndSync. The waits between these steps let the state change, so a sync is recognised by
 * its stop source being the one in Running, and a superseded one leaves the state alone. The rest
 * detects services for an account, loads and applies their stored rows, and refreshes the open
 * page from the cache before it syncs.
 */
#include "calendar/InboxServices.h"

#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <utility>

#include "accounts/GoogleMail.h"
#include "accounts/MicrosoftMail.h"
#include "base/Errors.h"
#include "calendar/SameEntries.h"
#include "graph/MicrosoftOrganizer.h"
#include "shell/Background.h"
#include "shell/JobsView.h"
#include "shell/PageNumbers.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "store/RemoteAgendaStore.h"

namespace tarnwick {

using namespace organizer;

// One sync of one service, from its start to its end.
struct InboxServices::Sync {
    int Source = 0, Kind = 0, Owner = 0;
    bool InJob = false, Interactive = false, Microsoft = false, Changed = false;
    std::shared_ptr<ServiceState> State;
    // Doubles as the identity of this sync: while the state's Running is this same pointer, the
    // sync may write to the state.
    std::shared_ptr<std::stop_source> Stop;
    // Copy taken at the start, compared later to notice that the account's passwords changed
    // during the read.
    AccountSecret Passwords;
    Done Finished;
    Failed OnFailure;
    // Set when the sync failed while still current; EndSync picks the callback by it.
    std::exception_ptr Failure;
};

// Uses nothing but the request and the token, no member of the object, so it can run in the
// background while the window's state changes.
InboxServices::ReadResult InboxServices::ReadService(const ServiceRead& read, std::stop_token stop) {
    ReadResult result;
    if (read.Microsoft) {
        MicrosoftOrganizer client(read.Owner, read.Passwords, MicrosoftOrganizer::SharedHttp());
        if (read.Kind == kCalendars) {
            const std::optional<std::string> calendar =
                read.Agenda ? std::optional<std::string>(read.Agenda->Id) : std::nullopt;
            result.Entries = client.Read(kCalendars, read.Interactive, read.ConfirmEmpty, stop, calendar);
        } else {
            // Contacts are read folder by folder from the stored list, with the entries already
            // known as the basis for comparison.
            const auto folders = read.Store->ContactFolders(read.Account);
            result.Entries = client.ReadContacts(folders, read.Interactive, read.Previous, stop, false);
        }
        return result;
    }
    DavSync client(read.Owner, read.Kind, DavSync::SharedHttp(), read.Passwords,
                   read.Kind == kCalendars ? read.Agenda : std::nullopt);
    // The checkpoint goes in before the read and is fetched after it. The Microsoft branch above
    // returns without one, so its result keeps the default.
    client.SetSyncCheckpoint(read.Checkpoint);
    result.Entries = client.Read(read.Owner.Incoming.Login, read.Passwords.IncomingSecret, stop, false, read.ConfirmEmpty);
    result.Checkpoint = client.SyncCheckpoint();
    return result;
}

InboxServices::InboxServices(WindowServices& window, JobsView& jobs) : window_(window), jobs_(jobs) {
    utcNow = [] { return QDateTime::currentDateTimeUtc(); };
    localNow = [] { return QDateTime::currentDateTime(); };
    // The surface is the timer's context, so nothing fires once it has been destroyed.
    after = [this](int ms, std::function<void()> fire) { QTimer::singleShot(ms, &window_.Surface(), std::move(fire)); };
    discover = [](const Profile& profile, int kind, std::stop_token stop) {
        // Detection runs with an empty secret, so it needs no unlocked account.
        DavSync client(profile, kind, DavSync::SharedHttp(), AccountSecret());
        return client.Discover(stop).has_value();
    };
}

const AccountSecret* InboxServices::Passwords(int account) const {
    const auto& unlocked = window_.Unlocked();
    const auto found = unlocked.find(account);
    return found == unlocked.end() ? nullptr : &found->second;
}

const Profile* InboxServices::Account(int account) const {
    const auto& accounts = window_.Accounts();
    if (account < 0 || static_cast<std::size_t>(account) >= accounts.size()) return nullptr;
    return &accounts[static_cast<std::size_t>(account)];
}

bool InboxServices::Microsoft(int account) const {
    const Profile* profile = Account(account);
    return profile && MicrosoftMail::Matches(*profile);
}

QString InboxServices::StatusText(int source, int kind) const {
    const auto state = sources_.State(source, kind);
    return state && state->Status ? state->Status->Show(window_.Language()) : QString();
}

// A service that has not run yet is due at once. With the slack, a Google session is due from 118
// seconds after the last start and other accounts from 898.
bool InboxServices::Due(const QDateTime& lastRun, const QDateTime& now, bool googleSession) {
    if (!lastRun.isValid()) return true;
    const std::int64_t interval = googleSession ? 2 * 60 : 15 * 60;
    // The slack keeps a tick that comes slightly early from skipping a due sync.
    return lastRun.msecsTo(now) >= (interval - 2) * 1000;
}

int InboxServices::TimeLimitSeconds(bool interactive, bool googleSession, bool microsoft) {
    if (interactive) return 240;
    return googleSession || microsoft ? 120 : 45;
}

// Rethrows the stored exception to sort it by type, so failure must not be null. denied starts as
// interactive: a failed interactive sync counts as denied whatever the cause, a background one
// only on an access exception or a 401 or 403 answer.
ServiceStatus InboxServices::FailureStatus(std::exception_ptr failure, bool interactive, bool enabled,
                                           bool microsoft, bool gmail, bool& denied) {
    denied = interactive;
    const std::string impossible = "Synchronisation impossible";
    try {
        std::rethrow_exception(failure);
    } catch (const OperationCanceledException&) {
        // An interactive sync that was cancelled before the service was ever enabled leaves it
        // shown as off, not as broken.
        return ServiceStatus::Fixed(interactive && !enabled ? "Désactivé" : impossible);
    } catch (const UnauthorizedAccessException&) {
        denied = true;
        return ServiceStatus::Fixed(microsoft ? "Accès refusé · Vérifiez les droits du compte" : impossible);
    } catch (const GoogleMailException&) {
        return ServiceStatus::Fixed("Reconnectez ce compte avec Google");
    } catch (const HttpRequestException& e) {
        if (e.StatusCode() == 401 || e.StatusCode() == 403) {
            denied = true;
            return ServiceStatus::Fixed(gmail ? "Reconnectez Google et autorisez cet accès"
                                              : "Accès refusé · Vérifiez les droits du compte");
        }
        return ServiceStatus::Fixed(impossible);
    } catch (const NotSupportedException&) {
        return ServiceStatus::Fixed("Service non détecté");
    } catch (...) {
        return ServiceStatus::Fixed(impossible);
    }
}

// Runs the gates in order, then starts the read. A sync refused by a gate calls done, not failed,
// so a caller that counts completions still gets its call. force skips the interval test alone; a
// sync already running is not doubled.
void InboxServices::SyncService(int source, int kind, bool force, bool inJob, bool interactive, Done done,
                                Failed failed) {
    // Holds done by reference, so it may be used only until done is moved into the sync below.
    const auto finish = [&done] {
        if (done) done();
    };
    const auto state = sources_.State(source, kind);
    if (!state) return finish();
    const int owner = sources_.OwnerOf(source);
    // A sync asked for by a job skips this test, since the job has marked its own sources busy and
    // would otherwise block itself.
    if (!inJob && (jobs_.BusySource(source, kind) || Call(hooks.EventBusy) ||
                   (kind == kBooks && hooks.SavingContact && hooks.SavingContact(owner))))
        return finish();
    const AccountSecret* passwords = Passwords(owner);
    const bool google = passwords && passwords->Google;
    // An interactive sync may run on a disabled service: its success is what enables it, in Keep.
    if (!interactive && !state->Enabled) return finish();
    if (state->Running) return finish();
    if (!force && !Due(state->LastRun, utcNow(), google)) return finish();
    if (!passwords) {
        state->Status = ServiceStatus::Fixed("Reconnectez ce compte");
        return finish();
    }
    const Profile* profile = Account(owner);
    if (!profile) return finish();
    const bool microsoft = MicrosoftMail::Matches(*profile);
    // Interactive syncs exist for Microsoft accounts alone, and those also need their Microsoft
    // session.
    if ((microsoft && !passwords->Microsoft) || (interactive && !microsoft)) return finish();

    auto sync = std::make_shared<Sync>();
    sync->Source = source;
    sync->Kind = kind;
    sync->Owner = owner;
    sync->InJob = inJob;
    sync->Interactive = interactive;
    sync->Microsoft = microsoft;
    sync->State = state;
    sync->Stop = std::make_shared<std::stop_source>();
    sync->Passwords = *passwords;
    sync->Finished = std::move(done);
    sync->OnFailure = std::move(failed);
    // Weak, so a timer left over from a finished sync finds nothing to stop. A background sync of
    // a plain account gets 45 seconds, that is 45,000 ms.
    std::weak_ptr<std::stop_source> limit = sync->Stop;
    after(TimeLimitSeconds(interactive, google, microsoft) * 1000, [limit] {
        if (auto stop = limit.lock()) stop->request_stop();
    });
    // From here the service counts as running until EndSync clears it. LastRun takes the start
    // time, so a failed sync waits for the full interval too before an unforced retry.
    state->Running = sync->Stop;
    state->Status = ServiceStatus::Fixed("Synchronisation…");
    state->LastRun = utcNow();
    if (interactive && state->Enabled && window_.Page() == pages::kStatus) window_.Draw();

    if (!state->Chosen) {
        // The account shows only remote agendas: its own collection is not read.
        state->Status.reset();
        // Inside a job the agenda list is left alone, and the sync ends without having read
        // anything.
        if (!inJob && OrganizerSources::CanListAgendas(passwords) && syncAgendas) {
            syncAgendas(
                owner, *passwords, sync->Stop->get_token(), interactive,
                [this, sync](bool changed) {
                    sync->Changed = changed;
                    EndSync(sync);
                },
                [this, sync](std::exception_ptr failure) { SyncFailed(sync, failure); });
            return;
        }
        return EndSync(sync);
    }

    // Everything the read needs is copied here, so accounts and passwords may change while it
    // runs. Current compares them again afterwards.
    ServiceRead read;
    read.Source = source;
    read.Kind = kind;
    read.Account = owner;
    read.Owner = *profile;
    read.Passwords = *passwords;
    read.Microsoft = microsoft;
    read.Interactive = interactive;
    // An empty answer is believed at once for plain CalDAV calendars: their writes carry their own
    // entity tags, so a list emptied until the next sync loses nothing on the server.
    read.ConfirmEmpty = (microsoft || kind == kBooks) && !state->Items.empty();
    // Found only for a remote agenda; for an account's own source the read goes without an agenda.
    if (const auto agenda = sources_.RemoteAgendas.find(source); agenda != sources_.RemoteAgendas.end())
        read.Agenda = agenda->second.first;
    read.Checkpoint = state->Checkpoint;
    if (microsoft && kind == kBooks) read.Previous = state->Items;
    read.Store = window_.Store();
    // The token is not handed to the pool: a read the time limit stopped must still come back, as a
    // failure with its status line.
    RunInBackground<ReadResult>(
        &window_.Surface(),
        [reader = readService, read = std::move(read), token = sync->Stop->get_token()] { return reader(read, token); },
        [this, sync](ReadResult result) { AfterRead(sync, std::move(result)); },
        [this, sync](std::exception_ptr failure) { SyncFailed(sync, failure); });
}

// Tells whether a result may still be applied. It may not once another sync has taken over, the
// service was switched off, its state object was replaced, or the account was locked or given
// other passwords. An interactive sync is let through on a disabled service because it is about to
// enable it.
bool InboxServices::Current(const std::shared_ptr<Sync>& sync) const {
    const auto& state = sync->State;
    if (state->Running != sync->Stop) return false;
    if (!state->Enabled && !sync->Interactive) return false;
    if (sources_.State(sync->Source, sync->Kind) != state) return false;
    const AccountSecret* passwords = Passwords(sync->Owner);
    return passwords && SamePasswords(*passwords, sync->Passwords);
}

void InboxServices::AfterRead(const std::shared_ptr<Sync>& sync, ReadResult result) {
    // A read can come back normally after the time limit. It is then treated as cancelled, so a
    // possibly partial list does not replace the entries.
    if (sync->Stop->stop_requested())
        return SyncFailed(sync, std::make_exception_ptr(OperationCanceledException()));
    if (!Current(sync)) return EndSync(sync);
    const auto& state = sync->State;
    // Equal entries need no write. Enabled is tested first because a first interactive sync of an
    // empty service also compares equal, yet must be stored to become enabled.
    if (state->Enabled && SameEntries(result.Entries, state->Items)) return Keep(sync, std::move(result), false);
    const auto store = window_.Store();
    if (!store) return EndSync(sync);
    ++entryWrites_;
    const int source = sync->Source, kind = sync->Kind, owner = sync->Owner;
    // The store gets its own copy, since the result itself moves on to Keep.
    auto entries = std::make_shared<std::vector<DavEntry>>(result.Entries);
    RunInBackground<bool>(
        &window_.Surface(),
        [store, source, kind, owner, entries] {
            // Remote agendas have their own table call, under the owner's index; an account's own
            // collection is written together with its enabled flag.
            if (RemoteSource(source)) store->SaveAgendaEvents(owner, source, *entries);
            else store->SetDav(source, kind, true, *entries);
            return true;
        },
        [this, sync, result = std::move(result)](bool) mutable { Keep(sync, std::move(result), true); },
        [this, sync](std::exception_ptr failure) { SyncFailed(sync, failure); });
}

// stored tells whether the entries were just written. Without a write, AfterRead has checked the
// sync in the same turn, so no second check is needed.
void InboxServices::Keep(const std::shared_ptr<Sync>& sync, ReadResult result, bool stored) {
    // The store write took a turn of the event loop: the state may have moved on meanwhile.
    if (stored && !Current(sync)) return EndSync(sync);
    const auto& state = sync->State;
    if (stored) {
        // Memory changes only after the store has accepted the entries; a failed write leaves the
        // previous list in place.
        state->Items = std::move(result.Entries);
        state->Enabled = true;
        sync->Changed = true;
    }
    state->Denied = false;
    state->Failed = false;
    // Taken over after the entries, so when the write fails the next sync starts from the old
    // checkpoint again.
    state->Checkpoint = std::move(result.Checkpoint);
    // The hook must call next when it is done: Running stays set until then, and further syncs of
    // this service are turned away. Jobs, interactive syncs and Microsoft accounts go straight on.
    if (!sync->InJob && !sync->Interactive && !sync->Microsoft) {
        const auto next = [this, sync] { AfterFollow(sync); };
        if (sync->Kind == kBooks && hooks.FollowContacts)
            return hooks.FollowContacts(sync->Source, state->Items, sync->Stop->get_token(), next);
        if (sync->Kind == kCalendars && hooks.FollowCalendars)
            return hooks.FollowCalendars(sync->Source, sync->Stop->get_token(), next);
    }
    AfterFollow(sync);
}

void InboxServices::AfterFollow(const std::shared_ptr<Sync>& sync) {
    const auto& state = sync->State;
    // The follow hook may have taken a while, so the sync checks again that it has not been
    // replaced before it writes the status.
    if (state->Running != sync->Stop) return EndSync(sync);
    state->Status = ServiceStatus::Counted(static_cast<int>(state->Items.size()), localNow());
    const AccountSecret* passwords = Passwords(sync->Owner);
    // Source equals Owner for the account's own calendar. Syncs of its remote agendas skip this
    // step, so the agenda list is fetched once per account rather than again for each agenda.
    if (sync->Source == sync->Owner && sync->Kind == kCalendars && !sync->InJob &&
        OrganizerSources::CanListAgendas(passwords) && syncAgendas) {
        syncAgendas(
            sync->Owner, *passwords, sync->Stop->get_token(), false,
            [this, sync](bool changed) {
                sync->Changed = sync->Changed || changed;
                EndSync(sync);
            },
            [this, sync](std::exception_ptr failure) {
                // A stop here means the time limit or a replacement, and the sync fails as a
                // whole. Other errors keep the new entries.
                if (sync->Stop->stop_requested()) return SyncFailed(sync, failure);
                // The entries stored above stay; only the agenda list is missing.
                if (sync->State->Running == sync->Stop)
                    sync->State->Status = ServiceStatus::Fixed("Liste des agendas indisponible");
                EndSync(sync);
            });
        return;
    }
    EndSync(sync);
}

// Puts the failure into the state and the sync. A superseded sync does neither: it ends through
// Finished with no failure reported, because the state now belongs to someone else.
void InboxServices::SyncFailed(const std::shared_ptr<Sync>& sync, std::exception_ptr failure) {
    const auto& state = sync->State;
    if (state->Running != sync->Stop) return EndSync(sync);
    const Profile* profile = Account(sync->Owner);
    const bool gmail = profile && GoogleMail::Matches(*profile);
    bool denied = false;
    state->Failed = true;
    sync->Failure = failure;
    state->Status = FailureStatus(failure, sync->Interactive, state->Enabled, sync->Microsoft, gmail, denied);
    // Denied is kept for Microsoft accounts alone; a successful sync clears it.
    if (sync->Microsoft) state->Denied = denied;
    EndSync(sync);
}

// The common exit of a started sync. It frees the service, refreshes the pages, then calls exactly
// one of the two callbacks, if set. A failure without a failure callback still calls Finished.
void InboxServices::EndSync(const std::shared_ptr<Sync>& sync) {
    if (sync->State->Running == sync->Stop) {
        // Cleared before the pages are drawn and the callbacks run, so a callback can start the
        // next sync of the same service.
        sync->State->Running.reset();
        RefreshPages(sync->Kind, sync->Changed);
    }
    if (sync->Failure && sync->OnFailure) {
        // Dropped so that both callbacks cannot run, and so that what it captured is released.
        sync->Finished = nullptr;
        return std::exchange(sync->OnFailure, nullptr)(sync->Failure);
    }
    if (auto finished = std::move(sync->Finished)) finished();
}

// Picks the smallest refresh that fits. A sync without changes redraws the status page or rebuilds
// the navigation, and leaves the calendar's content as it is.
void InboxServices::RefreshPages(int kind, bool changed) {
    const int page = window_.Page();
    if (changed && kind == kCalendars && Call(hooks.UpcomingVisible) && hooks.RefreshUpcoming) hooks.RefreshUpcoming();
    // RefreshOrganizer chooses by page itself, the status page included, so nothing more is done
    // here.
    if (changed && kind == kBooks) return RefreshOrganizer();
    if (page == pages::kStatus) return window_.Draw();
    // An open import or editor holds unfinished input that a redraw could disturb, so the page
    // waits.
    const bool panels = Call(hooks.ImportOpen) || Call(hooks.EditorOpen);
    if (changed && page == pages::kCalendar && !Call(hooks.MultiSelection) && !panels) return window_.Draw();
    // Also reached by a changed calendar during a multiple selection: the navigation is rebuilt
    // while the selected events stay on screen.
    if (((page == pages::kContacts && kind == kBooks) || (page == pages::kCalendar && kind == kCalendars)) && !panels &&
        !Call(hooks.ContactEditing) && hooks.RebuildNavigation)
        hooks.RebuildNavigation();
}

bool InboxServices::CanSyncDav(int account) const {
    const Profile* profile = Account(account);
    const AccountSecret* passwords = Passwords(account);
    if (profile && MicrosoftMail::Matches(*profile)) return passwords && passwords->Microsoft;
    if (profile && GoogleMail::Matches(*profile)) return passwords && passwords->Google;
    // Other accounts pass even without passwords; SyncService asks for the reconnection later.
    return true;
}

// Probes one service for at most about four seconds plus the time the probe takes to react to its
// token. done gets an answer in all cases: an error, a time-out and a cancellation all count as
// not found.
void InboxServices::DetectService(const Profile& profile, int kind, std::stop_token stop,
                                  std::function<void(bool)> done) {
    auto limit = std::make_shared<std::stop_source>();
    std::weak_ptr<std::stop_source> weak = limit;
    // The background task owns the stop source and the timer merely looks at it, so a probe that
    // has ended is not touched.
    after(4'000, [weak] {
        if (auto held = weak.lock()) held->request_stop();
    });
    RunInBackground<bool>(
        &window_.Surface(),
        [probe = discover, profile, kind, stop, limit] {
            // Passes the caller's stop on to the probe's own limit. If the stop was already
            // requested, the callback runs right here, before the probe starts.
            std::stop_callback linked(stop, [limit] { limit->request_stop(); });
            try {
                return probe(profile, kind, limit->get_token());
            } catch (...) {
                return false;
            }
        },
        [done](bool found) { done(found); }, [done](std::exception_ptr) { done(false); });
}

// Probes the kinds side by side and, once all have answered, merges the answers with the stored
// rows into PendingServices. Nothing takes effect until ApplyServices.
void InboxServices::PrepareServices(const Profile& profile, std::stop_token stop, Done done, Failed failed) {
    PendingServices.clear();
    auto found = std::make_shared<std::map<int, bool>>();
    const auto all = [this, profile, stop, found, done, failed] {
        // A cancelled probe reads as not found, so the stop is tested before those answers are
        // used; otherwise a cancellation would switch services off.
        if (stop.stop_requested()) return failed(std::make_exception_ptr(OperationCanceledException()));
        // The stored rows of an account being edited (a new one has none).
        int index = -1;
        const auto& accounts = window_.Accounts();
        for (std::size_t i = 0; i < accounts.size(); ++i)
            if (accounts[i].Address == profile.Address) index = static_cast<int>(i);
        const auto store = window_.Store();
        RunInBackground<std::map<int, DavService>>(
            &window_.Surface(),
            [store, index] {
                std::map<int, DavService> rows;
                if (store && index >= 0)
                    for (const int kind : kServiceKinds) rows[kind] = store->GetDav(index, kind);
                return rows;
            },
            [this, found, done](std::map<int, DavService> rows) {
                for (const int kind : kServiceKinds) {
                    auto state = std::make_shared<ServiceState>();
                    state->Detected = (*found)[kind];
                    const auto row = rows.find(kind);
                    // A stored choice wins over detection: a service found on the server but
                    // switched off in its row stays off. Without a row, detection decides.
                    state->Enabled = row != rows.end() && row->second.Found ? row->second.Enabled : state->Detected;
                    PendingServices[kind] = state;
                }
                if (done) done();
            },
            failed);
    };
    // The count is complete before the first probe starts, so an early answer cannot bring it to
    // zero too soon.
    auto waiting = std::make_shared<int>(static_cast<int>(kServiceKinds.size()));
    for (const int kind : kServiceKinds)
        DetectService(profile, kind, stop, [found, waiting, kind, all](bool result) {
            (*found)[kind] = result;
            if (--*waiting == 0) all();
        });
}

// Moves the prepared choices into the store, then rebuilds the states from there. The old states
// must be dropped first, because LoadServices skips a service that already has one.
void InboxServices::ApplyServices(int account, Done done) {
    ResetAgendas(account);
    if (!CanSyncDav(account) || Microsoft(account))
        for (const int kind : kServiceKinds) sources_.Drop(account, kind);
    std::map<int, bool> pending;
    for (const auto& [kind, state] : PendingServices) {
        sources_.Drop(account, kind);
        // The flags are copied out because PendingServices is emptied before the background write
        // runs.
        pending[kind] = state->Enabled;
    }
    PendingServices.clear();
    const auto store = window_.Store();
    if (!store) return done ? done() : void();
    // Success and failure both go on to LoadServices, so memory ends up matching what the store
    // really holds.
    RunInBackground<bool>(
        &window_.Surface(),
        [store, account, pending] {
            for (const auto& [kind, enabled] : pending) {
                const DavService row = store->GetDav(account, kind);
                // A row that already agrees is not rewritten.
                if (row.Found && row.Enabled == enabled) continue;
                store->SetDav(account, kind, enabled, std::nullopt);
            }
            return true;
        },
        [this, account, done](bool) { LoadServices(account, done); },
        [this, account, done](std::exception_ptr) { LoadServices(account, done); });
}

// Fills in missing service states from the store and then loads the agendas. Existing states are
// kept, with their running sync and entries.
void InboxServices::LoadServices(int account, Done done) {
    const auto store = window_.Store();
    if (!store) return done ? done() : void();
    RunInBackground<std::map<int, DavService>>(
        &window_.Surface(),
        [store, account] {
            std::map<int, DavService> rows;
            for (const int kind : kServiceKinds) rows[kind] = store->GetDav(account, kind);
            return rows;
        },
        [this, account, store, done](std::map<int, DavService> rows) {
            // The store was replaced during the read, so these rows belong to the old one and are
            // dropped.
            if (window_.Store() != store) return done ? done() : void();
            for (const int kind : kServiceKinds) {
                if (sources_.Services.contains({account, kind})) continue;
                auto state = std::make_shared<ServiceState>();
                state->Items = std::move(rows[kind].Items);
                // A service stored as enabled stays off in memory while the account lacks the
                // session it needs.
                state->Enabled = rows[kind].Enabled && CanSyncDav(account);
                sources_.Services[{account, kind}] = state;
            }
            LoadAgendas(account, done);
        },
        [done](std::exception_ptr) {
            if (done) done();
        });
}

// Brings the states in line with the enabled flags in the store: services switched off there are
// stopped, those switched on are synced at once.
void InboxServices::FollowStoredServices(Done done) {
    const auto store = window_.Store();
    if (!store) return done ? done() : void();
    const std::size_t accounts = window_.Accounts().size();
    RunInBackground<std::map<ServiceKey, bool>>(
        &window_.Surface(),
        [store, accounts] {
            std::map<ServiceKey, bool> stored;
            for (std::size_t account = 0; account < accounts; ++account)
                for (const int kind : kServiceKinds) {
                    const int source = static_cast<int>(account);
                    stored[{source, kind}] = store->GetDav(source, kind).Enabled;
                }
            return stored;
        },
        [this, store, done](std::map<ServiceKey, bool> stored) {
            if (window_.Store() != store) return done ? done() : void();
            for (const auto& [key, on] : stored) {
                const auto [account, kind] = key;
                const bool enabled = on && CanSyncDav(account);
                std::shared_ptr<ServiceState>& state = sources_.Services[key];
                if (!state) state = std::make_shared<ServiceState>();
                // Nothing to do when the flags agree, with one exception: a disabled service can
                // still have an interactive sync running, and that one must be stopped.
                if (state->Enabled == enabled && (enabled || !state->Running)) continue;
                if (state->Running) {
                    // Asking for the stop is not enough, as the read returns later. With Running
                    // cleared, the old sync finds itself superseded and writes nothing, and a new
                    // one can start.
                    state->Running->request_stop();
                    state->Running.reset();
                }
                state->Enabled = enabled;
                if (!enabled && kind == kCalendars) ResetAgendas(account);
                // Forced, since a recent LastRun would otherwise hold the first sync back.
                if (enabled) SyncService(account, kind, true, false, false);
            }
            if (done) done();
        },
        [done](std::exception_ptr) {
            if (done) done();
        });
}

// Builds a client for direct work on one calendar, starting from the last checkpoint. Throws
// InvalidOperationException when the account or its passwords are absent and NotSupportedException
// for Microsoft accounts, which do not go through DavSync.
DavSync InboxServices::CalendarClient(int source) const {
    const int owner = sources_.OwnerOf(source);
    const Profile* profile = Account(owner);
    if (!profile) throw InvalidOperationException();
    if (MicrosoftMail::Matches(*profile)) throw NotSupportedException();
    const AccountSecret* passwords = Passwords(owner);
    if (!passwords) throw InvalidOperationException();
    std::optional<RemoteAgenda> agenda;
    if (const auto found = sources_.RemoteAgendas.find(source); found != sources_.RemoteAgendas.end())
        agenda = found->second.first;
    DavSync client(*profile, kCalendars, DavSync::SharedHttp(), *passwords, agenda);
    if (const auto state = sources_.State(source, kCalendars)) client.SetSyncCheckpoint(state->Checkpoint);
    return client;
}

void InboxServices::ResetAgendas(int account) {
    for (const int source : sources_.AgendasOf(account)) sources_.RemoveAgenda(source);
    // The list of upcoming events may still show entries of the agendas just removed.
    if (Call(hooks.UpcomingVisible) && hooks.RefreshUpcoming) hooks.RefreshUpcoming();
}

// Restores the chosen remote agendas of a Google or Microsoft account from the store, and settles
// whether its own calendar is shown. done is called on all paths, errors included.
void InboxServices::LoadAgendas(int account, Done done) {
    const auto finish = [done] {
        if (done) done();
    };
    const Profile* profile = Account(account);
    if (!profile || !(GoogleMail::Matches(*profile) || MicrosoftMail::Matches(*profile))) return finish();
    const auto store = window_.Store();
    if (!store) return finish();
    struct Stored {
        std::optional<std::set<std::string>> Selection;
        DavService Own;
        std::vector<AgendaBook> Books;
    };
    RunInBackground<Stored>(
        &window_.Surface(),
        [store, account] {
            Stored stored;
            stored.Selection = store->AgendaSelection(account);
            stored.Own = store->GetDav(account, kCalendars);
            // Entries are read for the chosen agendas only.
            stored.Books = store->AgendaBooks(account, std::nullopt, true, stored.Selection);
            return stored;
        },
        [this, account, store, finish](Stored stored) {
            if (window_.Store() != store) return finish();
            const bool microsoft = Microsoft(account);
            sources_.AgendaSelections[account] = stored.Selection;
            // With no stored selection the account's own calendar counts as chosen.
            const bool mainChosen = !stored.Selection || stored.Selection->contains("");
            const auto state = sources_.State(account, kCalendars);
            if (state) {
                // The stored entries are taken only when the calendar goes from hidden to shown,
                // as hiding emptied the list. If it was already shown, memory may be newer than
                // this read and is kept.
                if (mainChosen && !state->Chosen && state->Enabled) state->Items = std::move(stored.Own.Items);
                state->Chosen = mainChosen;
                if (!mainChosen) state->Items.clear();
            }
            // Agendas already in memory are left as they are, so a second load does not replace
            // their states.
            if (!OrganizerSources::CanListAgendas(Passwords(account)) || !state || !state->Enabled ||
                !sources_.AgendasOf(account).empty())
                return finish();
            for (AgendaBook& book : stored.Books) {
                if (!sources_.SelectedAgenda(account, book.Agenda.Id, microsoft)) continue;
                sources_.RemoteAgendas[book.Id] = {book.Agenda, account};
                auto agenda = std::make_shared<ServiceState>();
                agenda->Enabled = true;
                agenda->Items = std::move(book.Items);
                sources_.Drop(book.Id, kCalendars);
                sources_.Services[{book.Id, kCalendars}] = agenda;
            }
            finish();
        },
        [finish](std::exception_ptr) { finish(); });
}

// Tells whether a page may be refreshed now. It is asked again after waits, since the user may
// have changed page or opened an editor meanwhile. A running job holds back the contacts page but
// not the calendar.
bool InboxServices::Ready(int page) const {
    if (!window_.StoreBound() || !window_.Store()) return false;
    if (window_.Page() != page || (page != pages::kContacts && page != pages::kCalendar)) return false;
    if (Call(hooks.ImportOpen) || Call(hooks.ShuttingDown)) return false;
    if (page == pages::kCalendar) return !Call(hooks.EditorOpen);
    return !Call(hooks.ContactEditing) && !jobs_.ActiveJob();
}

// Refreshes the accounts behind the open page and calls done once, after the last of them. Remote
// agendas are left out; their owner's sync takes care of the list.
void InboxServices::RefreshActiveOrganizer(Done done) {
    const int page = window_.Page();
    const int kind = page == pages::kCalendar ? kCalendars : kBooks;
    if (!Ready(page)) return done ? done() : void();
    // Collected before anything starts, because a refresh can finish at once and change the
    // services while they are being walked.
    std::vector<int> owners;
    for (const auto& [key, state] : sources_.Services)
        if (key.second == kind && key.first >= 0 && !RemoteSource(key.first)) owners.push_back(key.first);
    if (owners.empty()) return done ? done() : void();
    // Set to the full number first: with three accounts, done waits for the third completion even
    // if the first two return immediately.
    auto waiting = std::make_shared<std::size_t>(owners.size());
    for (const int account : owners)
        RefreshAccount(account, kind, page, [waiting, done] {
            if (--*waiting == 0 && done) done();
        });
}

// Shows newer entries from the cache first, then syncs with the server. done must be set, as it is
// called without a test.
void InboxServices::RefreshAccount(int account, int kind, int page, Done done) {
    const auto state = sources_.State(account, kind);
    if (!state) return done();
    const auto sync = [this, account, kind, page, done] {
        if (Ready(page) && sources_.State(account, kind)) return SyncService(account, kind, true, false, false, done);
        done();
    };
    // An account that shows only its remote agendas has no cache of its own to compare.
    if (!state->Chosen) return sync();
    // Records the entries as they were when the cache read began, to notice a change made during
    // it.
    auto snapshot = std::make_shared<const std::vector<DavEntry>>(state->Items);
    const auto store = window_.Store();
    RunInBackground<DavService>(
        &window_.Surface(), [store, account, kind] { return store->GetDav(account, kind); },
        [this, state, snapshot, account, kind, page, sync](DavService cached) {
            if (!Ready(page) || sources_.State(account, kind) != state || !state->Enabled) return sync();
            // The cache is used only if memory has not moved. If memory held three entries at the
            // start and a sync has since brought a fourth, the cached three are ignored.
            if (state->Chosen && cached.Enabled && SameEntries(state->Items, *snapshot) &&
                !SameEntries(*snapshot, cached.Items)) {
                state->Items = std::move(cached.Items);
                if (page == pages::kCalendar) {
                    // The entries are already replaced; the drawing alone is put off, to keep the
                    // selection.
                    if (!Call(hooks.MultiSelection)) window_.Draw();
                } else {
                    RefreshOrganizer();
                }
            }
            sync();
        },
        [state, sync](std::exception_ptr) {
            // An unreadable cache does not stop the refresh; the server is still asked.
            state->Status = ServiceStatus::Fixed("Cache indisponible");
            sync();
        });
}

// Rebuilds the people that come from accounts out of the enabled contact services, then refreshes
// what is on screen. People is brought up to date whatever the page.
void InboxServices::RefreshOrganizer() {
    const auto store = window_.Store();
    std::set<std::pair<int, std::string>> favourites;
    if (store) {
        try {
            favourites = store->FavoriteContacts();
        } catch (const Exception&) {
            // Without the favourites the people still show, unstarred.
        }
    }
    // People without an account are kept; the others are removed because they are added again just
    // below, and would appear twice.
    std::erase_if(People, [](const Person& person) { return person.Account.has_value(); });
    for (const auto& [key, state] : sources_.Services) {
        if (key.second != kBooks || !state->Enabled) continue;
        for (const DavEntry& item : state->Items) {
            Person person;
            person.Name = item.Title;
            person.Address = item.Detail;
            person.Card = item.Contact;
            person.Account = key.first;
            // The star is matched by source and card address together, so the same address under
            // another account is not starred, and a contact without one cannot be.
            person.Star = item.Contact && item.Contact->Url && favourites.contains({key.first, *item.Contact->Url});
            People.push_back(std::move(person));
        }
    }
    // Comes before the page tests, as the pictures depend on the people and not on the page shown.
    if (hooks.RefreshSenderPictures) hooks.RefreshSenderPictures();
    const int page = window_.Page();
    if (page == pages::kStatus) return window_.Draw();
    if (page != pages::kContacts || Call(hooks.DirectoryMode) || Call(hooks.ImportOpen) || Call(hooks.ContactEditing))
        return;
    // The refresher updates the list in place; without one, the whole page is drawn again.
    if (hooks.ContactListRefresher) {
        hooks.ContactListRefresher();
        if (hooks.RebuildNavigation) hooks.RebuildNavigation();
    } else {
        window_.Draw();
    }
}

}  // namespace tarnwick
