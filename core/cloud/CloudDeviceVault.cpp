// CloudDevice: the settings vault read and written whole or as patches, the recovery of an interrupted
// write, the appearance decision and the synced-account selection.
#include <algorithm>
#include <limits>

#include "base/Crypto.h"
#include "base/Errors.h"
#include "cloud/CloudClient.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudErrors.h"
#include "cloud/CloudLabels.h"
#include "cloud/PausedAccounts.h"
#include "cloud/ProtocolJson.h"
#include "cloud/VaultJsonReader.h"

namespace tarnwick {
namespace {

// Reads and writes the sealed settings vault as a whole base or as a chain of patches on one. Read
// unseals the base, replays the patches in revision order and, for a detached vault, merges the
// separately fetched organizer records back in. Write goes the other way: it splits those records
// off, seals the rest whole and sends a patch instead when one fits and is smaller. The revision
// ties both together: a write names the revision it was built on, and false means the vault has
// moved on, so the caller reads again. The account selection sits on top of Read and Write.
constexpr std::string_view kWholePath = "settings";
constexpr std::string_view kLargePath = "settings?blocks=1";
constexpr std::string_view kPatchPath = "settings?format=delta1&blocks=1";

std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Read and Write both use this to refuse contact links in a vault that is not OrganizerV2.
bool HasContactLink(const CloudSettings& settings) {
    if (!settings.Records) return false;
    return std::any_of(settings.Records->begin(), settings.Records->end(),
                       [](const auto& record) { return CloudDevice::IsContactLink(record.first); });
}

// The settings with another record map; the map of `settings` itself is not copied.
CloudSettings WithRecords(const CloudSettings& settings, TextMap records, std::optional<std::string> root) {
    // Fields are copied by name, so a field added to CloudSettings must be added here too or a
    // detached write silently drops it.
    CloudSettings copy;
    copy.Schema = settings.Schema;
    copy.Accounts = settings.Accounts;
    copy.Appearance = settings.Appearance;
    copy.Publisher = settings.Publisher;
    copy.PendingKeys = settings.PendingKeys;
    copy.MergeOrigins = settings.MergeOrigins;
    copy.DeletionGuards = settings.DeletionGuards;
    copy.PendingContactTrash = settings.PendingContactTrash;
    copy.Records = std::move(records);
    copy.OrganizerRoot = std::move(root);
    copy.RemovedKeys = settings.RemovedKeys;
    copy.ReuseAccounts = settings.ReuseAccounts;
    copy.CompleteReplica = settings.CompleteReplica;
    return copy;
}

// The delta1 patch that turns the base map and accounts into the new settings: new or changed records,
// the removed keys in the base's order, and the accounts as a flag when they did not change.
CloudSettings Patch(const CloudSettings& next, const TextMap& base, const std::optional<std::vector<CloudAccount>>& accounts) {
    // Both record maps must exist; Write checks this before calling. With base {a=1, b=2, c=3} and
    // next {a=1, b=5, d=7}, the patch holds Records {b=5, d=7} and RemovedKeys [c].
    CloudSettings patch;
    patch.Schema = 2;
    // These three travel in full even when unchanged, because Read takes them from the latest
    // patch and does not fall back to the earlier state.
    patch.Appearance = next.Appearance;
    patch.Publisher = next.Publisher;
    patch.OrganizerRoot = next.OrganizerRoot;
    patch.Records.emplace();
    for (const auto& [key, value] : *next.Records) {
        const auto before = base.find(key);
        if (before == base.end() || before->second != value) patch.Records->emplace_hint(patch.Records->end(), key, value);
    }
    // Set even when nothing was removed: Read rejects a patch that has no RemovedKeys.
    patch.RemovedKeys.emplace();
    for (const auto& [key, value] : base)
        if (!next.Records->contains(key)) patch.RemovedKeys->push_back(key);
    const std::vector<CloudAccount> none;
    // Missing accounts and an empty list compare equal here, so going from one to the other still
    // counts as unchanged.
    patch.ReuseAccounts = next.Accounts.value_or(none) == accounts.value_or(none);
    patch.Accounts = patch.ReuseAccounts ? std::vector<CloudAccount>{} : next.Accounts.value_or(none);
    return patch;
}

}  // namespace

// Patches get their own key, an HMAC of a fixed label under the vault key, so a patch and a base
// are never sealed with the same key.
SecretBytes CloudDevice::DeltaKey() const {
    if (!identity_) throw InvalidOperationException();
    Sha256Digest key = HmacSha256(identity_->Key.span(), AsBytes(cloud_labels::kSettingsDelta));
    SecretBytes out(key.data(), key.size());
    // The digest on the stack is key material too, so it is wiped once SecretBytes has been built
    // from it.
    Wipe(key.data(), key.size());
    return out;
}

// A detached base is sealed under a derived key, any other under the vault key itself. Reader and
// writer must pass the same flag or the base does not open.
SecretBytes CloudDevice::ProfileKey(bool detached) const {
    if (!identity_) throw InvalidOperationException();
    return detached ? ObjectKey(cloud_labels::kProfileSettings) : identity_->Key;
}

// ---- Reading

VaultState CloudDevice::Read(const VaultState* known, const BlockCache* cache) {
    // A known state lets the service answer with changes only; without one the request asks from
    // revision 0.
    const std::int64_t since = known ? known->Revision : 0;
    const HttpAnswer answer = Send("GET", "settings?format=delta1&blocks=1&organizer=1&since=" + std::to_string(since));
    if (!answer.Success()) throw CloudHttpException(answer.Status);
    const nlohmann::json json = ProtocolJson::Parse(answer.Body);
    if (json.is_null()) throw InvalidDataException();
    Envelope envelope = Envelope::FromJson(json);
    // The flags build on each other: OrganizerV2 requires Detached, and Detached requires
    // CanDetach.
    if ((envelope.OrganizerV2 && !envelope.Detached) || (envelope.Detached && !envelope.CanDetach))
        throw InvalidDataException();
    storage_ = envelope.Storage;
    // Without receipts an interrupted block upload could never be settled, so none is started.
    const std::int32_t blockLimit =
        envelope.Receipts ? std::clamp<std::int32_t>(envelope.BlockLimit, 0, static_cast<std::int32_t>(kLargestPayload)) : 0;

    // A vault never written to: revision 0 with no data, checkpoint or patches. The result has no
    // settings but keeps the service's abilities, which the first Write needs.
    if (envelope.Revision == 0 && !envelope.Data && !envelope.Checkpoint && (!envelope.Patches || envelope.Patches->empty()))
        return VaultState{0, std::nullopt, 0, envelope.Receipts, blockLimit, false, false, envelope.CanDetach, false};

    // An answer without a patch list is a plain whole vault under the vault key; the remaining
    // VaultState fields keep their defaults.
    if (!envelope.Patches) {
        if (!envelope.Data) throw InvalidDataException();
        return VaultState{envelope.Revision, CloudClient::Unseal(*envelope.Data, envelope.Revision, ProfileKey(false).span())};
    }

    const std::vector<Bytes>& patches = *envelope.Patches;
    // Each patch advances the revision by exactly one: Start 5 with two patches must give Revision
    // 7. A gap or a surplus is refused before anything is unsealed.
    if (envelope.Start <= 0 || patches.size() > kMostPatches || envelope.Revision < envelope.Start ||
        envelope.Revision - envelope.Start != static_cast<std::int64_t>(patches.size()))
        throw InvalidDataException();

    std::optional<Bytes> blob;
    if (!envelope.Checkpoint) {
        blob = std::move(envelope.Data);
    } else {
        // A checkpoint stands in for inline data, so an answer with both, or a checkpoint not
        // marked Large, is refused.
        if (!envelope.Large || envelope.Data) throw InvalidDataException();
        blob = Download(*envelope.Checkpoint, cache);
    }

    // Noted now because the blob is released after unsealing, while the organizer step below still
    // has to know whether a base arrived.
    const bool hadBase = blob.has_value();
    CloudSettings current;
    if (blob) {
        current = CloudClient::Unseal(*blob, envelope.Start, ProfileKey(envelope.Detached).span());
        blob.reset();
    } else {
        // With no base in the answer, the patches apply to the caller's copy, which must sit
        // exactly at Start.
        if (!known || known->Revision != envelope.Start || !known->Settings) throw InvalidDataException();
        current = *known->Settings;
    }

    if (!patches.empty()) {
        if (current.Schema != 2 || !current.Records) throw InvalidDataException();
        // Patches of a detached vault cover only the other records. Organizer records from a known
        // state are dropped here, as the full set is merged in again below and would otherwise
        // collide.
        TextMap working = envelope.Detached ? OtherRecords(*current.Records) : std::move(*current.Records);
        const SecretBytes delta = DeltaKey();
        for (std::size_t i = 0; i < patches.size(); ++i) {
            // Each patch is unsealed for the revision it produces: with Start 5, the first uses 6
            // and the second 7, so reordered patches do not match.
            CloudSettings patch =
                CloudClient::Unseal(patches[i], envelope.Start + static_cast<std::int64_t>(i) + 1, delta.span());
            if (patch.Schema != 2 || !patch.RemovedKeys) throw InvalidDataException();
            // Removals come before insertions. A key that is absent, or listed twice, means the
            // patch does not belong to this base.
            for (const std::string& key : *patch.RemovedKeys)
                if (working.erase(key) == 0) throw InvalidDataException();
            if (patch.Records)
                for (auto& [key, value] : *patch.Records) working.insert_or_assign(key, std::move(value));
            CloudSettings next;
            next.Schema = 2;
            next.Accounts = patch.ReuseAccounts ? std::move(current.Accounts) : std::move(patch.Accounts);
            next.Appearance = std::move(patch.Appearance);
            next.Publisher = std::move(patch.Publisher);
            next.OrganizerRoot = std::move(patch.OrganizerRoot);
            current = std::move(next);
        }
        current.Records = std::move(working);
    }

    if (envelope.Detached && (hadBase || !patches.empty())) {
        if (!current.OrganizerRoot || !current.Records || HasOrganizer(&current)) throw InvalidDataException();
        // The known organizer records serve as a base only if they date from the activation
        // revision or later; otherwise FetchOrganizer starts from revision 0 with no records.
        const VaultState* organizerBase =
            envelope.Activated > 0 && known && known->Revision >= envelope.Activated ? known : nullptr;
        const TextMap* knownRecords =
            organizerBase && organizerBase->Settings && organizerBase->Settings->Records ? &*organizerBase->Settings->Records
                                                                                         : nullptr;
        OrganizerIndex index = FetchOrganizer(envelope.Revision, organizerBase ? organizerBase->Revision : 0,
                                              *current.OrganizerRoot, knownRecords, std::nullopt);
        for (auto& [id, entry] : index)
            if (!current.Records->emplace(std::move(entry.Key), std::move(entry.Value)).second)
                throw ArgumentException("key");
        // The root has done its work once the records are merged. A state kept with its root would
        // fail the check below when reused as the known state.
        current.OrganizerRoot.reset();
    } else if (current.OrganizerRoot) {
        throw InvalidDataException();
    }

    if (!envelope.OrganizerV2 && HasContactLink(current)) throw InvalidDataException();
    return VaultState{envelope.Start + static_cast<std::int64_t>(patches.size()),
                      std::move(current),
                      envelope.Budget,
                      envelope.Receipts,
                      blockLimit,
                      envelope.Large,
                      envelope.Detached,
                      envelope.CanDetach,
                      envelope.OrganizerV2};
}

// ---- Writing

bool CloudDevice::Write(const CloudSettings& settings, std::int64_t expected) {
    // Anything but schema 1 needs the current vault to choose its form, so it is read first and
    // must still be at the expected revision. Schema 1 goes out with the revision alone.
    settings.RequirePortable();
    if (settings.Schema != 1) {
        const VaultState vault = Read(nullptr, nullptr);
        if (vault.Revision != expected) return false;
        return Write(settings, vault, {});
    }
    return Write(settings, VaultState{expected, std::nullopt}, {});
}

// Returns false when the vault or its organizer records could not be advanced from base, and
// throws on other failures.
bool CloudDevice::Write(const CloudSettings& settings, const VaultState& base,
                        const std::function<void(const CloudWrite&)>& prepare) {
    settings.RequirePortable();
    if (!base.OrganizerV2 && HasContactLink(settings)) throw InvalidDataException();

    // A detached vault stays detached; another becomes so at its first schema 2 write with
    // organizer records, if the service allows it.
    const bool detach = base.Detached || (base.CanDetach && settings.Schema == 2 && HasOrganizer(&settings));
    std::optional<CloudSettings> apart;
    OrganizerIndex index;
    if (detach) {
        if (settings.Schema != 2 || !settings.Records) throw InvalidDataException();
        index = IndexOrganizer(&*settings.Records);
        apart = WithRecords(settings, OtherRecords(*settings.Records), Root(index));
    }
    const CloudSettings& chosen = apart ? *apart : settings;

    // The whole form is sealed even when a patch may be sent, since its length decides whether the
    // patch is worthwhile.
    const CloudWrite whole = CloudClient::Seal(chosen, base.Revision, ProfileKey(detach).span());
    const CloudWrite* write = &whole;
    std::optional<CloudWrite> patch;
    std::string_view path = base.Large ? kLargePath : kWholePath;

    const std::size_t length = whole.Payload.size();
    // A patch needs a base of the same shape: equally detached, on the same side of the inline
    // limit, and with schema 2 records on both sides.
    if (detach == base.Detached && (length > kInlineLimit) == base.Large && length <= kLargestPayload &&
        base.Budget > 0 && base.Settings && base.Settings->Schema == 2 && base.Settings->Records &&
        chosen.Schema == 2 && chosen.Records) {
        std::optional<TextMap> others;
        // The organizer records are left out of the base as they are from chosen; otherwise the
        // patch would list each of them as removed.
        if (detach) others = OtherRecords(*base.Settings->Records);
        const TextMap& baseMap = others ? *others : *base.Settings->Records;
        patch = CloudClient::Seal(Patch(chosen, baseMap, base.Settings->Accounts), base.Revision, DeltaKey().span());
        // A patch over the inline limit would travel by block upload, whose commit stores what it gets
        // as a whole base: no device could open a patch stored that way.
        const std::size_t size = patch->Payload.size();
        // With a budget of 3000 and a whole form of 20000 bytes, a patch of 1200 is sent if the
        // inline limit admits it, while one of 3500 gives way to the whole form.
        if (size <= static_cast<std::size_t>(base.Budget) && size < length && size <= kInlineLimit) {
            write = &*patch;
            path = kPatchPath;
        }
    }

    const std::size_t payload = write->Payload.size();
    // A negative block limit is raised to 0 before the cast, which would otherwise turn it into a
    // huge size.
    if (payload > kInlineLimit && payload > static_cast<std::size_t>(std::max(base.BlockLimit, 0)))
        throw CloudHttpException(413, "Coffre trop volumineux.");
    // Organizer records are staged before the settings that carry their root, so a failure here
    // leaves the settings unsent.
    if (detach && !StageOrganizer(*write, base, index)) return false;
    // The last step before sending: the caller sees the exact write, including the operation that
    // Recover later asks about.
    if (prepare) prepare(*write);

    const auto accounts = static_cast<std::int32_t>(chosen.Accounts ? chosen.Accounts->size() : 0);
    // Only the whole form gets here, as a chosen patch is within the inline limit.
    if (payload > kInlineLimit) return UploadBlocks(*write, accounts, chosen.OrganizerRoot);

    const SettingsRequest request{base.Revision, write->Operation, write->Payload, accounts, chosen.OrganizerRoot};
    const HttpAnswer answer = Send("PUT", path, ProtocolJson::Write(request.ToJson()), kJsonType);
    // 412 means the revision named in the request is no longer current: a conflict to retry, not
    // an error.
    if (answer.Status == 412) return false;
    if (!answer.Success()) throw CloudHttpException(answer.Status);
    return true;
}

// Asks whether an operation whose outcome is unknown was committed on the given base. The
// operation must parse as a GUID.
bool CloudDevice::Recover(std::int64_t base, std::string_view operation, std::span<const std::uint8_t> digest) {
    const std::optional<std::string> guid = NormalizeGuid(operation);
    if (!guid) throw ArgumentException();
    const RecoveryRequest request{base, *guid, Bytes(digest.begin(), digest.end())};
    const HttpAnswer answer = Send("POST", "settings/recover", ProtocolJson::Write(request.ToJson()), kJsonType);
    if (!answer.Success()) throw CloudHttpException(answer.Status);
    const nlohmann::json json = ProtocolJson::Parse(answer.Body);
    const std::optional<bool> committed = json.is_null() ? std::nullopt : Receipt::FromJson(json).Committed;
    // A receipt without a verdict throws, because false would tell the caller that the write did
    // not happen.
    if (!committed) throw InvalidDataException("Reçu Cloud incomplet.");
    return *committed;
}

// ---- The appearance and the account selection

int CloudDevice::Decide(const DeviceState& state, const std::optional<CloudAppearance>& local, const VaultState& vault) {
    // A three-way comparison against the last agreed Baseline. With baseline A: local B and remote
    // A give 1 (local changed), local A and remote B give 2 (remote changed), local B and remote C
    // give 3 (both changed); equal sides give 0. A vault older than the device's state is refused.
    if (vault.Revision < state.Revision) throw InvalidDataException();
    const std::optional<CloudAppearance> remote = vault.Settings ? vault.Settings->Appearance : std::nullopt;
    if (remote == local) return 0;
    // Tested before the baseline, so a vault without an appearance gives 1 even when the local one
    // is unchanged.
    if (!remote) return 1;
    if (remote == state.Baseline) return 1;
    if (local == state.Baseline) return 2;
    return 3;
}

CloudAccountSelection CloudDevice::AccountSelection(const std::vector<std::string>& local) {
    if (!identity_) throw InvalidOperationException();
    const VaultState vault = Read(nullptr, nullptr);
    std::optional<PausedAccounts> paused;
    std::optional<CloudSettings> expanded;
    if (vault.Settings) {
        paused = PausedAccounts::Read(*vault.Settings);
        expanded = PausedAccounts::Expand(*vault.Settings);
    }
    // Active addresses from the vault are offered along with the local ones, even if this device
    // does not have them.
    std::vector<std::string> more = local;
    if (paused && paused->Active) more.insert(more.end(), paused->Active->begin(), paused->Active->end());
    return CloudAccountSelection{identity_->Space, vault.Revision, Addresses(expanded ? &*expanded : nullptr, more),
                                 paused ? paused->Active : std::nullopt};
}

// Applies a selection made from an earlier AccountSelection, whose space and revision must still
// hold; otherwise it returns false and writes nothing. No chosen list is passed on as no active
// set, which differs from an empty one.
bool CloudDevice::ChooseAccounts(const CloudAccountSelection& selection,
                                 const std::optional<std::vector<std::string>>& chosen) {
    if (!identity_) throw InvalidOperationException();
    if (selection.Space != identity_->Space) return false;
    std::optional<AddressSet> active;
    if (chosen) {
        // The set merges repeated addresses, and each must be among those that were offered.
        active.emplace(chosen->begin(), chosen->end());
        const AddressSet offered(selection.Available.begin(), selection.Available.end());
        for (const std::string& address : *active)
            if (!offered.contains(address)) throw ArgumentException("selected");
    }
    const VaultState vault = Read(nullptr, nullptr);
    if (vault.Revision != selection.Revision) return false;
    CloudSettings settings;
    if (vault.Settings) {
        settings = PausedAccounts::Expand(*vault.Settings);
    } else {
        // An empty vault starts as schema 2 with empty accounts and records, so it passes the
        // schema check below.
        settings.Schema = 2;
        settings.Accounts.emplace();
        settings.Records.emplace();
    }
    if (settings.Schema != 2) throw InvalidDataException();
    // The vault just read serves as base, so a change by another device after that read still ends
    // in false.
    return Write(PausedAccounts::Select(settings, active), vault, {});
}

}  // namespace tarnwick
