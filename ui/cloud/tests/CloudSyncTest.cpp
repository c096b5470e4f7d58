// The cloud sync run without a window, against the fake sync service as the hosted service: this
// device's profile store and device state, and a second device of the same vault (its own client, or a
// second profile directory driving the reconciliation) changing the vault in between.
#include <gtest/gtest.h>

#include <QObject>
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Files.h"
#include "cloud/CloudDevice.h"
#include "cloud/DeviceStore.h"
#include "cloud/InboxCloud.h"
#include "cloud/tests/HostedFake.h"
#include "diagnostics/DiagnosticLog.h"
#include "replication/ProfileReconciliation.h"
#include "shell/Background.h"
#include "shell/tests/TestApp.h"
#include "store/AccountCache.h"
#include "store/tests/MessageFixtures.h"
#include "support/KeyringPeer.h"

// Runs InboxCloud with plain functions in place of a window and checks what a sync leaves behind:
// notices, window calls, the saved device state and the requests that reached the fake service.
// Devices makes a vault with two identities, Harness gives the first one a store and records the
// calls, and Use followed by Sync performs one run. The light tests compare an appearance with a
// baseline and may publish the account list; the complete ones reconcile whole profiles, with
// OtherProfile as the second side. Devices has to be built before anything else uses the service,
// because its constructor resets the shared fake.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using cloud_test::HostedFake;
using cloud_test::Seen;

// There is one fake for all the tests here, so recorded requests stay until the next Devices
// resets it. Counts of requests are therefore counts since that reset.
const cloud_test::FakeSyncService& Fake() {
    return HostedFake::Get().fake;
}

// Makes a new client for each call, so that a check does not depend on what an earlier client has
// read.
CloudDevice Client(const DeviceIdentity& identity) {
    return CloudDevice(CloudServer::Hosted, identity, CloudDevice::kDefaultLocalPort);
}

// A new vault with two devices: this one and the other.
struct Devices {
    DeviceIdentity self, other;
    // The clients that register and join carry no identity, since an identity is what these two
    // calls return. Only the invitation needs a known device, and it has to come from self so that
    // other lands in the same vault.
    Devices() {
        Fake().Reset();
        self = CloudDevice(CloudServer::Hosted, std::nullopt, CloudDevice::kDefaultLocalPort)
                   .Register("Famille", "Mac");
        const std::string secret = Client(self).Invite(std::nullopt);
        other =
            CloudDevice(CloudServer::Hosted, std::nullopt, CloudDevice::kDefaultLocalPort).Join(secret, "PC");
    }
    // Reads as the second device, so a test sees what the vault really holds and not what
    // InboxCloud remembers of it.
    VaultState Read() const { return Client(other).Read(nullptr, nullptr); }
    // The other device writes the vault's appearance (and publisher) over what it holds.
    void OtherWrites(CloudAppearance appearance, std::optional<std::string> publisher = std::nullopt) const {
        // The settings are read first and written back against the revision just read, because a
        // write against an older one is refused. Everything but the appearance is kept, above all
        // a published account list. An empty vault starts from default settings with an empty
        // account list, and the publisher changes only if one is given.
        const VaultState vault = Read();
        CloudSettings settings = vault.Settings.value_or(CloudSettings{});
        settings.Schema = 1;
        if (!settings.Accounts) settings.Accounts.emplace();
        settings.Appearance = appearance;
        if (publisher) settings.Publisher = publisher;
        ASSERT_TRUE(Client(other).Write(settings, vault.Revision));
    }
};

// The fields are compact layout, preview shown, initials shown and the reading delay in seconds,
// where -1 means that mail is marked by hand. kCompact is thus compact with both shown and 2
// seconds. All four values differ, so a test can tell whose appearance has won.
constexpr CloudAppearance kCompact{true, true, true, 2};
constexpr CloudAppearance kBare{false, false, false, -1};
constexpr CloudAppearance kPlain{false, true, true, 5};
constexpr CloudAppearance kWide{false, true, false, 10};

void StoreAppearance(const AccountCache& store, const CloudAppearance& a) {
    store.ApplyCloudAppearance(a);
}

