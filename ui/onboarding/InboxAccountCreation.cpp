#include "onboarding/InboxAccountCreation.h"

#include <QTimer>

#include "diagnostics/ErrorTexts.h"
#include "mail/AccountCacheSync.h"
#include "mail/MailTransport.h"
#include "shell/Background.h"
#include "shell/Inbox.h"
#include "store/AccountCache.h"
#include "text/WhiteSpace.h"

namespace tarnwick {

using namespace pages;

namespace {

// The per-account limit of a mail check.
constexpr std::chrono::milliseconds kCheckLimit{120'000};

void Call(const InboxAccountCreation::Next& next) {
    if (next) next();
}

}  // namespace

void InboxAccountCreation::FinishAccount() {
    Inbox& w = Window();
    AccountForm& f = w.Form();
    if (!f.VerifiedProfile || f.MailCheckRunning || finishing_) return;
    if (IsWhiteSpace(f.AccountName)) return w.Tell(w.T("Choisissez un nom de compte.").toStdString());
    Profile profile = *f.VerifiedProfile;
    profile.Label = TrimWhiteSpace(f.AccountName);
    profile.Color = f.AccountTone;
    const int index = f.AccountIndex;
    finishing_ = true;

    if (!f.VerifiedSecret) {
        // Only the name and colour of a stored account changed: its credentials stay as they are.
        if (index < 0) {
            finishing_ = false;
            return;
        }
        RunInBackground<bool>(
            &w,
            [store = w.Store(), index, profile] {
                store->UpdateAppearance(index, profile.Label, profile.Color);
                return true;
            },
            [this](bool) { Renamed(); }, [this](std::exception_ptr failure) { Failed(failure); });
        return;
    }

    RunInBackground<std::pair<std::shared_ptr<AccountCache>, int>>(
        &w,
        [store = w.Store(), factory = w.storeFactory, directory = w.ProfileDirectory(), profile,
         secret = *f.VerifiedSecret, keep = f.SavePassword, index]() {
            // The first account of a new profile opens its store.
            std::shared_ptr<AccountCache> open = store ? store : std::shared_ptr<AccountCache>(factory(directory));
            const AccountSecret* kept = keep ? &secret : nullptr;
            int stored = 0;
            if (index < 0) stored = open->Save(profile, kept);
            // Re-tested without keeping the password: stored without credentials, so old ones go.
            else if (kept) stored = open->UpdateVerified(index, profile, secret);
            else stored = open->Save(profile, nullptr, index);
            return std::pair{open, stored};
        },
        [this, secret = *f.VerifiedSecret](std::pair<std::shared_ptr<AccountCache>, int> saved) {
            Created(std::move(saved.first), saved.second, secret);
        },
        [this](std::exception_ptr failure) { Failed(failure); });
}

void InboxAccountCreation::Failed(std::exception_ptr failure) {
    Inbox& w = Window();
    finishing_ = false;
    w.Tell(w.T("Enregistrement ·").toStdString() + " " + Explain(w.Language(), failure));
}

void InboxAccountCreation::Created(std::shared_ptr<AccountCache> store, int index, AccountSecret secret) {
    Inbox& w = Window();
    finishing_ = false;
    if (!w.Store()) w.AdoptStore(std::move(store));
    // Also when it was not kept: the account works until the program closes.
    w.RememberSecret(index, std::move(secret));
    AccountForm& f = w.Form();
    if (applyServices) applyServices(index);
    f.ServiceChoices.clear();
    f.VerifiedProfile.reset();
    f.VerifiedSecret.reset();
    f.AccountIndex = -1;
    w.BindLive([this, index] {
        Inbox& window = Window();
        const auto opened = [this, index] {
            if (wizardWaiting && wizardWaiting()) {
                if (openWizardCode) openWizardCode();
                return;
            }
            const auto check = [this, index] {
                if (receiveAccount) receiveAccount(index, {});
                else FirstMailCheck(index, {});
            };
            if (navigate) return navigate(index + 1, check);
            Window().Go(kList);
            check();
        };
        if (window.startHooks.RefreshCounts) window.startHooks.RefreshCounts(opened);
        else opened();
    });
}

void InboxAccountCreation::Renamed() {
    Inbox& w = Window();
    finishing_ = false;
    AccountForm& f = w.Form();
    f.VerifiedProfile.reset();
    f.AccountIndex = -1;
    w.BindLive([this] {
        Inbox& window = Window();
        const auto shown = [this] {
            const auto settings = [this] { Window().Go(kStatus); };
            if (loadPage) loadPage(settings);
            else settings();
        };
        if (window.startHooks.RefreshCounts) window.startHooks.RefreshCounts(shown);
        else shown();
    });
}

void InboxAccountCreation::FirstMailCheck(int account, Next done) {
    Inbox& w = Window();
    const std::shared_ptr<AccountCache> store = w.Store();
    const auto secret = w.Unlocked().find(account);
    if (!store || account >= static_cast<int>(store->Accounts().size()) || secret == w.Unlocked().end())
        return Call(done);
    std::shared_ptr<const MailTransport> transport;
    try {
        transport = w.transportFactory(store->Accounts()[static_cast<std::size_t>(account)], secret->second);
    } catch (const std::exception& refused) {
        w.Tell(Explain(w.Language(), refused));
        return Call(done);
    }
    w.Form().MailCheckRunning = true;
    w.mailLock.Acquire([this, store, transport, account, done] {
        Inbox& window = Window();
        auto limit = std::make_shared<Verification>(kCheckLimit);
        const auto end = [this, done] {
            Inbox& held = Window();
            held.mailLock.Release();
            held.Form().MailCheckRunning = false;
            if (held.startHooks.RefreshCounts) held.startHooks.RefreshCounts(done);
            else Call(done);
        };
        RunInBackground<int>(
            &window,
            [store, transport, account, limit] {
                AccountCacheSync sync(*store);
                return transport->Refresh(sync, account, limit->Token()).Added;
            },
            [end](int) { end(); },
            [this, end](std::exception_ptr failure) {
                Inbox& held = Window();
                held.Tell(Explain(held.Language(), failure));
                end();
            });
    });
}

}  // namespace tarnwick
