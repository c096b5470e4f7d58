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

// One entry of an organizer record's history as the service lists it: the vault revision of that
// version, its record tag, its number of sealed parts, when it was written and when the service drops
// it (Unix seconds). Immutable; equal field by field.
class OrganizerVersion {
public:
    // The last second of the year 9999: no later expiry is a date any device can show.
    static constexpr std::int64_t kLatestExpiry = 253'402'300'799;

    OrganizerVersion(std::int64_t revision, std::string tag, std::int32_t parts, std::int64_t touched,
                     std::int64_t expires)
        : revision_(revision), tag_(std::move(tag)), parts_(parts), touched_(touched), expires_(expires) {}

    std::int64_t Revision() const noexcept { return revision_; }
    const std::string& Tag() const noexcept { return tag_; }
    std::int32_t Parts() const noexcept { return parts_; }
    std::int64_t Touched() const noexcept { return touched_; }
    std::int64_t Expires() const noexcept { return expires_; }
    bool operator==(const OrganizerVersion&) const = default;

    // InvalidDataException (no message) unless 0 < Revision < current, 1 <= Parts <= 132, Tag is 64
    // upper-case hex digits and 0 <= Touched < Expires <= kLatestExpiry.
    void Validate(std::int64_t current) const;

    nlohmann::json ToJson() const;
    // A missing tag reads as empty (which Validate refuses).
    static OrganizerVersion FromJson(const nlohmann::json& json);

private:
    std::int64_t revision_;
    std::string tag_;
    std::int32_t parts_;
    std::int64_t touched_;
    std::int64_t expires_;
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
