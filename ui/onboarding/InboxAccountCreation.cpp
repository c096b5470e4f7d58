#include "onboarding/InboxAccountCreation.h"

#include <QTimer>

#include "diagnostics/ErrorTexts.h"
#include "shell/Background.h"
#include "list/InboxList.h"
#include "shell/Inbox.h"
#include "store/AccountCache.h"
#include "text/WhiteSpace.h"

namespace tarnwick {

using namespace pages;

void InboxAccountCreation::FinishAccount() {
    Inbox& w = Window();
    AccountForm& f = w.Form();
    if (!f.VerifiedProfile || finishing_) return;
    // Said, not silently ignored: the button would otherwise seem dead until the check ends.
    if (w.Receiving()) return w.Tell(w.T("Une relève est en cours. Réessayez dans un instant.").toStdString());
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
            // The new account's inbox, then its first mail check.
            Inbox& shown = Window();
            shown.List().Navigate(FolderSlot::Inbox, ListTab::All, index + 1);
            shown.Receive(index, false, false, false);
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
            Inbox& renamed = Window();
            if (renamed.reloadList) renamed.reloadList();
            renamed.Go(kStatus);
        };
        if (window.startHooks.RefreshCounts) window.startHooks.RefreshCounts(shown);
        else shown();
    });
}

}  // namespace tarnwick
