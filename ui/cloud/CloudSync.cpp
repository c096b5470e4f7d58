/*
 * Runs one sync between this device and its vault as a chain of steps that alternate between the
 * thread pool and the UI thread. SyncCloud probes the service and reads the membership, then takes
 * one of two paths: the light one from Light to Agreed, which compares appearance and publishes
 * accounts, or the profile one from SyncProfile to SavePoint, which reconciles the whole selection
 * and refreshes the window. Each path keeps its state in a shared run object whose End lets a
 * single call through to the caller. The agreed revision and baseline are saved near the end, so a
 * run that stops before is compared again.
 */
#include "cloud/CloudSync.h"

#include <algorithm>
#include <map>
#include <set>
#include <source_location>
#include <utility>

#include "accounts/AccountSecret.h"
#include "base/Errors.h"
#include "cloud/CloudDevice.h"
#include "cloud/InboxCloud.h"
#include "cloud/SyncParts.h"
#include "replication/ProfileReconciliation.h"
#include "shell/Background.h"
#include "store/AccountCache.h"
#include "texts/Texts.h"

namespace tarnwick {

namespace {

using Next = std::function<void()>;

// Window hooks are optional; one that is not set counts as a step with nothing to do.
void Call(const Next& hook) {
    if (hook) hook();
}

// A window step that may wait (binding, counts, the first page): goes on at once when the window has none.
void Await(const std::function<void(Next)>& step, Next next) {
    // The step takes over the continuation and has to call it: until then the run stays open and
    // its caller hears nothing.
    if (step)
        step(std::move(next));
    else
        next();
}

// A continuation the window calls later: a failure in it ends the run instead of reaching the event loop.
template <class R>
Next Guarded(const std::shared_ptr<R>& run, Next next) {
    // The continuation shares ownership of the run, so the run stays alive however late the window
    // calls back.
    return [run, next = std::move(next)] {
        try {
            next();
        } catch (...) {
            run->End(std::current_exception());
        }
    };
}

// Work on the thread pool whose answer is the run's next step on the UI thread; a failure of either
// ends the run.
template <class T, class R>
void Step(QObject* context, const std::shared_ptr<R>& run, std::function<T()> work,
          std::function<void(T)> next) {
    // The callbacks hold the run while the work is on the pool. A failure of the work arrives in
    // the second one, a failure of the next step is caught in the first; without that catch the
    // run would not end and done would not be called.
    RunInBackground<T>(
        context, std::move(work),
        [run, next = std::move(next)](T value) {
            try {
                next(std::move(value));
            } catch (...) {
                run->End(std::current_exception());
            }
        },
        [run](std::exception_ptr failure) { run->End(failure); });
}

std::optional<CloudAppearance> AppearanceOf(const std::shared_ptr<AccountCache>& store) {
    // Without a store there is no appearance to compare, which the callers treat as a value of its
    // own. The flags leave out accounts and signatures and ask for the preferences.
    if (!store) return std::nullopt;
    return store->CaptureCloudSettings(false, false, true, std::nullopt).Appearance;
}

}  // namespace

// State of the opening steps and of the light path. Callbacks share it on the UI thread; work on
// the pool is given copies of single fields, not the run.
struct CloudSync::Run {
    // The user's answer to an earlier question, on the same scale as decision: 1 keeps this
    // device's appearance, 2 the vault's.
    std::optional<int> versionChoice;
    std::optional<ProfileChoice> choice;
    Done done;
    // Taken when the run starts, so notices given from later callbacks all carry the same origin.
    std::source_location site;
    std::shared_ptr<CloudDevice> client;
    DeviceState state;
    VaultState vault;
    std::optional<CloudAppearance> local;
    // 1 sends the local appearance to the vault, 2 applies the vault's here, 3 asks the user; 0
    // leaves the appearance as it is on both sides.
    int decision = 0;
    CloudSettings settings;
    bool write = false;
    bool ended = false;

    void End(std::exception_ptr failure) {
        // Set before anything else, so a second End does nothing. That happens when done itself
        // throws: the catch around the step calls End again.
        if (std::exchange(ended, true)) return;
        // A run can end before its client is created, for instance when no device is registered.
        if (client) client->Dispose();
        done(std::move(failure));
    }
};

// The profile path's own run, nested in a Run when it comes from SyncCloud. Its End leaves the
// client undisposed, because the client belongs to the caller, which still reads the storage state
// from it.
struct CloudSync::Profile {
    std::shared_ptr<CloudDevice> client;
    DeviceState state;
    std::optional<ProfileChoice> choice;
    Done done;
    std::source_location site;
    ProfileSync result;
    // Names of the kinds of data the reconciliation changed here; they decide which parts of the
    // window are refreshed.
    std::set<std::string> changes;
    // Set when the result holds a conflict that was not pending before this run.
    bool newConflict = false;
    bool ended = false;

