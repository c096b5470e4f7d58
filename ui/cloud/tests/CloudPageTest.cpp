// The cloud settings page and its devices card in the real window, offscreen, one state per case, with
// the fake sync service as the hosted service (a second device of the vault registered there) and the
// device state on the tests' private keyring. Live sync is off in every case, so what the page shows
// and what the fake receives come from the page alone.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <ctime>
#include <regex>

#include "base/Files.h"
#include "cloud/CloudClient.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudErrors.h"
#include "cloud/CloudPage.h"
#include "cloud/DevicePanel.h"
#include "cloud/DeviceStore.h"
#include "cloud/InboxCloud.h"
#include "cloud/tests/WizardWindow.h"
#include "shell/PageRouter.h"
#include "store/AccountCache.h"
#include "store/RecordKeys.h"
#include "support/KeyringPeer.h"
#include "texts/Texts.h"

// Each case prepares a device state, has PageWindow::OpenPage start the window on it, then clicks
// buttons by object name or writes straight into the cloud feature's fields, and reads back the
// widgets, the saved state file and the requests the fake received. Cases that need the service to
// answer build a Vault first, because its constructor resets the fake and registers real
// identities; the others use a stored identity. After a direct write a case calls Redraw, and
// after a click that starts cloud work it waits with Idle and then Settle before it looks at the
// page.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using cloud_test::Fake;
using cloud_test::StoredState;

// Without an identity the client can only be used to get one: Register and Join return the new
// identity. Invite and Membership are called on a client built with an identity already obtained
// that way.
CloudDevice Client(const std::optional<DeviceIdentity>& identity) {
    return CloudDevice(CloudServer::Hosted, identity, CloudDevice::kDefaultLocalPort);
}

// Everything but the identity and the switch keeps its default, which the page treats as the
// accounts-only mode with its preview section. Automatic is off, so the status line reads as
// paused unless a case turns it on.
DeviceState AccountsOnly(DeviceIdentity identity) {
    DeviceState s;
    s.Identity = std::move(identity);
    s.Automatic = false;
    return s;
}

