#pragma once
// The client of the sync service: one short-lived client per operation or connection, made from the
// stored device identity (or none, for the probe, registration and joining) and a server kind. Clients
// share the transport of their kind, so connections are pooled across them. Every request carries
// "X-Tarnwick-Organizer: 2" and, with an identity, "Authorization: Bearer <Base64 of the token>"; an
// answer read whole is limited to 2 MiB and 8 seconds; HTTP 429 always becomes CloudThrottleException.
//
// It also holds the key operations every device of a vault must do alike: the recovery code and the
// wrapped vault key kept on the service for recovery, the keyed derivation of every vault key and
// identifier, and the sealing of numbered parts.
#include <stop_token>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/Bytes.h"
#include "base/DataStream.h"
#include "cloud/AesGcmCipher.h"
#include "cloud/BlockCache.h"
#include "cloud/CloudDeviceRecords.h"
#include "cloud/CloudObjectRecords.h"
#include "base/Guid.h"
#include "cloud/CloudHttp.h"
#include "cloud/CloudSettings.h"

#include "cloud/DavKind.h"
#include "cloud/DeviceIdentity.h"
#include "cloud/DeviceState.h"
#include "cloud/OrganizerRecords.h"

namespace tarnwick {

namespace cloud_device {
struct LeaseRequest;
}

class CloudDevice {
public:
    using LeaseRequest = cloud_device::LeaseRequest;
    using RegistrationRequest = cloud_device::RegistrationRequest;
    using Created = cloud_device::Created;
    using StartVerificationRequest = cloud_device::StartVerificationRequest;
    using VerifyCodeRequest = cloud_device::VerifyCodeRequest;
    using FinishVerificationRequest = cloud_device::FinishVerificationRequest;
    using InviteRequest = cloud_device::InviteRequest;
    using ReadyRequest = cloud_device::ReadyRequest;
    using JoinRequest = cloud_device::JoinRequest;
    using Entry = cloud_device::Entry;
    using OrganizerIndex = cloud_device::OrganizerIndex;
    using RecordPart = cloud_device::RecordPart;
    using RecordPage = cloud_device::RecordPage;
    using OrganizerRequest = cloud_device::OrganizerRequest;
    class OrganizerChanges;

    // The default port of a local sync server.
    static constexpr int kDefaultLocalPort = 52781;
    // The media type of every JSON request body.
    static constexpr std::string_view kJsonType = "application/json; charset=utf-8";

    // InvalidOperationException "Identité Cloud incompatible avec le serveur." when the identity belongs
    // to another kind; ArgumentOutOfRangeException as Address for a bad kind or port (ignored for Hosted).
    CloudDevice(CloudServer server, std::optional<DeviceIdentity> identity, int port);
    CloudDevice(const CloudDevice&) = delete;
    CloudDevice& operator=(const CloudDevice&) = delete;
    // Dispose: cancels this client's requests still in flight; the shared transport stays.
    ~CloudDevice();
    void Dispose() noexcept;

    // "https://" + ReleaseChannel::Host() + "/v2/", or "http://127.0.0.1:<port>/v2/" (port 1..65535).
    static std::string Address(CloudServer server, int port);
    // The kind of an exact base address; ArgumentException "Adresse Cloud non autorisée." otherwise.
    static CloudServer Identify(std::string_view address);
    // URI equality of two absolute addresses: scheme and host ignoring case, default ports filled in.
    static bool SameAddress(std::string_view a, std::string_view b);
    // Account addresses of the settings, then the further ones: later duplicates (ignoring case) are
    // dropped, the rest sorted ignoring case.
    static std::vector<std::string> Addresses(const CloudSettings* settings, const std::vector<std::string>& more);

    CloudServer Server() const noexcept { return server_; }
    const std::string& BaseAddress() const noexcept { return base_; }
    const std::optional<DeviceIdentity>& Identity() const noexcept { return identity_; }

