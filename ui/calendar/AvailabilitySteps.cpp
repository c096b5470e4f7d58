/*
 * Moves work between the pool threads of a copy or follow run and the UI thread. A worker reads
 * each calendar into a CalendarSide, confirms that its rule is still stored, and has window checks
 * run by the event loop while it blocks on a mutex-guarded answer. A check that fails is rethrown
 * on the worker, and the lease is given up on a pool thread.
 */
#include "calendar/AvailabilitySteps.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "accounts/AccountSecret.h"
#include "base/Errors.h"
#include "dav/DavSync.h"
#include "store/AccountCache.h"

namespace tarnwick::availability {

void OnUiThread(QPointer<QObject> guard, std::stop_token closing, std::function<void()> check, std::stop_token stop) {
    struct Answer {
        std::mutex lock;
        std::condition_variable_any ready;
        bool done = false;
        std::exception_ptr failure;
    };
    // Shared by both threads, because a stop lets the worker leave before the queued lambda has
    // run. For the same reason check must own what it captures: it can still run after this
    // function has thrown.
    auto answer = std::make_shared<Answer>();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, closing, answer, check = std::move(check)] {
            std::exception_ptr failure;
            if (!guard || closing.stop_requested()) failure = std::make_exception_ptr(OperationCanceledException());
            else
                try {
                    check();
                } catch (...) {
                    failure = std::current_exception();
                }
            {
                const std::lock_guard held(answer->lock);
                answer->done = true;
                answer->failure = failure;
            }
            answer->ready.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock held(answer->lock);
    // The wait returns the predicate's value, so an answer that is already there counts even if a
    // stop was requested.
    if (!answer->ready.wait(held, stop, [&] { return answer->done; })) throw OperationCanceledException();
    if (answer->failure) std::rethrow_exception(answer->failure);
}

void RequireStored(const AccountCache& store, const AvailabilityRule& rule) {
    const auto rules = store.AvailabilityRules(rule.Space, rule.Source);
    // A removed rule and one that no longer compares equal both end as a cancellation.
    if (std::find(rules.begin(), rules.end(), rule) == rules.end()) throw OperationCanceledException();
}

CalendarSide ReadSide(const Profile& account, const AccountSecret& passwords, bool verified, std::stop_token stop) {
    CalendarSide side;
    side.Client = std::make_shared<DavSync>(account, DavSync::kCalendars, DavSync::SharedHttp(), passwords);
    const std::string& login = account.Incoming.Login;
    auto read = verified ? side.Client->ReadVerifiedCalendar(login, passwords.IncomingSecret, stop)
                         : side.Client->ReadSingleCalendar(login, passwords.IncomingSecret, stop);
    side.Url = std::move(read.first);
    side.Events = std::move(read.second);
    return side;
}

void Release(std::shared_ptr<JobLease> lease, std::shared_ptr<JobCoordinator> coordinator) {
    if (!lease && !coordinator) return;
    // The lease is released and dropped first, while this lambda still holds the coordinator.
    QThreadPool::globalInstance()->start([lease = std::move(lease), coordinator = std::move(coordinator)]() mutable {
        if (lease) lease->Release();
        lease.reset();
        coordinator.reset();
    });
}

}  // namespace tarnwick::availability
