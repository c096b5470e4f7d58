#pragma once
// The onboarding wizard of the welcome screen: creating a vault after the e-mail verification, the
// recovery of a vault, pairing and the first choice of what a new device takes. The wizard's state is
// the members below; its pages are built in code on every draw of router page 1 (WizardContent), and
// every service step goes through WizardTask, one at a time and never while a cloud operation of the
// controller runs, so each failure becomes one error notice and leaves the page as it was.
//
// Each page change cancels the page's stop source and makes a new one: the code-mail search of page 2
// ends with its page. The search is the only wizard work on the thread pool; its answer is applied on
// the UI thread only while the page, the manual choice and the challenge are still the ones it started
// with, so a search that outlives them changes nothing.
//
// Paced steps (the ones that ask the service) wait out the controller's pause and move it forward on a
// throttled answer; a throttled code request holds only its own address (any letter case) on its own
// server. Passwords and codes are never logged: failures are logged by kind and place only.
// The clock is the controller's (`InboxCloud::now`). UI thread only.
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <QImage>
#include <QString>
#include <QStringList>

#include "cloud/CloudDeviceRecords.h"
#include "cloud/CloudServer.h"
#include "cloud/DeviceIdentity.h"
#include "cloud/SyncParts.h"
#include "shell/CloudView.h"

class QAbstractButton;
class QWidget;

namespace tarnwick {

class InboxCloud;
class CloudThrottleException;
class WindowServices;

// What the wizard uses of the window besides its services and the cloud controller.
struct WizardFeatures {
    InboxCloud& cloud;
    // The page title with its subtitle (the router pages' own).
    std::function<QWidget*(const QString& title, const QString& subtitle)> title;
    // The interface language picker.
    std::function<QWidget*()> languagePicker;
    // The form for a new mail account with this address filled in.
    std::function<void(const std::string& address)> addMailbox;
    // The mail view and the start sequence's check of every account.
    std::function<void()> openMail;
    // The compact category switches of page 11 for a set, calling back with the new set; without them
    // the page shows a placeholder in their place.
    std::function<QWidget*(SyncParts parts, std::function<void(SyncParts)> changed)> restoreSwitches;
};

class CloudWizard {
public:
    CloudWizard(WindowServices& window, WizardFeatures features);
    CloudWizard(const CloudWizard&) = delete;
    CloudWizard& operator=(const CloudWizard&) = delete;
    ~CloudWizard();

    // Entry from outside the wizard: 1 create, 5 pair this device, 8 pair another one.
    void OpenWizard(int page);
    // Shows a page of the wizard (router page 1).
    void WizardPage(int page);
    // The back action of every page and Escape on the welcome screen.
    void LeaveWizard();
    // Stops the wizard and clears its state but the address.
    void CancelWizard();
    // The control of the current page.
    QWidget* WizardContent();

    // Runs one asynchronous step: `work` calls its continuation once, on the UI thread, with the failure
    // or none. Dropped while a step or a cloud operation runs; a paced step waits for PausedUntil.
    void WizardTask(CloudOperation work, bool paced);
    void WizardLimit(const CloudThrottleException& throttle);
    bool WizardTest() const;
    // Starts a second instance of this program on the test profile B.
    void SecondWindow();
    std::string PairingDeviceName() const;

    // E-mail verification.
    void RequestCode();
    void VerifyCode();
    void DetectCode(std::stop_token token);
    void EditVerificationAddress();
    // Pairing. The pairing secret is a one-time credential: shown and copied, never written anywhere.
    // The QR code of "Tarnwick:pair:2:" + secret, 220 × 220 with a quiet zone of 4 modules, opaque.
    static QImage MakeQr(const std::string& secret);
    QWidget* PairQr(const std::string& secret);
    // Polls whether a registered device approved the page's secret and joins once it did; ends with the
    // page's token, at the secret's expiry, or on the first failure that is not a throttle.
    void WaitForPair(std::stop_token token);
    // Step bodies (run through WizardTask): joining with a secret or a code, approving ApprovalCode.
    void JoinWith(std::string code, CloudDone done);
    void ApprovePair(CloudDone done);
    // Page 8's check: ApprovalCode trimmed and without "-", 32 hexadecimal digits.
    void CompareCodes();
    static bool PairingDigits(std::string_view code);