    // InvalidOperationException "Identité de synchronisation incompatible." unless identity is this
    // client's (tokens and keys compared in constant time).
    void RequireDevice(const DeviceIdentity& identity) const;
    // The anonymous readiness probe: GET "ready" must answer the service's fixed text.
    void CheckReady();
    // The generic JSON request of e-mail verification: POST "verification/" + path. A non-success
    // status is CloudHttpException, a JSON null answer InvalidDataException.
    nlohmann::json Post(std::string_view path, const nlohmann::json& body, std::stop_token stop = {});
    // The same with wire records; the JSON of both sides, which may carry a code or a grant, is wiped.
    template <class Answer, class Request>
    Answer Post(std::string_view path, const Request& request, std::stop_token stop = {}) {
        Answer answer;
        PostWiped(path, request.ToJson(), std::move(stop), [&](const nlohmann::json& json) { answer = Answer::FromJson(json); });
        return answer;
    }
    // Waits for the process-wide transfer gate (hosted transfers only).
    void PaceBlocks() const;
    // ObjectKey under this client's identity (InvalidOperationException without one).
    SecretBytes ObjectKey(std::string_view purpose) const;

    // Sends a request to a path relative to the base address with the client's headers; 429 becomes
    // CloudThrottleException, every other status is returned. Operations of later parts build on it.
    // The body is wiped once sent, as the headers are. A stop requested on `stop` cancels the request
    // like Dispose (OperationCanceledException); a non-zero timeLimit shortens the exchange's own limit
    // (TimeoutException).
    HttpAnswer Send(std::string_view method, std::string_view path, std::string body = {},
                    std::string_view contentType = {}, std::stop_token stop = {},
                    std::chrono::milliseconds timeLimit = {});
    // As Send, with the body handed to onBody as it arrives: the time limit runs only until the headers.
    HttpAnswer Stream(std::string_view method, std::string_view path,
                      const std::function<bool(std::string_view)>& onBody);
    // The same with the status and headers handed to onHeaders first (false stops the exchange), and
    // cancellable by `stop` as well as by Dispose.
    HttpAnswer Stream(std::string_view method, std::string_view path, const CloudHttp::HeadersSink& onHeaders,
                      const std::function<bool(std::string_view)>& onBody, std::stop_token stop);
    // As Send, and a non-success status becomes CloudHttpException with that status.
    HttpAnswer SendChecked(std::string_view method, std::string_view path, std::string body = {},
                           std::string_view contentType = {}, std::stop_token stop = {});

    // ---- Registration and e-mail verification, on a client without identity. Each returns a new
    // identity (its token and vault key drawn here; the service gets only the token's hash and never the
    // key in the clear) that the caller stores; nothing is kept on this device.

    // POST "accounts". CloudRegistrationClosedException for 403 unless the answer is an HTML page (that
    // one is CloudHttpException 403, as every other non-success status); InvalidDataException for null.
    DeviceIdentity Register(std::string_view name, std::string_view device);
    // POST "verification/start"; a 429 here is CloudThrottleException with VerificationMail set.
    MailChallenge StartVerification(std::string_view email, bool recover, std::stop_token stop = {});
    // POST "verification/check" with the code of the mail.
    VerifiedMail CheckVerification(const MailChallenge& challenge, std::string_view code, std::stop_token stop = {});
    // POST "verification/finish". A new account (no Wrapped in the verified mail) gets a new vault key,
    // sent wrapped under the recovery code and the address with its proof; a recovery unwraps the mail's
    // key first: FormatException for a malformed code, CryptographicException for a wrong code or
    // address, both before anything is sent.
    DeviceIdentity FinishVerification(const VerifiedMail& mail, std::string_view email, std::string_view password,
                                      std::string_view recoveryCode, std::string_view device, bool reset);
    // Upper-case hex HMAC-SHA256 of the fixed proof label under the vault key: what the service keeps
    // at creation and compares at recovery.
    static std::string RecoveryProof(std::span<const std::uint8_t> vaultKey);
    // What the service keeps of a device token: its SHA-256 as 64 upper-case hex digits.
    static std::string TokenHash(std::span<const std::uint8_t> token);

    // ---- Pairing and the device list. A pairing secret is 16 bytes written as hex; the two devices
    // derive from it the key that wraps the vault key (bound to the space) and the proof the service
    // matches them by. FormatException for text that is not hex.