    void End(std::exception_ptr failure) {
        if (!std::exchange(ended, true)) done(std::move(failure));
    }

    // True when at least one of the kinds changed: with changes holding just "contact", asking for
    // "dav" or "contact" gives true.
    bool Changed(std::initializer_list<std::string_view> kinds) const {
        return std::any_of(kinds.begin(), kinds.end(),
                           [this](std::string_view k) { return changes.contains(std::string(k)); });
    }
};

std::string CloudSync::T(std::string_view french) const {
    return tarnwick::T(window_.language ? window_.language() : 0, french);
}

std::function<std::shared_ptr<AccountCache>()> CloudSync::Opener() const {
    // A copy for the thread pool: the window's hooks are read on the UI thread only.
    return [open = window_.openStore, directory = window_.profileDirectory] {
        if (open) return open(directory);
        return std::make_shared<AccountCache>(directory);
    };
}

void CloudSync::Notify(const std::string& text, bool error, std::source_location site) const {
    if (window_.notify) window_.notify(text, error, site);
}

// ---- The sync run

void CloudSync::SyncCloud(std::optional<int> versionChoice, std::optional<ProfileChoice> choice, Done done) {
    auto run = std::make_shared<Run>();
    run->versionChoice = versionChoice;
    run->choice = std::move(choice);
    run->done = std::move(done);
    run->site = std::source_location::current();
    // A missing device is an error of the caller here. The same test further down ends the run
    // without a failure, because there the device went away during the run.
    if (!cloud_.CurrentDevice) return run->End(std::make_exception_ptr(InvalidOperationException()));
    // Nothing happens until the user chose the data to synchronise.
    if (cloud_.CurrentDevice->AwaitingSelection) return run->End(nullptr);
    cloud_.EnsureCloud([this, run](std::exception_ptr failure) {
        if (failure) return run->End(failure);
        // The device was unpaired during the readiness probe: nothing left to sync.
        if (!cloud_.CurrentDevice) return run->End(nullptr);
        // The probe's callback is not wrapped by Step, so a failure to build the client has to be
        // turned into the end of the run here.
        try {
            const DeviceState& state = *cloud_.CurrentDevice;
            const CloudServer kind =
                CloudDevice::Identify(CloudDevice::Address(cloud_.ServerKind, cloud_.LocalPort));
            run->client =
                std::shared_ptr<CloudDevice>(cloud_.clientFactory(kind, state.Identity, cloud_.LocalPort));
        } catch (...) {
            return run->End(std::current_exception());
        }
        // Comes before the choice of path, so the device list is refreshed even when the run then
        // stops at a question or at an empty selection.
        Step<std::vector<DeviceInfo>>(
            window_.context, run, [client = run->client] { return client->Membership(); },
            [this, run](std::vector<DeviceInfo> devices) {
                cloud_.DeviceList = std::move(devices);
                if (!cloud_.CurrentDevice) return run->End(nullptr);
                // The snapshot both paths work from. It is taken right after the check, since the
                // device may have been unpaired while the pool was busy.
                run->state = *cloud_.CurrentDevice;
                if (!run->state.CompleteBackup) return Light(run);
                if (run->state.Parts == SyncParts::None) {
                    Notify(T("Sélectionnez les données à synchroniser sur cet appareil."), false, run->site);
                    return run->End(nullptr);
                }
                // The choice of a conflict version is used on this path alone; the light path
                // looks at versionChoice instead.
                SyncProfile(run->client, run->state, run->choice, [this, run](std::exception_ptr failure) {
                    // The storage shown follows the run, also a failed one, unless the device changed.
                    const auto& current = cloud_.CurrentDevice;
                    if (current && current->Identity && run->state.Identity &&
                        current->Identity->Id == run->state.Identity->Id)
                        cloud_.UpdateStorage(run->client->KnownStorage());
                    // Has to come last: End disposes the client whose storage state was just read.
                    run->End(failure);
                });
            });
    });
}

// The path of a device without a complete backup. It calls RunInBackground itself, because Step's
// failure branch ends the run at once and leaves no place to update the storage shown; for the
// same reason it catches Decided's failures on its own.
void CloudSync::Light(const std::shared_ptr<Run>& run) {
    using Read = std::pair<VaultState, std::optional<CloudAppearance>>;
    // The storage state the read brought is shown also when the read then fails.
    RunInBackground<Read>(
        window_.context,
        [client = run->client, store = window_.store ? window_.store() : nullptr] {
            VaultState vault = client->Read(nullptr, nullptr);
            // Read after the vault, so a preference changed while the vault was being fetched is
            // already part of the comparison.
            return Read{std::move(vault), AppearanceOf(store)};
        },
        [this, run](Read read) {
            run->vault = std::move(read.first);
            run->local = std::move(read.second);
            cloud_.UpdateStorage(run->client->KnownStorage());
            try {
                Decided(run);
            } catch (...) {
                run->End(std::current_exception());
            }
        },
        [this, run](std::exception_ptr failure) {
            cloud_.UpdateStorage(run->client->KnownStorage());
            run->End(failure);
        });
}

// Turns the comparison into a plan for the later steps: the decision, the full settings to send
// and whether they need sending.
void CloudSync::Decided(const std::shared_ptr<Run>& run) {
    const VaultState& vault = run->vault;
    int decision = CloudDevice::Decide(run->state, run->local, vault);
    // A choice answers the question asked about this vault and this appearance, nothing since.
    if (run->versionChoice && cloud_.KnownRevision == vault.Revision &&
        cloud_.ChoiceAppearance == run->local && decision == 3)
        decision = *run->versionChoice;
    run->decision = decision;
    cloud_.VaultSettings = vault.Settings;
    cloud_.KnownRevision = vault.Revision;
    if (decision == 3) {
        // The device state stays as it is, so the next run compares again.
        cloud_.VersionChoicePending = true;
        // Together with KnownRevision, this is what a later answer is checked against.
        cloud_.ChoiceAppearance = run->local;
        Notify(T("Préférences différentes. Choisissez la version à conserver dans Tarnwick Cloud."), true,
               run->site);
        return run->End(nullptr);
    }
    cloud_.VersionChoicePending = false;
    if (vault.Settings) {
        // The vault's settings are the base, so a write that changes only the appearance keeps the
        // accounts and the publisher already there.
        run->settings = *vault.Settings;
    } else {
        run->settings = CloudSettings{};
        run->settings.Schema = 1;
        // For a vault without settings the account list is present but empty, which is not the
        // same as absent.
        run->settings.Accounts.emplace();
        run->settings.Appearance = run->local;
    }
    if (decision == 1) run->settings.Appearance = run->local;
    // With 0 or 2 the appearance alone asks for no write; Publish may still set the flag when the
    // accounts differ.
    run->write = decision == 1;
    Publish(run);
}

// Puts this device's accounts into the settings and goes on to Write. A device that does not
// publish, or a window that is not bound, skips the capture and writes what Decided prepared.
void CloudSync::Publish(const std::shared_ptr<Run>& run) {
    const DeviceState& state = run->state;
    if (!state.Publish || !(window_.bound && window_.bound())) return Write(run);
    const std::string& self = state.Identity->Id;
    const std::optional<std::string>& publisher = run->settings.Publisher;
    // With publisher A in the vault, device B gives up publishing and saves that, so its next run
    // skips this step without a second notice. The rest of the run goes on, and A's accounts stay
    // in the settings.
    if (publisher && !publisher->empty() && *publisher != self) {
        DeviceState copy = state;
        copy.Publish = false;
        cloud_.SaveDevice(copy);
        // The run has to carry the changed state too: Agreed builds on it and would otherwise save
        // Publish as true again.
        run->state = std::move(copy);
        Notify(T("Un autre appareil sauvegarde déjà les comptes."), true, run->site);
        return Write(run);
    }
    Step<std::vector<CloudAccount>>(
        window_.context, run,
        [open = Opener(), signatures = state.Signatures] {
            // A store object of its own: the capture never shares the window's connection.
            const CloudSettings captured =
                open()->CaptureCloudSettings(true, signatures, false, std::nullopt);
            // A capture without accounts becomes an empty list, so it can be compared with the
            // vault's and written like any other.
            return captured.Accounts.value_or(std::vector<CloudAccount>{});
        },
        [this, run](std::vector<CloudAccount> accounts) {
            CloudSettings& settings = run->settings;
            const std::string& self = run->state.Identity->Id;
            // When the vault already holds exactly these accounts under this device's id, no write
            // is asked for, and repeated runs do not raise the revision.
            const bool same =
                settings.Publisher == self && settings.Accounts && *settings.Accounts == accounts;
            if (!same) {
                settings.Publisher = self;
                settings.Accounts = std::move(accounts);
                run->write = true;
            }
            Write(run);
        });
}

void CloudSync::Write(const std::shared_ptr<Run>& run) {
    if (!run->write) return TakeVaultAppearance(run);
    Step<bool>(
        window_.context, run,
        [client = run->client, settings = run->settings, base = run->vault.Revision] {
            // The write names the revision it was built on. A false answer means it was not taken;
            // nothing is merged or retried here, and the run ends without saving a new baseline,
            // so the next one compares with the vault as it is then.
            return client->Write(settings, base);
        },
        [this, run](bool written) {
            if (!written) {
                Notify(T("Le coffre a changé. Nouvelle comparaison à la prochaine synchronisation."), true,
                       run->site);
                return run->End(nullptr);
            }
            // An accepted write is the next revision: built on 7, the vault is now at 8. Agreed
            // saves that number, so the device's own write does not look like a foreign change
            // later.
            cloud_.KnownRevision += 1;
            cloud_.VaultSettings = run->settings;
            TakeVaultAppearance(run);
        });
}

void CloudSync::TakeVaultAppearance(const std::shared_ptr<Run>& run) {
    // Decisions 0 and 1 leave nothing to apply on this device.
    if (run->decision != 2) return Agreed(run);
    const std::shared_ptr<AccountCache> store = window_.store ? window_.store() : nullptr;
    const std::optional<CloudAppearance> vault = run->settings.Appearance;
    using Applied = bool;
    Step<Applied>(
        window_.context, run,
        [store, vault, local = run->local] {
            // A preference the user changed during the run wins: nothing is applied, the next run compares.
            if (!store || !vault || AppearanceOf(store) != local) return false;
            store->ApplyCloudAppearance(*vault);
            return true;
        },
        [this, run, vault](Applied applied) {
            // Also reached without a store or when the vault has no appearance. Agreed is skipped,
            // so neither revision nor baseline moves.
            if (!applied) return run->End(nullptr);
            // The device now shows the vault's appearance, and Agreed saves this field as the
            // baseline.
            run->local = vault;
            if (window_.showAppearance) window_.showAppearance(*vault);
            if (window_.page && window_.page() == kAppearancePage) Call(window_.draw);
            Notify(T("Préférences de lecture synchronisées."), false, run->site);
            Agreed(run);
        });
}

// Records the revision and the appearance on which both sides now agree; the next run's Decide
// starts from them.
void CloudSync::Agreed(const std::shared_ptr<Run>& run) {
    DeviceState next = run->state;
    next.Revision = cloud_.KnownRevision;
    next.Baseline = run->local;
    // A run that changed nothing does not save the device state again.
    if (!(next == run->state)) cloud_.SaveDevice(std::move(next));
    const std::shared_ptr<AccountCache> store = window_.store ? window_.store() : nullptr;
    if (!store) {
        cloud_.LastSync = cloud_.now();
        return run->End(nullptr);
    }
    Step<std::int64_t>(
        window_.context, run, [store] { return store->SyncStamp(); },
        [this, run](std::int64_t stamp) {
            // Set at the very end: if reading the stamp fails, the run ends as failed and LastSync
            // keeps its earlier time.
            cloud_.SyncedStamp = stamp;
            cloud_.LastSync = cloud_.now();
            run->End(nullptr);
        });
}

// ---- The profile sync

void CloudSync::SyncProfile(std::shared_ptr<CloudDevice> client, DeviceState state,
                            std::optional<ProfileChoice> choice, Done done) {
    auto run = std::make_shared<Profile>();
    run->client = std::move(client);
    run->state = std::move(state);
    run->choice = std::move(choice);
    run->done = std::move(done);
    run->site = std::source_location::current();
    Step<ProfileSync>(
        window_.context, run,
        [open = Opener(), client = run->client, state = run->state, choice = run->choice] {
            // The reconciliation's own store object, never the window's.
            const std::shared_ptr<AccountCache> store = open();
            // The pointer refers to the choice copied into this closure, which lives as long as
            // the call.
            return ProfileReconciliation::Reconcile(*store, *client, state, choice ? &*choice : nullptr);
        },
        [this, run](ProfileSync result) {
            // The user unpaired or switched devices meanwhile: the result belongs to no one here.
            const auto& current = cloud_.CurrentDevice;
            if (!current || !current->Identity || !run->state.Identity ||
                current->Identity->Id != run->state.Identity->Id)
                return run->End(nullptr);
            std::vector<ProfileConflict> conflicts;
            // The pending list is replaced by the result's, so settled conflicts leave it; the
            // comparison with the old list has to come first. With A pending and A and B in the
            // result, B sets newConflict and both are kept. If the next run brings A and B again,
            // the flag stays false.
            for (const ConflictRef& conflict : result.Conflicts) {
                if (!conflict) continue;
                const bool known =
                    std::any_of(cloud_.PendingConflicts.begin(), cloud_.PendingConflicts.end(),
                                [&](const ProfileConflict& c) { return conflict->Matches(c); });
                if (!known) run->newConflict = true;
                conflicts.push_back(*conflict);
            }
            cloud_.PendingConflicts = std::move(conflicts);
            cloud_.SyncedStamp = result.Stamp;
            cloud_.KnownRevision = result.Revision;
            // These settings were read at an earlier revision; kept, they would appear on the page
            // under the new KnownRevision.
            cloud_.VaultSettings.reset();
            cloud_.VersionChoicePending = false;
            run->changes.insert(result.Changes.begin(), result.Changes.end());
            run->result = std::move(result);
            // Picks the route. On a bound window, no changes go straight to SavePoint, and changes
            // without "account" keep the window's store and start at AfterAppearance. A changed
            // account, or a window that is not bound, needs Rebound, even if nothing else changed.
            const bool bound = window_.bound && window_.bound();
            if (run->changes.empty() && bound) return SavePoint(run);
            if (!run->changes.contains("account") && bound) return AfterAppearance(run);
            Rebound(run);
        });
}

// Opens a new store and unlocks its accounts on the pool, then hands both to the window and has it
// bind again.
void CloudSync::Rebound(const std::shared_ptr<Profile>& run) {
    // Read before adopt and bindLive, which may change the answer. A window that was not bound
    // also needs its counts and first page; one that was goes straight on.
    const bool wasBound = window_.bound && window_.bound();
    using Opened = std::pair<std::shared_ptr<AccountCache>, std::map<int, AccountSecret>>;
    Step<Opened>(
        window_.context, run,
        [open = Opener()] {
            std::shared_ptr<AccountCache> store = open();
            std::map<int, AccountSecret> unlocked;
            // The key is the account's position in this store's list, so the map has a meaning
            // only together with the store it is handed over with.
            for (std::size_t i = 0; i < store->Accounts().size(); ++i) {
                // An account whose credentials cannot be read is left locked; the others still unlock.
                try {
                    if (std::optional<AccountSecret> secret = store->Unlock(static_cast<int>(i)))
                        unlocked.emplace(static_cast<int>(i), std::move(*secret));
                } catch (const Exception&) {
                }
            }
            return Opened{std::move(store), std::move(unlocked)};
        },
        [this, run, wasBound](Opened opened) {
            const bool accounts = !opened.first->Accounts().empty();
            if (window_.adopt) window_.adopt(std::move(opened.first), std::move(opened.second));
            const Next appearance = [this, run] { AfterAppearance(run); };
            // Without accounts there is nothing to bind or load, so the run goes on with the
            // appearance.
            if (!accounts) return appearance();
            Await(window_.bindLive, [this, wasBound, appearance] {
                if (wasBound) return appearance();
                Await(window_.refreshCounts,
                      [this, appearance] { Await(window_.loadFirstPage, appearance); });
            });
        });
}

void CloudSync::AfterAppearance(const std::shared_ptr<Profile>& run) {
    if (!run->Changed({"pref", "hidden", "hiddenAccount"})) return Refresh(run);
    Call(window_.restoreAppearance);
    // The store is asked for here and not carried along, because Rebound may have given the window
    // another one.
    Step<std::optional<CloudAppearance>>(
        window_.context, run,
        [store = window_.store ? window_.store() : nullptr] { return AppearanceOf(store); },
        [this, run](std::optional<CloudAppearance> appearance) {
            if (appearance && window_.showAppearance) window_.showAppearance(*appearance);
            Refresh(run);
        });
}

// With changes holding only "calendar", the mail settings are skipped, the calendars reloaded, the
// contacts skipped, and Redraw follows. The contacts also need a bound window.
void CloudSync::Refresh(const std::shared_ptr<Profile>& run) {
    const bool bound = window_.bound && window_.bound();
    // The refreshes that read the store come one after the other, so the redraw below sees them all.
    const auto when = [run](bool due, const std::function<void(Next)>& step, Next next) {
        if (due) return Await(step, Guarded(run, std::move(next)));
        next();
    };
    // The nested steps capture their helpers by value, because a window step may call back after
    // this method has returned.
    when(run->Changed({"signature", "alert", "rule", "account"}), window_.reloadMailSettings,
         [this, run, bound, when] {
             when(run->Changed({"calendar"}), window_.reloadCalendars, [this, run, bound, when] {
                 when(run->Changed({"contact"}) && bound, window_.rebuildContacts, [this, run] { Redraw(run); });
             });
         });
}

void CloudSync::Redraw(const std::shared_ptr<Profile>& run) {
    const bool bound = window_.bound && window_.bound();
    if (run->Changed({"dav"})) Call(window_.followServices);
    if (run->Changed({"dav", "contact", "contactLink", "favorite"}) && bound) Call(window_.refreshOrganizer);
    if (window_.upcomingVisible && window_.upcomingVisible()) Call(window_.refreshUpcoming);
    static constexpr int kRedrawn[] = {17, 18, 19, 21, 23, 26, 31};
    // Without a page hook the value is -1, which is in no list, so nothing is drawn. A page being
    // edited is left alone too, so a sync does not rebuild it under the user's hands.
    const int page = window_.page ? window_.page() : -1;
    const bool editing = window_.editing && window_.editing();
    if (std::find(std::begin(kRedrawn), std::end(kRedrawn), page) != std::end(kRedrawn) && !editing)
        Call(window_.draw);
    // The counts are read again for these two kinds alone; other changes go straight to saving.
    if (!run->Changed({"folder", "style"})) return SavePoint(run);
    Await(window_.refreshCounts, [this, run] { SavePoint(run); });
}

// Saves the new revision last, after the window has taken over the changes. If a step before it
// fails, the saved state keeps the old revision, and the next reconciliation starts from there.
void CloudSync::SavePoint(const std::shared_ptr<Profile>& run) {
    // The window may call this step back with no catch around it, so a failure to save is turned
    // into the end of the run here.
    try {
        DeviceState point = run->state;
        point.Revision = run->result.Revision;
        // Without the app settings the appearance is not this device's to agree on.
        if (Bits(point.Parts) & Bits(SyncParts::Preferences))
            point.Baseline = run->result.Data.Appearance;
        else
            point.Baseline.reset();
        cloud_.SaveDevice(std::move(point));
        cloud_.LastSync = cloud_.now();
    } catch (...) {
        return run->End(std::current_exception());
    }
    // Looks at all pending conflicts, not just the new ones: a single held deletion is enough for
    // the deletion wording.
    const bool pendingDeletion =
        std::any_of(cloud_.PendingConflicts.begin(), cloud_.PendingConflicts.end(),
                    [](const ProfileConflict& c) { return c.DeletionKind.has_value(); });
    // Without a choice the user hears of new conflicts only, so runs that find the same ones again
    // stay silent. A run that carries a choice reports in both cases, whether it was applied or
    // not.
    if (!run->choice) {
        if (run->newConflict)
            Notify(
                T(pendingDeletion ? "Suppressions inhabituelles suspendues. Vérifiez-les dans Paramètres → "
                                    "Tarnwick Cloud."
                                  : "Versions à comparer dans Paramètres → Tarnwick Cloud. Le reste "
                                    "continue à se synchroniser."),
                true, run->site);
    } else if (run->result.ChoiceApplied) {
        Notify(T("Version conservée."), false, run->site);
    } else {
        Notify(T("La comparaison a changé. Vérifiez les versions actuelles."), true, run->site);
    }
    run->End(nullptr);
}

std::string CloudSync::AppearanceSummary(const CloudAppearance& a) const {
    const int language = window_.language ? window_.language() : 0;
    // A negative delay means reading is marked by hand: -1 gives the word for manual, 0 gives "0
    // s" and 5 gives "5 s".
    const std::string delay = a.ReadDelay < 0 ? T("manuelle") : std::to_string(a.ReadDelay) + " s";
    return FormatText(language, "{0} · Aperçu {1} · Initiales {2} · Lecture {3}",
                      T(a.Compact ? "Compact" : "Standard"), T(a.Preview ? "visible" : "masqué"),
                      T(a.Initials ? "visibles" : "masquées"), delay);
}

}  // namespace tarnwick
