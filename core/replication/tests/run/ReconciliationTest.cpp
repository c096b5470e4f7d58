// The reconciliation run end to end: two profiles of one vault on the fake sync service, each with its
// own store and device state, converging through the vault; the run's short paths, its limits and its
// lock; and the write journal across a process killed (SIGKILL) at the points the fake holds a write.
// What the runs sent is opened by an independent reader (tools/open_sealed.py).
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/Encoding.h"
#include "base/Errors.h"
#include "base/Files.h"
#include "base/Random.h"
#include "cloud/CloudClient.h"
#include "cloud/PausedAccounts.h"
#include "cloud/VaultJson.h"
#include "cloud/tests/FakeSyncService.h"
#include "replication/ProfileReconciliation.h"
#include "replication/tests/run/ProfileSides.h"
#include "replication/WriteJournal.h"
#include "store/AccountCache.h"
#include "store/tests/MessageFixtures.h"
#include "store/tests/OrganizerFixtures.h"
#include "support/KeyringPeer.h"
#include "support/TestChild.h"

// Account credentials are sealed under the key store's master key: a private keyring.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using cloud_test::Body;
using cloud_test::Seen;
using cloud_test::Thrown;
using namespace replication_test;

// The settings PUT, whole or as a patch.
constexpr std::string_view kSettingsPut = R"(^/v2/settings(\?.*)?$)";

class ReconciliationTest : public ::testing::Test {
protected:
    void SetUp() override { Fake().Reset(); }
    void TearDown() override { Fake().Reset(); }
};

TEST_F(ReconciliationTest, TwoProfilesConvergeAndSettleAConflictOnBoth) {
    Vault v;
    const AccountSecret secret{nullptr, nullptr, "alice-in", "alice-out"};
    v.a.store.Save(testing::ImapAccount("alice@example.test"), &secret);
    v.a.store.SaveLocalContact("anne", Card("Anne Martin", "0601"), false);
    v.a.store.SaveEvent(testing::LocalEvent("dentist@test", "Dentiste"), std::nullopt, -1);
    v.a.store.SetPreference("theme", 2);

    const ProfileSync first = v.a.Run();
    EXPECT_EQ(first.Revision, 1);
    EXPECT_TRUE(first.Conflicts.empty());
    const ProfileSync joined = v.b.Run();
    EXPECT_EQ(joined.Revision, 1);
    EXPECT_EQ(v.b.Contact("anne"), "Anne Martin|0601");
    EXPECT_EQ(v.b.Events(), "dentist@test");
    EXPECT_EQ(v.b.store.LoadPreferences()["theme"], 2);
    ASSERT_EQ(v.b.store.Accounts().size(), 1u);
    EXPECT_EQ(v.b.store.Accounts()[0].Address, "alice@example.test");
    EXPECT_EQ(v.b.store.Unlock(0)->IncomingSecret, "alice-in");

    // Edits on both sides: each reaches the other after one run on each.
    v.b.store.SaveLocalContact("paul", Card("Paul Durand"), false);
    std::vector<LocalCalendar> calendars = v.b.store.LocalCalendars();
    v.b.store.SaveCalendar(calendars.front(), "Maison", calendars.front().Color);
    v.a.store.SaveEvent(testing::LocalEvent("gym@test", "Sport"), std::nullopt, -1);
    v.a.store.SetPreference("theme", 1);
    v.b.Run();
    v.a.Run();
    v.b.Run();
    for (Side* side : {&v.a, &v.b}) {
        EXPECT_EQ(side->Contact("paul"), "Paul Durand|");
        EXPECT_EQ(side->Events(), "dentist@test,gym@test");
        EXPECT_EQ(side->store.LoadPreferences()["theme"], 1);
        EXPECT_EQ(side->store.LocalCalendars().front().Name, "Maison");
    }
    EXPECT_EQ(v.a.state.Revision, v.b.state.Revision);

    // The same field of one contact changed on both devices: one conflict, on the device that comes second.
    v.a.store.SaveLocalContact("anne", Card("Anne Martin", "0611"), false);
    v.b.store.SaveLocalContact("anne", Card("Anne Martin", "0622"), false);
    EXPECT_TRUE(v.a.Run().Conflicts.empty());
    const ProfileSync clash = v.b.Run();
    ASSERT_EQ(clash.Conflicts.size(), 1u);
    const ProfileConflict& conflict = *clash.Conflicts.front();
    EXPECT_EQ(conflict.Title, "Contact");
    for (const std::string& text : {conflict.LocalText, conflict.RemoteText})
        EXPECT_NE(text.find("Anne Martin"), std::string::npos) << text;
    EXPECT_NE(conflict.LocalText.find("0622"), std::string::npos) << conflict.LocalText;
    EXPECT_NE(conflict.RemoteText.find("0611"), std::string::npos) << conflict.RemoteText;
    EXPECT_EQ(v.b.Contact("anne"), "Anne Martin|0622");  // a conflict is not applied

    // Keeping the vault's version on this device settles it on both.
    const ProfileChoice keepVault{clash.Conflicts.front(), false, nullptr, nullptr};
    const ProfileSync settled = v.b.Run(&keepVault);
    EXPECT_TRUE(settled.ChoiceApplied);
    EXPECT_TRUE(settled.Conflicts.empty());
    EXPECT_EQ(v.b.Contact("anne"), "Anne Martin|0611");
    EXPECT_TRUE(v.a.Run().Conflicts.empty());
    EXPECT_EQ(v.a.Contact("anne"), "Anne Martin|0611");
    EXPECT_TRUE(v.b.Run().Conflicts.empty());
}

