#include "onboarding/InboxAccountCreation.h"

#include <QTimer>

#include "diagnostics/ErrorTexts.h"
#include "shell/Background.h"
#include "check/InboxCheck.h"
#include "onboarding/InboxAccountForm.h"
#include "shell/PageNumbers.h"
#include "shell/WindowServices.h"
#include "start/InboxStart.h"
#include "store/AccountCache.h"
#include "text/WhiteSpace.h"

namespace tarnwick {

using namespace pages;

InboxAccountCreation::InboxAccountCreation(WindowServices& window, AccountCreationFeatures features)
    : window_(window), features_(std::move(features)) {}

void InboxAccountCreation::FinishAccount() {
    WindowServices& w = window_;
    AccountForm& f = features_.form.Form();
    if (!f.VerifiedProfile || finishing_) return;
    // Said, not silently ignored: the button would otherwise seem dead until the check ends.
    if (features_.check.Receiving()) return w.Tell(w.T("Une relève est en cours. Réessayez dans un instant.").toStdString());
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
            &w.Surface(),
            [store = w.Store(), index, profile] {
                store->UpdateAppearance(index, profile.Label, profile.Color);
                return true;
            },
            [this](bool) { Renamed(); }, [this](std::exception_ptr failure) { Failed(failure); });
        return;
    }

    RunInBackground<std::pair<std::shared_ptr<AccountCache>, int>>(
        &w.Surface(),
        [store = w.Store(), factory = features_.storeFactory, directory = w.ProfileDirectory(), profile,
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
    WindowServices& w = window_;
    finishing_ = false;
    w.Tell(w.T("Enregistrement ·").toStdString() + " " + Explain(w.Language(), failure));
}

void InboxAccountCreation::Created(std::shared_ptr<AccountCache> store, int index, AccountSecret secret) {
    WindowServices& w = window_;
    finishing_ = false;
    if (!w.Store()) features_.start.AdoptStore(std::move(store));
    // Also when it was not kept: the account works until the program closes.
    features_.start.RememberSecret(index, std::move(secret));
    AccountForm& f = features_.form.Form();
    if (applyServices) applyServices(index);
    f.ServiceChoices.clear();
    f.VerifiedProfile.reset();
    f.VerifiedSecret.reset();
    f.AccountIndex = -1;
    features_.start.BindLive([this, index] {
        const auto opened = [this, index] {
            if (wizardWaiting && wizardWaiting()) {
                if (openWizardCode) openWizardCode();
                return;
            }
            // The new account's inbox, then its first mail check.
            features_.showScope(index + 1);
            features_.check.Receive(index, false, false, false);
        };
        if (features_.start.startHooks.RefreshCounts) features_.start.startHooks.RefreshCounts(opened);
        else opened();
    });
}

void InboxAccountCreation::Renamed() {
    finishing_ = false;
    AccountForm& f = features_.form.Form();
    f.VerifiedProfile.reset();
    f.AccountIndex = -1;
    features_.start.BindLive([this] {
        const auto shown = [this] {
            WindowServices& renamed = window_;
            if (features_.check.reloadList) features_.check.reloadList();
            renamed.Go(kStatus);
        };
        if (features_.start.startHooks.RefreshCounts) features_.start.startHooks.RefreshCounts(shown);
        else shown();
    });
}

}  // namespace tarnwick