    static constexpr std::size_t kPairSecretSize = 16;
    // HMAC-SHA256 of the fixed pairing label under the secret: an AES-256-GCM key.
    static SecretBytes PairKey(std::span<const std::uint8_t> secret);
    // SHA-256 of the secret, 64 upper-case hex digits.
    static std::string PairProof(std::span<const std::uint8_t> secret);
    // The first 8 digits of the proof, for both screens to show; "-" removed, nothing trimmed.
    static std::string PairFingerprint(std::string_view secret);
    // The four "-"-joined groups of 8 upper-case hex digits of a secret.
    static std::string PairDisplay(std::span<const std::uint8_t> secret);
    // POST "invite" with the vault key wrapped for the secret (given with or without "-", or none to
    // draw one); returns the secret's display form. InvalidOperationException on a client without
    // identity; FormatException without message when the secret is not 16 bytes; nothing sent then.
    std::string Invite(std::optional<std::string_view> secret);
    // POST "invite/ready" (the text decoded as it is: plain hex); whether the invitation exists.
    bool PairReady(std::string_view secret, std::stop_token stop);
    // POST "join" (the text trimmed, "-" removed) and the vault key unwrapped from the answer.
    // FormatException without message when the secret is not 16 bytes (nothing sent); InvalidDataException
    // for an answer without a 60-byte Wrapped; CryptographicException when it does not open under this
    // secret and the answer's space.
    DeviceIdentity Join(std::string_view secret, std::optional<std::string_view> device);
    // GET "devices" (see ReadDeviceList).
    std::vector<DeviceInfo> Membership();
    // DELETE "devices/" + the identifier escaped as one path segment.
    void Revoke(std::string_view id);

    // The readiness check of the hosted service behind the window-less "--check-hosted" switch: an
    // anonymous hosted client probes and is disposed; returns normally when the service is ready and
    // throws the probe's failure otherwise.
    static void CheckHosted();

    // The 32 symbols of recovery codes: digits, then capitals without I, L, O and U.
    static constexpr std::string_view kRecoveryAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    static constexpr std::size_t kWrappedKeySize = 60;

    // A fresh code of 32 uniform symbols in display form: 8 groups of 4 joined by "-".
    static std::string NewRecovery();
    // The cipher under the key of a code as typed: case, hyphens, spaces and surrounding white space
    // do not matter. FormatException when the normalised code is not 32 symbols of the alphabet.
    static AesGcmCipher RecoveryCipher(std::string_view code);
    // The normalised code (FormatException as above).
    static std::string NormalizeRecovery(std::string_view code);
    // Associated data binding a wrapped key to its account: the address trimmed and lower-cased.
    static Bytes Context(std::string_view address);
    // nonce (12) | tag (16) | encrypted vault key (32).
    static Bytes WrapKey(std::span<const std::uint8_t> vaultKey, std::string_view code, std::string_view address);
    // ArgumentOutOfRangeException below 28 bytes, ArgumentException when not 60; CryptographicException
    // when the code, the address or the envelope does not match.
    static SecretBytes UnwrapKey(std::span<const std::uint8_t> wrapped, std::string_view code,
                                 std::string_view address);

    // HMAC-SHA256 under the vault key of label | space | "/" | purpose: every derived key and opaque
    // identifier of the vault.
    static SecretBytes ObjectKey(const DeviceIdentity& identity, std::string_view purpose);
    // Seals (encrypt) or opens one numbered part: sealed = nonce | tag | ciphertext, 28 bytes longer than
    // the plaintext (InvalidDataException otherwise); the part number, big-endian, is the associated
    // data, so parts cannot be reordered. Authentication failures pass through as CryptographicException.
    static void TransformPart(const AesGcmCipher& cipher, std::int32_t part, std::span<std::uint8_t> plaintext,
                              std::span<std::uint8_t> sealed, bool encrypt);

    // ---- Organizer records kept one by one on the service (CloudDeviceOrganizer.cpp). A record is
    // addressed by a keyed id that hides its key, versioned by a keyed tag that hides its value, and sealed
    // in parts of 512 KiB under a key of its own for id, tag and part count; the sealed settings keep only
    // the root over all ids and tags.

    // Largest record plaintext, and largest sum of them over a vault.
    static constexpr std::size_t kLargestOrganizer = 67'108'864;
    // Plaintext bytes of one sealed part, parts of one record on reading, parts of one page.
    static constexpr std::size_t kRecordChunk = 524'288;
    static constexpr std::int32_t kMostRecordParts = 132;
    static constexpr std::size_t kMostPageParts = 256;
    // Sealed bytes of one staging request.
    static constexpr std::size_t kMostBatchBytes = 900'000;