    // The recovery key and the first restore. Step bodies: copying or saving the key, finishing the
    // creation or the recovery, confirming page 11 and the first synchronisation of page 12.
    void ExportRecovery(bool copy, CloudDone done);
    void FinishCloud(CloudDone done);
    // A new device state for a registered identity, then page 11. InvalidOperationException when the
    // profile has one already (callers check first, so nothing is registered for nothing).
    void Attach(DeviceIdentity identity, bool publish);
    void ChooseRestore();
    void SelectRestoreParts(SyncParts set);
    void ConfirmRestore(CloudDone done);
    void RestoreCloud(CloudDone done);
    // The recovery-key file's text: "Tarnwick · " + address, then the key, each line ended by LF.
    static std::string RecoveryFileText(const std::string& address, const std::string& key);
    // Page 11's explanation of a selection (French; translated by the page).
    static std::vector<std::string> RestoreNote(SyncParts set);

    // The profile account whose address is the wizard's (ignoring case); -1 without one or a store.
    int MatchingBox() const;

    // The six digits of a typed code ("123 456" and "123-456" read as "123456"); none otherwise.
    static std::optional<std::string> NormalisedCode(std::string_view typed);
    // A bare mail address: no display name, no angle brackets, nothing around it.
    static bool PlainAddress(const std::string& text);
    // The French sentence of a failed step (the throttle aside): by kind, by status, by page.
    static std::string StepFailure(const std::exception_ptr& failure, int page, bool recover);
    // Whole seconds left until `until`, rounded up, at least 1.
    static int SecondsLeft(std::chrono::system_clock::time_point now, std::chrono::system_clock::time_point until);

    using Clock = std::chrono::system_clock;
    // The wizard's state (see the file's first lines); CancelWizard resets all but WizardAddress.
    int CurrentWizardPage = 0;
    std::unique_ptr<std::stop_source> WizardCancel;
    bool WizardBusy = false;
    bool RecoverMode = false;
    bool ResetPassword = false;
    bool AddingMailbox = false;
    bool ManualCode = false;
    std::string WizardAddress, WizardPassword, WizardPasswordConfirmation, WizardCode;
    std::optional<MailChallenge> WizardChallenge;
    std::optional<VerifiedMail> WizardVerification;
    std::string RecoveryKey, RecoveryKeyCheck, PairingSecret, PairingCodeInput, ApprovalCode;
    Clock::time_point PairingExpiry = Clock::time_point::min();
    SyncParts RestoreSelection = SyncParts::None;
    std::string ThrottledAddress;
    std::optional<CloudServer> ThrottledServerKind;
    int AddressDelay = 15;
    Clock::time_point AddressRetryAt = Clock::time_point::min();

    // Replaced by tests: starting a detached program (false when it could not start), and the waits of
    // the code-mail search before the first attempt and between the later ones.
    std::function<bool(const QString& program, const QStringList& arguments)> startDetached;
    std::chrono::milliseconds firstSearchWait{900}, nextSearchWait{4500};
    int searchAttempts = 12;
    // The pairing wait's first delay and its poll interval.
    std::chrono::milliseconds firstPairWait{500}, pairPoll{3000};
    // The save picker (title, suggested name): the chosen path, empty when cancelled. The clipboard.
    std::function<QString(const QString& title, const QString& suggested)> saveFile;
    std::function<void(const QString& text)> copyText;

private:
    struct Search;
    struct PairWait;
    WindowServices& window_;
    WizardFeatures features_;
    // A page preview of "--wizard" shows the search form without a matching account.
    bool previewSearch_ = false;

    static std::string Trimmed(std::string_view text);
    bool Registered() const;
    bool HasAccounts() const;
    bool AwaitingSelection() const;
    void Redraw();
    void Error(const std::string& french);
    void Inform(const std::string& text);
    void Attempt(std::shared_ptr<Search> search, int attempt);
    void PollPair(std::shared_ptr<PairWait> wait);
    void EndPairWait(std::shared_ptr<PairWait> wait, std::exception_ptr failure);

    QWidget* Page(int page, const QString& title, const QString& subtitle, std::vector<QWidget*> items);
    QWidget* Back(int page);
    QWidget* SelectServer();
    QWidget* Secret(const QString& label, const std::string& value, std::function<void(const QString&)> changed);
    QWidget* Welcome();
    QWidget* AccountPage();
    QWidget* CodePage();
    QWidget* EndPage();
    QWidget* PairPage();
    QWidget* ApprovalPage(bool compare);
    QWidget* ProtectPage();
    QWidget* KeyPage();
    QWidget* UnlockPage();
    QWidget* RestorePage();
    QWidget* SyncingPage();
    // A button that runs a step body through WizardTask once the click has returned.
    QAbstractButton* StepButton(const QString& text, const QString& kind, std::function<void(CloudDone)> body,
                                bool paced, std::string_view icon = {});
    bool HasDevice() const;
};

}  // namespace tarnwick