// Adds the cloud page's own steps and lookups to the wizard window. Apart from StateFile, the
// helpers go through the window that OpenPage makes, so OpenPage has to run first.
struct PageWindow : cloud_test::WizardWindow {
    fs::path StateFile() const { return Profile() / DeviceStore::kHostedFile; }
    // The window on page 28 with that device state (none: no file) and, unless told, one mail account
    // (whose start-up check is waited for when `checks`).
    Inbox& OpenPage(const std::optional<DeviceState>& state, bool account = true, bool checks = true) {
        // The directory, the state file and the account are all in place before Make and Start, so
        // the window finds them when it starts, as a real profile would be found.
        fs::create_directories(Profile());
        if (state) DeviceStore::Save(StateFile(), *state);
        if (account) Seed({{testing::Account("alice"), "secret"}});
        Inbox& w = Make();
        // No poll tick: nothing is tracked or dispatched behind the page.
        w.CloudFeature().Window().poll = [] {};
        // Without an account there is no mail check to wait for, so both flags must be true before
        // Start is told to expect one.
        EXPECT_TRUE(Start(account && checks));
        if (account) EXPECT_TRUE(WaitUntil([&w] { return !w.Accounts().empty(); }));
        // Notices from the start are dropped here, so that a case can later compare Captions()
        // with the exact list its own clicks produced.
        ClearNotices();
        w.Go(pages::kCloud);
        Settle();
        return w;
    }
    InboxCloud& Cloud() const { return inbox->CloudFeature(); }
    // Writing a field of the cloud feature from a test does not by itself change what is on
    // screen. Cases look their widgets up again after this call instead of keeping pointers from
    // before it.
    void Redraw() const {
        inbox->Draw();
        Settle();
    }
    // Returns false if the work is still running after 30 seconds, and true at once if none is
    // running. It says nothing about the drawing, which is why callers follow it with Settle.
    bool Idle() const {
        return WaitUntil([this] { return !Cloud().CloudBusy; }, 30'000);
    }
    // The revoke buttons of all rows share one object name, so the row is told apart by the device
    // id in the button's "device" property. Returns null when that device has no visible button,
    // as happens once it has been revoked.
    QAbstractButton* Revoke(const std::string& device) const {
        for (QAbstractButton* button : inbox->findChildren<QAbstractButton*>())
            if (button->objectName() == "CloudRevoke" && button->property("device").toString().toStdString() == device &&
                button->isVisibleTo(inbox.get()))
                return button;
        return nullptr;
    }
    // The texts of the page's visible labels, top to bottom.
    std::vector<QString> Labels() const {
        // The order is the one in which findChildren walks the object tree; no screen position is
        // read. Hidden and empty labels are left out.
        std::vector<QString> texts;
        for (const QLabel* label : inbox->ScreenContent()->findChildren<QLabel*>())
            if (label->isVisibleTo(inbox.get()) && !label->text().isEmpty()) texts.push_back(label->text());
        return texts;
    }
    // Counts only visible buttons of the page's content whose object name starts with "Cloud". A
    // case that expects an exact number therefore also proves that no other cloud button is shown,
    // without naming the absent ones.
    int Buttons() const {
        int count = 0;
        for (const QAbstractButton* button : inbox->ScreenContent()->findChildren<QAbstractButton*>())
            if (!button->objectName().isEmpty() && button->objectName().startsWith("Cloud") &&
                button->isVisibleTo(inbox.get()))
                ++count;
        return count;
    }
};

// A vault of this device and two others, all registered at the fake.
struct Vault {
    // Identities as the fake issued them; `self` is the one the window is opened with.
    DeviceIdentity self, a, b;
    // The reset has to come first, since it would wipe the registrations made after it. Each
    // joining device gets an invitation of its own from `self`, because a code is good for one
    // use.
    Vault() {
        Fake().Reset();
        self = Client(std::nullopt).Register("Famille", "Mac");
        a = Client(std::nullopt).Join(Client(self).Invite(std::nullopt), "PC A");
        b = Client(std::nullopt).Join(Client(self).Invite(std::nullopt), "PC B");
    }
};

// ---- The page's states

TEST(CloudPage, WithoutAStoreOnlyTheTitleAndTheAccountSentence) {
    // With no account the start has no mail check and no account list to wait for.
    PageWindow window;
    window.OpenPage(std::nullopt, /*account=*/false);
    EXPECT_TRUE(window.Shows("Tarnwick Cloud"));
    EXPECT_TRUE(window.Shows("Ajoutez un compte pour préparer vos réglages."));
    EXPECT_EQ(window.Buttons(), 0);
}

TEST(CloudPage, ADeviceAwaitingItsSelectionShowsOnlyTheChoice) {
    DeviceState state = StoredState();
    state.AwaitingSelection = true;
    PageWindow window;
    // The start opens the restore choice instead of checking mail.
    Inbox& inbox = window.OpenPage(state, true, false);
    // The start moves to the wizard by itself, possibly after OpenPage has already gone to the
    // cloud page. Waiting for step 11 first keeps that move from replacing the page the test opens
    // next.
    ASSERT_TRUE(WaitUntil([&] { return window.Wizard().CurrentWizardPage == 11; }));
    inbox.Go(pages::kCloud);
    window.Settle();
    ASSERT_NE(window.Button("CloudChooseRestore"), nullptr);
    EXPECT_EQ(window.Button("CloudChooseRestore")->accessibleName(), "Choisir les données à synchroniser");
    EXPECT_EQ(window.Buttons(), 1);
}

TEST(CloudPage, AnotherServersStateIsSetAsideWithItsIdentityAndThePageReloads) {
    // Resetting before the window opens makes the empty request list at the end cover the whole
    // case, the start included.
    Fake().Reset();
    PageWindow window;
    // A state that names the local server is saved under the hosted service's file name; this
    // mismatch is what sets OtherServer.
    const DeviceState local = StoredState(CloudServer::Local);
    window.OpenPage(local);
    ASSERT_TRUE(window.Cloud().OtherServer);
    EXPECT_TRUE(window.Shows("Serveur différent"));
    ASSERT_NE(window.Button("CloudUnpairServer"), nullptr);
    EXPECT_EQ(window.Button("CloudCreateAccount"), nullptr) << "the page ends with the unpair button";
    const std::string bytes = ReadAllText(window.StateFile());

    window.Click("CloudUnpairServer");
    EXPECT_FALSE(fs::exists(window.StateFile()));
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(window.Profile()))
        if (std::regex_match(entry.path().filename().string(),
                             std::regex(R"(cloud-hosted-device\.dat\.[0-9a-f]{32}\.bak)")))
            aside.push_back(entry.path());
    // Exactly one file must match the pattern: the state file's name, 32 lowercase hex digits and
    // ".bak". Its bytes are then compared with those read before the click, so saving the state
    // anew in another form would fail here.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadAllText(aside[0]), bytes) << "the identity is kept as it was";
    EXPECT_FALSE(window.Cloud().OtherServer);
    EXPECT_NE(window.Button("CloudCreateAccount"), nullptr) << "reloaded: no device any more";
    EXPECT_TRUE(Fake().Requests().empty()) << "nothing is sent to any server";
}

