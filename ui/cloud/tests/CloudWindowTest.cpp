// The cloud controller in the real window, offscreen, with the fake sync service as the hosted service:
// the window's start loads (and once rewrites) the profile's device state, a cloud action clicked twice
// runs once, and the local kind's readiness failure reaches the window's notices.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "base/Files.h"
#include "base/Random.h"
#include "cloud/CloudDevice.h"
#include "cloud/DeviceStore.h"
#include "cloud/InboxCloud.h"
#include "cloud/tests/HostedFake.h"
#include "list/InboxList.h"
#include "replication/ProfileReconciliation.h"
#include "shell/Inbox.h"
#include "shell/tests/LiveWindow.h"
#include "sidebar/InboxSideBar.h"
#include "signin/ProviderHttp.h"
#include "store/AccountCache.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using cloud_test::HostedFake;
using cloud_test::StoredState;

struct ProfileWindow : testing::LiveWindow {
    ProfileWindow() { HostedFake::Get(); }
    fs::path StateFile() const { return Profile() / DeviceStore::kHostedFile; }
    Inbox& Open() {
        fs::create_directories(Profile());
        Inbox& w = Make();
        EXPECT_TRUE(Start(false));
        return w;
    }
};

TEST(CloudInWindow, StartRewritesAStateWithoutBaseAddressOnceAndLoadsIt) {
    ProfileWindow window;
    fs::create_directories(window.Profile());
    DeviceStore::Save(window.StateFile(), StoredState(CloudServer::Hosted));
    Inbox& inbox = window.Open();
    InboxCloud& cloud = inbox.Cloud();
    EXPECT_TRUE(cloud.CloudStarted);
    ASSERT_TRUE(cloud.CurrentDevice);
    const std::string hosted = CloudDevice::Address(CloudServer::Hosted, 0);
    EXPECT_EQ(cloud.CurrentDevice->BaseAddress, hosted);
    EXPECT_EQ(DeviceStore::Load(window.StateFile())->BaseAddress, hosted);
    EXPECT_TRUE(inbox.cloudPoll.isActive());
}

TEST(CloudInWindow, AStateOfAnotherServerIsLeftByteForByte) {
    ProfileWindow window;
    fs::create_directories(window.Profile());
    DeviceStore::Save(window.StateFile(), StoredState(CloudServer::Local));
    const std::string bytes = ReadAllText(window.StateFile());
    Inbox& inbox = window.Open();
    EXPECT_TRUE(inbox.Cloud().CloudStarted);
    EXPECT_TRUE(inbox.Cloud().OtherServer);
    EXPECT_FALSE(inbox.Cloud().CurrentDevice);
    EXPECT_EQ(ReadAllText(window.StateFile()), bytes);
}

TEST(CloudInWindow, TwoClicksOnACloudActionRunOneOperation) {
    const HostedFake& hosted = HostedFake::Get();
    hosted.fake.Reset();
    hosted.fake.Script({{"method", "GET"}, {"path", "/v2/ready"}, {"delay", 1}, {"late", true}, {"times", 2}});
    ProfileWindow window;
    Inbox& inbox = window.Open();
    InboxCloud& cloud = inbox.Cloud();
    ASSERT_TRUE(cloud.Hosted());
    // A button of its own runs the readiness check as the settings page's connection test does (that
    // page shows it only once the profile has an account).
    auto* action = new QPushButton("Vérifier", &inbox);
    QObject::connect(action, &QPushButton::clicked, &inbox,
                     [&cloud] { cloud.RunCloud([&cloud](CloudDone done) { cloud.EnsureCloud(done); }, false); });
    action->show();
    QTest::mouseClick(action, Qt::LeftButton);
    QTest::mouseClick(action, Qt::LeftButton);
    EXPECT_TRUE(cloud.CloudBusy);
    ASSERT_TRUE(WaitUntil([&] { return !cloud.CloudBusy; }));
    EXPECT_FALSE(cloud.cloudFailure());
    EXPECT_EQ(cloud_test::Seen(hosted.fake, "GET", "/v2/ready").size(), 1u);
}

