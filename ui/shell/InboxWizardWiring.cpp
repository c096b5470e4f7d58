// The onboarding wizard's place in the window: the welcome screen shows its pages, Escape there leaves
// it, the end of adding a mailbox returns to its code page, and the start sequence opens it.
#include "cloud/CloudLive.h"
#include "cloud/CloudWizard.h"
#include "cloud/InboxCloud.h"
#include "onboarding/AccountForm.h"
#include "onboarding/InboxAccountCreation.h"
#include "onboarding/InboxAccountForm.h"
#include "onboarding/InboxWelcome.h"
#include "router/PageRouter.h"
#include "settings/InboxAppearance.h"
#include "shell/Inbox.h"

namespace tarnwick {

void Inbox::WireWizard() {
    wizard_ = std::make_unique<CloudWizard>(
        *this, WizardFeatures{*cloud_, [this](const QString& title, const QString& subtitle) { return Title(title, subtitle); },
                              [this] { return appearance_->LanguagePicker(); },
                              [this](const std::string& address) {
                                  accountForm_->SetupAccount(-1);
                                  accountForm_->Form().AddressText = address;
                              },
                              [this] {
                                  Go(pages::kList);
                                  if (startHooks.Receive) startHooks.Receive();
                              },
                              // The compact category switches join page 11 with the synchronised categories.
                              {}});
    welcome_->wizardContent = [this] {
        welcome_->wizardBusy = wizard_->WizardBusy;
        return wizard_->WizardContent();
    };
    wizardActive = [this] { return wizard_->CurrentWizardPage != 0; };
    leaveWizard = [this] { wizard_->LeaveWizard(); };
    accountCreation_->wizardWaiting = [this] { return wizard_->AddingMailbox && wizard_->WizardChallenge.has_value(); };
    accountCreation_->openWizardCode = [this] {
        wizard_->AddingMailbox = false;
        wizard_->ManualCode = false;
        wizard_->WizardPage(2);
    };
    startHooks.OpenWizard = [this] { wizard_->OpenWizard(1); };
    startHooks.CloudDeviceState = [this] { return cloud_->CurrentDevice.has_value(); };
    startHooks.ShowDeviceEnd = [this] { wizard_->WizardPage(10); };
    // A device state saved between the attach and the confirmation reopens the restore choice.
    startHooks.AwaitingRestoreChoice = [this] { return cloud_->CurrentDevice && cloud_->CurrentDevice->AwaitingSelection; };
    startHooks.ChooseRestore = [this] { wizard_->ChooseRestore(); };
    // Live sync waits while a wizard step runs or a page other than the end page is shown.
    cloud_->Live().hooks.WizardBusy = [this] { return wizard_->WizardBusy; };
    cloud_->Live().hooks.WizardPage = [this] { return wizard_->CurrentWizardPage; };
}

}  // namespace tarnwick
