// Live sync in the real window, offscreen, started on a paired profile in complete mode against the fake
// sync service (hosted, TLS) with a second device of the vault: the window writes the vault by itself,
// follows a change the other device made when the feed announces it, sends what another process wrote
// to its profile, stops for good after a 401, and sends nothing in the clear.
#include <gtest/gtest.h>

#include <QThreadPool>
#include <algorithm>
#include <string>
#include <vector>

#include "base/Encoding.h"
#include "base/Files.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudLive.h"
#include "cloud/CloudWizard.h"
#include "cloud/DeviceStore.h"
#include "shell/CloudView.h"
#include "cloud/tests/HostedFake.h"
#include "replication/ProfileReconciliation.h"
#include "shell/Inbox.h"
#include "shell/PageRouter.h"
#include "shell/tests/LiveWindow.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/KeyringPeer.h"
#include "support/TestChild.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using cloud_test::HostedFake;

CloudDevice Client(const std::optional<DeviceIdentity>& identity) {
    return CloudDevice(CloudServer::Hosted, identity, CloudDevice::kDefaultLocalPort);
}

std::vector<std::string> CalendarNames(const AccountCache& store) {
    std::vector<std::string> names;
    for (const LocalCalendar& c : store.LocalCalendars()) names.push_back(c.Name);
    return names;
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The other device's profile and its runs.
struct OtherSide {
    DeviceIdentity identity;
    TempDirectory profile{"Tarnwick-other-"};
    AccountCache Store() const { return AccountCache(profile.path()); }
    // The vault's revision after the run.
    std::int64_t Run() const {
        AccountCache store = Store();
        DeviceState state;
        state.Identity = identity;
        state.Parts = SyncParts::Default;
        CloudDevice device = Client(identity);
        return ProfileReconciliation::Reconcile(store, device, state, nullptr).Revision;
    }
};

TEST(CloudLiveChild, WritesACalendar) {
    if (!testing::ChildRole()) GTEST_SKIP() << "run by CloudLiveInWindow as another process";
    AccountCache store(testing::ChildValue("PROFILE"));
    store.SaveCalendar(std::nullopt, "Anniversaires", "#AA3300");
}

TEST(CloudLiveInWindow, APairedWindowStaysInStepByItselfAndStopsAfterA401) {
    const HostedFake& hosted = HostedFake::Get();
    hosted.fake.Reset();
    const DeviceIdentity self = Client(std::nullopt).Register("Compte", "Mac");
    OtherSide other;
    other.identity = Client(std::nullopt).Join(Client(self).Invite(std::nullopt), "PC");

    testing::LiveWindow window;
    fs::create_directories(window.Profile());
    window.Seed({{testing::Account("alice"), "pw-Zq81"}});
    {
        AccountCache store(window.Profile());
        store.SaveCalendar(std::nullopt, "Travail", "#336699");
    }
    ConnectionPool::ClearAll();
    DeviceStore::Save(window.Profile() / DeviceStore::kHostedFile, cloud_test::CompleteMode(self));

    Inbox& inbox = window.Make();
    ASSERT_TRUE(window.Start(false));
    CloudView& cloud = inbox.Cloud();
    const auto settingsPuts = [&] { return cloud_test::Seen(hosted.fake, "PUT", "/v2/settings").size(); };

    // The start of tracking syncs: the vault is written without any action.
    ASSERT_TRUE(WaitUntil([&] { return settingsPuts() > 0 && !cloud.CloudBusy; }, 30'000));
    EXPECT_TRUE(cloud.Live().TrackCancel);
    EXPECT_FALSE(cloud.cloudFailure()) << *cloud.cloudFailure();

    // The other device renames the calendar; the feed announces its revision.
    other.Run();
    {
        AccountCache store = other.Store();
        const auto calendars = store.LocalCalendars();
        const auto travail = std::find_if(calendars.begin(), calendars.end(),
                                          [](const LocalCalendar& c) { return c.Name == "Travail"; });
        ASSERT_NE(travail, calendars.end());
        store.SaveCalendar(*travail, "Projets", travail->Color);
    }
    const std::int64_t revision = other.Run();
    ASSERT_GT(revision, cloud.KnownRevision);
    hosted.fake.Feed({{"revision", revision}});
    ASSERT_TRUE(WaitUntil([&] { return Has(CalendarNames(*inbox.Store()), "Projets"); }, 30'000))
        << "the renamed calendar arrives";
    EXPECT_FALSE(Has(CalendarNames(*inbox.Store()), "Travail"));

    // Another process writes to the window's profile: the folder watch sees it and the window sends it.
    const std::size_t before = settingsPuts();
    const auto child = testing::StartTestChild("CloudLiveChild.WritesACalendar", "writer",
                                               {{"PROFILE", window.Profile().string()}});
    ASSERT_EQ(child->Wait(), 0) << child->Output();
    ASSERT_TRUE(WaitUntil([&] { return settingsPuts() > before && !cloud.CloudBusy; }, 30'000));
    other.Run();
    EXPECT_TRUE(Has(CalendarNames(other.Store()), "Anniversaires"));

    // Everything sent so far opens with an independent reader and holds nothing in the clear.
    const std::vector<nlohmann::json> puts = cloud_test::Seen(hosted.fake, "PUT", "/v2/settings");
    for (const auto& request : hosted.fake.Requests())
        for (const char* clear : {"alice@example.test", "pw-Zq81", "Travail", "Projets", "Anniversaires"})
            EXPECT_EQ(request.dump().find(clear), std::string::npos) << clear << " in " << request["path"];
    const nlohmann::json body = cloud_test::Body(puts.front());
    TempDirectory scratch;
    const Bytes sealed = Base64Decode(body["data"].get<std::string>());
    WriteAllText(scratch.path() / "blob", std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size()));
    int rc = 0;
    const std::string opened = cloud_test::RunPython(
        "open_sealed.py",
        {"--profile", self.Space, HexLower(self.Key.span()), std::to_string(body["revision"].get<int>() + 1),
         (scratch.path() / "blob").string()},
        &rc);
    ASSERT_EQ(rc, 0) << opened;
    const nlohmann::json doc = nlohmann::json::parse(opened);
    EXPECT_EQ(doc["Accounts"][0]["Address"], "alice@example.test");
    EXPECT_EQ(doc["Accounts"][0]["IncomingSecret"], "pw-Zq81");

    // While a contact is in its editor a due sync waits; it runs on the first tick after the editor closes.
    inbox.Router().State().ContactEdited = true;
    hosted.fake.Feed({{"revision", revision + 50}});
    ASSERT_TRUE(WaitUntil([&] { return cloud.SyncDue; }, 10'000));
    WaitUntil([] { return false; }, 1000);
    EXPECT_TRUE(cloud.SyncDue && !cloud.CloudBusy);
    inbox.Router().State().ContactEdited = false;
    EXPECT_TRUE(WaitUntil([&] { return !cloud.SyncDue; }, 1000));
    ASSERT_TRUE(WaitUntil([&] { return !cloud.CloudBusy; }, 30'000));

    // The same while the onboarding wizard shows one of its steps.
    inbox.Wizard().WizardPage(1);
    hosted.fake.Feed({{"revision", revision + 70}});
    ASSERT_TRUE(WaitUntil([&] { return cloud.SyncDue; }, 10'000));
    WaitUntil([] { return false; }, 1000);
    EXPECT_TRUE(cloud.SyncDue && !cloud.CloudBusy);
    inbox.Wizard().LeaveWizard();
    EXPECT_TRUE(WaitUntil([&] { return !cloud.SyncDue; }, 1000));
    ASSERT_TRUE(WaitUntil([&] { return !cloud.CloudBusy; }, 30'000));

    // The service turns the device away: after that answer no automatic request leaves.
    hosted.fake.Script({{"pattern", "/v2/(?!ready)"}, {"status", 401}, {"times", 1000}});
    hosted.fake.Feed({{"revision", revision + 100}});
    ASSERT_TRUE(WaitUntil([&] { return cloud.DeviceRevoked && !cloud.CloudBusy; }, 30'000));
    const auto serviceRequests = [&] {
        std::size_t n = 0;
        for (const auto& request : hosted.fake.Requests())
            if (request["path"].get<std::string>().rfind("/v2/", 0) == 0) ++n;
        return n;
    };
    const std::size_t afterRefusal = serviceRequests();
    WaitUntil([] { return false; }, 3000);
    EXPECT_EQ(serviceRequests(), afterRefusal);
    EXPECT_FALSE(cloud.Live().TrackCancel);
    EXPECT_FALSE(DeviceStore::Load(window.Profile() / DeviceStore::kHostedFile)->Automatic);
}

}  // namespace
}  // namespace tarnwick