TEST_F(ReconciliationTest, WhatTheRunsSendOpensAndHoldsNoTextInTheClear) {
    Vault v;
    const AccountSecret secret{nullptr, nullptr, "s3cret-in", "s3cret-out"};
    v.a.store.Save(testing::ImapAccount("zoe@example.test"), &secret);
    v.a.store.SaveLocalContact("zoe", Card("Zoé Quenelle", "0699"), false);
    v.a.store.SaveEvent(testing::LocalEvent("party@test", "Anniversaire secret"), std::nullopt, -1);
    v.a.Run();
    v.b.Run();

    const std::vector<nlohmann::json> puts = Seen(Fake(), "PUT", "/v2/settings");
    ASSERT_FALSE(puts.empty());
    for (const auto& request : Fake().Requests())
        for (const char* clear : {"Zoé", "Quenelle", "Anniversaire", "zoe@example.test", "s3cret"})
            EXPECT_EQ(request.dump().find(clear), std::string::npos) << clear << " in " << request["path"];

    // The first write is a whole blob at revision 1: an independent reader opens it.
    const nlohmann::json body = Body(puts.front());
    TempDirectory scratch;
    const auto blob = scratch.path() / "blob";
    const Bytes sealed = Base64Decode(body["data"].get<std::string>());
    WriteAllText(blob, std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size()));
    int rc = 0;
    const std::string opened = cloud_test::RunPython(
        "open_sealed.py", {"--profile", v.first.Space, HexLower(v.first.Key.span()), std::to_string(body["revision"].get<int>() + 1), blob.string()}, &rc);
    ASSERT_EQ(rc, 0) << opened;
    const nlohmann::json doc = nlohmann::json::parse(opened);
    EXPECT_EQ(doc["Schema"], 2);
    EXPECT_EQ(doc["Accounts"][0]["Address"], "zoe@example.test");
    EXPECT_EQ(doc["Accounts"][0]["IncomingSecret"], "s3cret-in");
    // Contacts and events travel as organizer records of their own, named in the settings by their root.
    EXPECT_TRUE(doc["OrganizerRoot"].is_string());
    for (const auto& [key, value] : doc["Records"].items()) EXPECT_FALSE(CloudDevice::OrganizerKey(key)) << key;
}

