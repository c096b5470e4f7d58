#pragma once
// What the availability copy and the follow runs share: the steps that run off the UI thread and the
// one that must come back to it. UI thread only, unless a function says otherwise.
#include <QPointer>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "calendar/AvailabilityRule.h"
#include "calendar/CalendarFile.h"
#include "contacts/JobLease.h"

class QObject;

namespace tarnwick {

class AccountCache;
class DavSync;
struct AccountSecret;
struct Profile;

namespace availability {

inline constexpr const char* kPaused = "Suivi en pause. Vérifiez les calendriers avant de le réactiver.";

// Runs check on the UI thread and waits for its outcome on this worker. The mirroring asks before each
// of its writes from the thread pool, while what it must check is the window's, which only the UI
// thread may read. The UI thread never waits for a worker, so the wait ends; a stop, or a window or
// feature that went meanwhile, ends it as a cancellation. The guard is made on the UI thread.
// Worker thread.
void OnUiThread(QPointer<QObject> guard, std::stop_token closing, std::function<void()> check, std::stop_token stop);
// OperationCanceledException unless the rule is still stored as it was read, among the rules of its
// space and source. Worker thread.
void RequireStored(const AccountCache& store, const AvailabilityRule& rule);
// One account's side of a copy or a follow run: its calendar client and what its one calendar held.
struct CalendarSide {
    std::shared_ptr<DavSync> Client;
    std::string Url;
    std::vector<CalendarFile> Events;
};
// Reads the account's one calendar with its login and password; verified: the collection's listing is
// confirmed to agree with what was read. Worker thread.
CalendarSide ReadSide(const Profile& account, const AccountSecret& passwords, bool verified, std::stop_token stop);
// Releases the lease and drops the service client off the UI thread (a release may reach the service).
void Release(std::shared_ptr<JobLease> lease, std::shared_ptr<JobCoordinator> coordinator);

}  // namespace availability
}  // namespace tarnwick