TEST(CloudPage, NoDeviceOnTheHostedServiceShowsTheTwoWizardButtonsAndNothingAfter) {
    PageWindow window;
    Inbox& inbox = window.OpenPage(std::nullopt);
    EXPECT_NE(window.Button("CloudCheck"), nullptr);
    EXPECT_NE(window.Button("CloudCreateAccount"), nullptr);
    EXPECT_NE(window.Button("CloudSignIn"), nullptr);
    // The three buttons checked above are the only ones, so no section for a paired device was
    // drawn.
    EXPECT_EQ(window.Buttons(), 3);
    EXPECT_EQ(inbox.findChild<QLabel*>("CloudStatus"), nullptr) << "no devices card";

    window.Click("CloudSignIn");
    EXPECT_EQ(inbox.Page(), pages::kWelcome);
    EXPECT_EQ(inbox.Wizard().CurrentWizardPage, 5);
}

TEST(CloudPage, FullModeShowsConflictsPickerCategoriesDevicesAndFilesButNoPreview) {
    DeviceState state = cloud_test::CompleteMode(StoredState().Identity.value());
    // The complete-mode state is changed to manual so that opening the page starts no sync of its
    // own.
    state.Automatic = false;
    PageWindow window;
    Inbox& inbox = window.OpenPage(state);
    InboxCloudPage& page = inbox.CloudPage();
    // Each call of the inner function makes a new label, as the page may ask for its panels again
    // on every draw. The object name is what findChild looks for, and the cast makes the function
    // return QWidget* instead of QLabel*.
    const auto marker = [](const char* name) {
        return [name] {
            auto* label = new QLabel(name);
            label->setObjectName(name);
            return static_cast<QWidget*>(label);
        };
    };
    page.conflictPanel = marker("Conflicts");
    page.accountPicker = marker("Picker");
    page.filePanel = marker("Files");
    window.Redraw();
    EXPECT_EQ(inbox.findChild<QLabel*>("Conflicts"), nullptr) << "no conflict pending";

    // The panel was already plugged in for the previous draw and stayed hidden; one pending
    // conflict is all that changes before it appears.
    window.Cloud().PendingConflicts = {
        ProfileConflict(RecordKeys::Key({"pref", "theme"}), "1", "2", {}, {}, true, true, {}, false)};
    window.Redraw();
    for (const char* name : {"Conflicts", "Picker", "Files"}) EXPECT_NE(inbox.findChild<QLabel*>(name), nullptr) << name;
    EXPECT_NE(window.Button("CloudSyncAccounts"), nullptr) << "the categories";
    EXPECT_NE(window.Button("CloudRestoreAccounts"), nullptr);
    EXPECT_NE(inbox.findChild<QLabel*>("CloudStatus"), nullptr) << "the devices card";
    EXPECT_EQ(window.Button("CloudPreview"), nullptr);
    EXPECT_FALSE(window.Shows("Données à préparer"));
}

TEST(CloudPage, AccountsOnlyModeShowsThePreviewSectionAndTheVaultsVersion) {
    PageWindow window;
    window.OpenPage(AccountsOnly(StoredState().Identity.value()));
    EXPECT_TRUE(window.Shows("Données à préparer"));
    EXPECT_NE(window.Button("CloudPreview"), nullptr);
    EXPECT_FALSE(window.Shows("Coffre · version 7")) << "no vault read yet";

    CloudSettings vault;
    vault.Schema = 1;
    vault.Accounts = std::vector<CloudAccount>{{.Address = "bob@example.test",
                                                .Incoming = {"imap.example.test", 993, false, "bob"},
                                                .Outgoing = {"smtp.example.test", 465, false, "bob"},
                                                .Signature = CloudSignature{}}};
    window.Cloud().VaultSettings = vault;
    // Revision 7 is what the page prints as "version 7", once there are vault settings to go with
    // it. The account line joins the address, the incoming and outgoing hosts, and the signature
    // mention, which appears here although the signature is a default-built one: being set is
    // enough.
    window.Cloud().KnownRevision = 7;
    window.Redraw();
    EXPECT_TRUE(window.Shows("Coffre · version 7"));
    EXPECT_TRUE(window.Shows("bob@example.test · imap.example.test / smtp.example.test · Signature incluse"));
}

// ---- The sealed preview