TEST_F(ReconciliationTest, ShortPathsStoreNothing) {
    // A new vault and a device that replicates nothing: revision 0, the snapshot's stamp, nothing stored.
    {
        Vault v(0, 0);
        v.a.store.SaveLocalContact("anne", Card("Anne"), false);
        const std::int64_t stamp = v.a.store.SyncStamp();
        const ProfileSync empty = v.a.Run();
        EXPECT_EQ(empty.Revision, 0);
        EXPECT_EQ(empty.Stamp, stamp);
        EXPECT_TRUE(empty.Changes.empty());
        EXPECT_TRUE(empty.Conflicts.empty());
        EXPECT_EQ(v.a.BaseRevision(), -1);
        EXPECT_EQ(v.a.store.SyncStamp(), stamp);
        EXPECT_TRUE(Seen(Fake(), "PUT", "/v2/settings").empty());
    }
    // Identical sides with the base at the vault's revision: the fast path reads no object row and
    // stores nothing; the same after the change index was lost reads every row and stores the base again,
    // without a vault write.
    Vault v;
    v.a.store.SaveLocalContact("anne", Card("Anne"), false);
    v.a.store.SaveEvent(testing::LocalEvent("one@test"), std::nullopt, -1);
    v.a.Run();
    const std::string payload = v.a.Text("SELECT hex(payload) FROM sync_base");
    const std::int64_t stamp = v.a.store.SyncStamp();
    Fake().Reset();

    const ProfileSync fast = v.a.Run();
    EXPECT_EQ(fast.Revision, 1);
    EXPECT_EQ(fast.Stamp, stamp);
    EXPECT_TRUE(fast.Changes.empty());
    EXPECT_EQ(fast.ObjectRowsRead, 0);
    EXPECT_EQ(v.a.Text("SELECT hex(payload) FROM sync_base"), payload);
    EXPECT_EQ(v.a.store.SyncStamp(), stamp);
    EXPECT_TRUE(Seen(Fake(), "PUT", "/v2/settings").empty());
    // The complete base stood in for the vault: only what changed since it was asked for.
    EXPECT_EQ(Seen(Fake(), "GET", "/v2/settings").back()["path"], "/v2/settings?format=delta1&blocks=1&organizer=1&since=1");

    v.a.store.Open().Execute("DELETE FROM sync_index_v1");
    const ProfileSync full = v.a.Run();
    EXPECT_EQ(full.Revision, 1);
    EXPECT_EQ(full.ObjectRowsRead, 2);
    EXPECT_TRUE(full.Changes.empty());
    EXPECT_EQ(v.a.BaseRevision(), 1);
    EXPECT_NE(v.a.Text("SELECT hex(payload) FROM sync_base"), payload);
    EXPECT_EQ(v.a.Number("SELECT count(*) FROM sync_index_v1"), 2);
    EXPECT_TRUE(Seen(Fake(), "PUT", "/v2/settings").empty());
    EXPECT_EQ(v.a.Run().ObjectRowsRead, 0);
}

TEST_F(ReconciliationTest, RefusedRunsLeaveTheProfileAsItWas) {
    Vault v;
    v.a.store.SaveLocalContact("anne", Card("Anne"), false);

    // Another device writes first every time: five attempts, then the run gives up and frees the lock.
    Fake().Script({{"method", "PUT"}, {"pattern", kSettingsPut}, {"status", 412}, {"times", 5}});
    const IOException busy = Thrown<IOException>([&] { v.a.Run(); });
    EXPECT_EQ(busy.Message(), "Modifications simultanées, nouvelle tentative nécessaire.");
    EXPECT_EQ(Seen(Fake(), "PUT", "/v2/settings").size(), 5u);
    EXPECT_EQ(v.a.BaseRevision(), -1);
    // Each refused write was settled by the next attempt; the last one's is left to the next run.
    EXPECT_EQ(v.a.Intents(), 1);
    EXPECT_NO_THROW(ProfileReconciliation::LockReconciliation(v.a.store));

    // A second run while one holds the lock fails at once.
    {
        const FileLock held = ProfileReconciliation::LockReconciliation(v.a.store);
        Fake().Reset();
        const IOException locked = Thrown<IOException>([&] { v.a.Run(); });
        EXPECT_EQ(locked.Message(), "Synchronisation déjà en cours pour ce profil.");
        EXPECT_TRUE(Fake().Requests().empty());
    }
    EXPECT_TRUE(std::filesystem::exists(v.a.store.Description().DataSource.string() + ".sync.lock"));

    ASSERT_EQ(v.a.Run().Revision, 1);
    EXPECT_EQ(v.a.Intents(), 0);
    // A vault behind this device's state: invalid data, nothing stored.
    v.a.state.Revision = 5;
    v.a.store.SaveLocalContact("paul", Card("Paul"), false);
    const std::int64_t stamp = v.a.store.SyncStamp();
    EXPECT_THROW(v.a.Run(), InvalidDataException);
    EXPECT_EQ(v.a.BaseRevision(), 1);
    EXPECT_EQ(v.a.store.SyncStamp(), stamp);
    EXPECT_EQ(v.Read().Revision, 1);

    // An identity that is not the client's: refused before the lock is even taken.
    v.a.state.Revision = 1;
    DeviceState other = v.b.state;
    EXPECT_THROW(ProfileReconciliation::Reconcile(v.a.store, v.a.client, other, nullptr), InvalidOperationException);
}