struct Harness {
    TempDirectory dir{"Tarnwick-sync-"};
    // Replaced when the feature calls adopt. Tests keep a copy of the pointer to see whether a run
    // has exchanged the store or left it alone.
    std::shared_ptr<AccountCache> store;
    bool bound = true;
    // The feature asks for this through w.page. One test sets it to 19 and then expects the page's
    // own redraw besides the one of the runner.
    int page = 11;
    std::vector<std::string> notices;
    // events holds the window calls in the order they came, so it also proves their sequence.
    // members has one entry for each notice: the method that raised it.
    std::vector<std::string> events, members;
    std::vector<CloudAppearance> shown;
    std::unique_ptr<InboxCloud> cloud;
    // Declared last and so destroyed first, before cloud and the store. Calls still queued on a
    // QObject are dropped when it goes.
    QObject context;

    // The hooks capture this, so they are valid only while the harness lives. They read store,
    // bound and page at the time of the call, which lets a test change these between two runs.
    Harness() {
        App();
        HostedFake::Get();
        store = std::make_shared<AccountCache>(dir.path());
        CloudWindow w;
        w.context = &context;
        w.profileDirectory = dir.path();
        w.language = [] { return 0; };
        // The source location is turned into a member name, so a test can tell a notice of
        // "SyncCloud" from one of "SyncProfile".
        w.notify = [this](const std::string& text, bool error, std::source_location caller) {
            notices.push_back(std::string(error ? "error: " : "info: ") + text);
            members.push_back(DiagnosticLog::MemberName(caller));
        };
        w.page = [this] { return page; };
        w.draw = [this] { events.push_back("draw"); };
        w.store = [this] { return store; };
        w.bound = [this] { return bound; };
        w.showAppearance = [this](const CloudAppearance& a) { shown.push_back(a); };
        w.adopt = [this](std::shared_ptr<AccountCache> adopted, std::map<int, AccountSecret> unlocked) {
            // Writes one line with index and incoming secret for each unlocked account, such as
            // "adopt 0:ana-in". The map is walked in index order, so the line is the same on each
            // run.
            store = std::move(adopted);
            std::string line = "adopt";
            for (const auto& [index, secret] : unlocked)
                line += " " + std::to_string(index) + ":" + secret.IncomingSecret;
            events.push_back(line);
        };
        // Builds a hook that records its name and continues at once. The next step starts only
        // when next is called, so a hook without that call would stop the chain there. bindLive
        // also sets bound, which the feature reads back through w.bound. The name is captured by
        // value because the hook outlives this call.
        const auto step = [this](std::string name) {
            return [this, name](std::function<void()> next) {
                events.push_back(name);
                if (name == "bindLive") bound = true;
                next();
            };
        };
        w.bindLive = step("bindLive");
        w.refreshCounts = step("refreshCounts");
        w.loadFirstPage = step("loadFirstPage");
        w.reloadMailSettings = step("reloadMailSettings");
        w.reloadCalendars = step("reloadCalendars");
        w.rebuildContacts = step("rebuildContacts");
        // These three hooks take no continuation, so they cannot be made with step.
        for (auto [hook, name] : {std::pair{&w.restoreAppearance, "restoreAppearance"},
                                  {&w.followServices, "followServices"},
                                  {&w.refreshOrganizer, "refreshOrganizer"}})
            *hook = [this, name = std::string(name)] { events.push_back(name); };
        // All hooks have to be set before this line, because w is moved into the feature. The
        // directory is new, so there is no device state until Use saves one.
        cloud = std::make_unique<InboxCloud>(std::move(w));
        cloud->LoadServer(CloudServer::Hosted, false);
    }

    // SaveDevice sets CurrentDevice and writes the file, so a test can start as if the device had
    // synced before. revision and baseline are the last agreed point, against which a light run
    // decides which side has changed since.
    void Use(const DeviceIdentity& identity, bool complete = false, SyncParts parts = SyncParts::Default,
             std::int64_t revision = 0, std::optional<CloudAppearance> baseline = std::nullopt,
             bool publish = false) {
        DeviceState state;
        state.Identity = identity;
        state.Automatic = true;
        state.Revision = revision;
        state.Baseline = baseline;
        state.Publish = publish;
        state.CompleteBackup = complete;
        state.Parts = parts;
        cloud->SaveDevice(std::move(state));
    }

