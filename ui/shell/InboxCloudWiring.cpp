// The cloud controller's reach into the window for its sync runs: the store it replaces after a
// profile sync that changed the accounts, and what it refreshes after one: the preferences before the
// mail settings, the local calendars, the contacts list's own rows. The editors' state is read from the
// event editor, the contact editor, the page state and the organizer jobs.
#include <source_location>

#include "calendar/EventEditor.h"
#include "calendar/InboxCalendar.h"
#include "calendar/InboxServices.h"
#include "cloud/CloudLive.h"
#include "cloud/CloudSettings.h"
#include "cloud/InboxCloud.h"
#include "contacts/InboxContacts.h"
#include "diagnostics/DiagnosticLog.h"
#include "check/InboxCheck.h"
#include "check/InboxListeners.h"
#include "shell/ListView.h"
#include "settings/InboxAppearance.h"
#include "shell/Background.h"
#include "shell/Inbox.h"
#include "shell/JobsView.h"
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
    w.loadFirstPage = [this](std::function<void()> done) { List().LoadPage(true, false, std::move(done)); };
    w.showAppearance = [this](const CloudAppearance& a) {
        appearance_->ShowReadingPreferences(a.Compact, !a.Preview, !a.Initials, a.ReadDelay);
    };
    w.restoreAppearance = [this] { appearance_->RestoreAppearance(); };
    w.reloadMailSettings = [this](std::function<void()> done) {
        const std::shared_ptr<AccountCache> store = Store();
        const auto reload = [this, done] {
            check_->ReloadMailSettings();
            listeners_->UpdateListeners();
            done();
        };
        if (!store) return reload();
        RunInBackground<std::map<std::string, std::int32_t>>(
            this, [store] { return store->LoadPreferences(); },
            [this, store, reload](std::map<std::string, std::int32_t> preferences) {
                if (Store() == store) start_->KeepPreferences(std::move(preferences));
                reload();
            },
            [this, reload](std::exception_ptr failure) {
                // The settings are built from the preferences in memory then.
                Log().Diagnostic("cloud.preferences", failure, std::nullopt, std::source_location::current());
                reload();
            });
    };
    w.reloadCalendars = [this](std::function<void()> done) { calendar_->ReloadLocalCalendars(std::move(done)); };
    w.rebuildContacts = [this](std::function<void()> done) { contacts_->RebuildLocalRows(std::move(done)); };
    w.followServices = [this] { services_->FollowStoredServices(); };
    w.refreshOrganizer = [this] { services_->RefreshOrganizer(); };
    w.upcomingVisible = [this] {
        return services_->hooks.UpcomingVisible && services_->hooks.UpcomingVisible();
    };
    w.refreshUpcoming = [this] {
        if (services_->hooks.RefreshUpcoming) services_->hooks.RefreshUpcoming();
    };
    // An event or contact editor, or a transfer between books, is open.
    const auto editing = [this] {
        const PageState& s = Router().State();
        const bool transfer = s.TransferOpen || (services_->hooks.ImportOpen && services_->hooks.ImportOpen());
        return s.EventEditorOpen || eventEditor_->OpenDraft || contacts_->EditingIndex != -2 || s.ContactEdited ||
               transfer;
    };
    w.editing = editing;
    // Live sync waits while an organizer edit is open or being saved.
    cloud_->Live().hooks.OrganizerEditing = [this, editing] {
        return editing() || Router().State().ContactSaving || Jobs().SavingEvent || Jobs().SavingContact;
    };
}

}  // namespace tarnwick