    // A calendar or contact record key: "[\"<kind>\"," for one of the six organizer kinds.
    static bool OrganizerKey(std::string_view key);
    static bool IsContactLink(std::string_view key);
    static bool HasOrganizer(const CloudSettings* settings);
    static TextMap OtherRecords(const TextMap& records);
    // SHA-256 over every id and its tag in id order, 64 upper-case hex digits.
    static std::string Root(const OrganizerIndex& index);

    std::string RecordId(std::string_view key) const;
    std::string RecordTag(std::string_view id, std::string_view value) const;
    // The organizer records of the map (empty for none); InvalidDataException if two keys share an id.
    OrganizerIndex IndexOrganizer(const TextMap* records) const;
    AesGcmCipher RecordCipher(std::string_view id, std::string_view tag, std::int32_t count) const;
    // Length (32-bit little-endian) | Brotli stream of key, NUL, value. InvalidDataException above 64 MiB.
    Bytes Compress(const Entry& entry) const;
    // The verified entry of a record plaintext: InvalidDataException unless it decodes to exactly its
    // declared length and its key and value give back id and tag.
    Entry Expand(std::string_view id, std::string_view tag, std::span<const std::uint8_t> bytes) const;
    // The parts that turn old into current, sealed one at a time as they are asked for. The indexes and
    // this client must outlive the sequence.
    OrganizerChanges ChangesBetween(const OrganizerIndex& old, const OrganizerIndex& current) const;
    // Stages the changes of a write against the vault's current records in paced batches; false when
    // the service refused a batch (412). A vault not detached yet reads the staged state back verified.
    // InvalidDataException "Coffre trop volumineux." before anything is sent when the records together
    // exceed 64 MiB.
    bool StageOrganizer(const CloudWrite& write, const VaultState& vault, const OrganizerIndex& index);
    // The verified records of a revision, read page by page from the records known at since (none with
    // since 0), with the staged parts of a pending operation. InvalidDataException "Inventaire Cloud
    // incomplet." when the last record is unfinished or the index does not give the root; IOException
    // for 412.
    OrganizerIndex FetchOrganizer(std::int64_t revision, std::int64_t since, std::string_view root,
                                  const TextMap* known, std::optional<std::string_view> pending);

    // ---- The past versions the service keeps of one organizer record (CloudDeviceHistory.cpp).

    // Most entries of one history answer: the ten a view shows and one that says older ones exist.
    static constexpr std::size_t kMostVersions = 11;
    // GET "organizer/<id>/history?revision=R&before=B": the versions below both R and B, newest first,
    // as received. InvalidDataException for null, more than 11 entries, a null entry, one that fails
    // Validate or entries not strictly descending; JsonException for a body that is not such JSON.
    std::vector<OrganizerVersion> Versions(std::string_view key, std::int64_t revision, std::int64_t before,
                                           std::stop_token stop = {});
    // The checks of a history answer, apart from the request.
    static std::vector<OrganizerVersion> ReadVersions(const nlohmann::json& body, std::int64_t revision,
                                                      std::int64_t before);
    // The record value of one past version: its parts fetched one by one (paced) from
    // "organizer/<id>/history/<revision>/<part>?revision=R" as raw sealed bytes, opened, expanded and
    // checked to be the record of that key. InvalidDataException for an invalid entry, a part outside
    // 29 .. 524,316 bytes or a version that opens to another key; CryptographicException for a part
    // that does not authenticate; CloudHttpException for a refused part. The assembled plaintext is
    // wiped on every way out.
    std::string HistoricalValue(std::string_view key, std::int64_t revision, const OrganizerVersion& version,
                                std::stop_token stop = {});

    // GET "storage": the account's storage state, or none when the service keeps none (404).
    std::optional<CloudStorage> Storage(std::stop_token stop = {});

