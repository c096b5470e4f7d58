// The cloud controller's reach into the window for its sync runs: the store it replaces after a
// profile sync that changed the accounts, and what it refreshes after one. The local calendars list
// and the contacts list come with the calendar and contacts pages; the editors' state is read from the
// page state and the organizer jobs, which those editors set.
#include "calendar/InboxJobs.h"
#include "calendar/InboxServices.h"
#include "cloud/CloudLive.h"
#include "cloud/CloudSettings.h"
#include "cloud/InboxCloud.h"
#include "check/InboxCheck.h"
#include "check/InboxListeners.h"
#include "list/InboxList.h"
#include "settings/InboxAppearance.h"
#include "shell/Inbox.h"
#include "shell/PageRouter.h"
#include "start/InboxStart.h"
#include "sidebar/InboxSideBar.h"
#include "store/AccountCache.h"

namespace tarnwick {

void Inbox::WireCloud() {
    CloudWindow& w = cloud_->Window();
    // Called on the thread pool, as the backup page's opening of a store is.
    w.openStore = [this](const std::filesystem::path& directory) -> std::shared_ptr<AccountCache> {
        return storeFactory(directory);
    };
    w.adopt = [this](std::shared_ptr<AccountCache> store, std::map<int, AccountSecret> unlocked) {
        start_->AdoptStore(std::move(store));
        std::vector<int> known;
        for (const auto& [account, secret] : Unlocked()) known.push_back(account);
        for (const int account : known) start_->ForgetSecret(account);
        for (auto& [account, secret] : unlocked) start_->RememberSecret(account, std::move(secret));
    };
    w.bindLive = [this](std::function<void()> done) { start_->BindLive(std::move(done)); };
    w.refreshCounts = [this](std::function<void()> done) { sideBar_->RefreshCounts(std::move(done)); };
    w.loadFirstPage = [this](std::function<void()> done) { list_->LoadPage(true, false, std::move(done)); };
    w.showAppearance = [this](const CloudAppearance& a) {
        appearance_->ShowReadingPreferences(a.Compact, !a.Preview, !a.Initials, a.ReadDelay);
    };
    w.restoreAppearance = [this] { appearance_->RestoreAppearance(); };
    w.reloadMailSettings = [this] {
        check_->LoadMailSettings();
        listeners_->UpdateListeners();
    };
    w.followServices = [this] { services_->FollowStoredServices(); };
    w.refreshOrganizer = [this] { services_->RefreshOrganizer(); };
    w.upcomingVisible = [this] {
        return services_->hooks.UpcomingVisible && services_->hooks.UpcomingVisible();
    };
    w.refreshUpcoming = [this] {
        if (services_->hooks.RefreshUpcoming) services_->hooks.RefreshUpcoming();
    };
    w.editing = [this] {
        const PageState& s = Router().State();
        return s.EventEditorOpen || s.ContactEdited || s.TransferOpen;
    };
    // Live sync waits while an organizer edit is open or being saved.
    cloud_->Live().hooks.OrganizerEditing = [this] {
        const PageState& s = Router().State();
        return s.EventEditorOpen || s.ContactEdited || s.ContactSaving || s.TransferOpen || jobs_->SavingEvent ||
               jobs_->SavingContact;
    };
}

}  // namespace tarnwick
