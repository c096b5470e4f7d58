#pragma once
// The wire records of the organizer records kept one by one on the service, the index they are
// compared in, and the storage state of the account. Written with the protocol's JSON rules (camel-case
// members in declaration order, bytes as standard Base64) and read leniently (ProtocolFields). FromJson
// throws JsonException for a value that is not an object or a member of an unusable type.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/Bytes.h"

namespace tarnwick {

// Storage figures of the account, in bytes and days.
struct StorageQuota {
    std::int64_t Limit = 0;
    std::int64_t Used = 0;
    // Counted with Used against the limit.
    std::int64_t Reserved = 0;
    std::int32_t RetentionDays = 0;
    // Alert level of the storage use; a rise calls for a notice.
    std::int32_t Alert = 0;
    bool operator==(const StorageQuota&) const = default;
    nlohmann::json ToJson() const;
    static StorageQuota FromJson(const nlohmann::json& json);
};

// Answer of GET "storage". Objects: the vault's file object store is in use.
struct CloudStorage {
    StorageQuota Quota;
    bool Objects = false;
    bool operator==(const CloudStorage&) const = default;
    nlohmann::json ToJson() const;
    // InvalidDataException for null, a missing quota or a limit of 0 or less.
    static CloudStorage FromJson(const nlohmann::json& json);
};

namespace cloud_device {

// One organizer record as an index holds it: Tag is the keyed tag of Value under the record's id.
struct Entry {
    std::string Key;
    std::string Value;
    std::string Tag;
    bool operator==(const Entry&) const = default;
};

// Record id (64 upper-case hex digits) to entry, ids in ordinal order.
using OrganizerIndex = std::map<std::string, Entry>;

// One sealed piece of a record version; an empty tag with index 0, count 1 and no data removes the id.
struct RecordPart {
    std::string Id;
    std::string Tag;
    std::int32_t Index = 0;
    std::int32_t Count = 0;
    // Absent only when a received part carried null.
    std::optional<Bytes> Data;
    bool operator==(const RecordPart&) const = default;
    nlohmann::json ToJson() const;
    static RecordPart FromJson(const nlohmann::json& json);
};

// Answer of the organizer listing: parts in ascending id order, and whether more pages follow.
struct RecordPage {
    std::optional<std::vector<RecordPart>> Page;
    bool More = false;
    bool operator==(const RecordPage&) const = default;
    nlohmann::json ToJson() const;
    static RecordPage FromJson(const nlohmann::json& json);
};

// Body of POST "organizer": parts staged for the settings write of that operation (hyphenated GUID).
struct OrganizerRequest {
    std::string Operation;
    std::int64_t Revision = 0;
    std::vector<RecordPart> Parts;
    bool operator==(const OrganizerRequest&) const = default;
    nlohmann::json ToJson() const;
    static OrganizerRequest FromJson(const nlohmann::json& json);
};

}  // namespace cloud_device
}  // namespace tarnwick
