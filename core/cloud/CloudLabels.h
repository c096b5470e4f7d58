#pragma once
// Fixed texts mixed into derivations, associated data and purposes of the vault. Wrapped keys, sealed
// blobs and derived identifiers stored on the service depend on them, so they are frozen: a change
// makes every existing vault unreadable. CloudLabelsTest pins values derived from them.
#include <string_view>

namespace tarnwick::cloud_labels {

// Prefix of the associated data of a sealed settings blob; the revision follows in decimal.
inline constexpr std::string_view kSettingsContext = "Tarnwick:settings:v1:";
// Prefix hashed with the normalised recovery code into the recovery key.
inline constexpr std::string_view kRecovery = "Tarnwick-recovery-v1";
// Prefix of every keyed derivation from the vault key; the space, "/" and the purpose follow.
inline constexpr std::string_view kObjectStore = "Tarnwick/objects/v1/";
// HMAC message of the proof of a vault key that the service keeps at creation and compares at recovery.
inline constexpr std::string_view kRecoveryProof = "Tarnwick-recovery-proof-v1";
// HMAC message under a pairing secret that gives the key wrapping the vault key between two devices.
inline constexpr std::string_view kPairing = "Tarnwick-pair-v2";
// Purpose (associated data) of the protected device state file.
inline constexpr std::string_view kDeviceState = "Tarnwick.cloud.v2";
// Purposes of the organizer records kept one by one: the record id (the key follows), the key of the
// record tags (the id follows) and the key of one record version (id, "/", tag, "/", part count).
inline constexpr std::string_view kRecordId = "organizer:id:";
inline constexpr std::string_view kRecordTag = "organizer:tag:";
inline constexpr std::string_view kRecordData = "organizer:data:";
// Purpose of the key that seals the settings of a vault whose organizer records are kept apart.
inline constexpr std::string_view kProfileSettings = "profile:settings:";
// HMAC message under the vault key that gives the key of every settings patch (delta form, version 1).
inline constexpr std::string_view kSettingsDelta = "Tarnwick:settings-delta:v1";
// HMAC message under the vault key that gives the key of the base a device keeps of its own profile
// snapshot (version 2); that key never leaves the device.
inline constexpr std::string_view kLocalBase = "Tarnwick:local-snapshot:v2";

// Prefix of the key text of a service lease (purpose and version 1); the kind and the account follow.
inline constexpr std::string_view kLease = "Tw-lease/";
// The service's answer to the readiness probe (protocol version 2).
inline constexpr std::string_view kReadyAnswer = "tarnwick-v2";

static_assert(kReadyAnswer.size() == 11);
static_assert(kSettingsContext.size() == 21);
static_assert(kRecovery.size() == 20);
static_assert(kObjectStore.size() == 20 && kObjectStore.back() == '/');
static_assert(kDeviceState.size() == 17);
static_assert(kRecoveryProof.size() == 26);
static_assert(kPairing.size() == 16);
static_assert(kRecordId.size() == 13 && kRecordTag.size() == 14 && kRecordData.size() == 15);
static_assert(kProfileSettings.size() == 17);
static_assert(kSettingsDelta.size() == 26);
static_assert(kLocalBase.size() == 26);
static_assert(kLease.size() == 9 && kLease.back() == '/');

// Purposes of the file objects: the content key of one version (object, operation, version, length and
// deleted flag follow), the object id of an import (the header digest follows) and the operation id of
// an upload (device, object, expected version, length and header digest follow).
inline constexpr std::string_view kObjectContent = "file/";
inline constexpr std::string_view kObjectImport = "import/";
inline constexpr std::string_view kObjectWrite = "write/";
static_assert(kObjectContent.size() == 5 && kObjectImport.size() == 7 && kObjectWrite.size() == 6);

}  // namespace tarnwick::cloud_labels
