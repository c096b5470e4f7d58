// The onboarding wizard's place in the window: the welcome screen shows its pages, Escape there leaves
// it, the end of adding a mailbox returns to its code page, and the start sequence opens it.
#include "cloud/CloudLive.h"
#include "cloud/CloudWizard.h"
#include "cloud/SyncChoices.h"
#include "cloud/SyncParts.h"
#include "onboarding/AccountForm.h"
#include "onboarding/InboxAccountCreation.h"
#include "onboarding/InboxAccountForm.h"
#include "onboarding/InboxWelcome.h"
#include "router/InboxPages.h"
#include "settings/InboxAppearance.h"
#include "setup/InboxSetup.h"
#include "shell/CloudView.h"
#include "shell/Inbox.h"
#include "shell/PageNumbers.h"
#include "start/InboxStart.h"

namespace tarnwick {

void Inbox::WireWizard() {
    wizard_ = std::make_unique<CloudWizard>(
        *this, WizardFeatures{*cloud_, [this](const QString& title, const QString& subtitle) { return pages_->Title(title, subtitle); },
                              [this] { return appearance_->LanguagePicker(); },
                              [this](const std::string& address) {
                                  accountForm_->SetupAccount(-1);
                                  accountForm_->Form().AddressText = address;
                              },
                              [this] {
                                  Go(pages::kList);
                                  if (start_->startHooks.Receive) start_->startHooks.Receive();
                              },
                              // Page 11 chooses the categories with the compact switches of the sync choices.
                              [this](SyncParts parts, std::function<void(SyncParts)> changed) {
                                  return syncChoices_->SyncChoices(
                                      Bits(parts), [changed](std::int32_t bits) { changed(static_cast<SyncParts>(bits)); },
                                      true);
                              }});
    welcome_->wizardContent = [this] {
        welcome_->wizardBusy = wizard_->WizardBusy;
        return wizard_->WizardContent();
    };
    setup_->wizardActive = [this] { return wizard_->CurrentWizardPage != 0; };
    setup_->leaveWizard = [this] { wizard_->LeaveWizard(); };
    accountCreation_->wizardWaiting = [this] { return wizard_->AddingMailbox && wizard_->WizardChallenge.has_value(); };
    accountCreation_->openWizardCode = [this] {
        wizard_->AddingMailbox = false;
        wizard_->ManualCode = false;
        wizard_->WizardPage(2);
    };
    start_->startHooks.OpenWizard = [this] { wizard_->OpenWizard(1); };
    start_->startHooks.CloudDeviceState = [this] { return Cloud().CurrentDevice.has_value(); };
    start_->startHooks.ShowDeviceEnd = [this] { wizard_->WizardPage(10); };
    // A device state saved between the attach and the confirmation reopens the restore choice.
    start_->startHooks.AwaitingRestoreChoice = [this] { return Cloud().CurrentDevice && Cloud().CurrentDevice->AwaitingSelection; };
    start_->startHooks.ChooseRestore = [this] { wizard_->ChooseRestore(); };
    // Live sync waits while a wizard step runs or a page other than the end page is shown.
    Cloud().Live().hooks.WizardBusy = [this] { return wizard_->WizardBusy; };
    Cloud().Live().hooks.WizardPage = [this] { return wizard_->CurrentWizardPage; };
}

}  // namespace tarnwick