    // One run through the runner; the failure it showed, or none.
    std::optional<std::string> Sync(std::optional<int> version = std::nullopt,
                                    std::optional<ProfileChoice> choice = std::nullopt) {
        // version and choice are copied into the callback, so they do not depend on when the
        // runner calls it. A question to the user or a refused write is not a failure: both give
        // an empty result and a notice, so the caller has to look at notices too.
        cloud->RunCloud(
            [this, version, choice](CloudDone done) { cloud->SyncCloud(version, choice, std::move(done)); },
            false);
        EXPECT_TRUE(WaitUntil([this] { return !cloud->CloudBusy; }, 30'000));
        return cloud->cloudFailure();
    }
    // Counts the settings writes of both devices, OtherWrites included. Tests therefore take the
    // number just before a run and compare it afterwards.
    std::size_t Writes() const { return Seen(Fake(), "PUT", "/v2/settings").size(); }
};

// ---- Light mode

TEST(SyncCloudLight, AnEmptyVaultTakesThisDevicesAppearanceAsSchemaOne) {
    // The vault has never been written and the device has no baseline, so there is nothing to
    // compare. The local appearance goes up, the revision becomes 0 + 1 = 1, and both are saved as
    // the new agreed point.
    Devices devices;
    Harness h;
    StoreAppearance(*h.store, kCompact);
    h.Use(devices.self);
    ASSERT_EQ(h.Sync(), std::nullopt);
    const VaultState vault = devices.Read();
    ASSERT_TRUE(vault.Settings);
    EXPECT_EQ(vault.Settings->Schema, 1);
    EXPECT_EQ(vault.Settings->Appearance, kCompact);
    EXPECT_FALSE(vault.Settings->Publisher);
    EXPECT_EQ(vault.Revision, 1);
    EXPECT_EQ(h.cloud->KnownRevision, 1);
    EXPECT_EQ(h.cloud->CurrentDevice->Revision, 1) << "the revision read + 1";
    EXPECT_EQ(h.cloud->CurrentDevice->Baseline, kCompact);
    EXPECT_EQ(DeviceStore::Load(h.cloud->DevicePath()), h.cloud->CurrentDevice);
    EXPECT_EQ(h.cloud->DeviceList.size(), 2u);
    EXPECT_EQ(h.cloud->SyncedStamp, h.store->SyncStamp());
    EXPECT_TRUE(h.notices.empty());

    // Nothing changed on either side: a second run writes nothing and saves nothing new.
    const std::size_t writes = h.Writes();
    ASSERT_EQ(h.Sync(), std::nullopt);
    EXPECT_EQ(h.Writes(), writes);
}

TEST(SyncCloudLight, BothSidesChangedAsksAndAChoiceHoldsOnlyForTheVaultItWasMadeOn) {
    Devices devices;
    Harness h;
    devices.OtherWrites(kPlain);
    const std::int64_t agreed = devices.Read().Revision;
    devices.OtherWrites(kBare);           // the vault changed since the agreed appearance ...
    StoreAppearance(*h.store, kCompact);  // ... and so did this device
    // The baseline is kPlain, the vault holds kBare and the store kCompact. Both sides have left
    // the agreed appearance in different ways, so neither can win without an answer.
    h.Use(devices.self, false, SyncParts::Default, agreed, kPlain);
    const DeviceState before = *h.cloud->CurrentDevice;

    const std::string question =
        "error: Préférences différentes. Choisissez la version à conserver dans Tarnwick Cloud.";
    ASSERT_EQ(h.Sync(), std::nullopt);
    EXPECT_EQ(h.notices, std::vector<std::string>{question});
    EXPECT_EQ(h.members, std::vector<std::string>{"SyncCloud"});
    EXPECT_TRUE(h.cloud->VersionChoicePending);
    EXPECT_EQ(h.cloud->ChoiceAppearance, kCompact);
    EXPECT_EQ(h.cloud->CurrentDevice, before) << "not saved: the next run compares again";

    // Another device writes before the choice arrives: the choice is ignored and the question comes again.
    devices.OtherWrites(kWide);
    const std::size_t writes = h.Writes();
    // Version 1 keeps this device's appearance. It answers the question asked about kBare, but the
    // vault holds kWide by now, so nothing is written. The run asks again, this time about kWide,
    // and the next Sync(1) answers that question.
    ASSERT_EQ(h.Sync(1), std::nullopt);
    EXPECT_EQ(h.notices, (std::vector<std::string>{question, question}));
    EXPECT_EQ(h.Writes(), writes);
    EXPECT_EQ(devices.Read().Settings->Appearance, kWide);

    // Keeping this device's version against the vault it was asked about writes it.
    ASSERT_EQ(h.Sync(1), std::nullopt);
    EXPECT_EQ(devices.Read().Settings->Appearance, kCompact);
    EXPECT_FALSE(h.cloud->VersionChoicePending);
    EXPECT_EQ(h.cloud->CurrentDevice->Baseline, kCompact);
    EXPECT_EQ(h.cloud->CurrentDevice->Revision, devices.Read().Revision);
    EXPECT_EQ(h.notices.size(), 2u);
}

// In both halves the store equals the baseline when the run starts, so only the vault has changed
// and its appearance may come down. The second half shows that the store is compared once more
// before anything is applied: an edit made during the run must not be overwritten.
TEST(SyncCloudLight, TheVaultsAppearanceIsAppliedUnlessThePreferenceChangedDuringTheRun) {
    Devices devices;
    Harness h;
    devices.OtherWrites(kPlain);
    StoreAppearance(*h.store, kCompact);
    h.Use(devices.self, false, SyncParts::Default, 0, kCompact);
    h.page = 19;
    ASSERT_EQ(h.Sync(), std::nullopt);
    EXPECT_EQ(h.shown, std::vector<CloudAppearance>{kPlain});
    const auto stored = h.store->LoadPreferences();
    // Two of the preferences are stored as negations: preview and initials shown in kPlain become
    // noPreview 0 and noAvatar 0.
    EXPECT_EQ(stored.at("compact"), 0);
    EXPECT_EQ(stored.at("noPreview"), 0);
    EXPECT_EQ(stored.at("noAvatar"), 0);
    EXPECT_EQ(stored.at("read_delay"), 5);
    EXPECT_EQ(h.notices, std::vector<std::string>{"info: Préférences de lecture synchronisées."});
    EXPECT_EQ(h.events, (std::vector<std::string>{"draw", "draw"})) << "the runner's, the page's";
    EXPECT_EQ(h.cloud->CurrentDevice->Baseline, kPlain);

    // The vault moves on again; while this device publishes its accounts (a write the fake holds back)
    // the user changes a reading preference: nothing is applied and the state is not saved.
    devices.OtherWrites(kBare);
    h.store->Save(testing::ImapAccount("ana@example.test"), nullptr);
    // Publishing is switched on to give the run a write between reading the vault and applying its
    // appearance. Without that PUT there would be no request to hold back.
    h.Use(devices.self, false, SyncParts::Default, h.cloud->CurrentDevice->Revision, kPlain, true);
    const DeviceState before = *h.cloud->CurrentDevice;
    // The fake records the request at once and answers later. The wait below can thus see the PUT
    // while the run is still without its answer.
    Fake().Script({{"method", "PUT"}, {"pattern", "^/v2/settings"}, {"delay", 1}, {"late", true}});
    h.shown.clear();
    const std::size_t writes = h.Writes();
    h.cloud->RunCloud(
        [&h](CloudDone done) { h.cloud->SyncCloud(std::nullopt, std::nullopt, std::move(done)); }, false);
    ASSERT_TRUE(WaitUntil([&] { return h.Writes() > writes; }, 20'000));
    // The edit falls between the PUT and its answer. Made before the run, it would simply have
    // been a second changed side and led to the question about versions.
    h.store->SetPreference("compact", 1);
    ASSERT_TRUE(WaitUntil([&] { return !h.cloud->CloudBusy; }, 20'000));
    EXPECT_FALSE(h.cloud->cloudFailure());
    EXPECT_TRUE(h.shown.empty());
    // kBare hides the initials and would have stored noAvatar 1. The 0 is what kPlain left in the
    // first half.
    EXPECT_EQ(h.store->LoadPreferences().at("noAvatar"), 0) << "the vault's appearance was not stored";
    // The old revision and baseline stay in force, so the next run finds both the vault's change
    // and the user's edit and can compare them.
    EXPECT_EQ(h.cloud->CurrentDevice, before);
    ASSERT_TRUE(devices.Read().Settings->Accounts);
    EXPECT_EQ(devices.Read().Settings->Accounts->size(), 1u) << "the accounts were published";
}

TEST(SyncCloudLight, PublishingWritesAccountsWithoutSecretsYieldsToAnotherPublisherAndSkipsAnUnchangedList) {
    Devices devices;
    Harness h;
    // The two secrets are texts that occur nowhere else, so they can be searched for in what was
    // sent.
    const AccountSecret secret{nullptr, nullptr, "in-secret", "out-secret"};
    h.store->Save(testing::ImapAccount("ana@example.test"), &secret);
    h.Use(devices.self, false, SyncParts::Default, 0, std::nullopt, true);
    ASSERT_EQ(h.Sync(), std::nullopt);
    const VaultState published = devices.Read();
    ASSERT_TRUE(published.Settings && published.Settings->Accounts);
    ASSERT_EQ(published.Settings->Accounts->size(), 1u);
    EXPECT_EQ(published.Settings->Publisher, devices.self.Id);
    EXPECT_FALSE(published.Settings->Accounts->front().IncomingSecret);
    EXPECT_FALSE(published.Settings->Accounts->front().OutgoingSecret);
    EXPECT_FALSE(published.Settings->Accounts->front().Signature) << "no signatures unless the state says so";
    // Looks into the request bodies as well, not only at the settings as they are read back.
    for (const auto& request : Seen(Fake(), "PUT", "/v2/settings"))
        EXPECT_EQ(request["body"].get<std::string>().find("in-secret"), std::string::npos);

    // The same accounts again: nothing to write.
    const std::size_t writes = h.Writes();
    ASSERT_EQ(h.Sync(), std::nullopt);
    EXPECT_EQ(h.Writes(), writes);

    // Another device takes over publishing: this one stops, says so once, and later runs are silent.
    devices.OtherWrites(*published.Settings->Appearance, devices.other.Id);
    // The appearance was written back unchanged, so the publisher is the only difference and no
    // question about versions gets in the way.
    ASSERT_EQ(h.Sync(), std::nullopt);
    EXPECT_FALSE(h.cloud->CurrentDevice->Publish);
    // The flag has to be off in the file too, or the device would take up publishing again after a
    // restart. With it off, the next run has no reason to repeat the notice.
    EXPECT_FALSE(DeviceStore::Load(h.cloud->DevicePath())->Publish);
    ASSERT_EQ(h.Sync(), std::nullopt);
    EXPECT_EQ(h.notices, std::vector<std::string>{"error: Un autre appareil sauvegarde déjà les comptes."});
    EXPECT_EQ(devices.Read().Settings->Publisher, devices.other.Id);
}

TEST(SyncCloudLight, AWriteRefusedBecauseTheVaultMovedOnIsANoticeAndSavesNothing) {
    Devices devices;
    Harness h;
    StoreAppearance(*h.store, kCompact);
    h.Use(devices.self);
    const DeviceState before = *h.cloud->CurrentDevice;
    // Only the PUT is answered with 412, a failed precondition; the read before it works as usual.
    // The device state must stay as it was, since saving the new revision and baseline would
    // record an agreement that the vault never accepted.
    Fake().Script({{"method", "PUT"}, {"pattern", "^/v2/settings"}, {"status", 412}});
    ASSERT_EQ(h.Sync(), std::nullopt) << "not a failure for the runner";
    EXPECT_EQ(h.notices,
              std::vector<std::string>{
                  "error: Le coffre a changé. Nouvelle comparaison à la prochaine synchronisation."});
    EXPECT_EQ(h.cloud->CurrentDevice, before);
}

TEST(SyncCloudLight, AVaultBehindTheDeviceStateFailsTheRun) {
    Devices devices;
    Harness h;
    // The device claims to have seen revision 7, while this vault has never been written. A vault
    // older than what the device has already seen cannot be compared in a useful way, so the run
    // fails before it writes anything.
    h.Use(devices.self, false, SyncParts::Default, 7);
    EXPECT_TRUE(h.Sync());
    EXPECT_EQ(h.Writes(), 0u);
}

TEST(SyncCloudComplete, NoCategoriesSaysSoAndTouchesNothing) {
    Devices devices;
    Harness h;
    h.Use(devices.self, true, SyncParts::None);
    // The stamp shows whether the store was written to. Without categories the run ends before its
    // first settings request, so there is neither a read nor a write to find.
    const std::int64_t stamp = h.store->SyncStamp();
    ASSERT_EQ(h.Sync(), std::nullopt);
    EXPECT_EQ(h.notices,
              std::vector<std::string>{"info: Sélectionnez les données à synchroniser sur cet appareil."});
    EXPECT_TRUE(Seen(Fake(), "GET", "/v2/settings").empty());
    EXPECT_EQ(h.Writes(), 0u);
    EXPECT_EQ(h.store->SyncStamp(), stamp);
}

// ---- Complete mode: the profile sync

ContactCard Card(const std::string& name, const std::string& phone = "") {
    ContactFields fields{{"FN", name}};
    // An empty phone is left out of the card altogether and not stored as an empty number.
    if (!phone.empty()) fields.Set("TEL;TYPE=CELL", phone);
    return ContactCard(std::move(fields));
}

// The other device: a profile directory of its own driving the reconciliation.
struct OtherProfile {
    // dir has to stand before store: it provides the path that store is opened with, and it is
    // destroyed after it.
    TempDirectory dir{"Tarnwick-other-"};
    AccountCache store{dir.path()};
    DeviceState state;
    explicit OtherProfile(const DeviceIdentity& identity) {
        state.Identity = identity;
        // All categories are on for this side, so what a test leaves out is decided by the Parts
        // of the harness alone.
        state.Parts = SyncParts::All;
    }
    // One pass in both directions. Keeping the new revision lets the next pass start where this
    // one ended. Tests call it before an edit to take in what the harness has written, and after
    // the edit to send it to the vault.
    ProfileSync Run() {
        CloudDevice client = Client(*state.Identity);
        ProfileSync result = ProfileReconciliation::Reconcile(store, client, state, nullptr);
        state.Revision = result.Revision;
        return result;
    }
};

// Compares whole entries, so an adopt line has to be given with its index and secret.
bool Has(const std::vector<std::string>& events, const std::string& event) {
    return std::find(events.begin(), events.end(), event) != events.end();
}

TEST(SyncProfile, AnAccountFromTheOtherDeviceRebindsTheWindowWithItsCredentials) {
    Devices devices;
    OtherProfile other(devices.other);
    const AccountSecret secret{nullptr, nullptr, "ana-in", "ana-out"};
    other.store.Save(testing::ImapAccount("ana@example.test"), &secret);
    other.Run();

    Harness h;
    // Starting unbound forces the run through the full binding. The bindLive hook then sets bound,
    // so the later runs of this test meet a bound window.
    h.bound = false;
    h.Use(devices.self, true, SyncParts::Default);
    ASSERT_EQ(h.Sync(), std::nullopt);
    // Not bound before: bound, then the counts and the unified list's first page, in that order.
    const std::vector<std::string> expected{"draw",          "adopt 0:ana-in", "bindLive",
                                            "refreshCounts", "loadFirstPage",  "reloadMailSettings"};
    // Compares only the first six entries, so whatever is recorded after them does not matter. The
    // minimum keeps the end iterator in range if fewer have come, and the comparison then fails in
    // the normal way.
    EXPECT_EQ(std::vector<std::string>(h.events.begin(),
                                       h.events.begin() + std::min(h.events.size(), expected.size())),
              expected);
    ASSERT_EQ(h.store->Accounts().size(), 1u);
    EXPECT_EQ(h.store->Accounts()[0].Address, "ana@example.test");
    EXPECT_EQ(h.cloud->KnownRevision, devices.Read().Revision);
    EXPECT_EQ(h.cloud->SyncedStamp, h.store->SyncStamp());
    EXPECT_EQ(h.cloud->CurrentDevice->Revision, h.cloud->KnownRevision);
    EXPECT_FALSE(h.cloud->CurrentDevice->Baseline) << "without the app settings, no appearance baseline";
    EXPECT_EQ(DeviceStore::Load(h.cloud->DevicePath()), h.cloud->CurrentDevice);
    EXPECT_TRUE(h.notices.empty());

    // A bound window keeps its store for a contact change and refreshes the contacts and organizer lists.
    other.Run();
    // The pass before this line takes in the window's last write, so the contact is added to the
    // current vault state. The pass after it sends the contact up.
    other.store.SaveLocalContact("nina", Card("Nina Roy"), false);
    other.Run();
    h.events.clear();
    const std::shared_ptr<AccountCache> kept = h.store;
    ASSERT_EQ(h.Sync(), std::nullopt);
    // The same pointer shows that a contact change is taken into the open store, with no new one
    // adopted.
    EXPECT_EQ(h.store, kept);
    EXPECT_FALSE(Has(h.events, "bindLive"));
    EXPECT_TRUE(Has(h.events, "rebuildContacts"));
    EXPECT_TRUE(Has(h.events, "refreshOrganizer"));

    // Nothing changed: only the sync point moves.
    h.events.clear();
    ASSERT_EQ(h.Sync(), std::nullopt);
    EXPECT_EQ(h.events, std::vector<std::string>{"draw"}) << "the runner's own redraw only";

    // With the app settings the saved state keeps the merged appearance as its baseline.
    h.Use(devices.self, true, SyncParts::All, h.cloud->CurrentDevice->Revision);
    // Use has just replaced the state with one that has no baseline, so a baseline found
    // afterwards can only come from this run.
    ASSERT_EQ(h.Sync(), std::nullopt);
    EXPECT_TRUE(h.cloud->CurrentDevice->Baseline);
}

TEST(SyncProfile, ConflictsAreToldOnceAndAChoiceSaysWhatBecameOfIt) {
    Devices devices;
    OtherProfile other(devices.other);
    other.store.SaveLocalContact("anne", Card("Anne Martin", "0601"), false);
    other.Run();
    Harness h;
    h.Use(devices.self, true, SyncParts::Default);
    ASSERT_EQ(h.Sync(), std::nullopt);

    other.store.SaveLocalContact("anne", Card("Anne Martin", "0611"), false);
    other.Run();
    // The vault now has 0611 and this store 0622, both made from 0601. The merge has no ground to
    // prefer either phone.
    h.store->SaveLocalContact("anne", Card("Anne Martin", "0622"), false);
    const std::string compare =
        "error: Versions à comparer dans Paramètres → Tarnwick Cloud. Le reste continue à se synchroniser.";
    ASSERT_EQ(h.Sync(), std::nullopt);
    ASSERT_EQ(h.cloud->PendingConflicts.size(), 1u);
    EXPECT_EQ(h.notices, std::vector<std::string>{compare});
    EXPECT_EQ(h.members, std::vector<std::string>{"SyncProfile"});
    ASSERT_EQ(h.Sync(), std::nullopt);
    EXPECT_EQ(h.notices.size(), 1u) << "the same conflict found again";
    // Copied, because the next runs change PendingConflicts. The choice has to carry the
    // comparison as it stood when it was made.
    const auto stale = std::make_shared<const ProfileConflict>(h.cloud->PendingConflicts.front());

    // The other device changes the contact again: a choice made on the old comparison is not applied.
    other.Run();
    other.store.SaveLocalContact("anne", Card("Anne Martin", "0633"), false);
    other.Run();
    // The choice was made on a cloud side with 0611, but the vault has 0633 by now. The run sees
    // that the two no longer agree, applies nothing and leaves a fresh conflict, 0622 against
    // 0633, to choose from.
    ASSERT_EQ(h.Sync(std::nullopt, ProfileChoice{stale, false, nullptr, nullptr}), std::nullopt);
    EXPECT_EQ(h.notices.back(), "error: La comparaison a changé. Vérifiez les versions actuelles.");
    ASSERT_EQ(h.cloud->PendingConflicts.size(), 1u);

    const auto current = std::make_shared<const ProfileConflict>(h.cloud->PendingConflicts.front());
    ASSERT_EQ(h.Sync(std::nullopt, ProfileChoice{current, false, nullptr, nullptr}), std::nullopt);
    EXPECT_EQ(h.notices.back(), "info: Version conservée.");
    EXPECT_TRUE(h.cloud->PendingConflicts.empty());
    // The three are the call to compare, the refused choice and the version kept.
    EXPECT_EQ(h.notices.size(), 3u);
}

TEST(SyncProfile, HeldDeletionsHaveTheirOwnNotice) {
    Devices devices;
    OtherProfile other(devices.other);
    for (int i = 0; i < 12; ++i)
        other.store.SaveLocalContact("c" + std::to_string(i), Card("Contact " + std::to_string(i)), false);
    other.Run();
    Harness h;
    h.Use(devices.self, true, SyncParts::Default);
    ASSERT_EQ(h.Sync(), std::nullopt);
    // A burst of deletions here is held for review rather than sent to every device.
    h.store->TrashLocalContacts(h.store->LocalContacts());
    // All twelve contacts were trashed in one go. They come back as pending conflicts, with this
    // notice in place of the usual one that asks to compare versions.
    ASSERT_EQ(h.Sync(), std::nullopt);
    ASSERT_FALSE(h.cloud->PendingConflicts.empty());
    EXPECT_EQ(
        h.notices,
        std::vector<std::string>{
            "error: Suppressions inhabituelles suspendues. Vérifiez-les dans Paramètres → Tarnwick Cloud."});
}

TEST(SyncProfile, ADeviceSwitchedDuringTheRunDropsItsResult) {
    Devices devices;
    OtherProfile other(devices.other);
    other.store.Save(testing::ImapAccount("ana@example.test"), nullptr);
    other.Run();
    Harness h;
    h.Use(devices.self, true, SyncParts::Default);
    // Holding back the answer to the read leaves a gap in which the device can be switched while
    // the run is waiting.
    Fake().Script({{"method", "GET"}, {"pattern", "^/v2/settings"}, {"delay", 1}, {"late", true}});
    const std::shared_ptr<AccountCache> kept = h.store;
    // The other profile has already read the settings, so the wait has to look for one request
    // more than this count.
    const std::size_t reads = Seen(Fake(), "GET", "/v2/settings").size();
    h.cloud->RunCloud(
        [&h](CloudDone done) { h.cloud->SyncCloud(std::nullopt, std::nullopt, std::move(done)); }, false);
    ASSERT_TRUE(WaitUntil([&] { return Seen(Fake(), "GET", "/v2/settings").size() > reads; }, 20'000));
    // The run in progress was started for the first identity, and its result must not reach the
    // state of the second. It may neither adopt a store nor overwrite the file that SaveDevice
    // writes here.
    DeviceState switched = *h.cloud->CurrentDevice;
    switched.Identity = devices.other;
    h.cloud->SaveDevice(switched);
    const DeviceState saved = *h.cloud->CurrentDevice;
    ASSERT_TRUE(WaitUntil([&] { return !h.cloud->CloudBusy; }, 20'000));
    EXPECT_FALSE(h.cloud->cloudFailure());
    EXPECT_EQ(h.store, kept);
    EXPECT_FALSE(Has(h.events, "adopt 0:"));
    // Both are still at -1, as no run has finished with a result. A dropped run shows neither a
    // failure nor a notice, so these values and the saved file are what proves it.
    EXPECT_EQ(h.cloud->KnownRevision, -1);
    EXPECT_EQ(h.cloud->SyncedStamp, -1);
    EXPECT_EQ(DeviceStore::Load(h.cloud->DevicePath()), saved);
    EXPECT_TRUE(h.notices.empty());
}

TEST(SyncCloud, AppearanceSummaryFillsEachPart) {
    // The summary needs no vault, so there is no Devices here. Between them the two inputs show
    // each flag in both states, and the delay once as -1 for manual and once in seconds.
    Harness h;
    EXPECT_EQ(h.cloud->AppearanceSummary({true, true, false, -1}),
              "Compact · Aperçu visible · Initiales masquées · Lecture manuelle");
    EXPECT_EQ(h.cloud->AppearanceSummary({false, false, true, 2}),
              "Standard · Aperçu masqué · Initiales visibles · Lecture 2 s");
}

}  // namespace
}  // namespace tarnwick