// With receipts the next attempt settles the journalled write first; without them nothing is journalled
// and the attempt merges against what the vault now holds of this device's values.
TEST_F(ReconciliationTest, ALocalEditDuringTheRunStartsTheAttemptAgain) {
    for (const bool receipts : {true, false}) {
        SCOPED_TRACE(receipts ? "receipts" : "no receipts");
        Fake().Reset();
        Fake().SettingsVault({{"receipts", receipts}});
        Vault v;
        v.a.store.SaveLocalContact("anne", Card("Anne"), false);
        v.a.Run();
        v.a.store.SaveLocalContact("anne", Card("Anne", "0601"), false);

        // The vault write takes a moment; the profile changes meanwhile, so the apply finds it moved.
        Fake().Script({{"method", "PUT"}, {"pattern", kSettingsPut}, {"delay", 1}, {"commit", true}, {"status", 200},
                       {"body", R"({"revision":2})"}});
        std::jthread edit([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            v.a.store.SaveLocalContact("paul", Card("Paul"), false);
        });
        const ProfileSync result = v.a.Run();
        edit.join();
        EXPECT_EQ(result.Revision, 3);
        EXPECT_EQ(result.Stamp, v.a.store.SyncStamp());
        EXPECT_EQ(v.a.Intents(), 0);
        EXPECT_EQ(Seen(Fake(), "POST", "/v2/settings/recover").size(), receipts ? 1u : 0u);
        v.b.Run();
        EXPECT_EQ(v.b.Contact("anne"), "Anne|0601");
        EXPECT_EQ(v.b.Contact("paul"), "Paul|");
    }
}

TEST_F(ReconciliationTest, APausedKeyKeepsItsBaseValue) {
    // Device B leaves the theme to each device; A replicates it.
    Vault v(kAll, kAll & ~Bits(SyncParts::Theme));
    v.a.store.SetPreference("theme", 1);
    v.a.Run();
    v.b.store.SetPreference("theme", 3);
    v.b.Run();
    const std::string theme = AccountCache::Key({"pref", "theme"});
    std::optional<CloudSettings> base = v.b.Base();
    ASSERT_TRUE(base && base->Records);
    EXPECT_FALSE(base->Records->contains(theme));
    EXPECT_FALSE(base->CompleteReplica);
    EXPECT_EQ(v.b.store.LoadPreferences()["theme"], 3);

    // The vault's value moves on: still neither applied nor agreed here.
    v.a.store.SetPreference("theme", 2);
    v.a.Run();
    v.b.Run();
    base = v.b.Base();
    EXPECT_FALSE(base->Records->contains(theme));
    EXPECT_FALSE(base->CompleteReplica);
    EXPECT_EQ(v.b.store.LoadPreferences()["theme"], 3);
    EXPECT_EQ(v.Read().Settings->Records->at(theme), "2");
}