    // ---- Single-writer leases of the service over the accounts of an organizer job (cloud/ServiceLease.h).
    class ServiceLease;
    // A new lease over the keyed hashes of the accounts. InvalidOperationException without identity or
    // for an undefined kind; ArgumentException "account" for a blank account; ArgumentOutOfRangeException
    // "accounts" for none or more than 64 distinct keys; nothing is sent then. A refusal of the service
    // is its CloudHttpException.
    ServiceLease Coordinate(const std::vector<std::string>& accounts, DavKind kind, std::stop_token stop = {});
    // POST "leases": the identifier the service grants for the key set, or confirms for a generation.
    // InvalidDataException for the empty identifier or, with a generation, for any other one.
    Guid Reserve(const std::vector<std::string>& keys, std::optional<Guid> generation, std::stop_token stop = {});
    // The key text of one account: the lease label, the kind's name, "/" and the address trimmed and
    // upper-cased by locale-independent rules.
    static std::string LeaseText(std::string_view account, DavKind kind);

    // ---- The change feed (cloud/ChangeFeed.h): vault revisions as they happen, file-object sequence
    // numbers to onObjects. Nothing is sent until it is enumerated; the feed must not outlive the client.
    class ChangeFeed;
    ChangeFeed Changes(std::stop_token stop = {}, std::function<void(std::int64_t)> onObjects = {});

    // ---- File objects (CloudObjects.cpp, CloudObjectTransfer.cpp; cloud/CloudObjects.h). Each version of
    // an object is sealed in parts of 1 MiB under a content key derived for that version alone; its name
    // and content digest travel in a sealed header (part -1), so the service sees neither. Requests are
    // paced (PaceBlocks) and sent one after another; no call keeps state between calls.
    using RemoteItem = cloud_device::RemoteItem;
    using TrashObjectRequest = cloud_device::TrashObjectRequest;
    using StartObjectRequest = cloud_device::StartObjectRequest;
    using Offset = cloud_device::Offset;
    using CommitObjectRequest = cloud_device::CommitObjectRequest;
    class ObjectHeaderJson;
    class ObjectListing;
    class ObjectReader;
    // Absolute plaintext bytes done so far.
    using ObjectProgress = std::function<void(std::int64_t)>;

    static constexpr std::int64_t kObjectPartSize = 1'048'576;
    static constexpr std::int64_t kLargestObject = 25'000'000'000;
    static constexpr std::int64_t kMostObjectParts = 23'842;
    // A sealed part's slot in a download cache.
    static constexpr std::int64_t kCacheSlot = kObjectPartSize + static_cast<std::int64_t>(AesGcmCipher::kOverhead);
    static constexpr std::size_t kMostHeaderJson = 2'020;
    static constexpr std::size_t kMostSealedHeader = kMostHeaderJson + AesGcmCipher::kOverhead;
    static constexpr std::size_t kObjectPage = 100;

    // The cipher of one version: its key is derived from every field the service lists for it, so a
    // header or part moved to another version, length or deletion state does not open.
    AesGcmCipher FileCipher(const Guid& id, const Guid& operation, std::int64_t version, std::int64_t length,
                            bool deleted) const;
    // InvalidDataException (no message) for a name that is blank, over 255 UTF-16 units, "." or "..", or
    // holds a control character, "/" or "\" (or is not UTF-8).
    static void ValidateName(std::string_view name);
    // The listed entry with its header opened: InvalidDataException for a malformed entry or header,
    // CryptographicException when the header does not authenticate, JsonException for a header that is
    // not JSON of its shape.
    CloudObject Decode(const RemoteItem& item) const;
    // The versions after the cursor, page by page as they are asked for (nothing is sent before the first
    // Next): the current version of every object, all stored versions (history), or one object's
    // versions. The listing must not outlive the client.
    ObjectListing Objects(std::int64_t after, std::optional<Guid> id, bool history, std::stop_token stop = {});
    // Commits a deletion marker as version Version + 1 (OverflowException at the largest version,
    // nothing sent).
    void TrashObject(const CloudObject& object, std::stop_token stop = {});
    // DELETE "objects/<operation>/pending" (an unfinished write) or ".../history" (a stored version).
    void RemoveObjectVersion(const Guid& operation, bool pending, std::stop_token stop = {});