TEST(CloudPreview, TheSwitchesDecideWhetherAPreviewCanBePrepared) {
    PageWindow window;
    window.OpenPage(AccountsOnly(StoredState().Identity.value()));
    InboxCloud& cloud = window.Cloud();
    EXPECT_TRUE(window.Button("CloudPreview")->isEnabled()) << "preferences start on";
    EXPECT_EQ(window.Button("CloudPrepareSignatures"), nullptr);

    // Preferences were the only switch on, so turning them off leaves nothing to prepare and
    // disables the button.
    window.Click("CloudPreparePreferences");
    EXPECT_FALSE(cloud.PreviewPreferences);
    EXPECT_FALSE(window.Button("CloudPreview")->isEnabled()) << "every switch off";

    // The signatures switch exists only while accounts are on, so it must be looked up after this
    // click.
    window.Click("CloudPrepareAccounts");
    ASSERT_NE(window.Button("CloudPrepareSignatures"), nullptr);
    window.Click("CloudPrepareSignatures");
    EXPECT_TRUE(cloud.PreviewSignatures);
    EXPECT_TRUE(window.Button("CloudPreview")->isEnabled());

    // Turning accounts off also clears the signatures flag. Preferences are still off from the
    // first click, so nothing is left on and the button is disabled again.
    window.Click("CloudPrepareAccounts");
    EXPECT_FALSE(cloud.PreviewSignatures) << "signatures go with their accounts";
    EXPECT_EQ(window.Button("CloudPrepareSignatures"), nullptr);
    EXPECT_FALSE(window.Button("CloudPreview")->isEnabled());
}

TEST(CloudPreview, APreparedPreviewShowsItsSealedSizeSendsNothingAndGoesWithAFlip) {
    PageWindow window;
    Inbox& inbox = window.OpenPage(AccountsOnly(StoredState().Identity.value()));
    // A vault that has been read, with no publisher and no account, so nothing in it stands in the
    // way of the backup button checked below.
    window.Cloud().VaultSettings = CloudSettings{.Schema = 1, .Accounts = std::vector<CloudAccount>{}};
    window.Click("CloudPrepareAccounts");
    // The fake is not reset in this case and may still hold requests from earlier ones, so the
    // check compares counts instead of expecting an empty list.
    const std::size_t before = Fake().Requests().size();

    window.Click("CloudPreview");
    ASSERT_TRUE(window.Idle());
    window.Settle();
    InboxCloudPage& page = inbox.CloudPage();
    ASSERT_TRUE(page.Preview);
    EXPECT_EQ(Fake().Requests().size(), before) << "nothing is sent";
    EXPECT_EQ(window.Captions(), std::vector<std::string>{"Chiffrement et relecture vérifiés sur cet appareil."});

    // The same capture sealed by the test: the size shown is the sealed blob's.
    AccountCache store(window.Profile());
    // The flags have to match the switches as clicked above, with accounts and preferences on and
    // signatures off; otherwise neither the size nor the content would compare equal.
    const CloudSettings captured = store.CaptureCloudSettings(true, false, true, std::nullopt);
    // Only the length of the sealed payload is compared, and that does not depend on the key, so a
    // random one of 32 bytes will do.
    const SecretBytes key(RandomBytes(32));
    EXPECT_EQ(page.PreviewSize, static_cast<std::int32_t>(CloudClient::Seal(captured, 0, key.span()).Payload.size()));
    EXPECT_EQ(*page.Preview, captured);
    ASSERT_EQ(page.Preview->Accounts->size(), 1u);
    EXPECT_FALSE(page.Preview->Accounts->front().IncomingSecret) << "no password in the preview";
    const QString title = QString::fromStdString(FormatText(0, "Aperçu vérifié · {0:N0} octets chiffrés", page.PreviewSize));
    EXPECT_TRUE(window.Shows(title));
    EXPECT_NE(window.Button("CloudBackupAccounts"), nullptr) << "no other publisher, one account";

    // Flipping any one of the switches is meant to make the prepared preview stale; here
    // preferences go off while accounts stay on, and the preview, its title and the backup button
    // all disappear together.
    window.Click("CloudPreparePreferences");
    EXPECT_FALSE(page.Preview);
    EXPECT_FALSE(window.Shows(title));
    EXPECT_EQ(window.Button("CloudBackupAccounts"), nullptr);
}

TEST(CloudPreview, NoAutomaticBackupWhenAnotherDevicePublishesOrThePreviewHasNoAccount) {
    PageWindow window;
    Inbox& inbox = window.OpenPage(AccountsOnly(StoredState().Identity.value()));
    InboxCloudPage& page = inbox.CloudPage();
    // The stored identity's id is "device-1", so this publisher is another device of the vault.
    window.Cloud().VaultSettings = CloudSettings{.Schema = 1, .Publisher = "device-2"};
    window.Click("CloudPrepareAccounts");
    window.Click("CloudPreview");
    ASSERT_TRUE(window.Idle());
    window.Settle();
    ASSERT_TRUE(page.Preview);
    EXPECT_EQ(window.Button("CloudBackupAccounts"), nullptr) << "another device publishes";

    // Only the publisher changes; the preview is the same one, so the button's return can come
    // from nothing else.
    window.Cloud().VaultSettings->Publisher = "device-1";
    window.Redraw();
    EXPECT_NE(window.Button("CloudBackupAccounts"), nullptr) << "this device is the publisher";

    // This click turns accounts off and drops the preview, so a new one is prepared from
    // preferences alone. Its account list is then present but empty, which is a different state
    // from having no list.
    window.Click("CloudPrepareAccounts");
    window.Click("CloudPreview");
    ASSERT_TRUE(window.Idle());
    window.Settle();
    ASSERT_TRUE(page.Preview);
    EXPECT_TRUE(page.Preview->Accounts->empty());
    EXPECT_EQ(window.Button("CloudBackupAccounts"), nullptr) << "the preview has no account";
}