TEST_F(ReconciliationTest, AVaultThatMayBeDetachedIsDetachedBeforeTheMerge) {
    Vault v;
    Fake().SettingsVault({{"canDetach", false}});
    v.a.store.SaveLocalContact("anne", Card("Anne"), false);
    v.a.Run();
    ASSERT_FALSE(v.Read().Detached);

    // Once the service allows it, the next run first writes the vault back unchanged, which moves its
    // contacts and events to records of their own, and then merges against the detached vault.
    Fake().Reset();
    v.b.store.SaveLocalContact("paul", Card("Paul"), false);
    const ProfileSync result = v.b.Run();
    const std::vector<nlohmann::json> puts = Seen(Fake(), "PUT", "/v2/settings");
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(Body(puts[0])["revision"], 1);
    EXPECT_EQ(Body(puts[1])["revision"], 2);
    EXPECT_EQ(result.Revision, 3);
    EXPECT_TRUE(v.Read().Detached);
    v.a.Run();
    EXPECT_EQ(v.a.Contact("paul"), "Paul|");
    EXPECT_EQ(v.b.Contact("anne"), "Anne|");
}

TEST_F(ReconciliationTest, ThePausedAccountsRecordStaysAsTheVaultHoldsIt) {
    Vault v(kAll, Bits(SyncParts::Default));
    const AccountSecret alice{nullptr, nullptr, "alice-in", "alice-out"};
    const AccountSecret bruno{nullptr, nullptr, "bruno-in", "bruno-out"};
    v.a.store.Save(testing::ImapAccount("alice@example.test"), &alice);
    v.a.store.Save(testing::ImapAccount("bruno@example.test"), &bruno);
    v.a.Run();
    v.b.Run();
    ASSERT_EQ(v.b.store.Accounts().size(), 2u);

    // Device A pauses Bruno's account for the whole vault.
    CloudDevice chooser(CloudServer::Local, v.first, Fake().Port());
    ASSERT_TRUE(chooser.ChooseAccounts(chooser.AccountSelection({}), std::vector<std::string>{"alice@example.test"}));
    const std::string paused(PausedAccounts::kKey);
    const std::string record = v.Read().Settings->Records->at(paused);

    const ProfileSync result = v.b.Run();
    EXPECT_EQ(result.Revision, v.Read().Revision);
    EXPECT_EQ(v.b.store.Accounts().size(), 2u);  // nothing of the record is applied here
    std::optional<CloudSettings> base = v.b.Base();
    EXPECT_FALSE(base->Records->contains(paused));
    EXPECT_FALSE(base->CompleteReplica);

    // A write of this device carries the record on as the vault holds it; a run with nothing new
    // writes nothing.
    v.b.store.SaveLocalContact("anne", Card("Anne"), false);
    v.b.Run();
    EXPECT_EQ(v.Read().Settings->Records->at(paused), record);
    Fake().Reset();
    v.b.Run();
    EXPECT_TRUE(Seen(Fake(), "PUT", "/v2/settings").empty());
    EXPECT_EQ(v.b.store.Accounts().size(), 2u);
    v.a.Run();
    EXPECT_EQ(v.a.Contact("anne"), "Anne|");
}

// The local base key seals every stored base: it can never change once a base exists. The value was
// made by Python's hmac from the label and a fixed vault key.
TEST(ReconciliationKeys, LocalBaseKeyIsPinned) {
    Bytes key(32);
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i);
    const DeviceIdentity identity{"space-1", "device-1", "", SecretBytes(Bytes(32, 7)), SecretBytes(key),
                                  CloudServer::Local};
    EXPECT_EQ(HexUpper(ProfileReconciliation::LocalBaseKey(identity).span()),
              "218CCD233E454E25DF5D8EE63A0E0FD4FD130DDBACC60A5C81EA444415D18A51");
}

// ---- The journal across a killed process

// Starts the run of this side in a child that blocks in the scripted request, waits until the fake
// holds it, and kills the child there.
void KillRunAt(Side& side, const nlohmann::json& script, const std::string& method, const std::string& prefix) {
    Fake().Script(script);
    const std::size_t before = Seen(Fake(), method, prefix).size();
    const auto child = testing::StartTestChild("ReconciliationChild.RunsUntilKilled", "reconcile", side.ChildValues());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Seen(Fake(), method, prefix).size() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The fake has the request in hand: a commit it was told to make is done before it holds the answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    child->Kill(SIGKILL);
    const auto failure = side.dir.path() / "child-failure";
    ASSERT_EQ(child->Wait(), 128 + SIGKILL)
        << "the child was to be killed in its held request: " << (std::filesystem::exists(failure) ? ReadAllText(failure) : "");
}

