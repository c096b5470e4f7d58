// Pairing, the recovery key and the first restore in the real window, offscreen, on the fake sync
// service: A creates a vault, B pairs by the secret of its QR code (read back by zbarimg) or by a code
// made on A, C recovers by the key; the key file, the expiry of the secret, the codes page 8 refuses, the
// texts of the restore choice and a profile that already has a device state.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QProcess>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>

#include "base/Files.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudWizard.h"
#include "shell/CloudView.h"
#include "cloud/tests/HostedFake.h"
#include "cloud/tests/WizardWindow.h"
#include "shell/Inbox.h"
#include "shell/PageRouter.h"
#include "support/KeyringPeer.h"
#include "text/Case.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using cloud_test::HostedFake;
using cloud_test::Seen;
using cloud_test::Fake;
using cloud_test::WizardWindow;
using Clock = std::chrono::system_clock;

constexpr const char* kPassword = "correct horse battery";

QString Text(WizardWindow& window, const QString& name) {
    for (const QLabel* label : window.inbox->findChildren<QLabel*>())
        if (label->objectName() == name && label->isVisibleTo(window.inbox.get())) return label->text();
    return {};
}

// Pages 1 and 2 of creation or recovery (the code typed from the fake's mail): the page after them.
void Verify(WizardWindow& window, const std::string& address, bool recover) {
    CloudWizard& wizard = window.Wizard();
    wizard.CancelWizard();
    window.Form(address, kPassword);
    if (recover) wizard.WizardPage(6), wizard.WizardPassword = kPassword;
    wizard.RequestCode();
    ASSERT_TRUE(WaitUntil([&] { return wizard.CurrentWizardPage == 2 && !wizard.WizardBusy; }));
    wizard.WizardCode = Fake().Mails().back()["code"];
    wizard.VerifyCode();
    ASSERT_TRUE(WaitUntil([&] { return wizard.CurrentWizardPage == (recover ? 7 : 3) && !wizard.WizardBusy; }));
    window.Settle();
    window.ClearNotices();
}

// A vault made on this window: the key page passed with its last four; the key.
std::string Create(WizardWindow& window, const std::string& address) {
    Verify(window, address, false);
    window.Click("WizardCreateKey");
    const std::string key = window.Wizard().RecoveryKey;
    window.Type("Recopiez les quatre derniers caractères", QString::fromStdString(key.substr(35)));
    window.Click("WizardFinish");
    EXPECT_TRUE(WaitUntil([&] { return window.Wizard().CurrentWizardPage == 11 && !window.Wizard().WizardBusy; }));
    window.Settle();
    return key;
}