TEST(CloudPreview, BackingUpThePreviewsAccountsPublishesThemAndStoppingKeepsTheVaultsCopy) {
    // Backing up really writes to the service, so the window needs an identity that the fake has
    // registered.
    const Vault vault;
    PageWindow window;
    window.OpenPage(AccountsOnly(vault.self));
    InboxCloud& cloud = window.Cloud();
    cloud.VaultSettings = CloudSettings{.Schema = 1};
    // The backup takes the accounts of the prepared preview, so the switch, the preview and the
    // wait must all come before the backup click.
    window.Click("CloudPrepareAccounts");
    window.Click("CloudPreview");
    ASSERT_TRUE(window.Idle());
    window.Settle();

    window.Click("CloudBackupAccounts");
    ASSERT_TRUE(window.Idle());
    window.Settle();
    EXPECT_FALSE(cloud.cloudFailure()) << *cloud.cloudFailure();
    const std::optional<DeviceState> saved = DeviceStore::Load(window.StateFile());
    EXPECT_TRUE(saved->Publish);
    // Signatures were never switched on for the preview, and the saved state carries that choice
    // over.
    EXPECT_FALSE(saved->Signatures) << "the preview carried no signature";
    ASSERT_TRUE(cloud.VaultSettings && cloud.VaultSettings->Accounts);
    EXPECT_EQ(cloud.VaultSettings->Publisher, vault.self.Id);
    ASSERT_EQ(cloud.VaultSettings->Accounts->size(), 1u);
    EXPECT_EQ(cloud.VaultSettings->Accounts->front().Address, "alice@example.test");
    // Kept to show that stopping leaves the vault alone: a write would have raised the revision.
    const std::int64_t revision = cloud.KnownRevision;
    EXPECT_GT(revision, 0);
    // Removes the notices of the preview and the backup, so that the stop's own notice is the only
    // one in the list compared below.
    window.ClearNotices();

    window.Click("CloudStopBackup");
    EXPECT_FALSE(DeviceStore::Load(window.StateFile())->Publish);
    EXPECT_EQ(window.Button("CloudStopBackup"), nullptr);
    EXPECT_EQ(window.Captions(), std::vector<std::string>{"Sauvegarde arrêtée. La dernière copie reste dans le coffre."});
    EXPECT_EQ(cloud.KnownRevision, revision) << "nothing is written to the vault";
}

// ---- The devices card

TEST(DevicePanel, TheStatusLineFollowsItsRulesInOrder) {
    PageWindow window;
    DeviceState state = AccountsOnly(StoredState().Identity.value());
    // With the switch off the line would read "En pause" from the start and hide the two states
    // tested first.
    state.Automatic = true;
    Inbox& inbox = window.OpenPage(state);
    InboxCloud& cloud = window.Cloud();
    InboxDevicePanel& panel = inbox.DevicePanelFeature();
    // Draws again and finds the label anew on every call, so each expectation sees the fields as
    // they were just set.
    const auto status = [&] {
        window.Redraw();
        return inbox.findChild<QLabel*>("CloudStatus")->text().toStdString();
    };
    EXPECT_EQ(status(), "En attente de synchronisation");

    std::tm at{};
    const time_t today = std::time(nullptr);
    localtime_r(&today, &at);
    // Today's date with a fixed local time, so that the text expected is 09:41:07 in any time
    // zone. The -1 leaves it to mktime to work out whether daylight saving applies.
    at.tm_hour = 9, at.tm_min = 41, at.tm_sec = 7, at.tm_isdst = -1;
    cloud.LastSync = std::chrono::system_clock::from_time_t(std::mktime(&at));
    EXPECT_EQ(status(), "Dernière synchronisation à 09:41:07");

    DeviceState paused = *cloud.CurrentDevice;
    paused.Automatic = false;
    cloud.SaveDevice(paused);
    EXPECT_EQ(status(), "En pause") << "even after a sync";

    // From here on nothing is set back: the pause, the version choice, the revocation and the
    // failure pile up. Each expected text therefore shows that the newest condition outranks all
    // those set before it.
    cloud.VersionChoicePending = true;
    EXPECT_EQ(status(), "Choix de version requis");
    cloud.DeviceRevoked = true;
    EXPECT_EQ(status(), "Accès révoqué");
    cloud.CloudError("Appareil révoqué. La synchronisation est arrêtée.", std::nullopt, std::nullopt);
    EXPECT_EQ(panel.CloudStatus(), "Appareil révoqué. La synchronisation est arrêtée.") << "the failure comes first";
}