nlohmann::json HeldPut(bool commit) {
    return {{"method", "PUT"}, {"pattern", kSettingsPut}, {"hold", 30}, {"commit", commit}};
}

// Both sides agree at revision 2: a contact Anne from A, then her number from B.
struct Agreed : Vault {
    Agreed() {
        a.store.SaveLocalContact("anne", Card("Anne"), false);
        a.store.SaveLocalContact("paul", Card("Paul"), false);
        a.Run();
        b.Run();
        b.store.SaveLocalContact("anne", Card("Anne", "0622"), false);
        b.Run();
    }
};

TEST_F(ReconciliationTest, KilledBeforeTheUploadTheIntentIsDropped) {
    Agreed v;
    v.a.store.SaveLocalContact("paul", Card("Paul", "0633"), false);
    KillRunAt(v.a, HeldPut(false), "PUT", "/v2/settings");
    EXPECT_EQ(v.a.Intents(), 1);
    EXPECT_EQ(v.Read().Revision, 2);

    Fake().Reset();
    const ProfileSync result = v.a.Run();
    EXPECT_EQ(result.Revision, 3);
    EXPECT_EQ(v.a.Intents(), 0);
    EXPECT_EQ(Seen(Fake(), "POST", "/v2/settings/recover").size(), 1u);
    EXPECT_EQ(v.a.Contact("anne"), "Anne|0622");
    v.b.Run();
    EXPECT_EQ(v.b.Contact("paul"), "Paul|0633");
}

// After the upload the journal's candidate becomes the base at the write's revision, and the keys the
// killed run was about to change take the vault's values. A candidate that does not open can never be
// installed: it is dropped with its intent and the old base stays, and the merge against that base
// reaches the same profile instead of failing every later run.
TEST_F(ReconciliationTest, KilledAfterTheUploadTheJournalSettlesTheWrite) {
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "candidate damaged" : "candidate intact");
        Fake().Reset();
        Agreed v;
        v.a.store.SaveLocalContact("paul", Card("Paul", "0633"), false);
        KillRunAt(v.a, HeldPut(true), "PUT", "/v2/settings");
        EXPECT_EQ(v.a.Intents(), 1);
        EXPECT_EQ(v.Read().Revision, 3);
        EXPECT_EQ(v.a.Contact("anne"), "Anne|");  // the killed run never applied the vault's number
        EXPECT_EQ(v.a.BaseRevision(), 1);
        if (damaged) v.a.store.Open().Execute("UPDATE sync_intent_v1 SET candidate=zeroblob(64)");

        Fake().Reset();
        const ProfileSync result = v.a.Run();
        EXPECT_EQ(result.Revision, 3);
        EXPECT_TRUE(Seen(Fake(), "PUT", "/v2/settings").empty());  // the vault holds the merge already
        EXPECT_EQ(v.a.BaseRevision(), 3);
        EXPECT_EQ(v.a.Intents(), 0);
        EXPECT_EQ(v.a.Number("SELECT count(*) FROM sync_pages_v1 WHERE pending=1"), 0);
        EXPECT_EQ(v.a.Contact("anne"), "Anne|0622");
        EXPECT_EQ(v.a.Contact("paul"), "Paul|0633");
        EXPECT_EQ(result.Changes, TextList{"contact"});
        v.b.Run();
        EXPECT_EQ(v.b.Contact("paul"), "Paul|0633");
        Fake().Reset();
        v.a.Run();  // and the profile goes on synchronising
        EXPECT_TRUE(Seen(Fake(), "PUT", "/v2/settings").empty());
    }
}

// A contact whose note no compression shrinks below the block threshold.
ContactCard LargeCard() {
    const Bytes random = RandomBytes(2'600'000);
    return ContactCard({{"FN", "Grand"}, {"NOTE", Base64Encode(random)}});
}

