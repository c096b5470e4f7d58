// The onboarding wizard in the real window, offscreen, with the fake sync service as the hosted service
// and Dovecot as the user's mailbox: the verification from the account form to the recovery-key page
// (the code found in an IMAP or POP3 inbox, or typed), the address back-off, the paced steps, the
// failure sentences and the navigation between the pages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <set>

#include "base/Errors.h"
#include "base/ReleaseChannel.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudErrors.h"
#include "cloud/CloudWizard.h"
#include "cloud/DeviceStore.h"
#include "shell/CloudView.h"
#include "cloud/tests/HostedFake.h"
#include "cloud/tests/WizardWindow.h"
#include "onboarding/AccountForm.h"
#include "onboarding/InboxAccountCreation.h"
#include "onboarding/InboxAccountForm.h"
#include "shell/Inbox.h"
#include "shell/PageRouter.h"
#include "shell/tests/LiveWindow.h"
#include "support/KeyringPeer.h"

// Drives the onboarding wizard by its page numbers and named buttons, then checks three things:
// the page reached, the notices shown and the requests the fake service received. A typical test
// resets the fake, opens a window, fills the form, requests a code and waits for the page or for
// the window to be idle before it looks at the result. The fake is shared by the whole process, so
// scripted replies, the request log and the mail delivery command outlive a single test. Tests
// that count requests therefore begin with a reset. Time is either real, with generous waits for
// the mailbox search, or replaced through the controller's clock where exact seconds are compared.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using cloud_test::HostedFake;
using cloud_test::Seen;
using cloud_test::Fake;
using cloud_test::WizardWindow;
using Clock = std::chrono::system_clock;

// The fake mails every code into the Dovecot inbox of its address.
void DeliverIntoDovecot() {
    const auto& dovecot = testing::MailPeers::Get().dovecot;
    // The command ends in "-u" without a value because the address of each mail has to follow it.
    // "-c" points doveadm at the test server's own configuration instead of the system's.
    Fake().DeliverMails({"doveadm", "-c", (dovecot.Root() / "dovecot.conf").string(), "save", "-m", "INBOX", "-u"});
}

// Counts since the last Reset(): the IMAP and POP3 passes of the next test both expect exactly 1.
std::size_t Checks() { return Seen(Fake(), "POST", "/v2/verification/check").size(); }
std::size_t Starts() { return Seen(Fake(), "POST", "/v2/verification/start").size(); }

