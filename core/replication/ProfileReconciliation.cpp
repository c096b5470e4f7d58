#include "replication/ProfileReconciliation.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/Crypto.h"
#include "base/Errors.h"
#include "cloud/CloudLabels.h"
#include "cloud/PausedAccounts.h"
#include "replication/CalendarNames.h"
#include "replication/DeletionGuards.h"
#include "replication/OpenedBases.h"
#include "replication/PendingContactTrash.h"
#include "replication/ProfileMerge.h"
#include "replication/WriteJournal.h"
#include "store/BlockCacheConnections.h"

namespace tarnwick {
namespace {

using Baseline = AccountCache::Baseline;

const std::string* Find(const TextMap& map, const std::string& key) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

const std::string* Find(const TextMap* map, const std::string& key) { return map ? Find(*map, key) : nullptr; }

bool Same(const std::string* a, const std::string* b) { return a == nullptr ? b == nullptr : b != nullptr && *a == *b; }

// Sets a record to a value or removes it when there is none.
void Put(TextMap& map, const std::string& key, const std::string* value) {
    if (value)
        map[key] = *value;
    else
        map.erase(key);
}

template <class Keep>
std::optional<TextMap> Restricted(const std::optional<TextMap>& map, const Keep& keep) {
    if (!map) return std::nullopt;
    TextMap kept;
    for (const auto& [key, value] : *map)
        if (keep(key)) kept.emplace(key, value);
    if (kept.empty()) return std::nullopt;
    return kept;
}

// The vault as the base describes it: the base without what only this device keeps.
VaultState KnownFromBase(CloudSettings base, std::int64_t revision) {
    CloudSettings known = std::move(base);
    known.CompleteReplica = false;
    known.PendingKeys.reset();
    known.MergeOrigins.reset();
    known.DeletionGuards.reset();
    known.PendingContactTrash.reset();
    return VaultState{revision, std::move(known)};
}

bool SameRecords(const TextMap& merged, const TextMap& remote) {
    if (merged.size() != remote.size()) return false;
    for (const auto& [key, value] : merged) {
        const std::string* other = Find(remote, key);
        if (!other || *other != value) return false;
    }
    return true;
}

// Whether `local` holds every record of `remote` with the same value, and beyond them only records of
// a category outside `mask` (which the merge leaves as the vault has them: absent).
bool OnlyOwnExtras(const TextMap& local, const TextMap& remote, std::int32_t mask) {
    auto other = remote.begin();
    for (const auto& [key, value] : local) {
        if (other != remote.end() && other->first == key) {
            if (other->second != value) return false;
            ++other;
            continue;
        }
        if (other != remote.end() && other->first < key) return false;  // missing locally
        if ((AccountCache::Category(AccountCache::Parts(key)) & mask) != 0) return false;
    }
    return other == remote.end();
}

std::vector<std::string> Kinds(const std::vector<std::string>& keys) {
    std::vector<std::string> kinds;
    for (const std::string& key : keys) {
        const TextList parts = AccountCache::Parts(key);
        if (!parts.empty() && std::find(kinds.begin(), kinds.end(), parts.front()) == kinds.end())
            kinds.push_back(parts.front());
    }
    return kinds;
}

// What a run keeps between its attempts: the last vault read (a vault never goes back) and, after a
// write to a vault without receipts, the base this run agreed on with it although nothing was applied.
struct RunState {
    std::optional<std::int64_t> lastRevision;
    std::optional<VaultState> lastVault;
    std::optional<TextMap> interimBase;
};

// What only this device keeps in its base, taken out before the base serves as the vault's known state.
struct Bookkeeping {
    std::vector<std::string> pending;
    std::optional<TextMap> origins, guards, trash;

    static Bookkeeping Of(const CloudSettings& base) {
        return {base.PendingKeys.value_or(TextList{}), base.MergeOrigins, base.DeletionGuards, base.PendingContactTrash};
    }
};

// One attempt's outcome: a result, or another attempt.
using Outcome = std::optional<ProfileSync>;

class Attempt {
public:
    Attempt(AccountCache& store, CloudDevice& device, const DeviceState& state, const ProfileChoice* choice,
            std::span<const std::uint8_t> key, const BlockCache& cache, RunState& run)
        : store_(store), device_(device), state_(state), identity_(*state.Identity), parts_(Bits(state.Parts)),
          choice_(choice), key_(key), cache_(cache), run_(run) {}

