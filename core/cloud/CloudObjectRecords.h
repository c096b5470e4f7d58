#pragma once
// The records of the vault's file objects: the decoded version a listing yields, the plaintext of a
// sealed header, and the wire records of listing, trash and upload. Wire records are written with the
// protocol's JSON rules (camel-case members in declaration order, GUIDs hyphenated, bytes as standard
// Base64) and read leniently (ProtocolFields); FromJson throws JsonException for a value that is not an
// object or a member of an unusable type (a GUID that does not parse included).
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/Bytes.h"
#include "base/Guid.h"

namespace tarnwick {

// One version of a file object whose header opened under its content key (made by CloudDevice::Decode).
// Name and Digest are empty for a deletion marker.
struct CloudObject {
    Guid Id;
    // The write that made this version; its parts are addressed by it.
    Guid Operation;
    std::int64_t Version = 0;
    std::int64_t Sequence = 0;
    std::int64_t Length = 0;
    std::string Name;
    // SHA-256 of the content, 64 hex digits as the header holds them.
    std::string Digest;
    bool Deleted = false;
    bool operator==(const CloudObject&) const = default;
};

// The plaintext of a sealed header (see CloudDevice::ObjectHeaderJson).
struct FileInfoHeader {
    std::string Name;
    std::string Digest;
    bool operator==(const FileInfoHeader&) const = default;
};

namespace cloud_device {

// One entry of a listing, as the service sends it.
struct RemoteItem {
    Guid Id;
    Guid Operation;
    std::int64_t Version = 0;
    std::int64_t Sequence = 0;
    std::int64_t Length = 0;
    std::optional<Bytes> Header;
    bool Deleted = false;
    bool operator==(const RemoteItem&) const = default;
    nlohmann::json ToJson() const;
    static RemoteItem FromJson(const nlohmann::json& json);
};

// Body of POST "objects/trash": Expected is the version being trashed, Header the sealed empty header.
struct TrashObjectRequest {
    Guid ObjectId;
    Guid Operation;
    std::int64_t Expected = 0;
    Bytes Header;
    bool operator==(const TrashObjectRequest&) const = default;
    nlohmann::json ToJson() const;
    static TrashObjectRequest FromJson(const nlohmann::json& json);
};

// Body of POST "objects/start": the write becomes version Expected + 1 (0 for a new object).
struct StartObjectRequest {
    Guid ObjectId;
    Guid Operation;
    std::int64_t Expected = 0;
    std::int64_t Length = 0;
    Bytes Header;
    bool operator==(const StartObjectRequest&) const = default;
    nlohmann::json ToJson() const;
    static StartObjectRequest FromJson(const nlohmann::json& json);
};

// Answer of POST "objects/start": the first part the service does not hold yet for the operation, and
// whether the operation is committed already.
struct Offset {
    std::int32_t Next = 0;
    bool Committed = false;
    bool operator==(const Offset&) const = default;
    nlohmann::json ToJson() const;
    static Offset FromJson(const nlohmann::json& json);
};

// Body of POST "objects/commit".
struct CommitObjectRequest {
    Guid ObjectId;
    Guid Operation;
    std::int64_t Expected = 0;
    bool operator==(const CommitObjectRequest&) const = default;
    nlohmann::json ToJson() const;
    static CommitObjectRequest FromJson(const nlohmann::json& json);
};

}  // namespace cloud_device
}  // namespace tarnwick
