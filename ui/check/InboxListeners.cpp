#include "check/InboxListeners.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>

#include "accounts/SameCredentials.h"
#include "diagnostics/DiagnosticLog.h"
#include "mail/AccountCacheSync.h"
#include "mail/MailTransport.h"
#include "shell/Background.h"
#include "base/Errors.h"
#include "shell/PageRouter.h"
#include "shell/PagesView.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"

namespace tarnwick {

using namespace pages;

InboxListeners::InboxListeners(WindowServices& window, ListenersFeatures features)
    : window_(window), features_(std::move(features)) {}

InboxListeners::~InboxListeners() = default;

InboxListeners::Listener* InboxListeners::ListenerOf(int account) const {
    const auto found = listeners_.find(account);
    return found == listeners_.end() ? nullptr : found->second.get();
}

void InboxListeners::UpdateListeners() {
    // The push connections stay off in this program: the table stays empty and every check is a poll.
    if (!ListenerSwitch() || stopped_) return;
    WindowServices& w = window_;
    for (auto it = listeners_.begin(); it != listeners_.end();) {
        const int account = it->first;
        const auto& accounts = w.Accounts();
        const auto unlocked = w.Unlocked().find(account);
        const bool current = w.StoreBound() && account < static_cast<int>(accounts.size()) &&
                             !accounts[static_cast<std::size_t>(account)].Pop &&
                             accounts[static_cast<std::size_t>(account)] == it->second->Account &&
                             unlocked != w.Unlocked().end() && SameCredentials(unlocked->second, it->second->Secret) &&
                             !features_.pages.Router().MailCheckDeferred();
        if (current) {
            ++it;
            continue;
        }
        it->second->Stop.request_stop();
        cacheProgress_.erase(account);
        it = listeners_.erase(it);
    }
}

void InboxListeners::StopListeners() {
    stopped_ = true;
    for (auto& [account, listener] : listeners_) listener->Stop.request_stop();
    listeners_.clear();
}

void InboxListeners::DrainInbox() {
    if (draining_) return;
    const auto pending = [this] {
        for (const auto& [account, listener] : listeners_)
            if (listener->Pending.load() != 0) return true;
        return false;
    };
    if (!pending()) return;
    draining_ = true;
    // Signals come in bursts (one per arrival): a short pause lets one check take them all.
    QTimer::singleShot(350, &window_.Surface(), [this] {
        std::vector<int> due;
        for (auto& [account, listener] : listeners_)
            if (listener->Pending.exchange(0) != 0) due.push_back(account);
        auto step = std::make_shared<std::function<void(std::size_t)>>();
        *step = [this, due, step](std::size_t next) {
            const int page = window_.Page();
            const bool blocked = stopped_ || !window_.StoreBound() || (features_.checkWaits && features_.checkWaits()) ||
                                 page == kConnection || page == kCustomise;
            if (next >= due.size() || blocked) {
                draining_ = false;
                return DrainInbox();
            }
            if (!ListenerOf(due[next])) return (*step)(next + 1);
            if (!features_.checkInbox) return (*step)(next + 1);
            features_.checkInbox(due[next], [step, next] { (*step)(next + 1); });
        };
        (*step)(0);
    });
}

void InboxListeners::CacheMessages(int account) {
    Listener* listener = ListenerOf(account);
    if (!listener || !window_.Store()) return;
    if (listener->Filling) {
        listener->FillAgain = true;
        return;
    }
    listener->Filling = true;
    Fill(account, *listener);
}

void InboxListeners::Fill(int account, Listener& listener) {
    WindowServices& w = window_;
    listener.FillAgain = false;
    const std::shared_ptr<Listener> kept = listeners_.at(account);
    // Progress goes to the account's cache meter on the UI thread.
    QPointer<QWidget> window(&w.Surface());
    const OfflineCache::CacheReport report = [this, window, account](const MailCacheProgress& progress) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, window, account, progress] {
                if (window && features_.cacheMeter) features_.cacheMeter(account, progress);
            },
            Qt::QueuedConnection);
    };
    // The connection is opened here, on the UI thread: the window's services are not the worker's.
    std::shared_ptr<MailTransport> transport = w.OpenTransport(kept->Account, kept->Secret);
    RunInBackground<bool>(
        &w.Surface(),
        [store = w.Store(), kept, account, transport, report] {
            if (!transport) throw InvalidOperationException();
            AccountCacheSync sync(*store);
            transport->Prefetch(sync, account, {}, kept->Stop.get_token(), report);
            return true;
        },
        [this, account, kept](bool) {
            if (kept->FillAgain && !kept->Stop.stop_requested()) return Fill(account, *kept);
            kept->Filling = false;
        },
        [this, kept](std::exception_ptr failure) {
            window_.Log().Diagnostic("cache", failure);
            kept->Filling = false;
        });
}

}  // namespace tarnwick