    Outcome Run() {
        WriteJournal::RecoverWrite(store_, device_, state_, key_);

        std::int64_t rb = 0;
        std::optional<CloudSettings> base = OpenedBases::Read(store_, identity_.Space, key_, rb);
        // The base's records and bookkeeping are taken out first, so that the base itself can become the
        // known state of the vault read without a copy of its records.
        std::optional<TextMap> baseRecords = run_.interimBase;
        if (!baseRecords && base) baseRecords = AccountCache::Flatten(*base);
        const TextMap* baseMap = baseRecords ? &*baseRecords : nullptr;
        const Bookkeeping kept = base ? Bookkeeping::Of(*base) : Bookkeeping{};
        const bool hasBase = base.has_value();

        std::optional<VaultState> known;
        if (run_.lastVault && run_.lastVault->Revision >= rb)
            known = std::move(run_.lastVault);
        else if (base && base->CompleteReplica)
            known = KnownFromBase(std::move(*base), rb);
        base.reset();

        VaultState vault = device_.Read(known ? &*known : nullptr, &cache_);
        known.reset();
        if (run_.lastRevision && vault.Revision < *run_.lastRevision) throw InvalidDataException();
        run_.lastRevision = vault.Revision;
        if (vault.Revision < state_.Revision || vault.Revision < rb) throw InvalidDataException();

        if (!vault.Detached && (parts_ & (Bits(SyncParts::Contacts) | Bits(SyncParts::Calendars))) == 0)
            vault.CanDetach = false;
        const CloudSettings* remoteSettings = vault.Settings ? &*vault.Settings : nullptr;
        if (vault.CanDetach && !vault.Detached && CloudDevice::HasOrganizer(remoteSettings)) {
            // The service moves the organizer data to records of their own on this write; the next
            // attempt reads the detached vault.
            device_.Write(*vault.Settings, vault, {});
            return StartOver(std::move(vault));
        }

        const std::vector<std::string>& pendingList = kept.pending;
        const KeySet pending(pendingList.begin(), pendingList.end());

        const std::int64_t stamp0 = store_.SyncStamp();
        AccountCache::ObjectScan scan(identity_.Space, baseMap, rb);

        std::optional<AddressSet> active;
        if (remoteSettings)
            if (const std::optional<PausedAccounts> paused = PausedAccounts::Read(*remoteSettings); paused && paused->Active)
                active = AddressSet(paused->Active->begin(), paused->Active->end());

        const CloudSettings snapshot = store_.Snapshot(parts_, scan, vault.OrganizerV2, active);
        if (store_.SyncStamp() != stamp0) return StartOver(std::move(vault));
        const auto rows = static_cast<std::int32_t>(
            std::min<std::int64_t>(scan.ObjectRowsRead(), std::numeric_limits<std::int32_t>::max()));

        const TextMap local = AccountCache::Flatten(snapshot);
        const TextMap remote = remoteSettings ? AccountCache::Flatten(*remoteSettings) : TextMap{};
        ConflictMap conflicts;
        TextMap origins = kept.origins.value_or(TextMap{});
        const TextMap* oldGuards = kept.guards ? &*kept.guards : nullptr;
        const TextMap* oldTrash = kept.trash ? &*kept.trash : nullptr;
        KeySet paused;
        TextMap guards;
        MergeResult merge;
        std::optional<TextMap> trash;
        // A vault equal to the base, and a profile that differs from both only by records of categories
        // this device keeps to itself, with nothing under review, merge to the vault: no deletion, no
        // conflict, no calendar name taken twice (the profile keeps its names unique), no trash held.
        // Every step below gives that same answer, at the cost of a walk over each map for each step.
        const bool settled = baseMap && pending.empty() && !oldGuards && !oldTrash && !choice_ && remote == *baseMap &&
                             OnlyOwnExtras(local, remote, parts_);
        if (settled) {
            merge.Merged = remote;
        } else {
            paused = AccountCache::PausedKeys(parts_, local, remote, baseMap, pendingList, active);
            guards = DeletionGuards::GuardDeletions(baseMap, local, remote, pending, paused, oldGuards);
            merge = ProfileMerge::Merge(baseMap, local, remote, state_.Publish, pending, paused, conflicts, origins,
                                        guards, choice_);
            if ((parts_ & Bits(SyncParts::Calendars)) != 0)
                CalendarNames::SeparateCalendarNames(merge.Merged, local, remote, conflicts);
            trash = PendingContactTrash::ReconcileContactTrash(baseMap, local, remote, merge.Merged, oldTrash, paused,
                                                               conflicts, merge.ChoiceApplied ? choice_ : nullptr);
        }
        TextMap& merged = merge.Merged;

        std::vector<CloudAccount> accounts;
        if (remoteSettings && remoteSettings->Accounts) accounts = *remoteSettings->Accounts;
        if (snapshot.Accounts) accounts.insert(accounts.end(), snapshot.Accounts->begin(), snapshot.Accounts->end());
        CloudSettings packed = AccountCache::Pack(merged, accounts);

        const bool write =
            parts_ != 0 && !(remoteSettings && remoteSettings->Schema == 2 && (settled || SameRecords(merged, remote)));

        std::vector<std::string> changed;
        const auto consider = [&](const std::string& key) {
            if (paused.contains(key) || conflicts.Contains(key)) return;
            if (!Same(Find(local, key), Find(merged, key))) changed.push_back(key);
        };
        if (!settled) {
            for (const auto& [key, value] : local) consider(key);
            for (const auto& [key, value] : merged)
                if (!local.contains(key)) consider(key);
        }

        std::int64_t next = vault.Revision;
        if (write) {
            if (next == std::numeric_limits<std::int64_t>::max()) throw OverflowException();
            ++next;
        }

        std::vector<std::string> newPending;
        for (const ConflictRef& conflict : conflicts) newPending.push_back(conflict->Key);
        for (const std::string& key : pendingList)
            if (paused.contains(key) && !conflicts.Contains(key) &&
                std::find(newPending.begin(), newPending.end(), key) == newPending.end())
                newPending.push_back(key);
        const KeySet newPendingSet(newPending.begin(), newPending.end());

        if (next == 0) return ProfileSync{0, stamp0, std::move(packed), {}, {}, false, rows};
        if (changed.empty() && hasBase && !write && rb == next && next == state_.Revision &&
            pending == newPendingSet && (!pending.empty() || (!scan.FullScan() && scan.ObjectRowsRead() == 0)) &&
            store_.SyncStamp() == stamp0)
            return ProfileSync{next, stamp0, std::move(packed), {}, conflicts.Items(), merge.ChoiceApplied, rows};

        // A paused key keeps its base value in the new base: the vault's value is not this device's to
        // agree on, and a base that differs from the vault is no complete copy of it.
        bool held = false;
        for (const std::string& key : paused)
            if (!Same(Find(merged, key), Find(baseMap, key))) held = true;
        CloudSettings newBase = packed;
        if (held) {
            TextMap records = merged;
            for (const std::string& key : paused) Put(records, key, Find(baseMap, key));
            newBase = CloudSettings{};
            newBase.Schema = 2;
            newBase.Accounts.emplace();
            newBase.Records = std::move(records);
        }
        const auto inPending = [&](const std::string& key) { return newPendingSet.contains(key); };
        newBase.DeletionGuards = Restricted(std::optional<TextMap>(guards), inPending);
        newBase.CompleteReplica = !held;
        newBase.MergeOrigins = Restricted(std::optional<TextMap>(origins), inPending);
        newBase.PendingContactTrash = trash;
        newBase.PendingKeys = newPending.empty() ? std::nullopt : std::optional<TextList>(newPending);
        const Baseline candidate = AccountCache::SealBase(newBase, next, key_);

        if (write) {
            std::function<void(const CloudWrite&)> prepare;
            if (vault.Receipts)
                prepare = [&](const CloudWrite& sealed) {
                    WriteJournal::RememberWrite(store_, state_, stamp0, sealed,
                                                JournalCandidate(newBase, candidate, local, changed, next));
                };
            if (!device_.Write(packed, vault, prepare)) return StartOver(std::move(vault));
            if (!vault.Receipts && baseRecords) run_.interimBase = Interim(*baseRecords, local, remote, merged);
        }

        std::int32_t mask = parts_;
        for (const std::string& key : newPending) mask &= ~AccountCache::Category(AccountCache::Parts(key));
        const std::int64_t stamp =
            store_.Apply(local, merged, changed, identity_, rb, next, candidate, stamp0, mask);
        if (stamp < 0) return StartOver(std::move(vault));
        return ProfileSync{next, stamp, std::move(packed), Kinds(changed), conflicts.Items(), merge.ChoiceApplied, rows};
    }

private:
    // The next attempt reads the vault from this state on.
    Outcome StartOver(VaultState vault) {
        run_.lastVault = std::move(vault);
        return std::nullopt;
    }

