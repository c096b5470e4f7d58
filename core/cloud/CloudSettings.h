#pragma once
// The replicated settings of a profile: what is sealed into the vault at a revision, a patch on top of
// such a version, the local base a device agreed on with the vault, or one page of a paged base. The
// JSON form of every record here is given by VaultJson; members are written in declaration order.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/Bytes.h"

namespace tarnwick {

using TextMap = std::map<std::string, std::string>;
using TextList = std::vector<std::string>;

struct CloudEndpoint {
    std::string Host;
    std::int32_t Port = 0;
    bool StartTls = false;
    std::string Login;
    bool operator==(const CloudEndpoint&) const = default;
};

struct CloudSignature {
    std::string Text;
    std::string Html;
    bool UseHtml = false;
    bool NewMessages = false;
    bool Replies = false;
    bool operator==(const CloudSignature&) const = default;
};

// Mirrors the profile preferences "compact", "noPreview", "noAvatar" and "read_delay".
struct CloudAppearance {
    bool Compact = false;
    bool Preview = false;
    bool Initials = false;
    std::int32_t ReadDelay = 0;
    bool operator==(const CloudAppearance&) const = default;
};

struct CloudAccount {
    // Portable account id: hyphenated lower-case GUID.
    std::string Id = "00000000-0000-0000-0000-000000000000";
    std::string Address;
    std::string Label;
    std::string Color;
    bool Pop = false;
    CloudEndpoint Incoming;
    CloudEndpoint Outgoing;
    std::optional<CloudSignature> Signature;
    // Passwords of accounts that sign in with one; absent when secrets are not carried.
    std::optional<std::string> IncomingSecret;
    std::optional<std::string> OutgoingSecret;

    bool operator==(const CloudAccount&) const = default;
    // The diagnostic form: the address alone, so that no secret ever reaches a log.
    std::string ToString() const { return Address; }
};

struct CloudSettings {
    // 1: accounts and appearance as plain JSON; 2: everything in Records, compressed.
    std::int32_t Schema = 0;
    std::optional<std::vector<CloudAccount>> Accounts;
    std::optional<CloudAppearance> Appearance;
    std::optional<std::string> Publisher;
    // Local base bookkeeping; never leaves the device (RequirePortable).
    std::optional<TextList> PendingKeys;
    std::optional<TextMap> MergeOrigins;
    std::optional<TextMap> DeletionGuards;
    std::optional<TextMap> PendingContactTrash;
    // Record key (compact JSON array of texts) to record value text.
    std::optional<TextMap> Records;
    std::optional<std::string> OrganizerRoot;
    // Patch fields.
    std::optional<TextList> RemovedKeys;
    bool ReuseAccounts = false;
    bool CompleteReplica = false;

    bool operator==(const CloudSettings&) const = default;

    // InvalidDataException "Base locale non transférable." when the value carries local bookkeeping.
    void RequirePortable() const;
    std::string ToString() const;
};

// A vault revision with its settings and the flags of the envelope it was read from.
struct VaultState {
    std::int64_t Revision = 0;
    std::optional<CloudSettings> Settings;
    std::int32_t Budget = 0;
    bool Receipts = false;
    std::int32_t BlockLimit = 0;
    bool Large = false;
    bool Detached = false;
    bool CanDetach = false;
    bool OrganizerV2 = false;
    bool operator==(const VaultState&) const = default;
};

// The result of sealing: what the vault client writes.
struct CloudWrite {
    // Fresh hyphenated GUID for every sealing.
    std::string Operation;
    // The revision the write is based on; the vault gives the new version Base + 1.
    std::int64_t Base = 0;
    Bytes Payload;
    bool operator==(const CloudWrite&) const = default;
};

struct CloudAccountSelection {
    std::string Space;
    std::int64_t Revision = 0;
    TextList Available;
    std::optional<TextList> Active;
    bool operator==(const CloudAccountSelection&) const = default;
};

}  // namespace tarnwick