// Nobody types a code here. The wizard has to find the mail itself, send its code once and move
// from page 2 to page 3.
TEST(CloudWizard, TheCodeMailIsFoundInTheImapAndThePop3InboxAndOpensTheKeyPage) {
    for (const bool pop : {false, true}) {
        SCOPED_TRACE(pop ? "POP3" : "IMAP");
        // Runs in each pass, otherwise the second one would also count the check made by the
        // first.
        Fake().Reset();
        DeliverIntoDovecot();
        WizardWindow window;
        const tarnwick::Profile account = testing::Account(pop ? "bob" : "alice", pop);
        Inbox& inbox = window.Open({{account, "secret"}});
        CloudWizard& wizard = window.Wizard();
        wizard.OpenWizard(1);
        window.Settle();
        ASSERT_EQ(inbox.Page(), pages::kWelcome);
        // The address comes from the profile's first account.
        EXPECT_EQ(window.Box("Adresse e-mail")->text().toStdString(), account.Address);
        window.RequestWith("correct horse battery");
        ASSERT_TRUE(WaitUntil([&] { return wizard.CurrentWizardPage == 2; }));
        window.Settle();
        EXPECT_TRUE(window.Shows("Vérification en cours"));
        // The long limit leaves room for the mail to be delivered and for a real mailbox to be
        // searched.
        ASSERT_TRUE(WaitUntil([&] { return wizard.CurrentWizardPage == 3; }, 25'000));
        EXPECT_EQ(Checks(), 1u);
        EXPECT_TRUE(wizard.WizardVerification);
        // Success uses up the challenge and empties the code, and leaves only the verification for
        // the pages that follow.
        EXPECT_FALSE(wizard.WizardChallenge);
        EXPECT_TRUE(wizard.WizardCode.empty());
        window.Settle();
        EXPECT_TRUE(window.Shows("Protégez vos données"));
        EXPECT_EQ(window.Captions(), std::vector<std::string>{"Adresse vérifiée."});
    }
    // The fake lives on after this test, so the delivery command is taken back here and later
    // codes do not land in Dovecot.
    Fake().DeliverMails({});
}

TEST(CloudWizard, ACodeMailFoundAfterTheManualChoiceIsNotApplied) {
    Fake().Reset();
    DeliverIntoDovecot();
    WizardWindow window;
    window.Open({{testing::Account("carol"), "secret"}});
    CloudWizard& wizard = window.Wizard();
    // Holds back the first search attempt long enough for the test to click the manual choice
    // before it. The wait of 2500 ms further down outlasts these 1500 ms, so a search that was
    // still alive would have applied the code by then.
    wizard.firstSearchWait = std::chrono::milliseconds(1500);
    wizard.OpenWizard(1);
    window.Settle();
    window.RequestWith("correct horse battery");
    // The page number and the button are awaited together, since the click that follows needs the
    // button itself.
    ASSERT_TRUE(WaitUntil([&] { return wizard.CurrentWizardPage == 2 && window.Button("WizardManualCode"); }));
    // The mail is in the inbox already; the search would find it at its first attempt.
    window.Click("WizardManualCode");
    EXPECT_TRUE(wizard.ManualCode);
    EXPECT_TRUE(window.Shows("Vérifiez votre adresse"));
    QTest::qWait(2500);
    EXPECT_EQ(wizard.CurrentWizardPage, 2);
    EXPECT_TRUE(wizard.WizardCode.empty());
    EXPECT_EQ(Checks(), 0u);
    // The typed code goes through as "123 456" would.
    const std::string code = Fake().Mails().back()["code"];
    window.Type("Code à six chiffres · valable 10 minutes", QString::fromStdString(code.substr(0, 3) + " " + code.substr(3)));
    window.Click("WizardVerifyCode");
    ASSERT_TRUE(WaitUntil([&] { return wizard.CurrentWizardPage == 3; }));
    // One check in total: none from the abandoned search, one from the typed code.
    EXPECT_EQ(Checks(), 1u);
    Fake().DeliverMails({});
}

TEST(CloudWizard, RecoveryAlwaysAsksForTheCodeByHandAndChangingTheAddressGoesBackToItsForm) {
    Fake().Reset();
    WizardWindow window;
    // The address is a mailbox of the profile: creation would search it, recovery does not.
    window.Open({{testing::Account("alice"), "secret"}});
    CloudWizard& wizard = window.Wizard();
    for (const bool recover : {true, false}) {
        SCOPED_TRACE(recover ? "recovery" : "creation");
        // A scripted reply answers a single request unless it has "times", so each pass scripts
        // its own. Both passes then get a challenge, whatever the fake would answer for these
        // addresses.
        Fake().Script({{"method", "POST"}, {"path", "/v2/verification/start"}, {"status", 200},
                       {"body", R"({"ticket":"t-1","marker":"0123456789abcdef0123456789abcdef","accessVersion":1})"}});
        // The second pass starts from the recovery state left by the first, so the wizard is
        // cancelled before the address and the page are set.
        wizard.CancelWizard();
        wizard.WizardAddress = recover ? "alice@example.test" : "zoe@example.test";
        // Page 6 is the recovery form and page 1 the creation form. The test reads RecoverMode at
        // the end but never sets it: it follows from the page opened here.
        wizard.WizardPage(recover ? 6 : 1);
        window.Settle();
        EXPECT_TRUE(window.Shows(recover ? "Récupérer mon compte" : "Créer mon compte Cloud"));
        // Recovery without "Mot de passe oublié" compares no confirmation.
        if (recover) window.Type("Mot de passe · 12 caractères minimum", "correct horse battery");
        else window.RequestWith("correct horse battery");
        // Only recovery needs this click, because RequestWith has already sent the request for
        // creation.
        if (recover) window.Click("WizardRequestCode");
        ASSERT_TRUE(WaitUntil([&] { return wizard.CurrentWizardPage == 2; }));
        window.Settle();
        // Recovery never searches, not even the profile's own mailbox; creation has no mailbox to search.
        EXPECT_EQ(wizard.ManualCode, recover);
        // In creation ManualCode is false and the typed form shows all the same, since there is no
        // mailbox to search. The waiting text of page 2 needs both: ManualCode off and a mailbox
        // of the profile.
        EXPECT_TRUE(window.Shows("Vérifiez votre adresse"));
        // Offered only for an address that is no mailbox of the profile, and never in recovery.
        EXPECT_EQ(window.Button("WizardAddMailbox") != nullptr, !recover);
        window.Click("WizardChangeAddress");
        // The mode decides the way back, 6 for recovery and 1 for creation, and it survives the
        // return. The challenge does not, as it was issued for the address being changed.
        EXPECT_EQ(wizard.CurrentWizardPage, recover ? 6 : 1);
        EXPECT_FALSE(wizard.WizardChallenge);
        EXPECT_EQ(wizard.RecoverMode, recover);
    }
}

TEST(CloudWizard, TheFormRefusesBadAddressesPasswordsAndCodesBeforeAnythingIsSent) {
    Fake().Reset();
    WizardWindow window;
    window.Open();
    CloudWizard& wizard = window.Wizard();
    const std::string wrongPassword = "Utilisez au moins 12 caractères et vérifiez la confirmation du mot de passe.";
    // An empty notice marks a case that must be accepted and sent.
    struct Case {
        std::string address, password, confirmation, notice;
    };
    // The last password is 256 times "é", which is 512 bytes in UTF-8: a limit counted in bytes
    // would refuse it, while 257 times "x" is one character too long. The address must be a single
    // bare one, so a display name, angle brackets or a list are all refused.
    const std::vector<Case> cases = {
        {"Vera <vera@example.test>", "correct horse battery", "correct horse battery", "Vérifiez votre adresse e-mail."},
        {"vera@", "correct horse battery", "correct horse battery", "Vérifiez votre adresse e-mail."},
        {"<vera@example.test>", "correct horse battery", "correct horse battery", "Vérifiez votre adresse e-mail."},
        {"vera@example.test, paul@example.test", "correct horse battery", "correct horse battery",
         "Vérifiez votre adresse e-mail."},
        {"vera@example.test", "elevenchars", "elevenchars", wrongPassword},
        {"vera@example.test", std::string(257, 'x'), std::string(257, 'x'), wrongPassword},
        {"vera@example.test", "correct horse battery", "correct horse batterY", wrongPassword},
        // 12 and 256 characters pass, counted as characters, not bytes.
        {"  vera@example.test ", "twelve chars", "twelve chars", ""},
        {"vera@example.test", [] { std::string s; for (int i = 0; i < 256; ++i) s += "é"; return s; }(),
         [] { std::string s; for (int i = 0; i < 256; ++i) s += "é"; return s; }(), ""},
    };
    // The connection test asks the hosted service itself.
    wizard.WizardPage(1);
    window.Settle();
    QAbstractButton* test = nullptr;
    // The caption sits in a QLabel inside the button, so the button is found through its child
    // label. Buttons that are not visible in the window are passed over.
    for (QAbstractButton* button : window.inbox->findChildren<QAbstractButton*>())
        for (const QLabel* label : button->findChildren<QLabel*>())
            if (label->text() == "Tester la connexion" && button->isVisibleTo(window.inbox.get())) test = button;
    ASSERT_NE(test, nullptr);
    QTest::mouseClick(test, Qt::LeftButton);
    window.Settle();
    ASSERT_TRUE(window.Idle());
    EXPECT_EQ(window.Captions(), std::vector<std::string>{HostedFake::Get().host + " répond en HTTPS · API v2."});
    EXPECT_EQ(Seen(Fake(), "GET", "/v2/ready").size(), 1u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address + " / " + std::to_string(c.password.size()));
        // Cancelling empties the password, so it has to come before the fields are filled for this
        // case.
        wizard.CancelWizard();
        wizard.WizardPage(1);
        wizard.WizardAddress = c.address;
        wizard.WizardPassword = c.password;
        wizard.WizardPasswordConfirmation = c.confirmation;
        // The count grows over the loop with each accepted case, so every case is compared with
        // its own starting value.
        const std::size_t before = Starts();
        window.ClearNotices();
        wizard.RequestCode();
        ASSERT_TRUE(window.Idle());
        if (c.notice.empty()) {
            EXPECT_EQ(Starts(), before + 1);
            EXPECT_EQ(wizard.WizardAddress, "vera@example.test");
            EXPECT_EQ(wizard.CurrentWizardPage, 2);
        } else {
            EXPECT_EQ(Starts(), before);
            EXPECT_EQ(window.Captions(), std::vector<std::string>{c.notice});
            EXPECT_EQ(wizard.CurrentWizardPage, 1);
        }
    }
    // The code page: anything but six ASCII digits stays here with one sentence.
    for (const std::string typed : {"12 3456", "1234567", "١٢٣٤٥٦", "12345"}) {
        window.ClearNotices();
        // The last case was accepted, so the wizard is on page 2 after a successful start. What
        // stops these codes is their form alone, and the count of checks after the loop stays at
        // 0.
        wizard.WizardCode = typed;
        wizard.VerifyCode();
        ASSERT_TRUE(window.Idle());
        EXPECT_EQ(window.Captions(), std::vector<std::string>{"Saisissez les six chiffres du message."}) << typed;
    }
    EXPECT_EQ(Checks(), 0u);
}

TEST(CloudWizard, CodesAreReadWithOneSpaceOrHyphenInTheMiddle) {
    // The separator is optional, but it may stand only after the third digit: "123-456" gives
    // "123456", "12 3456" gives nothing. Nothing is trimmed, so a leading space is refused, and
    // fullwidth digits are refused although Unicode classes them as digits.
    const std::vector<std::pair<std::string, std::optional<std::string>>> table = {
        {"123456", "123456"},   {"123 456", "123456"}, {"123-456", "123456"}, {"12 3456", std::nullopt},
        {"1234567", std::nullopt}, {"123 45", std::nullopt}, {"123_456", std::nullopt},
        {"１２３４５６", std::nullopt}, {" 123456", std::nullopt}, {"", std::nullopt}};
    for (const auto& [typed, code] : table) EXPECT_EQ(CloudWizard::NormalisedCode(typed), code) << typed;
}

TEST(CloudWizard, AThrottledCodeRequestHoldsOnlyThatAddressOnThatServer) {
    Fake().Reset();
    WizardWindow window;
    window.Open();
    CloudWizard& wizard = window.Wizard();
    CloudView& cloud = window.inbox->Cloud();
    ASSERT_TRUE(cloud.Hosted());
    // The controller reads this variable by reference, so its time stands still until the test
    // moves it forward.
    Clock::time_point now = Clock::now();
    cloud.now = [&now] { return now; };
    // The reply asks for 5 seconds, yet the notice below says 30: the hold on an address is longer
    // than such a short Retry-After.
    Fake().Script({{"method", "POST"}, {"path", "/v2/verification/start"}, {"status", 429},
                   {"headers", {{"Retry-After", "5"}}}});
    // Makes one request from a fresh form and returns the notices of that request alone. An empty
    // result means that nothing was refused.
    const auto request = [&](const std::string& address) {
        wizard.CancelWizard();
        window.Form(address);
        window.ClearNotices();
        wizard.RequestCode();
        EXPECT_TRUE(window.Idle());
        return window.Captions();
    };
    EXPECT_EQ(request("Vera@Example.test"), std::vector<std::string>{"Trop de demandes. Réessayez dans 30 s."});
    EXPECT_EQ(wizard.ThrottledAddress, "vera@example.test");
    EXPECT_EQ(Starts(), 1u);
    // 30 s less 10.2 s leaves 19.8 s, shown rounded up as 20.
    now += std::chrono::milliseconds(10'200);
    EXPECT_EQ(request("VERA@example.TEST"), std::vector<std::string>{"Trop de demandes. Réessayez dans 20 s."});
    EXPECT_EQ(Starts(), 1u) << "held locally";
    // The controller's own pause is not touched: another address goes through.
    EXPECT_EQ(request("paul@example.test"), std::vector<std::string>{});
    EXPECT_EQ(Starts(), 2u);
    EXPECT_EQ(wizard.CurrentWizardPage, 2);
    // 10.2 s and 20 s make 30.2 s, just past the hold of 30 s, so the first address is sent again.
    now += std::chrono::seconds(20);
    EXPECT_EQ(request("vera@example.test"), std::vector<std::string>{});
    EXPECT_EQ(Starts(), 3u);
    // The same address on the other server is not held either.
    wizard.ThrottledAddress = "vera@example.test";
    // The hold is written by hand for the local server and still has 60 s to run, while the
    // controller is on the hosted one. Address and server must both match for a request to be
    // held.
    wizard.ThrottledServerKind = CloudServer::Local;
    wizard.AddressRetryAt = now + std::chrono::seconds(60);
    EXPECT_EQ(request("vera@example.test"), std::vector<std::string>{});
    EXPECT_EQ(Starts(), 4u);
}

TEST(CloudWizard, APacedStepInsideThePauseTellsTheSecondsLeftRoundedUp) {
    Fake().Reset();
    WizardWindow window;
    window.Open();
    CloudWizard& wizard = window.Wizard();
    CloudView& cloud = window.inbox->Cloud();
    // Captured by value below, so no time passes between setting the pause and reading it, and the
    // seconds shown are exact.
    const Clock::time_point now = Clock::now();
    cloud.now = [now] { return now; };
    for (const auto& [left, shown] : std::vector<std::pair<std::chrono::milliseconds, std::string>>{
             {std::chrono::milliseconds(10'200), "11"}, {std::chrono::milliseconds(300), "1"}}) {
        // This pause belongs to the controller and holds the step itself, unlike the hold on a
        // single address.
        cloud.PausedUntil = now + left;
        window.Form("vera@example.test");
        window.ClearNotices();
        wizard.RequestCode();
        // Checked without waiting for the window to be idle: the refusal happens within the call,
        // and no step is started.
        EXPECT_FALSE(wizard.WizardBusy);
        EXPECT_EQ(window.Captions(), std::vector<std::string>{"Trop de demandes. Réessayez dans " + shown + " s."});
    }
    EXPECT_EQ(Starts(), 0u);
    // Whole seconds are not rounded further: 3 stays 3. A moment already past gives 1, so a notice
    // never shows zero or a negative number.
    EXPECT_EQ(CloudWizard::SecondsLeft(now, now + std::chrono::seconds(3)), 3);
    EXPECT_EQ(CloudWizard::SecondsLeft(now, now - std::chrono::seconds(3)), 1);
}

TEST(CloudWizard, EachFailedStepReadsOneSentenceByStatusKindAndPage) {
    // Wrapped as exception pointers, the form in which StepFailure takes a failure; it tells the
    // kinds apart by exception type and, for HTTP, by status.
    const auto http = [](int status) { return std::make_exception_ptr(CloudHttpException(status)); };
    const std::string connection = "Connexion Cloud impossible. Vérifiez la connexion et réessayez.";
    struct Row {
        std::exception_ptr failure;
        int page;
        bool recover;
        std::string sentence;
    };
    // The same failure can read differently by place. A 401 on page 2 is about the code, on page 5
    // about the password or the pairing code. A 409 means "already verified" in creation and "no
    // verified account" in recovery. Invalid data on page 8 is blamed on the camera, elsewhere on
    // the interrupted operation. A 408 reads as a connection failure, not as the timeout sentence
    // that the timeout and cancellation exceptions get.
    const std::vector<Row> table = {
        {http(401), 2, false, "Code incorrect ou expiré."},
        {http(401), 5, false, "Vérifiez votre mot de passe ou le code d’association."},
        {http(403), 1, false, "Accès refusé. Vérifiez le réseau et l’ouverture des inscriptions."},
        {http(404), 1, false, "Ce serveur n’a pas encore reçu la mise à jour Cloud. Vous pouvez utiliser le mode local."},
        {http(405), 2, false, "Ce serveur n’a pas encore reçu la mise à jour Cloud. Vous pouvez utiliser le mode local."},
        {http(409), 1, false, "Cette adresse est déjà vérifiée. Choisissez la connexion au Cloud."},
        {http(409), 6, true, "Aucun compte vérifié pour cette adresse."},
        {http(503), 1, false, "Envoi du code impossible. Vous pouvez réessayer."},
        {http(408), 1, false, connection},
        {std::make_exception_ptr(HttpRequestException()), 1, false, connection},
        {std::make_exception_ptr(OperationCanceledException()), 2, false, "Délai dépassé. Réessayez."},
        {std::make_exception_ptr(TimeoutException()), 2, false, "Délai dépassé. Réessayez."},
        {std::make_exception_ptr(CryptographicException()), 7, true, "La clé ne permet pas de déverrouiller ce coffre."},
        {std::make_exception_ptr(FormatException()), 7, true, "Vérifiez les caractères du code ou de la clé."},
        {std::make_exception_ptr(InvalidDataException()), 8, false,
         "Caméra indisponible. Saisissez le code affiché sur le nouvel appareil."},
        {std::make_exception_ptr(InvalidDataException()), 2, false,
         "Opération interrompue. Vérifiez le serveur et les données de cet appareil."},
    };
    for (const Row& row : table)
        EXPECT_EQ(CloudWizard::StepFailure(row.failure, row.page, row.recover), row.sentence) << row.sentence;
}

TEST(CloudWizard, AWrongCodeAndAnUnavailableServiceReachTheNoticesThroughTheSteps) {
    Fake().Reset();
    WizardWindow window;
    window.Open();
    CloudWizard& wizard = window.Wizard();
    window.Form("vera@example.test");
    Fake().Script({{"method", "POST"}, {"path", "/v2/verification/start"}, {"status", 503}});
    wizard.RequestCode();
    ASSERT_TRUE(window.Idle());
    EXPECT_EQ(window.Captions(), std::vector<std::string>{"Envoi du code impossible. Vous pouvez réessayer."});
    EXPECT_EQ(wizard.CurrentWizardPage, 1);
    window.ClearNotices();
    // The form is not filled again: a failed request leaves page 1 with its fields, and the
    // scripted 503 was used up by the first attempt.
    wizard.RequestCode();
    ASSERT_TRUE(window.Idle());
    ASSERT_EQ(wizard.CurrentWizardPage, 2);
    Fake().Script({{"method", "POST"}, {"path", "/v2/verification/check"}, {"status", 401}});
    wizard.WizardCode = "123-456";
    wizard.VerifyCode();
    ASSERT_TRUE(window.Idle());
    EXPECT_EQ(window.Captions(), std::vector<std::string>{"Code incorrect ou expiré."});
    // The page and the challenge stay for another try; the normalised code was sent.
    EXPECT_EQ(wizard.CurrentWizardPage, 2);
    EXPECT_TRUE(wizard.WizardChallenge);
    const auto checks = Seen(Fake(), "POST", "/v2/verification/check");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(cloud_test::Body(checks.front())["code"], "123456");
}

TEST(CloudWizard, OpeningAndLeavingFollowTheDeviceStateAndTheAccounts) {
    Fake().Reset();
    {
        // The block closes this window before the one with an account is opened at the end of the
        // test.
        WizardWindow window;
        Inbox& inbox = window.Open();
        CloudWizard& wizard = window.Wizard();
        CloudView& cloud = inbox.Cloud();
        // No device state: leaving shows the welcome page.
        wizard.OpenWizard(1);
        wizard.WizardAddress = "vera@example.test";
        wizard.WizardPassword = "correct horse battery";
        wizard.WizardCode = "123456";
        // All fields are set by hand to show what cancelling clears: the password, the code and
        // the challenge go, the address stays.
        wizard.WizardChallenge = MailChallenge{"t", "m", 1};
        wizard.CancelWizard();
        EXPECT_EQ(wizard.WizardAddress, "vera@example.test");
        EXPECT_TRUE(wizard.WizardPassword.empty());
        EXPECT_TRUE(wizard.WizardCode.empty());
        EXPECT_FALSE(wizard.WizardChallenge);
        EXPECT_EQ(wizard.CurrentWizardPage, 0);
        wizard.OpenWizard(1);
        wizard.LeaveWizard();
        window.Settle();
        EXPECT_EQ(wizard.CurrentWizardPage, 0);
        EXPECT_TRUE(window.Button("WizardConnect"));
        // A registered device without accounts: page 1 is refused, page 8 is not, and leaving shows the
        // end page without a way back.
        cloud.CurrentDevice = cloud_test::StoredState();
        wizard.OpenWizard(1);
        window.Settle();
        EXPECT_EQ(window.Captions(),
                  std::vector<std::string>{"Un appareil est déjà enregistré. Vérifiez les paramètres Cloud."});
        EXPECT_EQ(wizard.CurrentWizardPage, 0);
        wizard.OpenWizard(8);
        EXPECT_EQ(wizard.CurrentWizardPage, 8);
        wizard.WizardPage(9);
        window.Settle();
        // Qt delivers shortcuts to the active window, so the window is activated before Escape is
        // sent.
        inbox.activateWindow();
        QTest::keyClick(&inbox, Qt::Key_Escape);
        window.Settle();
        // Escape from page 9 leads to the end page because a device is registered and there is no
        // account. Without a device, leaving led to page 0 above.
        EXPECT_EQ(wizard.CurrentWizardPage, 10);
        EXPECT_TRUE(window.Shows("Votre appareil est connecté"));
        EXPECT_FALSE(window.Shows("Retour à l’accueil"));
        EXPECT_FALSE(window.Button("WizardSecondWindow")) << "only with --onboarding-test";
        // A step of the controller running: opening is refused with its sentence.
        window.ClearNotices();
        // Only the flag is set and no operation runs that would clear it, so the test has to reset
        // it itself.
        cloud.CloudBusy = true;
        wizard.OpenWizard(8);
        EXPECT_EQ(window.Captions(), std::vector<std::string>{"Synchronisation en cours. Réessayez dans un instant."});
        cloud.CloudBusy = false;
        cloud.CurrentDevice.reset();
    }
    // With accounts a registered device's page 1 is the cloud settings page.
    WizardWindow window;
    Inbox& inbox = window.Open({{testing::Account("alice"), "secret"}});
    inbox.Cloud().CurrentDevice = cloud_test::StoredState();
    window.Wizard().OpenWizard(1);
    // The same call that was refused with a notice in the window without accounts opens the
    // settings here.
    EXPECT_EQ(inbox.Page(), pages::kCloud);
    inbox.Cloud().CurrentDevice.reset();
}

TEST(CloudWizard, ASearchThatCannotLogInFallsBackToTheManualFormSilently) {
    Fake().Reset();
    WizardWindow window;
    window.Open({{testing::Account("alice"), "not the password"}});
    CloudWizard& wizard = window.Wizard();
    wizard.firstSearchWait = std::chrono::milliseconds(10);
    window.Form("alice@example.test");
    wizard.RequestCode();
    // Page 2 appears first in search mode, and ManualCode turns true only once the login has
    // failed. Waiting for the page alone could look too early.
    ASSERT_TRUE(WaitUntil([&] { return wizard.CurrentWizardPage == 2 && wizard.ManualCode; }));
    window.Settle();
    EXPECT_TRUE(window.Shows("Vérifiez votre adresse"));
    EXPECT_FALSE(window.Button("WizardAddMailbox")) << "the address is a mailbox of the profile";
}

TEST(CloudWizard, AddingTheMailboxOpensTheAccountFormWithTheAddressAndReturnsToTheSearch) {
    Fake().Reset();
    WizardWindow window;
    Inbox& inbox = window.Open();
    CloudWizard& wizard = window.Wizard();
    window.Form("dana@example.test");
    wizard.RequestCode();
    ASSERT_TRUE(WaitUntil([&] { return wizard.CurrentWizardPage == 2; }));
    window.Settle();
    window.Click("WizardAddMailbox");
    // Marks that the wizard is set aside for the account form. It is cleared again when the code
    // page comes back.
    EXPECT_TRUE(wizard.AddingMailbox);
    ASSERT_TRUE(WaitUntil([&] { return inbox.Page() == pages::kConnection; }));
    EXPECT_EQ(inbox.AccountFormFeature().Form().AddressText, "dana@example.test");
    // The end of adding the account shows the code page again, searching.
    ASSERT_TRUE(inbox.AccountCreation().wizardWaiting());
    // Called directly in place of filling in the form and logging in, so the test covers the
    // return to the wizard but not the creation of an account.
    inbox.AccountCreation().openWizardCode();
    EXPECT_FALSE(wizard.AddingMailbox);
    // Still in search mode after the return, so the new mailbox can be searched for the code.
    EXPECT_FALSE(wizard.ManualCode);
    EXPECT_EQ(inbox.Page(), pages::kWelcome);
    EXPECT_EQ(wizard.CurrentWizardPage, 2);
}

TEST(CloudWizard, ARegisteredDeviceWithoutAccountsStartsOnTheEndPage) {
    WizardWindow window;
    std::filesystem::create_directories(window.Profile());
    // The state has to be on disk before the window opens, because the start is what loads it. The
    // test itself never asks for page 10.
    DeviceStore::Save(window.Profile() / DeviceStore::kHostedFile, cloud_test::StoredState());
    Inbox& inbox = window.Open();
    ASSERT_TRUE(inbox.Cloud().CurrentDevice);
    EXPECT_EQ(inbox.Page(), pages::kWelcome);
    EXPECT_EQ(window.Wizard().CurrentWizardPage, 10);
    window.Settle();
    EXPECT_TRUE(window.Shows("Ajoutez une boîte pour ouvrir la messagerie ou modifiez votre sélection."));
}

TEST(CloudWizard, EveryTextOfThePagesIsTranslated) {
    WizardWindow window;
    Inbox& inbox = window.Open();
    CloudWizard& wizard = window.Wizard();
    // Collects the texts of the labels that can be seen in the screen part only, after the window
    // has settled, so that the redraw after a language change is included.
    const auto texts = [&] {
        window.Settle();
        std::set<QString> shown;
        for (const QLabel* label : window.Part("Screen")->findChildren<QLabel*>())
            if (label->isVisibleTo(window.inbox.get()) && !label->text().isEmpty()) shown.insert(label->text());
        return shown;
    };
    // Names stay names in every language.
    // "Contacts" and "Signatures" are also the English words.
    std::set<QString> names = {"Tarnwick", "Tarnwick Cloud", "Contacts", "Signatures", QString::fromStdString(ReleaseChannel::Host())};
    for (const int page : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) {
        SCOPED_TRACE(page);
        // Cancelling comes first because it clears fields, and WizardPage last so that the page is
        // drawn with the values set in between.
        wizard.CancelWizard();
        wizard.WizardAddress = "vera@example.test";
        wizard.ManualCode = true;
        // Eight groups of four with seven hyphens make 39 characters. The page shows them on two
        // lines: the first 19 characters are four groups, the hyphen at index 19 gives way to a
        // line break, and the rest starts at index 20.
        wizard.RecoveryKey = "ABCD-EFGH-JKMN-PQRS-TVWX-YZ01-2345-6789";
        wizard.ApprovalCode = std::string(32, 'A');
        wizard.WizardPage(page);
        // The key, the fingerprints and the device name are the same in every language.
        names.insert(QString::fromStdString(wizard.RecoveryKey.substr(0, 19) + "\n" + wizard.RecoveryKey.substr(20)));
        names.insert(QString::fromStdString(CloudDevice::PairFingerprint(wizard.ApprovalCode)));
        // The pairing secret can be empty on a page, and then there is no fingerprint to exempt.
        if (!wizard.PairingSecret.empty()) names.insert(QString::fromStdString(CloudDevice::PairFingerprint(wizard.PairingSecret)));
        names.insert(QString::fromStdString(wizard.PairingDeviceName()));
        const std::set<QString> french = texts();
        // Guards the comparison below, which would pass on a page that showed no text at all.
        EXPECT_GE(french.size(), 2u);
        for (const int language : {1, 2, 3, 4, 5}) {
            // Redraws the same page in another language. A text that also occurs in the French set
            // and is not an exempt name counts as untranslated.
            inbox.ApplyLanguage(language);
            for (const QString& text : texts())
                EXPECT_TRUE(!french.contains(text) || names.contains(text)) << language << " " << text.toStdString();
        }
        // Back to French, since the next page takes its reference texts in this language.
        inbox.ApplyLanguage(0);
    }
}

TEST(CloudWizard, TheTestModeStartsProfileBWithTwoArgumentsAndNoShell) {
    WizardWindow window;
    Inbox& inbox = window.Open({}, {"--onboarding-test"});
    CloudWizard& wizard = window.Wizard();
    QString program;
    QStringList arguments;
    bool starts = true;
    // Takes the place of the real launch, so no process is started. It returns the current value
    // of "starts", which lets the second click fail.
    wizard.startDetached = [&](const QString& p, const QStringList& a) {
        program = p;
        arguments = a;
        return starts;
    };
    wizard.WizardPage(10);
    window.Settle();
    window.Click("WizardSecondWindow");
    EXPECT_EQ(program, QCoreApplication::applicationFilePath());
    // The arguments arrive as separate list entries, not as one command line that a shell would
    // have to split.
    EXPECT_EQ(arguments, (QStringList{"--onboarding-test", "--second-device"}));
    EXPECT_TRUE(window.Captions().empty());
    starts = false;
    window.Click("WizardSecondWindow");
    EXPECT_EQ(window.Captions(), std::vector<std::string>{"Impossible de lancer le profil B."});
    // The second profile shows no such button.
    WizardWindow second;
    // A window of its own started with the second argument, as the launched profile would be.
    second.Open({}, {"--onboarding-test", "--second-device"});
    second.Wizard().WizardPage(10);
    second.Settle();
    EXPECT_FALSE(second.Button("WizardSecondWindow"));
    (void)inbox;
}

}  // namespace
}  // namespace tarnwick
