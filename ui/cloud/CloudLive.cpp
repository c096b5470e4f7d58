/*
 * Drives live sync from a periodic poll: it decides whether the current device should be tracked,
 * keeps one change feed connection alive, and starts a sync run when something asks for one.
 * Requests from the feed, the folder watch and the recovery monitor meet in cloud_.SyncDue, which
 * DispatchChanges consumes once nothing holds it back. Feed reading happens on reader_ and the
 * stamp is read in the background; their results return to the UI thread, so the state here needs
 * no lock. Stop sources and weak pointers make results of an ended tracking or loop fall away.
 */
#include "cloud/CloudLive.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <algorithm>

#include "base/Errors.h"
#include "cloud/ChangeFeed.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudErrors.h"
#include "cloud/InboxCloud.h"
#include "files/WaitClock.h"
#include "shell/Background.h"
#include "store/AccountCache.h"

namespace tarnwick {

namespace {

using std::chrono::seconds;

// An unset hook counts as false, so a page that does not exist yet holds nothing back.
bool Call(const std::function<bool()>& hook) { return hook && hook(); }

// A failure of the feed that says nothing of the service but that it could not be reached or went
// silent: no status, a transport failure, or a time limit (the feed's silence limit included).
bool NetworkLevel(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HttpRequestException& e) {
        // A status of 0 means no HTTP answer arrived; a 503, for instance, is an answer and keeps
        // the ordinary growing wait.
        return e.StatusCode() == 0;
    } catch (const IOException&) {
        return true;
    } catch (const TimeoutException&) {
        return true;
    } catch (const OperationCanceledException&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

// One loop of the change feed: its monitor, its stop source and where its waits stand.
struct CloudLive::Feed {
    DeviceIdentity identity;
    std::shared_ptr<CloudRecovery> recovery;
    std::shared_ptr<std::stop_source> cancel;
    // delay is the number of seconds before the next connection; failures counts those since the
    // last received revision, throttling answers excluded.
    int delay = 1, failures = 0;
    std::unique_ptr<WaitTimer> wait;
};

CloudLive::CloudLive(InboxCloud& cloud, CloudWindow& window)
    : waits(WaitClock::System()),
      watchFolder([](const std::filesystem::path& folder, FolderWatch::Handlers handlers) {
          return FolderWatch::Inotify(folder, kDatabasePrefix, std::move(handlers));
      }),
      cloud_(cloud),
      window_(window) {}

// Stopping comes first so that a connection still being read is told to end before reader_ is
// joined.
CloudLive::~CloudLive() { StopPush(); }

// The token and the target are tested when the work runs, not when it is queued, so work already
// waiting in the event queue is still dropped by a stop.
void CloudLive::Post(std::stop_token token, std::function<void()> work) const {
    QObject* target = window_.context ? window_.context : QCoreApplication::instance();
    QPointer<QObject> guard(target);
    QMetaObject::invokeMethod(
        target,
        [guard, token = std::move(token), work = std::move(work)] {
            if (guard && !token.stop_requested()) work();
        },
        Qt::QueuedConnection);
}

// The order matters: tracking must exist before anything is dispatched, and a sync requested by
// the recovery check can start in the same tick.
void CloudLive::Poll() {
    TrackCloud();
    CheckRecovery();
    DispatchChanges();
    if (cloud_.OneTimeCode && cloud_.now() >= cloud_.CodeExpiry) {
        cloud_.OneTimeCode.reset();
        if (window_.page && window_.page() == InboxCloud::kCloudPage && window_.draw) window_.draw();
    }
}

bool CloudLive::Wanted() const {
    const auto& state = cloud_.CurrentDevice;
    return state && state->Identity && state->Automatic && !state->AwaitingSelection &&
           state->Parts != SyncParts::None && !cloud_.DeviceRevoked && !cloud_.IdentityUnreadable &&
           !cloud_.OtherServer;
}

void CloudLive::TrackCloud() {
    if (!Wanted()) {
        if (TrackCancel) StopPush();
        return;
    }
    const DeviceIdentity& identity = *cloud_.CurrentDevice->Identity;
    // The same device keeps its running feed and watch, which makes it cheap to call this on every
    // tick; another id tears everything down first.
    if (TrackedDevice == identity.Id) return;
    StopPush();
    TrackedDevice = identity.Id;
    TrackCancel = std::make_shared<std::stop_source>();

    // Watcher callbacks may come from anywhere; they only post, and only for this tracking.
    const std::stop_token token = TrackCancel->get_token();
    FolderWatch::Handlers handlers;
    handlers.changed = [this, token] {
        Post(token, [this] {
            // Only the first change sets the time. Changes at 0, 100 and 250 ms give one check at
            // 300 ms, so steady writing cannot postpone it for ever.
            if (!LocalCheckArmed) LocalCheckAt = uptime() + kDebounce;
            LocalCheckArmed = true;
        });
    };
    handlers.failed = [this, token] { Post(token, [this] { Fallback(); }); };
    try {
        ProfileWatcher = watchFolder(window_.profileDirectory, std::move(handlers));
    } catch (const IOException&) {
        Fallback();
    } catch (const NotSupportedException&) {
        Fallback();
    } catch (const UnauthorizedAccessException&) {
        Fallback();
    }

    Recovery = std::make_shared<CloudRecovery>(uptime(), networkNotices ? networkNotices() : nullptr);
    Recovery->Start();
    // Must follow StopPush, which clears the flag. A new tracking thus begins with a sync, without
    // waiting for the feed or a file change.
    cloud_.SyncDue = true;
    StartFeed(identity, Recovery);
}

void CloudLive::Fallback() {
    ProfileWatcher.reset();
    // The zero time makes the periodic check due at the next dispatch; from then on the missing
    // watcher selects the short interval.
    NextLocalCheck = Time{};
}

void CloudLive::StopPush() {
    if (Recovery) Recovery->Dispose();
    Recovery.reset();
    if (FeedCancel) FeedCancel->request_stop();
    FeedCancel.reset();
    feed_.reset();
    if (TrackCancel) TrackCancel->request_stop();
    TrackCancel.reset();
    TrackedDevice.reset();
    ProfileWatcher.reset();
    // Forgets the last synchronised stamp, so the next tracking does not take a stamp from this
    // one as proof that nothing changed.
    cloud_.SyncedStamp = -1;
    LocalCheckArmed = false;
    cloud_.SyncDue = false;
    NextLocalCheck = Time{};
}

void CloudLive::StartFeed(const DeviceIdentity& identity, std::shared_ptr<CloudRecovery> recovery) {
    if (FeedCancel) FeedCancel->request_stop();
    FeedCancel = std::make_shared<std::stop_source>();
    ListenCloud(identity, std::move(recovery), FeedCancel);
}

void CloudLive::ListenCloud(const DeviceIdentity& identity, std::shared_ptr<CloudRecovery> recovery,
                            std::shared_ptr<std::stop_source> cancel) {
    auto feed = std::make_shared<Feed>();
    feed->identity = identity;
    feed->recovery = std::move(recovery);
    feed->cancel = std::move(cancel);
    // The loop's waits die with it: the window keeps the one live loop, whose start drops the last.
    feed_ = feed;
    Connect(feed);
}

void CloudLive::Connect(const std::shared_ptr<Feed>& feed) {
    const std::stop_token token = feed->cancel->get_token();
    if (token.stop_requested()) return;
    const CloudServer kind = CloudDevice::Identify(CloudDevice::Address(cloud_.ServerKind, cloud_.LocalPort));
    // The worker holds the loop only weakly: once feed_ is replaced, late revisions and endings
    // find nothing to lock and cannot alter the new loop's delay.
    const std::weak_ptr<Feed> weak = feed;
    auto post = [this, token](std::function<void()> work) { Post(token, std::move(work)); };
    reader_.Post(
        [this, factory = cloud_.clientFactory, kind, port = cloud_.LocalPort, identity = feed->identity, token,
         post, weak, idle = feedIdleLimit] {
            std::exception_ptr failure;
            try {
                std::unique_ptr<CloudDevice> client = factory(kind, identity, port);
                try {
                    auto onObjects = [this, post](std::int64_t sequence) {
                        post([this, sequence] { Objects(sequence); });
                    };
                    CloudDevice::ChangeFeed changes = client->Changes(token, onObjects);
                    if (idle) changes.SetIdleLimit(*idle);
                    auto steps = changes.Enumerate();
                    while (steps.MoveNext()) {
                        const std::int64_t revision = steps.Current();
                        post([this, weak, revision] {
                            if (const auto feed = weak.lock()) Revision(*feed, revision);
                        });
                    }
                } catch (...) {
                    client->Dispose();
                    throw;
                }
                // Inside the outer try, as is the factory call, so an exception from either
                // reaches Ended like any feed failure and the loop goes on.
                client->Dispose();
            } catch (...) {
                failure = std::current_exception();
            }
            post([this, weak, failure] {
                if (const auto feed = weak.lock()) Ended(feed, failure);
            });
        },
        token);
}

void CloudLive::Revision(Feed& feed, std::int64_t revision) {
    if (feed.cancel->stop_requested()) return;
    // A revision proves the service answers again, so a pending retry pause is lifted and the sync
    // it held back is requested.
    if (feed.recovery->RetryAt != Time{}) {
        feed.recovery->RetryAt = Time{};
        feed.recovery->RetryDelay = 1;
        cloud_.SyncDue = true;
    }
    if (!cloud_.CurrentDevice || revision != cloud_.CurrentDevice->Revision) cloud_.SyncDue = true;
    feed.delay = 1;
    feed.failures = 0;
}

void CloudLive::Objects(std::int64_t sequence) {
    // Until the files listing exists there is no cursor to compare with: nothing is announced.
    if (!hooks.FilesCursor || sequence <= hooks.FilesCursor()) return;
    cloud_.SyncDue = true;
    if (hooks.RefreshFiles) hooks.RefreshFiles();
}

// Runs for a clean end as well as a failure. A clean end requests no sync and counts no failure,
// but it still waits before reconnecting.
void CloudLive::Ended(const std::shared_ptr<Feed>& feed, std::exception_ptr failure) {
    if (feed->cancel->stop_requested()) return;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const CloudThrottleException& throttle) {
            // The larger value wins: with a delay of 8, a retry-after of 30 waits 30 s and one of
            // 3 still waits 8 s.
            feed->delay = std::max(feed->delay, static_cast<int>(throttle.RetryAfterSeconds()));
            feed->recovery->FeedBlockedUntil = uptime() + seconds(feed->delay);
        } catch (...) {
            cloud_.SyncDue = true;
            ++feed->failures;
            // Repeated network failures wait 1, 2, 4, 5, 5, 5 and 5 s; from the eighth the cap is
            // gone and the waits go on with 10, 20, 40, 80 and 120 s.
            if (feed->failures <= 7 && NetworkLevel(failure)) feed->delay = std::min(feed->delay, 5);
        }
    }
    const std::weak_ptr<Feed> weak = feed;
    feed->wait = waits->Start(std::chrono::seconds(feed->delay), window_.context ? window_.context : QCoreApplication::instance(),
                              [this, weak] {
                                  const auto feed = weak.lock();
                                  if (!feed || feed->cancel->stop_requested()) return;
                                  // Doubles for the next ending, not this one. Capping before
                                  // doubling gives the ceiling: 64 becomes 60, then 120, and 120
                                  // stays 120.
                                  feed->delay = std::min(feed->delay, 60) * 2;
                                  // A device revoked or switched off meanwhile is not asked again;
                                  // the next tick stops the loop.
                                  if (Wanted()) Connect(feed);
                              });
}

void CloudLive::CheckRecovery() {
    if (!Recovery || !cloud_.CurrentDevice || !cloud_.CurrentDevice->Identity) return;
    const Time now = uptime();
    if (!Recovery->Poll(now, cloud_.CloudBusy)) return;
    cloud_.SyncDue = true;
    // While throttled, the existing loop is left alone with its own wait; a new one would start at
    // 1 s and connect too early.
    if (now >= Recovery->FeedBlockedUntil) StartFeed(*cloud_.CurrentDevice->Identity, Recovery);
}

void CloudLive::DispatchChanges() {
    if (LocalCheckRunning) return;
    if (Call(hooks.SetupDemo) || Call(hooks.WizardBusy)) return;
    const int wizardPage = hooks.WizardPage ? hooks.WizardPage() : 0;
    if (wizardPage != 0 && wizardPage != 10) return;
    const bool bound = window_.bound && window_.bound();
    const auto& state = cloud_.CurrentDevice;
    // Without a bound profile, dispatch goes on only at wizard page 10, for a complete backup that
    // does not publish.
    if (!bound && !(wizardPage == 10 && state && state->CompleteBackup && !state->Publish)) return;
    if (cloud_.CloudBusy || cloud_.VersionChoicePending || cloud_.now() < cloud_.PausedUntil) return;
    if (!TrackCancel) return;
    const Time now = uptime();
    // A cleared RetryAt is the zero time, which is never later than now, so it holds nothing back.
    if (Recovery && now < Recovery->RetryAt) return;
    if (Call(hooks.OrganizerEditing)) return;

    // The periodic check covers changes that raised no watch event; it arms itself as due at once
    // and takes the same path as a reported change.
    if (!cloud_.SyncDue && !LocalCheckArmed && now >= NextLocalCheck) {
        LocalCheckArmed = true;
        LocalCheckAt = now;
    }
    if (!cloud_.SyncDue && !(LocalCheckArmed && now >= LocalCheckAt)) return;
    NextLocalCheck = now + (ProfileWatcher ? std::chrono::duration_cast<BootClock::duration>(kWatchedCheck)
                                           : std::chrono::duration_cast<BootClock::duration>(kPolledCheck));
    if (cloud_.SyncDue) {
        // Cleared before the run starts, so a request made while it is under way survives and
        // leads to another run.
        cloud_.SyncDue = false;
        cloud_.RunCloud(
            [this](CloudDone done) {
                if (window_.syncCloud) return window_.syncCloud(std::move(done));
                done(nullptr);
            },
            true);
        return;
    }

    LocalCheckRunning = true;
    // Disarmed before the stamp is read: a change reported during the read arms a new check
    // instead of being lost.
    LocalCheckArmed = false;
    // Keeping the pointer also keeps its address from being reused, so the comparison below
    // reliably tells this tracking from a later one.
    const std::shared_ptr<std::stop_source> remembered = TrackCancel;
    std::shared_ptr<AccountCache> store = window_.store ? window_.store() : nullptr;
    RunInBackground<std::int64_t>(
        window_.context,
        [store] {
            // Throwing takes the failure path, which tries again after kStampRetry.
            if (!store) throw InvalidOperationException();
            return store->SyncStamp();
        },
        [this, remembered](std::int64_t stamp) {
            if (TrackCancel == remembered && stamp != cloud_.SyncedStamp) cloud_.SyncDue = true;
            // Reset even when the tracking has changed; otherwise the first test of
            // DispatchChanges would block every later sync.
            LocalCheckRunning = false;
        },
        [this, remembered](std::exception_ptr) {
            if (TrackCancel == remembered) {
                LocalCheckArmed = true;
                LocalCheckAt = uptime() + kStampRetry;
            }
            LocalCheckRunning = false;
        });
}

void CloudLive::Interrupted() {
    if (Recovery) Recovery->Interrupted(uptime());
}

// Ends the retry pause and puts the delay back to its first step; a sync requested meanwhile stays
// due.
void CloudLive::Succeeded() {
    if (!Recovery) return;
    Recovery->RetryAt = Time{};
    Recovery->RetryDelay = 1;
}

}  // namespace tarnwick