TEST(DevicePanel, TheAutomaticSwitchIsSavedAndSwitchedOnSyncsAtOnce) {
    const Vault vault;
    PageWindow window;
    Inbox& inbox = window.OpenPage(AccountsOnly(vault.self));
    InboxCloud& cloud = window.Cloud();
    const auto status = [&] { return inbox.findChild<QLabel*>("CloudStatus")->text().toStdString(); };
    EXPECT_EQ(status(), "En pause");

    window.Click("CloudAutomatic");
    ASSERT_TRUE(window.Idle());
    window.Settle();
    EXPECT_FALSE(cloud.cloudFailure()) << *cloud.cloudFailure();
    EXPECT_TRUE(DeviceStore::Load(window.StateFile())->Automatic);
    // The smallest time point is the value before any sync has finished.
    EXPECT_NE(cloud.LastSync, InboxCloud::Clock::time_point::min()) << "switched on, it synchronised";
    // The time of the sync varies from run to run, so only the start of the text is compared.
    EXPECT_EQ(status().rfind("Dernière synchronisation à ", 0), 0u) << status();
    const auto synced = cloud.LastSync;

    window.Click("CloudAutomatic");
    window.Settle();
    EXPECT_FALSE(DeviceStore::Load(window.StateFile())->Automatic);
    EXPECT_EQ(cloud.LastSync, synced) << "switched off, nothing runs";
    EXPECT_EQ(status(), "En pause");
}

TEST(DevicePanel, TheSpacesOrganizerJobsShowInOrderAndANewContactRuleStops) {
    PageWindow window;
    // Seeded before OpenPage adds its own account, so bob has index 0 and alice index 1.
    window.Seed({{testing::Account("bob"), "secret"}});
    Inbox& inbox = window.OpenPage(AccountsOnly(StoredState().Identity.value()));
    ASSERT_EQ(inbox.Accounts().size(), 2u);
    // A rule needs both accounts' address books on.
    for (const int account : {0, 1}) inbox.Store()->SetDav(account, 0, true, std::vector<DavEntry>{});
    // The rule goes from account 1 to account 0, which the page shows as alice → bob. The space
    // has to be the stored identity's, "space-1", since the page asks for the rules and jobs of
    // that space.
    inbox.Store()->EnableAdditions("space-1", 1, 0, "https://dav.example.test/alice/", "https://dav.example.test/bob/", {});
    std::vector<std::string> asked;
    const auto slot = [&asked](const char* name) {
        return [&asked, name](const std::string& space) {
            asked.push_back(std::string(name) + " " + space);
            return std::vector<QWidget*>{new QLabel(name)};
        };
    };
    InboxDevicePanel::OrganizerJobs& jobs = inbox.DevicePanelFeature().jobs;
    jobs.bookFollow = slot("follow");
    jobs.availability = slot("availability");
    jobs.replications = slot("replications");
    window.Redraw();

    const QString rule = "Nouvelles fiches CardDAV\nalice@example.test → bob@example.test";
    // Keeps only the four texts of interest, so other labels on the page can change without
    // breaking the order check.
    std::vector<QString> order;
    for (const QString& text : window.Labels())
        if (text == rule || text == "follow" || text == "availability" || text == "replications") order.push_back(text);
    EXPECT_EQ(order, (std::vector<QString>{"follow", rule, "availability", "replications"}));
    // The exact list also shows that one draw asks each section once.
    EXPECT_EQ(asked, (std::vector<std::string>{"follow space-1", "availability space-1", "replications space-1"}));

    window.Click("CloudStopAdditions");
    EXPECT_TRUE(WaitUntil([&] { return !window.Shows(rule); }));
    EXPECT_TRUE(inbox.Store()->AdditionRules("space-1").empty());
}

TEST(DevicePanel, OneDeviceIsOneBoldLineWithoutRevoke) {
    PageWindow window;
    window.OpenPage(AccountsOnly(StoredState().Identity.value()));
    // The id "device-1" matches the stored identity, which is what makes this row the window's own
    // device.
    window.Cloud().DeviceList = {{"device-1", "Mac"}};
    window.Redraw();
    EXPECT_TRUE(window.Shows("Mac · Cet appareil"));
    QLabel* line = nullptr;
    for (QLabel* label : window.inbox->findChildren<QLabel*>())
        if (label->text() == "Mac · Cet appareil") line = label;
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->font().bold());
    EXPECT_EQ(window.Button("CloudRevoke"), nullptr);
}

