#pragma once
// Page 3 of the router, the account form: it adds a mail account or changes the servers and password of
// a stored one. `SetupAccount` fills the form and opens the page; `ConnectionForm` draws it: a provider
// page or the address step where those apply (features of their own, reached through the hooks below),
// the verification view while the servers are tested, else the server, port, TLS and login fields. Its
// main button tests the incoming and then the outgoing server on the thread pool, within 65 s, without
// sending anything; "Annuler", leaving the page and the time limit stop the same token, which reaches
// the blocking socket. A test that passed waits on page 4 (InboxCustomize) for its name and colour.
//
// The form's state is one AccountForm; the widgets only show it. Passwords are never kept in the state:
// the test reads them from their boxes and empties the boxes. UI thread only.
#include <QPointer>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "accounts/MailSettings.h"
#include "accounts/Profile.h"
#include "onboarding/AccountForm.h"

class QCheckBox;
class QLineEdit;
class QWidget;

namespace tarnwick {

class InboxCheck;
class InboxNotices;
class MailTransport;
class PagesView;
class WindowServices;

// The features the form works with: the router (the page's state and its render token), the notices
// (a failed test stays until the next try), the mail check (no test while it receives; it waits while
// one runs) and the window's way of opening the connection the test uses (tests put their own). The
// name and colour page is made after the form, which it names: the window sets `setAccountTone` to it.
struct AccountFormFeatures {
    PagesView& pages;
    InboxNotices& notices;
    InboxCheck& check;
    const std::function<std::unique_ptr<MailTransport>(const Profile&, const AccountSecret&)>& checkTransport;
    std::function<void()> setAccountTone;
};

class InboxAccountForm {
public:
    // Made once by the window, after the features it works with.
    InboxAccountForm(WindowServices& window, AccountFormFeatures features);
    InboxAccountForm(const InboxAccountForm&) = delete;
    InboxAccountForm& operator=(const InboxAccountForm&) = delete;

    // Prepares the form for the account at index (-1: a new one) and opens page 3; google and microsoft
    // ask for that provider's page. Whether the password may be kept protected on this computer is
    // asked on the thread pool first (the key store answers over D-Bus), so the page opens a moment later.
    void SetupAccount(int index, bool google = false, bool microsoft = false);
    QWidget* ConnectionForm();
    // The app-password help under the password fields, hidden unless a provider's help applies.
    QWidget* PasswordHelp();
    // The main button: tests the servers, then opens page 4.
    void Verify();
    // Leaving page 3 (except for page 4): the running test stops and its answer is ignored.
    void CancelVerification();

    AccountForm& Form() { return form_; }
    const AccountForm& Form() const { return form_; }
    // Whether device protection of secrets was available when the form was last prepared.
    bool ProtectionAvailable() const { return protection_; }

    // Pages of the provider sign-ins and the address step with its discovery, features made after the
    // form and set by the window; while a hook is empty its page shows a stand-in (the address step is
    // skipped).
    std::function<QWidget*()> microsoftPage, googlePage, googleAppPasswordPage, addressForm;
    std::function<QWidget*(const MailSettings&)> detectedSettings;
    std::function<bool()> externalDnsServer;
    // The window's discovery operation, for the mailcow help of a stored account (thread pool).
    std::function<std::optional<MailSettings>(const std::string& address, bool pop, std::stop_token)> discovery;
    // Probes the contacts and calendar services of a tested account: started on the UI thread, it answers
    // there once, with the services found (they become ServiceChoices) or the failure.
    std::function<void(const Profile&, std::stop_token, std::function<void(std::map<ServiceKind, ServiceEntry>)>,
                       std::function<void(std::exception_ptr)>)>
        prepareServices;
    // Whether secrets can be protected on this computer (thread pool); DeviceProtection's by default.
    std::function<bool()> protectionProbe;
    // Opens a web address in the browser; false when it could not.
    std::function<bool(const QString&)> launcher;
    std::chrono::milliseconds checkLimit = AccountForm::kCheckLimit;

private:
    WindowServices& window_;
    AccountFormFeatures features_;
    QWidget* ServerFields();
    QWidget* ServerRow(bool outgoing);
    QWidget* VerifyingView();
    QWidget* ProviderStandIn(const QString& provider);
    QLineEdit* PasswordBox(const QString& placeholder, QString& carried);
    void ShowHelp(QWidget* block, const QString& provider, const QString& address, const QString& text);
    void ShowMailcowHelp(QWidget* block, const std::string& host);
    void Redraw();
    void SetVerifying(bool verifying);
    // The steps of Verify after the incoming server answered, and its end.
    void CheckOutgoing(std::shared_ptr<Verification> run, std::shared_ptr<const MailTransport> transport);
    void CheckServices(std::shared_ptr<Verification> run, Profile account, AccountSecret secret);
    void Verified(std::shared_ptr<Verification> run, Profile account, AccountSecret secret);
    void CheckFailed(std::shared_ptr<Verification> run, std::exception_ptr failure);
    void EndVerification(const std::shared_ptr<Verification>& run);
    bool Current(const std::shared_ptr<Verification>& run) const;

    AccountForm form_;
    bool protection_ = false;
    int setups_ = 0;
    QString stepLabel_;
    QPointer<QLineEdit> password_, sendingPassword_;
    QPointer<QCheckBox> samePassword_;
    // Typed passwords carried over the redraw that a picker asks for (never past the page).
    QString carriedPassword_, carriedSending_;
};

}  // namespace tarnwick