TEST(CloudInWindow, TheLocalKindsReadinessFailureIsAnErrorNotice) {
    ProfileWindow window;
    Inbox& inbox = window.Open();
    window.ClearNotices();
    InboxCloud& cloud = inbox.Cloud();
    cloud.LoadServer(CloudServer::Local, false);
    cloud.RunCloud([&cloud](CloudDone done) { cloud.EnsureCloud(done); }, false);
    ASSERT_TRUE(WaitUntil([&] { return !cloud.CloudBusy; }));
    const std::string sentence = "Service Cloud local indisponible. Les données locales sont conservées.";
    EXPECT_EQ(cloud.cloudFailure(), sentence);
    EXPECT_EQ(window.Captions(), std::vector<std::string>{sentence});
}

// Whether some label of the window shows the text.
bool Shows(const QWidget& window, const QString& text) {
    for (const QLabel* label : window.findChildren<QLabel*>())
        if (label->text().contains(text) && label->isVisibleTo(&window)) return true;
    return false;
}

// A vault of two devices, where the other one (a profile of its own) reconciled Bob's account; the
// window's profile has the first device's state in complete mode.
struct OtherDevice {
    DeviceIdentity self, other;
    TempDirectory profile{"Tarnwick-other-"};

    static CloudDevice Client(const std::optional<DeviceIdentity>& identity) {
        return CloudDevice(CloudServer::Hosted, identity, CloudDevice::kDefaultLocalPort);
    }
    OtherDevice() {
        HostedFake::Get().fake.Reset();
        self = Client(std::nullopt).Register("Famille", "Mac");
        other = Client(std::nullopt).Join(Client(self).Invite(std::nullopt), "PC");
        AccountCache store(profile.path());
        const AccountSecret secret(nullptr, nullptr, "secret", "secret");
        store.Save(testing::Account("bob"), &secret);
        DeviceState state;
        state.Identity = other;
        state.Parts = SyncParts::Default;
        CloudDevice device = Client(other);
        ProfileReconciliation::Reconcile(store, device, state, nullptr);
    }
    void Pair(const ProfileWindow& window) const {
        fs::create_directories(window.Profile());
        DeviceState state;
        state.Identity = self;
        state.Automatic = true;
        state.CompleteBackup = true;
        state.Parts = SyncParts::Default;
        DeviceStore::Save(window.StateFile(), state);
    }
};

void Sync(InboxCloud& cloud) {
    cloud.RunCloud([&cloud](CloudDone done) { cloud.SyncCloud(std::nullopt, std::nullopt, std::move(done)); },
                   false);
    ASSERT_TRUE(WaitUntil([&] { return !cloud.CloudBusy; }, 30'000));
    EXPECT_FALSE(cloud.cloudFailure()) << *cloud.cloudFailure();
}

TEST(CloudInWindow, AnAccountAddedOnAnotherDeviceAppearsInTheSideBarUnlocked) {
    const OtherDevice devices;
    ProfileWindow window;
    devices.Pair(window);
    window.Seed({{testing::Account("alice"), "secret"}});
    Inbox& inbox = window.Open();
    ASSERT_TRUE(inbox.StoreBound());
    ASSERT_EQ(inbox.Accounts().size(), 1u);
    EXPECT_FALSE(Shows(inbox, "bob@example.test"));

    Sync(inbox.Cloud());
    ASSERT_EQ(inbox.Accounts().size(), 2u);
    EXPECT_EQ(inbox.Accounts()[1].Address, "bob@example.test");
    ASSERT_TRUE(inbox.Unlocked().contains(1));
    EXPECT_EQ(inbox.Unlocked().at(1).IncomingSecret, "secret");
    EXPECT_TRUE(WaitUntil([&] { return Shows(inbox, "bob@example.test"); }, 10'000));
    EXPECT_EQ(inbox.Cloud().CurrentDevice->Revision, inbox.Cloud().KnownRevision);
}

TEST(CloudInWindow, AWindowNotYetBoundBindsAndLoadsItsCountsAndFirstPage) {
    const OtherDevice devices;
    ProfileWindow window;
    devices.Pair(window);
    Inbox& inbox = window.Open();
    ASSERT_FALSE(inbox.StoreBound());

    Sync(inbox.Cloud());
    ASSERT_TRUE(inbox.StoreBound());
    ASSERT_EQ(inbox.Accounts().size(), 1u);
    EXPECT_TRUE(inbox.Unlocked().contains(0));
    EXPECT_EQ(inbox.SideBar().UnreadCounts().size(), 1u) << "the counts were loaded";
    EXPECT_TRUE(WaitUntil([&] { return !inbox.List().Loading(); }, 10'000));
}

}  // namespace
}  // namespace tarnwick