TEST(DevicePanel, ASecondRevokeClickOnAnotherRowMovesTheConfirmation) {
    PageWindow window;
    window.OpenPage(AccountsOnly(StoredState().Identity.value()));
    window.Cloud().DeviceList = {{"device-1", "Mac"}, {"a", "PC A"}, {"b", "PC B"}};
    window.Redraw();
    // The first click on a row only arms it. One id is kept in PendingRemoval, so arming "b"
    // afterwards disarms "a", and no device is removed in this case.
    QTest::mouseClick(window.Revoke("a"), Qt::LeftButton);
    window.Settle();
    EXPECT_EQ(window.Revoke("a")->accessibleName(), "Confirmer le retrait");
    EXPECT_EQ(window.Revoke("b")->accessibleName(), "Révoquer");
    QTest::mouseClick(window.Revoke("b"), Qt::LeftButton);
    window.Settle();
    EXPECT_EQ(window.Revoke("a")->accessibleName(), "Révoquer");
    EXPECT_EQ(window.Revoke("b")->accessibleName(), "Confirmer le retrait");
    EXPECT_EQ(window.Cloud().PendingRemoval, "b");
}

TEST(DevicePanel, AConfirmedRevokeReachesTheServiceAndTheRevokedDeviceIsRefused) {
    const Vault vault;
    PageWindow window;
    window.OpenPage(AccountsOnly(vault.self));
    InboxCloud& cloud = window.Cloud();
    // The list is read by the test and handed to the window, so that the rows carry the ids the
    // fake knows.
    cloud.DeviceList = Client(vault.self).Membership();
    // Stands for a code still on show, to see that a revocation clears it.
    cloud.OneTimeCode = "OLD";
    window.Redraw();
    ASSERT_NE(window.Revoke(vault.a.Id), nullptr);
    QTest::mouseClick(window.Revoke(vault.a.Id), Qt::LeftButton);
    window.Settle();
    // The second click on the same row confirms, and only this one sends the request: two clicks,
    // one DELETE.
    QTest::mouseClick(window.Revoke(vault.a.Id), Qt::LeftButton);
    window.Settle();
    ASSERT_TRUE(window.Idle());
    window.Settle();

    EXPECT_FALSE(cloud.cloudFailure());
    EXPECT_EQ(cloud_test::Seen(Fake(), "DELETE", "/v2/devices/").size(), 1u);
    std::vector<std::string> ids;
    for (const DeviceInfo& d : cloud.DeviceList) ids.push_back(d.Id);
    EXPECT_EQ(ids, (std::vector<std::string>{vault.self.Id, vault.b.Id})) << "the list was read again";
    EXPECT_FALSE(cloud.PendingRemoval);
    EXPECT_FALSE(cloud.OneTimeCode);
    EXPECT_EQ(window.Revoke(vault.a.Id), nullptr);
    EXPECT_EQ(window.Captions(), std::vector<std::string>{"Appareil révoqué. Ses copies locales sont conservées."});
    // Caught by hand because the status code matters as well as the exception: the refusal must be
    // a 401.
    try {
        Client(vault.a).Membership();
        ADD_FAILURE() << "the revoked device was answered";
    } catch (const CloudHttpException& refused) {
        EXPECT_EQ(refused.StatusCode(), 401);
    }
}

TEST(DevicePanel, ACodeMadeAtTenReadsTenPastFiveAndGoesAtTheFirstDrawAfter) {
    const Vault vault;
    PageWindow window;
    window.OpenPage(AccountsOnly(vault.self));
    InboxCloud& cloud = window.Cloud();
    std::tm at{};
    const time_t today = std::time(nullptr);
    localtime_r(&today, &at);
    at.tm_hour = 10, at.tm_min = 0, at.tm_sec = 0, at.tm_isdst = -1;
    auto clock = std::chrono::system_clock::from_time_t(std::mktime(&at));
    // The window reads this variable through the reference, so moving `clock` forward later moves
    // the window's time without waiting.
    cloud.now = [&clock] { return clock; };

    window.Click("CloudCreateCode");
    ASSERT_TRUE(window.Idle());
    window.Settle();
    EXPECT_FALSE(cloud.cloudFailure());
    ASSERT_TRUE(cloud.OneTimeCode);
    // Four groups of eight uppercase hex digits joined by hyphens, 35 characters in all.
    EXPECT_TRUE(std::regex_match(*cloud.OneTimeCode, std::regex("[0-9A-F]{8}(-[0-9A-F]{8}){3}")));
    EXPECT_TRUE(window.Shows("Code confidentiel à usage unique · expire à 10:05:00"));
    auto* box = window.inbox->findChild<QLineEdit*>("CloudInvite");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isReadOnly());
    EXPECT_EQ(box->text().toStdString(), *cloud.OneTimeCode);
    // The code joins a new device of the vault.
    EXPECT_NO_THROW(Client(std::nullopt).Join(*cloud.OneTimeCode, "PC C"));

    // The clock now stands at exactly 10:05:00, so the case fixes the boundary: at the expiry
    // instant itself the code is already gone.
    clock += std::chrono::minutes(5);
    window.Redraw();
    EXPECT_FALSE(window.Shows("Code confidentiel à usage unique · expire à 10:05:00")) << "at the expiry";
    EXPECT_EQ(window.inbox->findChild<QLineEdit*>("CloudInvite"), nullptr);
}

