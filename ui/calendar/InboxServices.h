#pragma once
// The organizer services of every account: their states from the store, detection and the account
// form's switches, and `SyncService`, the one operation that reads a service from its server and keeps
// the result. One sync per service at a time, each bounded by a time limit (45 s for plain DAV, 120 s
// with a Google session or for a Microsoft account, 240 s for an interactive switch-on); a result is
// kept only while the service's state, its running sync, the table's entry and the owner's credentials
// are those it started with. Failures never reach the caller: they end in the status line, without the
// server's text. Also the organizer pages' refresh from the cache (`RefreshActiveOrganizer`), which
// redraws only when the cached entries really differ (`SameEntries`).
//
// The clocks, the timers of the time limits and the read itself are members, so tests move time and
// stall reads instead of waiting. The agenda feature comes later and hands its agenda list sync in
// through `syncAgendas`; the hooks reach the features made after it (event editor, purge, contacts page,
// side menu, upcoming pane, follow runs). UI thread only; reads and store work run on the thread pool.
#include <QDateTime>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "accounts/AccountSecret.h"
#include "accounts/Profile.h"
#include "accounts/RemoteAgenda.h"
#include "calendar/DavEntry.h"
#include "contacts/Person.h"
#include "dav/DavSync.h"
#include "shell/OrganizerSources.h"
#include "shell/OrganizerView.h"
#include "shell/ServiceState.h"

namespace tarnwick {

class AccountCache;
class JobsView;
class WindowServices;

class InboxServices : public OrganizerView {
public:
    using Done = OrganizerView::Done;
    using Failed = OrganizerView::Failed;

    // What one read of a service needs, copied for the thread pool.
    struct ServiceRead {
        int Source = 0;
        int Kind = 0;
        int Account = 0;
        Profile Owner;
        AccountSecret Passwords;
        bool Microsoft = false;
        bool Interactive = false;
        bool ConfirmEmpty = false;
        std::optional<RemoteAgenda> Agenda;
        std::optional<DavSync::Checkpoint> Checkpoint;
        std::vector<DavEntry> Previous;
        std::shared_ptr<AccountCache> Store;
    };
    struct ReadResult {
        std::vector<DavEntry> Entries;
        std::optional<DavSync::Checkpoint> Checkpoint;
    };
    // The real read: a DavSync (DAV or Google) or the Graph client (Microsoft accounts).
    static ReadResult ReadService(const ServiceRead& read, std::stop_token stop);

    InboxServices(WindowServices& window, JobsView& jobs);
    InboxServices(const InboxServices&) = delete;
    InboxServices& operator=(const InboxServices&) = delete;

    // force: even within the minimum interval; inJob: the caller is a job holding the source (no busy
    // check, agenda list or follow run); interactive: a Microsoft service the user just switched on.
    // done runs when the sync ends or returns at once; with `failed`, a read or store write that failed
    // goes there instead (its status line shows it either way), so a job can end on it.
    void SyncService(int source, int kind, bool force, bool inJob, bool interactive, Done done = {},
                     Failed failed = {}) override;
    // Whether discovery finds the service within 4 s; any failure is false.
    void DetectService(const Profile& profile, int kind, std::stop_token stop, std::function<void(bool)> done);
    // Detects both services of the account being set up into PendingServices.
    void PrepareServices(const Profile& profile, std::stop_token stop, Done done, Failed failed);
    // After the account form was saved: its switches are stored and the states made again.
    void ApplyServices(int account, Done done = {});
    void LoadServices(int account, Done done = {}) override;
    // After the store's service records changed under the window (a profile sync): each service whose
    // switch differs from its state, or that is off while still syncing, has its sync cancelled and
    // forgotten and takes the stored switch; a calendar service switched off loses its agendas, one
    // switched on syncs at once.
    void FollowStoredServices(Done done = {}) override;
    bool CanSyncDav(int account) const;
    // The calendar client of a DAV or Google source (NotSupportedException for a Microsoft account,
    // InvalidOperationException without the owner's credentials).
    DavSync CalendarClient(int source) const;
    // The account's agenda choice and its chosen agendas from the store.
    void LoadAgendas(int account, Done done = {});
    void ResetAgendas(int account);