TEST_F(ReconciliationTest, AnInterruptedBlockUploadIsSentAgainOnlyForTheSameProfile) {
    // Contacts stay in the settings of a vault that cannot be detached, so one large card makes them large.
    const auto reset = [] {
        Fake().Reset();
        Fake().SettingsVault({{"canDetach", false}});
    };
    for (const bool changedMeanwhile : {false, true}) {
        SCOPED_TRACE(changedMeanwhile ? "profile changed meanwhile" : "profile unchanged");
        reset();
        Agreed v;
        v.a.store.SaveLocalContact("big", LargeCard(), false);
        const std::string block1 = R"(^/v2/settings/blocks/[0-9a-f]{32}/1$)";
        KillRunAt(v.a, {{"method", "PUT"}, {"pattern", block1}, {"hold", 30}}, "PUT", "/v2/settings/blocks/");
        ASSERT_EQ(v.a.Number("SELECT count(*) FROM sync_outgoing_v1"), 1);
        const std::string operation = v.a.Text("SELECT operation FROM sync_intent_v1");
        if (changedMeanwhile) v.a.store.SaveLocalContact("paul", Card("Paul", "0644"), false);

        reset();
        const ProfileSync result = v.a.Run();
        EXPECT_EQ(v.a.Intents(), 0);
        const std::vector<nlohmann::json> starts = Seen(Fake(), "POST", "/v2/settings/blocks");
        if (!changedMeanwhile) {
            ASSERT_FALSE(starts.empty());
            EXPECT_EQ(WriteJournal::OperationText(Body(starts.front())["operation"].get<std::string>()), operation);
            // Resumed where the service stood: block 0 is not sent again.
            for (const auto& put : Seen(Fake(), "PUT", "/v2/settings/blocks/"))
                EXPECT_FALSE(put["path"].get<std::string>().ends_with("/0"));
            EXPECT_EQ(result.Revision, 3);
        } else {
            // Only asked about; the run then writes the changed profile anew.
            ASSERT_FALSE(starts.empty());
            EXPECT_NE(WriteJournal::OperationText(Body(starts.front())["operation"].get<std::string>()), operation);
            EXPECT_EQ(result.Revision, 3);
        }
        EXPECT_EQ(Seen(Fake(), "POST", "/v2/settings/recover").size(), 1u);
        v.b.Run();
        EXPECT_EQ(v.b.Contact("big"), "Grand|");
        EXPECT_EQ(v.a.Contact("anne"), "Anne|0622");
    }
}

// The kill tests' child: runs its parent's profile against the fake until it is killed.
TEST(ReconciliationChild, RunsUntilKilled) {
    if (!testing::ChildRole()) GTEST_SKIP() << "a child's part, started by the kill tests";
    const DeviceIdentity identity{testing::ChildValue("SPACE"), testing::ChildValue("ID"), "",
                                  SecretBytes(*HexDecode(testing::ChildValue("TOKEN"))),
                                  SecretBytes(*HexDecode(testing::ChildValue("KEY"))), CloudServer::Local};
    CloudDevice client(CloudServer::Local, identity, std::stoi(testing::ChildValue("PORT")));
    AccountCache store{std::filesystem::path(testing::ChildValue("PROFILE"))};
    DeviceState state;
    state.Identity = identity;
    state.Parts = static_cast<SyncParts>(std::stoi(testing::ChildValue("PARTS")));
    state.Revision = std::stoll(testing::ChildValue("REVISION"));
    try {
        ProfileReconciliation::Reconcile(store, client, state, nullptr);
    } catch (const Exception& e) {
        // The child's output goes nowhere: the parent reports what ended the run.
        WriteAllText(std::filesystem::path(testing::ChildValue("PROFILE")) / "child-failure",
                     std::string(e.name()) + " " + e.Message() + " " + e.where().file_name() + ":" +
                         std::to_string(e.where().line()));
        throw;
    }
    FAIL() << "the parent was to kill this run";
}

}  // namespace
}  // namespace tarnwick
