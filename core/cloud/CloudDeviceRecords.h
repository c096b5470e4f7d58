#pragma once
// The wire records of registration, e-mail verification, pairing and the device list. Each is an
// immutable value with field-wise equality, written with the protocol's JSON rules (camel-case members,
// every member written, null for an absent value, bytes as standard Base64) and read leniently
// (ProtocolFields: names ignoring case, numbers from strings, unknown members skipped, missing ones
// empty). FromJson throws JsonException for a value that is not an object or a member of an unusable
// type; a JSON null where a record is expected is the caller's to refuse.
//
// ToString is the text form for logs and diagnostics. Secrets never appear in it: the finish request
// (password, grant, proof) prints its type name alone, and the grant of a verified mail and the code of
// a check print as "[masqué]", like every secret the diagnostic log would otherwise carry.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/Bytes.h"

namespace tarnwick {

// Answer of POST "verification/start": the attempt and the marker of its mail's
// "X-Tarnwick-Verification" header.
struct MailChallenge {
    std::string Ticket;
    std::string Marker;
    // The service's version of the account scheme; below 1 it cannot create accounts yet.
    std::int32_t AccessVersion = 0;
    bool operator==(const MailChallenge&) const = default;
    nlohmann::json ToJson() const;
    static MailChallenge FromJson(const nlohmann::json& json);
    std::string ToString() const;
};

// Answer of POST "verification/check": the one-time grant of the finish request and, for a recovery,
// the account's wrapped vault key.
struct VerifiedMail {
    std::string Grant;
    std::optional<Bytes> Wrapped;
    bool operator==(const VerifiedMail&) const = default;
    nlohmann::json ToJson() const;
    static VerifiedMail FromJson(const nlohmann::json& json);
    std::string ToString() const;
};

// One device of the vault, as the device list gives it.
struct DeviceInfo {
    std::string Id;
    std::string Name;
    bool operator==(const DeviceInfo&) const = default;
    nlohmann::json ToJson() const;
    static DeviceInfo FromJson(const nlohmann::json& json);
    std::string ToString() const;
};

// The records nested in CloudDevice (CloudDevice::RegistrationRequest and so on).
namespace cloud_device {

// Body of POST "accounts". Hash: SHA-256 of the new device token, 64 upper-case hex digits.
struct RegistrationRequest {
    std::string Name;
    std::string Device;
    std::string Hash;
    bool operator==(const RegistrationRequest&) const = default;
    nlohmann::json ToJson() const;
    static RegistrationRequest FromJson(const nlohmann::json& json);
    std::string ToString() const;
};

// Answer of POST "accounts", of the finish request and of a join. Wrapped: the vault key wrapped for
// a joining device; the other answers leave it null.
struct Created {
    std::string Space;
    std::string Id;
    std::string Name;
    std::optional<Bytes> Wrapped;
    bool operator==(const Created&) const = default;
    nlohmann::json ToJson() const;
    static Created FromJson(const nlohmann::json& json);
    std::string ToString() const;
};

// Body of POST "verification/start".
struct StartVerificationRequest {
    std::string Email;
    bool Recover = false;
    bool operator==(const StartVerificationRequest&) const = default;
    nlohmann::json ToJson() const;
    static StartVerificationRequest FromJson(const nlohmann::json& json);
    std::string ToString() const;
};

// Body of POST "verification/check".
struct VerifyCodeRequest {
    std::string Ticket;
    std::string Code;
    bool operator==(const VerifyCodeRequest&) const = default;
    nlohmann::json ToJson() const;
    static VerifyCodeRequest FromJson(const nlohmann::json& json);
    std::string ToString() const;
};

// Body of POST "verification/finish". Wrapped: the new vault key under the recovery code (new account)
// or null (recovery); Proof: the proof of the vault key; Reset: replace a forgotten password.
struct FinishVerificationRequest {
    std::string Grant;
    std::string Password;
    std::string Device;
    std::string Hash;
    std::optional<Bytes> Wrapped;
    std::string Proof;
    bool Reset = false;
    bool operator==(const FinishVerificationRequest&) const = default;
    nlohmann::json ToJson() const;
    static FinishVerificationRequest FromJson(const nlohmann::json& json);
    // "FinishVerificationRequest", whatever it holds.
    std::string ToString() const;
};

// Body of POST "invite": the pairing proof and the vault key wrapped under the pairing key.
struct InviteRequest {
    std::string Proof;
    Bytes Wrapped;
    bool operator==(const InviteRequest&) const = default;
    nlohmann::json ToJson() const;
    static InviteRequest FromJson(const nlohmann::json& json);
    std::string ToString() const;
};

// Body of POST "invite/ready".
struct ReadyRequest {
    std::string Proof;
    bool operator==(const ReadyRequest&) const = default;
    nlohmann::json ToJson() const;
    static ReadyRequest FromJson(const nlohmann::json& json);
    std::string ToString() const;
};

// Body of POST "join". Device: the joining device's name, null when the caller gives none.
struct JoinRequest {
    std::string Proof;
    std::optional<std::string> Device;
    std::string Hash;
    bool operator==(const JoinRequest&) const = default;
    nlohmann::json ToJson() const;
    static JoinRequest FromJson(const nlohmann::json& json);
    std::string ToString() const;
};

}  // namespace cloud_device

// The device list of GET "devices": a JSON array of devices, or an object whose "devices" member is
// one. InvalidDataException for any other value; JsonException for text that is not JSON.
std::vector<DeviceInfo> ReadDeviceList(std::string_view body);

}  // namespace tarnwick