    // The services of the organizer page on show: from the cache first, then from the servers.
    void RefreshActiveOrganizer(Done done = {}) override;
    // People from the cached books, and what shows them.
    void RefreshOrganizer() override;

    // The minimum interval between two syncs that are not forced: 2 min with a Google session, else 15.
    static bool Due(const QDateTime& lastRun, const QDateTime& now, bool googleSession);
    static int TimeLimitSeconds(bool interactive, bool googleSession, bool microsoft);
    // The status line of a failed sync; denied: whether a Microsoft service counts as refused.
    static ServiceStatus FailureStatus(std::exception_ptr failure, bool interactive, bool enabled, bool microsoft,
                                       bool gmail, bool& denied);

    OrganizerSources& Sources() override { return sources_; }
    const OrganizerSources& Sources() const override { return sources_; }
    // The account's unlocked credentials, or none.
    const AccountSecret* Passwords(int account) const override;
    const Profile* Account(int account) const override;
    bool Microsoft(int account) const;
    // The account's status line text, translated now.
    QString StatusText(int source, int kind) const override;
    bool EventBusy() const override { return Call(hooks.EventBusy); }

    std::map<int, std::shared_ptr<ServiceState>> PendingServices;
    // The window's one person list (`People`) is the view's.
    // Store writes of synced entries (the benchmark counts them).
    int EntryWrites() const { return entryWrites_; }

    // Replaced by tests.
    std::function<ReadResult(const ServiceRead&, std::stop_token)> readService = ReadService;
    std::function<bool(const Profile&, int kind, std::stop_token)> discover;
    std::function<QDateTime()> utcNow, localNow;
    std::function<void(int ms, std::function<void()>)> after;
    // The agenda list sync of an account (set by the window to the agenda feature): done(changed).
    std::function<void(int account, const AccountSecret& passwords, std::stop_token stop, bool interactive,
                       std::function<void(bool)> done, Failed failed)>
        syncAgendas;

    // The features made after the services (the event editor, the purge, the contacts page, the side
    // menu, the following runs), set by the window to calls on them.
    struct Hooks {
        std::function<bool()> EventBusy, EditorOpen, ImportOpen, MultiSelection, ContactEditing, UpcomingVisible,
            DirectoryMode, ShuttingDown, PurgeRunning;
        std::function<bool(int account)> SavingContact;
        std::function<void()> RefreshUpcoming, RebuildNavigation, RefreshSenderPictures, ContactListRefresher;
        std::function<void(int source)> SetCalendarVisible;
        // Follow runs after a successful read; each calls next when done.
        std::function<void(int source, const std::vector<DavEntry>& entries, std::stop_token stop, Done next)>
            FollowContacts;
        std::function<void(int source, std::stop_token stop, Done next)> FollowCalendars;
    } hooks;

private:
    struct Sync;
    void AfterRead(const std::shared_ptr<Sync>& sync, ReadResult result);
    void Keep(const std::shared_ptr<Sync>& sync, ReadResult result, bool stored);
    void AfterFollow(const std::shared_ptr<Sync>& sync);
    void SyncFailed(const std::shared_ptr<Sync>& sync, std::exception_ptr failure);
    void EndSync(const std::shared_ptr<Sync>& sync);
    void RefreshPages(int kind, bool changed);
    bool Current(const std::shared_ptr<Sync>& sync) const;
    bool Ready(int page) const;
    void RefreshAccount(int account, int kind, int page, Done done);
    static bool Call(const std::function<bool()>& hook) { return hook && hook(); }

    WindowServices& window_;
    JobsView& jobs_;
    OrganizerSources sources_;
    int entryWrites_ = 0;
};

}  // namespace tarnwick