    // Writes the source (which must seek and read) as a new object (no id: its id follows from name and
    // content) or as version expected + 1 of the given object, and returns the object id. A retry of an
    // interrupted upload resumes the same operation; an import already stored under the same name and
    // digest sends no part. IOException "Source modifiée pendant le transfert." when the source changed
    // between its two reads (the operation is dropped at the service).
    Guid UploadObject(std::string_view name, DataStream& source, std::optional<Guid> id, std::int64_t expected,
                      const ObjectProgress& progress = {}, std::stop_token stop = {});
    // Fetches a version into output (seekable, writable, empty, at 0, not the cache), taking the sealed
    // parts that the cache (seekable, readable, writable) holds and writing the fetched ones there, and
    // proves the whole content against the header's digest. Any failure leaves the output empty.
    void DownloadObject(const CloudObject& object, DataStream& output, DataStream* cache,
                        const ObjectProgress& progress = {}, std::stop_token stop = {});
    // The same without the checks of the streams: the output may be forward only (an archive entry),
    // and is emptied on failure only when it can seek.
    void WriteVerifiedObject(const CloudObject& object, DataStream& output, DataStream* cache,
                             const ObjectProgress& progress = {}, std::stop_token stop = {});
    // The id of a derived key: its first 16 bytes with the first three fields little-endian.
    static Guid IdFromKey(std::span<const std::uint8_t> key);
    // The derived object id of an import, and the operation id of an upload, from the header's digest H.
    Guid ImportId(std::string_view headerDigest) const;
    Guid WriteId(const Guid& object, std::int64_t expected, std::int64_t length, std::string_view headerDigest) const;

    // ---- The vault export: the whole vault as one ordinary ZIP that needs neither the service nor a key
    // to read (replication/VaultExport.h has its layout). Defined in core/replication (VaultExport.cpp),
    // which turns the vault's organizer records into vCard and iCalendar text: a program that exports
    // links tarnwick_replication.

    // (bytes of files written, bytes of all files to write), on the thread that runs the export.
    using ExportProgress = std::function<void(std::int64_t, std::int64_t)>;
    // Reads the vault and its file objects and writes the archive into output, which must be empty,
    // seekable and writable (ArgumentException "output" otherwise, before any request); returns the
    // contacts, events, files and accounts written. Any later failure empties the output and passes on.
    std::int32_t ExportArchive(DataStream& output, const ExportProgress& progress = {}, std::stop_token stop = {});

    // ---- The settings vault: read whole, as a base and up to 16 patches, or in blocks; written whole,
    // as a patch or in blocks against a known revision (CloudDeviceVault.cpp, CloudDeviceBlocks.cpp).
    using Envelope = cloud_device::Envelope;
    using Manifest = cloud_device::Manifest;
    using SettingsRequest = cloud_device::SettingsRequest;
    using RecoveryRequest = cloud_device::RecoveryRequest;
    using Receipt = cloud_device::Receipt;
    using BlockRequest = cloud_device::BlockRequest;
    using BlockData = cloud_device::BlockData;
    using Position = cloud_device::Position;

    // A payload longer than this travels in blocks; one as long or shorter in one request.
    static constexpr std::size_t kInlineLimit = 1'500'000;
    // The largest block payload, and the upper clamp of the envelope's block limit.
    static constexpr std::size_t kLargestPayload = 33'554'432;
    static constexpr std::size_t kBlockSize = 524'288;
    static constexpr std::size_t kMostPatches = 16;