TEST(DevicePanel, ARevokedIdentityShowsOnlyItsUnpairButtonWhichKeepsTheFileAside) {
    PageWindow window;
    Inbox& inbox = window.OpenPage(AccountsOnly(StoredState().Identity.value()));
    InboxCloud& cloud = window.Cloud();
    // Reset after the window has opened, so the empty list at the end concerns only what follows.
    Fake().Reset();
    // The revocation is set by hand, without a refusal from the service, to test the page's state
    // alone.
    cloud.DeviceRevoked = true;
    cloud.DeviceList = {{"device-1", "Mac"}, {"a", "PC A"}};
    window.Redraw();
    EXPECT_TRUE(window.Shows("Élise"));
    EXPECT_TRUE(window.Shows("Accès révoqué"));
    EXPECT_NE(window.Button("CloudUnpairRevoked"), nullptr);
    for (const char* gone : {"CloudAutomatic", "CloudSyncNow", "CloudCreateCode", "CloudRevoke", "CloudPair"})
        EXPECT_EQ(window.Button(gone), nullptr) << gone;
    const std::string bytes = ReadAllText(window.StateFile());

    window.Click("CloudUnpairRevoked");
    EXPECT_FALSE(fs::exists(window.StateFile()));
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(window.Profile()))
        if (std::regex_match(entry.path().filename().string(),
                             std::regex(R"(cloud-hosted-device\.dat\.[0-9a-f]{32}\.bak)"))) {
            ++aside;
            EXPECT_EQ(ReadAllText(entry.path()), bytes);
            // Loading the renamed copy shows that it can still be opened under its new name,
            // beyond its bytes being equal.
            EXPECT_EQ(DeviceStore::Load(entry.path())->Identity->Id, "device-1") << "the identity can be read back";
        }
    EXPECT_EQ(aside, 1);
    EXPECT_FALSE(cloud.CurrentDevice);
    EXPECT_FALSE(cloud.DeviceRevoked);
    EXPECT_TRUE(cloud.DeviceList.empty());
    EXPECT_NE(window.Button("CloudCreateAccount"), nullptr);
    EXPECT_EQ(inbox.findChild<QLabel*>("CloudStatus"), nullptr);
    EXPECT_TRUE(Fake().Requests().empty()) << "nothing is sent";
}

TEST(DevicePanel, TheLocalServersFormKeepsTheDefaultNameUnsetAndSwitchesToJoining) {
    PageWindow window;
    Inbox& inbox = window.OpenPage(std::nullopt);
    InboxCloud& cloud = window.Cloud();
    // The page opens on the hosted service, which offers the wizard's buttons; the form with the
    // name field is reached by loading the local server.
    cloud.LoadServer(CloudServer::Local, false);
    window.Redraw();
    EXPECT_TRUE(window.Shows("Créer un compte Cloud"));
    auto* name = inbox.findChild<QLineEdit*>("CloudDeviceName");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), "Mon appareil");
    EXPECT_EQ(name->maxLength(), 64);
    name->setText("Mon appareil");
    EXPECT_FALSE(cloud.DeviceNameChoice) << "the default stays a default";
    // A name other than the default is recorded as a choice, and it is this choice that refills
    // the field after the switch to joining.
    name->setText("Atelier");
    EXPECT_EQ(cloud.DeviceNameChoice, "Atelier");
    window.Type("Nom du compte Cloud", "Famille");
    EXPECT_EQ(cloud.AccountNameInput, "Famille");

    window.Click("CloudJoinMode");
    EXPECT_TRUE(cloud.JoinMode);
    EXPECT_TRUE(window.Shows("Associer cet appareil"));
    EXPECT_NE(window.Box("Code d’association"), nullptr);
    EXPECT_EQ(inbox.findChild<QLineEdit*>("CloudDeviceName")->text(), "Atelier");
    EXPECT_EQ(window.Button("CloudConnect")->accessibleName(), "Associer");
}

}  // namespace
}  // namespace tarnwick