    // The base to install when the write commits but this run stops before its apply: the keys it was
    // about to change locally keep the profile's values, so the next run sees them unchanged here and
    // changed in the vault, and takes the vault's.
    Baseline JournalCandidate(const CloudSettings& newBase, const Baseline& candidate, const TextMap& local,
                              const std::vector<std::string>& changed, std::int64_t next) const {
        if (changed.empty()) return candidate;
        TextMap records = AccountCache::Flatten(newBase);
        for (const std::string& key : changed) Put(records, key, Find(local, key));
        CloudSettings journalled = newBase;
        journalled.Accounts.emplace();
        journalled.Appearance.reset();
        journalled.Records = std::move(records);
        journalled.CompleteReplica = false;
        return AccountCache::SealBase(journalled, next, key_);
    }

    // The base a later attempt merges against after a write no receipt can settle: the records where
    // this device's value won are agreed, since the vault now holds them.
    static TextMap Interim(const TextMap& base, const TextMap& local, const TextMap& remote, const TextMap& merged) {
        TextMap interim = base;
        const auto take = [&](const std::string& key) {
            const std::string* mine = Find(local, key);
            if (!Same(mine, Find(remote, key)) && Same(mine, Find(merged, key))) Put(interim, key, mine);
        };
        for (const auto& [key, value] : local) take(key);
        for (const auto& [key, value] : remote) take(key);
        return interim;
    }