    // GET "settings?format=delta1&blocks=1&organizer=1&since=N" (N the known state's revision, or 0):
    // the vault at its current revision. The base comes inline, in blocks through the cache, or is the
    // known state's settings when the service sends none; each patch opens under the delta key at its
    // own revision; a detached vault's organizer records are fetched apart and merged in. Malformed or
    // inconsistent answers are InvalidDataException; a blob that does not open is the sealing layer's
    // CryptographicException. The envelope's storage state is kept (KnownStorage) even when the read
    // then fails.
    VaultState Read(const VaultState* known, const BlockCache* cache);
    // The write by revision: false when the vault is not at `expected`. A Schema 1 value is written
    // whole, never as a patch, and never by blocks.
    bool Write(const CloudSettings& settings, std::int64_t expected);
    // Seals the settings against the base's revision and sends them as a patch under the delta key when
    // the service grants a budget the patch fits and it is smaller than the whole; a payload over the
    // inline limit goes by blocks. `prepare` sees the chosen write after organizer staging and before any
    // byte of the settings is sent. False: the vault moved on (412), also while staging. A payload over
    // the inline limit and the base's block limit is CloudHttpException 413 "Coffre trop volumineux."
    // before anything is sent.
    bool Write(const CloudSettings& settings, const VaultState& base,
               const std::function<void(const CloudWrite&)>& prepare);
    // POST "settings/recover": whether the interrupted write of that operation was committed.
    // InvalidDataException "Reçu Cloud incomplet." when the service cannot tell.
    bool Recover(std::int64_t base, std::string_view operation, std::span<const std::uint8_t> digest);
    // The three-way appearance choice: 0 nothing to do, 1 push the local one, 2 take the vault's, 3 both
    // changed. InvalidDataException when the vault went back behind the device state.
    static int Decide(const DeviceState& state, const std::optional<CloudAppearance>& local, const VaultState& vault);
    // HMAC-SHA256 of the delta label under the vault key: the key of every patch.
    SecretBytes DeltaKey() const;
    // The key of whole blobs and bases: the profile key of a detached vault, else the vault key.
    SecretBytes ProfileKey(bool detached) const;
    // The vault's accounts and this device's, with the active set of the paused-accounts record.
    CloudAccountSelection AccountSelection(const std::vector<std::string>& local);
    // Pauses every account outside the chosen ones (none: no selection). False when the selection is of
    // another space or the vault moved on; ArgumentException "selected" for an address not offered,
    // before the vault is read.
    bool ChooseAccounts(const CloudAccountSelection& selection, const std::optional<std::vector<std::string>>& chosen);
    // The storage state the last vault read brought, or none.
    const std::optional<CloudStorage>& KnownStorage() const noexcept { return storage_; }

    // Uploads a large payload in paced blocks from the service's position on, then commits it as a whole
    // base. Without accounts (a journalled write sent again) the payload is opened to count them and
    // take its root. False for 412 at the start, at any block or at the commit; InvalidDataException for
    // a length outside 1,500,001 .. 33,554,432 or a bad position, nothing sent then.
    bool UploadBlocks(const CloudWrite& write, std::optional<std::int32_t> accounts, std::optional<std::string> root);
    // Downloads a large payload in paced blocks, resuming after the blocks the cache holds, and checks
    // its digest. A block answering 404 clears the cache (IOException); a block of the wrong length is
    // InvalidDataException with the cache kept; a digest mismatch clears it ("Transfert Cloud incomplet.").
    Bytes Download(const Manifest& manifest, const BlockCache* cache);

private:
    // Post, handing the answer to `read`; the texts of both JSON trees and the answer body are wiped after.
    void PostWiped(std::string_view path, nlohmann::json body, std::stop_token stop,
                   const std::function<void(const nlohmann::json&)>& read);
    HttpRequest Request(std::string_view method, std::string_view path, std::string body,
                        std::string_view contentType) const;

    CloudServer server_;
    std::optional<DeviceIdentity> identity_;
    std::string base_;
    HttpHeaders headers_;
    std::stop_source disposed_;
    std::optional<CloudStorage> storage_;
};

// The lazily sealed parts of CloudDevice::ChangesBetween: changed and new records in id order, then
// the removals. One record plaintext, its cipher and the current part exist at a time; the plaintext
// is wiped once its last part is sealed, or when the sequence is dropped.
class CloudDevice::OrganizerChanges {
public:
    OrganizerChanges(const CloudDevice& device, const OrganizerIndex& old, const OrganizerIndex& current);
    OrganizerChanges(OrganizerChanges&&) noexcept = default;
    ~OrganizerChanges();
    // The next part, or none at the end.
    std::optional<RecordPart> Next();

private:
    void Release() noexcept;

    const CloudDevice* device_;
    const OrganizerIndex* old_;
    const OrganizerIndex* current_;
    OrganizerIndex::const_iterator next_;
    OrganizerIndex::const_iterator removed_;
    // The record being sealed.
    std::string id_, tag_;
    Bytes plaintext_;
    std::optional<AesGcmCipher> cipher_;
    std::int32_t part_ = 0, count_ = 0;
};

}  // namespace tarnwick
