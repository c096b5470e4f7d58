/*
 * A test edits one side's store, calls Run on it and reads the outcome back through short queries.
 * Nothing passes between the sides except through the shared fake service, so an edit on one
 * reaches the other only after a run on each, the editing side first. Run also keeps the new
 * revision in the device state, where the next run starts from it.
 */
#pragma once
// The profiles of one vault for the replication engine's tests on the fake sync service: each side has
// its own folder, store, device state and client; a vault is two devices paired on a new account.
#include <map>
#include <optional>
#include <string>

#include "base/Encoding.h"
#include "base/Files.h"
#include "cloud/CloudDevice.h"
#include "cloud/tests/FakeSyncService.h"
#include "replication/ProfileReconciliation.h"
#include "store/AccountCache.h"

namespace tarnwick::replication_test {

// The ten lowest bits, 1 to 512, all set; a test leaves a part out by clearing its bit.
constexpr std::int32_t kAll = 1023;

inline const cloud_test::FakeSyncService& Fake() { return cloud_test::SharedFake(); }

inline ContactCard Card(const std::string& name, const std::string& phone = "") {
    ContactFields fields{{"FN", name}};
    // An empty phone leaves the field out. Side::Contact reads this same field name and then
    // returns "Paul|", with nothing after the bar.
    if (!phone.empty()) fields.Set("TEL;TYPE=CELL", phone);
    return ContactCard(std::move(fields));
}

// One profile of the vault: its own folder, store, device state and client.
struct Side {
    Side(const DeviceIdentity& identity, std::int32_t parts) : state(StateOf(identity, parts)) {}

    static DeviceState StateOf(const DeviceIdentity& identity, std::int32_t parts) {
        DeviceState state;
        state.Identity = identity;
        state.Parts = static_cast<SyncParts>(parts);
        return state;
    }

    ProfileSync Run(const ProfileChoice* choice = nullptr) {
        ProfileSync result = ProfileReconciliation::Reconcile(store, client, state, choice);
        // Not reached when Reconcile throws, so a failed run leaves the device at its old
        // revision.
        state.Revision = result.Revision;
        return result;
    }

    std::string Text(const std::string& sql) { return store.Open().ScalarText(sql).value_or("(none)"); }
    // -1 stands for no row or a null, so BaseRevision gives -1 until a first base is stored.
    std::int64_t Number(const std::string& sql) { return store.Open().ScalarInt(sql).value_or(-1); }
    std::int64_t BaseRevision() { return Number("SELECT revision FROM sync_base"); }
    std::int64_t Intents() { return Number("SELECT count(*) FROM sync_intent_v1"); }
    std::string Contact(const std::string& id) {
        for (const auto& [key, card, favorite] : store.LocalContacts())
            if (key == id) return card.Get("FN") + "|" + card.Get("TEL;TYPE=CELL");
        return "(none)";
    }
    // The inner query fixes the order of the uids. With no events group_concat gives null, which
    // Text turns into "(none)".
    std::string Events() { return Text("SELECT group_concat(uid, ',') FROM (SELECT uid FROM local_events ORDER BY uid)"); }
    std::optional<CloudSettings> Base() {
        std::int64_t revision = 0;
        return store.ReadBase(state.Identity->Space, ProfileReconciliation::LocalBaseKey(*state.Identity).span(),
                              revision, std::nullopt);
    }
    std::map<std::string, std::string> ChildValues() const {
        const DeviceIdentity& identity = *state.Identity;
        return {{"PORT", std::to_string(Fake().Port())}, {"SPACE", identity.Space}, {"ID", identity.Id},
                {"TOKEN", HexLower(identity.Token.span())}, {"KEY", HexLower(identity.Key.span())},
                {"PROFILE", dir.path().string()}, {"PARTS", std::to_string(Bits(state.Parts))},
                {"REVISION", std::to_string(state.Revision)}};
    }

    // The order of these members matters: store opens the folder of dir, and client reads the
    // identity in state. Destruction runs backwards, so the folder outlives the store.
    TempDirectory dir;
    AccountCache store{dir.path()};
    DeviceState state;
    CloudDevice client{CloudServer::Local, *state.Identity, Fake().Port()};
};

// Two devices paired on one new vault.
struct Vault {
    explicit Vault(std::int32_t partsA = kAll, std::int32_t partsB = kAll)
        : first(CloudDevice(CloudServer::Local, std::nullopt, Fake().Port()).Register("Famille", "Mac")),
          second(Pair(first)), a(first, partsA), b(second, partsB) {}

    static DeviceIdentity Pair(const DeviceIdentity& inviter) {
        CloudDevice inviting(CloudServer::Local, inviter, Fake().Port());
        const std::string secret = inviting.Invite(std::nullopt);
        return CloudDevice(CloudServer::Local, std::nullopt, Fake().Port()).Join(secret, "PC");
    }

    // The vault's settings at its current revision, as a third device reads them.
    VaultState Read() { return CloudDevice(CloudServer::Local, first, Fake().Port()).Read(nullptr, nullptr); }

    // Initialised in this order: second is paired through first, and each side takes its identity
    // from one of them.
    DeviceIdentity first, second;
    Side a, b;
};

}  // namespace tarnwick::replication_test
