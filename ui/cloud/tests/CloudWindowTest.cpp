// The cloud controller in the real window, offscreen, with the fake sync service as the hosted service:
// the window's start loads (and once rewrites) the profile's device state, a cloud action clicked twice
// runs once, the local kind's readiness failure reaches the window's notices, and a second device's
// changes reach the side bar, the contacts list, the local calendars, the mail settings and the
// organizer services.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

#include "base/Files.h"
#include "base/Errors.h"
#include "base/Random.h"
#include "calendar/InboxServices.h"
#include "check/InboxCheck.h"
#include "check/MailPreferences.h"
#include "cloud/CloudDevice.h"
#include "cloud/DeviceStore.h"
#include "cloud/InboxCloud.h"
#include "cloud/tests/HostedFake.h"
#include "contacts/ContactCard.h"
#include "cloud/CloudLive.h"
#include "contacts/ContactEditor.h"
#include "shell/ListView.h"
#include "replication/ProfileReconciliation.h"
#include "shell/CalendarView.h"
#include "shell/ContactsView.h"
#include "shell/PageRouter.h"
#include "shell/Inbox.h"
#include "shell/ServiceState.h"
#include "shell/tests/LiveWindow.h"
#include "sidebar/InboxSideBar.h"
#include "signin/ProviderHttp.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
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
    InboxCloud& cloud = inbox.CloudFeature();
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
    EXPECT_TRUE(inbox.CloudFeature().CloudStarted);
    EXPECT_TRUE(inbox.CloudFeature().OtherServer);
    EXPECT_FALSE(inbox.CloudFeature().CurrentDevice);
    EXPECT_EQ(ReadAllText(window.StateFile()), bytes);
}