// The text zbarimg reads from an image.
std::string Decoded(const QImage& image, const QString& folder) {
    const QString file = folder + "/qr.png";
    if (!image.save(file)) return "(not saved)";
    QProcess zbar;
    zbar.start("zbarimg", {"--raw", "-q", file});
    if (!zbar.waitForFinished(10'000)) return "(no zbarimg)";
    return zbar.readAllStandardOutput().trimmed().toStdString();
}

TEST(CloudPairing, AVaultIsCreatedAndASecondDevicePairsByItsQrSecretOrByACodeMadeOnTheFirst) {
    Fake().Reset();
    QTemporaryDir scratch;
    WizardWindow a;
    a.Open({{testing::Account("alice"), "secret"}});
    CloudWizard& first = a.Wizard();
    Verify(a, "anna@example.test", false);
    EXPECT_TRUE(a.Shows("Protégez vos données"));
    a.Click("WizardCreateKey");
    ASSERT_EQ(first.CurrentWizardPage, 4);

    // The key: 39 characters, hyphens every fifth, symbols of the alphabet, shown on two lines of 19.
    const std::string key = first.RecoveryKey;
    ASSERT_EQ(key.size(), 39u);
    for (std::size_t i = 0; i < key.size(); ++i) {
        if ((i + 1) % 5 == 0) EXPECT_EQ(key[i], '-') << i;
        else EXPECT_NE(CloudDevice::kRecoveryAlphabet.find(key[i]), std::string_view::npos) << i;
    }
    EXPECT_EQ(Text(a, "WizardRecoveryKey").toStdString(), key.substr(0, 19) + "\n" + key.substr(20));

    // Saving: a cancelled picker shows nothing; the file is two LF-ended lines without a byte-order
    // mark; a file the picker confirmed replacing is replaced whole, with no temporary file left.
    QString chosen;
    first.saveFile = [&chosen](const QString&, const QString& suggested) {
        EXPECT_EQ(suggested, "Tarnwick-cle.txt");
        return chosen;
    };
    a.Click("WizardSaveKey");
    EXPECT_TRUE(a.Idle());
    EXPECT_TRUE(a.Captions().empty());
    chosen = scratch.filePath("Tarnwick-cle.txt");
    a.Click("WizardSaveKey");
    EXPECT_TRUE(a.Idle());
    EXPECT_EQ(a.Captions(), std::vector<std::string>{"Clé enregistrée. Gardez cette copie en lieu sûr."});
    EXPECT_EQ(ReadAllText(chosen.toStdString()), "Tarnwick · anna@example.test\n" + key + "\n");
    a.ClearNotices();
    chosen = scratch.filePath("older-key.txt");
    WriteAllText(chosen.toStdString(), std::string(4096, 'x'));
    a.Click("WizardSaveKey");
    EXPECT_TRUE(a.Idle());
    EXPECT_EQ(a.Captions(), std::vector<std::string>{"Clé enregistrée. Gardez cette copie en lieu sûr."});
    EXPECT_EQ(ReadAllText(chosen.toStdString()), "Tarnwick · anna@example.test\n" + key + "\n");
    EXPECT_EQ(QDir(scratch.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);

    // Any other four characters are refused before anything is sent; the right ones in lower case with
    // spaces around are taken.
    a.ClearNotices();
    const std::string other = key.substr(35) == "0000" ? "1111" : "0000";
    a.Type("Recopiez les quatre derniers caractères", QString::fromStdString(other));
    a.Click("WizardFinish");
    EXPECT_TRUE(a.Idle());
    EXPECT_EQ(a.Captions(), std::vector<std::string>{"Recopiez les quatre derniers caractères de votre clé."});
    EXPECT_TRUE(Seen(Fake(), "POST", "/v2/verification/finish").empty());
    a.Type("Recopiez les quatre derniers caractères", QString::fromStdString(" " + LowerInvariant(key.substr(35)) + " "));
    a.Click("WizardFinish");
    ASSERT_TRUE(WaitUntil([&] { return first.CurrentWizardPage == 11 && !first.WizardBusy; }));
    ASSERT_TRUE(a.inbox->Cloud().CurrentDevice);
    const DeviceState made = *a.inbox->Cloud().CurrentDevice;
    EXPECT_TRUE(made.AwaitingSelection && made.Publish && made.CompleteBackup && !made.Automatic);
    EXPECT_EQ(made.Parts, SyncParts::Default);
    EXPECT_TRUE(first.RecoveryKey.empty());
    a.Settle();
    EXPECT_EQ(a.Button("WizardConfirmRestore")->accessibleName(), "Synchroniser ma sélection");
    a.Click("WizardConfirmRestore");
    ASSERT_TRUE(WaitUntil([&] { return first.CurrentWizardPage == 10 && !first.WizardBusy; }, 60'000));
    EXPECT_FALSE(a.inbox->Cloud().CurrentDevice->AwaitingSelection);
    EXPECT_TRUE(a.inbox->Cloud().CurrentDevice->Automatic);

    // B shows page 5: the QR code reads as the prefix and the 32 digits shown under it.
    WizardWindow b;
    b.Open();
    CloudWizard& second = b.Wizard();
    second.firstPairWait = std::chrono::milliseconds(50);
    second.pairPoll = std::chrono::milliseconds(200);
    second.OpenWizard(5);
    b.Settle();
    ASSERT_EQ(second.CurrentWizardPage, 5);
    const std::string secret = second.PairingSecret;
    ASSERT_EQ(secret.size(), 32u);
    const std::string read = Decoded(CloudWizard::MakeQr(secret), scratch.path());
    EXPECT_EQ(read.size(), 48u);
    EXPECT_EQ(read, "Tarnwick:pair:2:" + secret);
    EXPECT_EQ(Text(b, "WizardSecret").toStdString(), "Valable 5 minutes · " + secret);
    const QString shown = Text(b, "WizardFingerprint");
    EXPECT_EQ(shown.size(), 8);
    const QImage qr = CloudWizard::MakeQr(secret);
    EXPECT_EQ(qr.size(), QSize(220, 220));
    EXPECT_EQ(qr.format(), QImage::Format_ARGB32);
    EXPECT_EQ(qr.dotsPerMeterX(), 3780);

    // A, page 8: malformed codes stay there; B's secret in lower case split by hyphens gives B's
    // fingerprint on page 9.
    // A's live sync may run meanwhile: the wizard opens once it is idle.
    ASSERT_TRUE(WaitUntil([&] {
        first.OpenWizard(8);
        return first.CurrentWizardPage == 8;
    }));
    a.Settle();
    a.ClearNotices();
    for (const std::string& bad : {secret.substr(1), secret + "A", secret.substr(1) + "G", "Tarnwick:pair:2:" + secret}) {
        a.Type("Code de 32 caractères", QString::fromStdString(bad));
        a.Click("WizardCompare");
        EXPECT_EQ(first.CurrentWizardPage, 8) << bad;
        EXPECT_EQ(a.Captions(), std::vector<std::string>{"Code d’association invalide."}) << bad;
        a.ClearNotices();
    }
    const std::string lower = LowerInvariant(secret);
    a.Type("Code de 32 caractères",
           QString::fromStdString(" " + lower.substr(0, 8) + "-" + lower.substr(8, 8) + "-" + lower.substr(16, 8) + "-" +
                                  lower.substr(24) + " "));
    a.Click("WizardCompare");
    ASSERT_EQ(first.CurrentWizardPage, 9);
    EXPECT_EQ(Text(a, "WizardFingerprint"), shown);
    a.Click("WizardApprove");
    ASSERT_TRUE(WaitUntil([&] { return a.inbox->Page() == pages::kCloud; }));
    EXPECT_EQ(a.Captions(), std::vector<std::string>{"Association autorisée pour cinq minutes."});

    // B notices the approval and joins by itself; restoring brings A's account.
    ASSERT_TRUE(WaitUntil([&] { return second.CurrentWizardPage == 11 && !second.WizardBusy; }));
    b.Settle();
    ASSERT_TRUE(b.inbox->Cloud().CurrentDevice);
    EXPECT_FALSE(b.inbox->Cloud().CurrentDevice->Publish);
    EXPECT_EQ(b.Button("WizardConfirmRestore")->accessibleName(), "Restaurer ma sélection");
    EXPECT_EQ(Seen(Fake(), "POST", "/v2/join").size(), 1u);
    b.Click("WizardConfirmRestore");
    ASSERT_TRUE(WaitUntil([&] { return second.CurrentWizardPage == 10 && !second.WizardBusy; }, 60'000));
    ASSERT_TRUE(WaitUntil([&] { return !b.inbox->Accounts().empty(); }));
    EXPECT_EQ(b.inbox->Accounts().front().Address, testing::Account("alice").Address);

    // C types a code A made (as its devices panel does) into page 5's field.
    std::string code;
    {
        auto client = a.inbox->Cloud().clientFactory(CloudServer::Hosted, a.inbox->Cloud().CurrentDevice->Identity,
                                                     a.inbox->Cloud().LocalPort);
        code = client->Invite(std::nullopt);
        client->Dispose();
    }
    WizardWindow c;
    c.Open();
    CloudWizard& third = c.Wizard();
    third.firstPairWait = std::chrono::hours(1);
    third.OpenWizard(5);
    c.Settle();
    c.Type("Code fourni par l’ancien appareil (facultatif)", QString::fromStdString(code));
    c.Click("WizardJoin");
    ASSERT_TRUE(WaitUntil([&] { return third.CurrentWizardPage == 11 && !third.WizardBusy; }));
    EXPECT_FALSE(c.inbox->Cloud().CurrentDevice->Publish);
}

TEST(CloudPairing, AnExpiredSecretLeavesOnlyItsRenewalAndANewCodeHasANewFingerprint) {
    Fake().Reset();
    WizardWindow b;
    b.Open();
    CloudWizard& wizard = b.Wizard();
    CloudView& cloud = b.inbox->Cloud();
    Clock::time_point now = Clock::now();
    cloud.now = [&now] { return now; };
    wizard.firstPairWait = std::chrono::milliseconds(50);
    wizard.pairPoll = std::chrono::milliseconds(100);
    wizard.OpenWizard(5);
    ASSERT_TRUE(WaitUntil([&] { return !Seen(Fake(), "POST", "/v2/invite/ready").empty(); }));
    b.Settle();
    const QString before = Text(b, "WizardFingerprint");
    EXPECT_FALSE(before.isEmpty());
    EXPECT_TRUE(b.Button("WizardCopySecret"));
    now += std::chrono::minutes(5);
    ASSERT_TRUE(WaitUntil([&] { return wizard.PairingSecret.empty(); }));
    b.Settle();
    EXPECT_TRUE(b.Shows("Code expiré"));
    EXPECT_TRUE(Text(b, "WizardFingerprint").isEmpty());
    EXPECT_TRUE(Text(b, "WizardSecret").isEmpty());
    EXPECT_FALSE(b.Button("WizardCopySecret"));
    // The wait ended with the secret: no poll follows.
    const std::size_t polls = Seen(Fake(), "POST", "/v2/invite/ready").size();
    QTest::qWait(400);
    EXPECT_EQ(Seen(Fake(), "POST", "/v2/invite/ready").size(), polls);
    b.Click("WizardRenew");
    EXPECT_EQ(wizard.PairingSecret.size(), 32u);
    EXPECT_FALSE(Text(b, "WizardFingerprint").isEmpty());
    EXPECT_NE(Text(b, "WizardFingerprint"), before);
    // Inside the controller's pause nothing is polled; the polls go on once it ends.
    cloud.PausedUntil = now + std::chrono::minutes(1);
    QTest::qWait(300);
    const std::size_t paused = Seen(Fake(), "POST", "/v2/invite/ready").size();
    QTest::qWait(600);
    EXPECT_EQ(Seen(Fake(), "POST", "/v2/invite/ready").size(), paused);
    now += std::chrono::minutes(2);
    ASSERT_TRUE(WaitUntil([&] { return Seen(Fake(), "POST", "/v2/invite/ready").size() > paused; }));
}

TEST(CloudPairing, TheRecoveryKeyUnlocksTheVaultOnAThirdProfileAndWrongKeysReadTheirSentences) {
    Fake().Reset();
    WizardWindow a;
    a.Open();
    const std::string key = Create(a, "ines@example.test");
    WizardWindow c;
    c.Open();
    CloudWizard& wizard = c.Wizard();
    Verify(c, "ines@example.test", true);
    ASSERT_EQ(wizard.CurrentWizardPage, 7);
    const std::string other = CloudDevice::NewRecovery();
    struct Case {
        std::string typed, notice;
    };
    for (const Case& k : {Case{other, "La clé ne permet pas de déverrouiller ce coffre."},
                          Case{key.substr(0, 38) + "I", "Vérifiez les caractères du code ou de la clé."}}) {
        c.ClearNotices();
        c.Type("Clé de récupération", QString::fromStdString(k.typed));
        c.Click("WizardUnlock");
        EXPECT_TRUE(c.Idle());
        EXPECT_EQ(wizard.CurrentWizardPage, 7);
        EXPECT_EQ(c.Captions(), std::vector<std::string>{k.notice});
    }
    std::string plain = LowerInvariant(key);
    std::erase(plain, '-');
    c.Type("Clé de récupération", QString::fromStdString(plain));
    c.Click("WizardUnlock");
    ASSERT_TRUE(WaitUntil([&] { return wizard.CurrentWizardPage == 11 && !wizard.WizardBusy; }));
    EXPECT_FALSE(c.inbox->Cloud().CurrentDevice->Publish);
}

TEST(CloudPairing, TheRestoreChoiceExplainsEachSelectionKeepsItOverARestartAndAnEmptyOneSyncsNothing) {
    Fake().Reset();
    WizardWindow a;
    a.Open();
    Create(a, "olga@example.test");
    CloudWizard& wizard = a.Wizard();
    struct Case {
        SyncParts set;
        std::string note, button;
    };
    const std::string none = "Cet appareil restera associé sans échanger de données.";
    for (const Case& k : {Case{static_cast<SyncParts>(8), "Aucun compte ni mot de passe ne sera restauré. Les réglages de courrier nécessitent une boîte correspondante.", "Synchroniser ma sélection"},
                          Case{static_cast<SyncParts>(16), "Aucun compte ni mot de passe ne sera restauré.", "Synchroniser ma sélection"},
                          Case{static_cast<SyncParts>(4 | 8), "Les mots de passe classiques sont inclus. Vous devez autoriser à nouveau Google et Microsoft sur chaque appareil.", "Synchroniser ma sélection"},
                          Case{SyncParts::None, none, "Continuer sans synchroniser"}}) {
        wizard.SelectRestoreParts(k.set);
        a.inbox->Draw();
        a.Settle();
        EXPECT_EQ(Text(a, "WizardRestoreNote").toStdString(), k.note);
        EXPECT_EQ(a.Button("WizardConfirmRestore")->accessibleName().toStdString(), k.button);
        // Saved at once: the choice outlives a restart.
        EXPECT_EQ(a.inbox->Cloud().CurrentDevice->Parts, k.set);
    }
    // The page's own switches choose the set as well.
    a.Click("CloudSyncContacts");
    a.Settle();
    EXPECT_EQ(a.inbox->Cloud().CurrentDevice->Parts, SyncParts::Contacts);
    EXPECT_EQ(Text(a, "WizardRestoreNote").toStdString(), "Aucun compte ni mot de passe ne sera restauré.");
    wizard.SelectRestoreParts(SyncParts::None);
    // No way back while the choice is awaited.
    wizard.LeaveWizard();
    EXPECT_EQ(wizard.CurrentWizardPage, 11);
    a.inbox.reset();
    a.Make();
    ASSERT_TRUE(a.Start(false));
    a.Settle();
    CloudWizard& again = a.Wizard();
    ASSERT_EQ(again.CurrentWizardPage, 11);
    EXPECT_EQ(again.RestoreSelection, SyncParts::None);
    const std::size_t requests = Fake().Requests().size();
    a.Click("WizardConfirmRestore");
    ASSERT_TRUE(WaitUntil([&] { return again.CurrentWizardPage == 10 && !again.WizardBusy; }));
    a.Settle();
    EXPECT_TRUE(a.Shows("La synchronisation est désactivée sur cet appareil."));
    EXPECT_EQ(Fake().Requests().size(), requests);
}

TEST(CloudPairing, AProfileWithADeviceStateSendsNoFinishOrJoin) {
    Fake().Reset();
    WizardWindow window;
    window.Open();
    CloudWizard& wizard = window.Wizard();
    Verify(window, "paul@example.test", false);
    window.Click("WizardCreateKey");
    // Another window of the profile registered meanwhile.
    window.inbox->Cloud().SaveDevice(cloud_test::StoredState());
    const std::string key = wizard.RecoveryKey;
    window.Type("Recopiez les quatre derniers caractères", QString::fromStdString(key.substr(35)));
    window.Click("WizardFinish");
    EXPECT_TRUE(window.Idle());
    const std::vector<std::string> generic{"Opération interrompue. Vérifiez le serveur et les données de cet appareil."};
    EXPECT_EQ(window.Captions(), generic);
    window.ClearNotices();
    wizard.WizardTask([&wizard](CloudDone done) { wizard.JoinWith(std::string(32, 'A'), done); }, true);
    EXPECT_TRUE(window.Idle());
    EXPECT_EQ(window.Captions(), generic);
    EXPECT_TRUE(Seen(Fake(), "POST", "/v2/verification/finish").empty());
    EXPECT_TRUE(Seen(Fake(), "POST", "/v2/join").empty());
    EXPECT_EQ(window.inbox->Cloud().CurrentDevice->Identity->Id, "device-1");
}

}  // namespace
}  // namespace tarnwick
