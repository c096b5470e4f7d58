#pragma once
// The provider pages of the account form: Google (browser sign-in once its OAuth client file is
// installed, or an app password with Google's own servers) and Microsoft (browser sign-in through the
// desktop sign-in client). A sign-in runs on the thread pool within 240 s; once the browser answered,
// the IMAP and SMTP servers are tested with the new session within 65 s, and the account waits on page 4
// for its name and colour. Sign-in and the manual server test share the form's Verifying and
// VerificationCancel, so only one runs at a time; an answer that is no longer current, or comes after
// page 3 was left, never changes the form. UI thread only.
#include <QString>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "accounts/AccountSecret.h"
#include "accounts/Profile.h"

class QWidget;

namespace tarnwick {

class BrowserOpener;
class InboxAccountForm;
class InboxCheck;
class InboxCustomize;
class MailTransport;
class PagesView;
class Verification;
class WindowServices;

// The features the provider pages work with: the router's page titles, the account form they fill, the
// mail check (no sign-in while it receives; it waits while one runs), the name and colour page the
// signed-in account waits on, and the window's way of opening the connection the test uses (tests put
// their own).
struct SignInFeatures {
    PagesView& pages;
    InboxAccountForm& form;
    InboxCheck& check;
    InboxCustomize& customize;
    const std::function<std::unique_ptr<MailTransport>(const Profile&, const AccountSecret&)>& checkTransport;
};

// The window hands the account form these pages.
class InboxSignIn {
public:
    static constexpr std::chrono::milliseconds kSignInLimit{240'000};

    // Made once by the window, after the features it works with.
    InboxSignIn(WindowServices& window, SignInFeatures features);
    InboxSignIn(const InboxSignIn&) = delete;
    InboxSignIn& operator=(const InboxSignIn&) = delete;

    QWidget* GoogleForm();
    QWidget* GooglePasswordForm();
    QWidget* MicrosoftForm();
    void ConnectGoogle();
    // personal: a consumer Microsoft mail account; else Microsoft 365 (work or school).
    void ConnectMicrosoft(bool personal);
    // Asks for the Google OAuth client file and installs it.
    void ImportGoogleConfig();

    // Where the sign-in pages open in a browser (called on the thread pool); the desktop's by default.
    std::shared_ptr<BrowserOpener> browser;
    // The file picker: (title, type name, pattern) → the chosen local file, none when nothing was picked.
    std::function<std::optional<std::filesystem::path>(const QString& title, const QString& typeName,
                                                       const QString& pattern)>
        filePicker;
    // Whether a Microsoft sign-in client was installed when the program started; the process-wide hook's
    // state by default.
    std::function<bool()> microsoftClientPresent;

private:
    WindowServices& window_;
    SignInFeatures features_;
    using SignedIn = std::pair<Profile, AccountSecret>;
    QWidget* WaitingView(const QString& heading);
    bool Busy();
    std::shared_ptr<Verification> BeginSignIn();
    // After the browser: the stored-account rules, then the servers' test with the session.
    void SignedInto(std::shared_ptr<Verification> run, SignedIn signedIn, bool google);
    void Tested(std::shared_ptr<Verification> run, SignedIn signedIn, bool google);
    void SignInFailed(std::shared_ptr<Verification> run, std::exception_ptr failure, bool google);
    void EndSignIn(const std::shared_ptr<Verification>& run);
    bool Current(const std::shared_ptr<Verification>& run) const;
    void Redraw();
};

}  // namespace tarnwick