TEST(CloudInWindow, TwoClicksOnACloudActionRunOneOperation) {
    const HostedFake& hosted = HostedFake::Get();
    hosted.fake.Reset();
    hosted.fake.Script({{"method", "GET"}, {"path", "/v2/ready"}, {"delay", 1}, {"late", true}, {"times", 2}});
    ProfileWindow window;
    Inbox& inbox = window.Open();
    InboxCloud& cloud = inbox.CloudFeature();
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
    InboxCloud& cloud = inbox.CloudFeature();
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
// window's profile has the first device's state in complete mode, with the same categories.
struct OtherDevice {
    DeviceIdentity self, other;
    TempDirectory profile{"Tarnwick-other-"};
    SyncParts parts;
    DeviceState state;

    static CloudDevice Client(const std::optional<DeviceIdentity>& identity) {
        return CloudDevice(CloudServer::Hosted, identity, CloudDevice::kDefaultLocalPort);
    }
    explicit OtherDevice(SyncParts parts = SyncParts::Default) : parts(parts) {
        HostedFake::Get().fake.Reset();
        self = Client(std::nullopt).Register("Famille", "Mac");
        other = Client(std::nullopt).Join(Client(self).Invite(std::nullopt), "PC");
        state.Identity = other;
        state.Parts = parts;
        Change([](AccountCache& store) {
            const AccountSecret secret(nullptr, nullptr, "secret", "secret");
            store.Save(testing::Account("bob"), &secret);
        });
    }
    // A change made on the other device, then its reconciliation with the vault.
    void Change(const std::function<void(AccountCache&)>& change) {
        AccountCache store(profile.path());
        change(store);
        CloudDevice device = Client(other);
        state.Revision = ProfileReconciliation::Reconcile(store, device, state, nullptr).Revision;
    }
    void Pair(const ProfileWindow& window) const {
        fs::create_directories(window.Profile());
        DeviceState mine;
        mine.Identity = self;
        mine.Automatic = true;
        mine.CompleteBackup = true;
        mine.Parts = parts;
        DeviceStore::Save(window.StateFile(), mine);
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

    Sync(inbox.CloudFeature());
    ASSERT_EQ(inbox.Accounts().size(), 2u);
    EXPECT_EQ(inbox.Accounts()[1].Address, "bob@example.test");
    ASSERT_TRUE(inbox.Unlocked().contains(1));
    EXPECT_EQ(inbox.Unlocked().at(1).IncomingSecret, "secret");
    EXPECT_TRUE(WaitUntil([&] { return Shows(inbox, "bob@example.test"); }, 10'000));
    EXPECT_EQ(inbox.CloudFeature().CurrentDevice->Revision, inbox.CloudFeature().KnownRevision);
}

TEST(CloudInWindow, AWindowNotYetBoundBindsAndLoadsItsCountsAndFirstPage) {
    const OtherDevice devices;
    ProfileWindow window;
    devices.Pair(window);
    Inbox& inbox = window.Open();
    ASSERT_FALSE(inbox.StoreBound());

    Sync(inbox.CloudFeature());
    ASSERT_TRUE(inbox.StoreBound());
    ASSERT_EQ(inbox.Accounts().size(), 1u);
    EXPECT_TRUE(inbox.Unlocked().contains(0));
    EXPECT_EQ(inbox.SideBar().UnreadCounts().size(), 1u) << "the counts were loaded";
    EXPECT_TRUE(WaitUntil([&] { return !inbox.List().Loading(); }, 10'000));
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

ContactCard Card(const std::string& uid, const std::string& name) {
    return ContactCard::Parse("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:" + name + "\r\nN:" + name +
                              ";;;;\r\nEND:VCARD\r\n");
}

// The window's own rows (this device's contacts), in the list's order.
std::vector<std::string> LocalRows(Inbox& inbox) {
    std::vector<std::string> rows;
    for (const Person& person : inbox.Contacts().People())
        if (!person.Account) rows.push_back(person.Name + (person.LocalId == "me" ? " <" + person.Address + ">" : ""));
    return rows;
}

TEST(CloudInWindow, ChangesFromTheOtherDeviceReachTheContactsTheCalendarsAndTheAlerts) {
    OtherDevice devices(SyncParts::All);
    ProfileWindow window;
    devices.Pair(window);
    window.Seed({{testing::Account("alice"), "secret"}});
    Inbox& inbox = window.Open();
    Sync(inbox.CloudFeature());
    ASSERT_EQ(inbox.Accounts().size(), 2u);
    ASSERT_EQ(inbox.Accounts()[1].Address, "bob@example.test");
    ASSERT_FALSE(inbox.CheckFeature().AccountPreferences().at(1).Switch("sound", false));

    // Bob is the other device's first account: its alert reaches this device's second one.
    devices.Change([](AccountCache& store) {
        store.SaveLocalContact("nina", Card("nina", "Nina Roy"), false);
        store.SetPreference("mail.0.sound", 1);
        store.SaveCalendar(std::nullopt, "Club", "#336699");
    });
    Sync(inbox.CloudFeature());
    EXPECT_EQ(LocalRows(inbox), (std::vector<std::string>{"Moi <alice@example.test>", "Nina Roy"}));
    EXPECT_TRUE(inbox.CheckFeature().AccountPreferences().at(1).Switch("sound", false));
    EXPECT_EQ(inbox.StoredPreferences().at("mail.1.sound"), 1);
    const auto& calendars = inbox.Calendar().LocalCalendarTable;
    EXPECT_TRUE(std::any_of(calendars.begin(), calendars.end(), [](const LocalCalendar& c) { return c.Name == "Club"; }));

    // The user's own card removed on the other device stays out of the list rebuilt here.
    devices.Change([](AccountCache& store) {
        store.SetPreference("me_removed", 1);
        store.SaveLocalContact("omar", Card("omar", "Omar Diallo"), false);
    });
    Sync(inbox.CloudFeature());
    EXPECT_EQ(LocalRows(inbox), (std::vector<std::string>{"Nina Roy", "Omar Diallo"}));

    // A contact in the editor keeps the page from being redrawn under it, and live sync waits.
    InboxCloud& cloud = inbox.CloudFeature();
    inbox.Go(pages::kContacts);
    EXPECT_FALSE(cloud.Window().editing());
    inbox.Contacts().Editor().EditPerson(-1);
    EXPECT_TRUE(cloud.Window().editing());
    EXPECT_TRUE(cloud.Live().hooks.OrganizerEditing());
    inbox.Contacts().Editor().CancelContact();
    EXPECT_FALSE(cloud.Window().editing());
}

// Alice's calendars switched off on the other device: the sync of them running here stops, and the
// service stays off.
TEST(CloudInWindow, CalendarsSwitchedOffOnTheOtherDeviceStopTheirRunningSyncHere) {
    OtherDevice devices(SyncParts::All);
    ProfileWindow window;
    devices.Pair(window);
    window.Seed({{testing::Account("alice"), "secret"}});
    AccountCache(window.Profile()).SetDav(0, organizer::kCalendars, true, std::nullopt);
    ConnectionPool::ClearAll();
    Inbox& inbox = window.Open();
    Sync(inbox.CloudFeature());
    ASSERT_EQ(inbox.Accounts().size(), 2u);
    const auto state = inbox.Services().Sources().State(0, organizer::kCalendars);
    ASSERT_TRUE(state);
    ASSERT_TRUE(state->Enabled);
    ASSERT_TRUE(WaitUntil([&] { return !state->Running; }, 30'000));

    // A read that only ends when it is stopped (or the test ends, whatever its outcome).
    const auto reading = std::make_shared<std::atomic<bool>>(false);
    const auto released = std::make_shared<std::atomic<bool>>(false);
    struct Release {
        std::shared_ptr<std::atomic<bool>> flag;
        ~Release() { *flag = true; }
    } release{released};
    inbox.ServicesFeature().readService = [reading, released](const InboxServices::ServiceRead&, std::stop_token stop) {
        *reading = true;
        while (!stop.stop_requested() && !*released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        throw OperationCanceledException();
        return InboxServices::ReadResult{};
    };
    bool ended = false;
    inbox.Services().SyncService(0, organizer::kCalendars, true, false, false, [&] { ended = true; });
    ASSERT_TRUE(state->Running);
    ASSERT_TRUE(WaitUntil([&] { return reading->load(); }));
    const std::shared_ptr<std::stop_source> running = state->Running;

    devices.Change([](AccountCache&) {});  // the other device takes Alice's account first
    devices.Change([](AccountCache& store) {
        const auto& accounts = store.Accounts();
        for (std::size_t i = 0; i < accounts.size(); ++i)
            if (accounts[i].Address == "alice@example.test")
                store.SetDav(static_cast<int>(i), organizer::kCalendars, false, std::nullopt);
    });
    Sync(inbox.CloudFeature());
    EXPECT_TRUE(running->stop_requested());
    EXPECT_FALSE(state->Enabled);
    EXPECT_FALSE(state->Running);
    EXPECT_TRUE(WaitUntil([&] { return ended; }, 10'000));
    EXPECT_FALSE(inbox.Store()->GetDav(0, organizer::kCalendars).Enabled);
}

}  // namespace
}  // namespace tarnwick