    AccountCache& store_;
    CloudDevice& device_;
    const DeviceState& state_;
    const DeviceIdentity& identity_;
    const std::int32_t parts_;
    const ProfileChoice* choice_;
    std::span<const std::uint8_t> key_;
    const BlockCache& cache_;
    RunState& run_;
};

}  // namespace

SecretBytes ProfileReconciliation::LocalBaseKey(const DeviceIdentity& identity) {
    Sha256Digest key = HmacSha256(identity.Key.span(),
                                std::span(reinterpret_cast<const std::uint8_t*>(cloud_labels::kLocalBase.data()),
                                          cloud_labels::kLocalBase.size()));
    SecretBytes out(key.data(), key.size());
    Wipe(key.data(), key.size());
    return out;
}

FileLock ProfileReconciliation::LockReconciliation(const AccountCache& store) {
    std::filesystem::path path = store.Description().DataSource;
    path += kLockSuffix;
    std::optional<FileLock> lock = FileLock::TryLock(path);
    if (!lock) throw IOException("Synchronisation déjà en cours pour ce profil.");
    return std::move(*lock);
}

ProfileSync ProfileReconciliation::Reconcile(AccountCache& store, CloudDevice& device, const DeviceState& state,
                                             const ProfileChoice* choice) {
    if (!state.Identity) throw InvalidOperationException("Identité de synchronisation incompatible.");
    device.RequireDevice(*state.Identity);
    const FileLock lock = LockReconciliation(store);
    const SecretBytes key = LocalBaseKey(*state.Identity);
    const BlockCache cache(BlockCacheConnections(store.Description()), state.Identity->Space);

    RunState run;
    for (int attempt = 0; attempt < kMostAttempts; ++attempt)
        if (Outcome outcome = Attempt(store, device, state, choice, key.span(), cache, run).Run())
            return std::move(*outcome);
    throw IOException("Modifications simultanées, nouvelle tentative nécessaire.");
}

}  // namespace tarnwick
