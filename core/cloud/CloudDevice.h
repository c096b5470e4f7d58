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
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/Bytes.h"
#include "cloud/AesGcmCipher.h"
#include "cloud/CloudHttp.h"
#include "cloud/DeviceIdentity.h"

namespace tarnwick {

class CloudDevice {
public:
    // The default port of a local sync server.
    static constexpr int kDefaultLocalPort = 52781;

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
    // The generic JSON request of e-mail verification: POST "verification/" + path.
    nlohmann::json Post(std::string_view path, const nlohmann::json& body);
    // Waits for the process-wide transfer gate (hosted transfers only).
    void PaceBlocks() const;
    // ObjectKey under this client's identity (InvalidOperationException without one).
    SecretBytes ObjectKey(std::string_view purpose) const;

    // Sends a request to a path relative to the base address with the client's headers; 429 becomes
    // CloudThrottleException, every other status is returned. Operations of later parts build on it.
    HttpAnswer Send(std::string_view method, std::string_view path, std::string body = {},
                    std::string_view contentType = {});
    // As Send, with the body handed to onBody as it arrives: the time limit runs only until the headers.
    HttpAnswer Stream(std::string_view method, std::string_view path,
                      const std::function<bool(std::string_view)>& onBody);
    // As Send, and a non-success status becomes CloudHttpException with that status.
    HttpAnswer SendChecked(std::string_view method, std::string_view path, std::string body = {},
                           std::string_view contentType = {});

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

private:
    HttpRequest Request(std::string_view method, std::string_view path, std::string body,
                        std::string_view contentType) const;

    CloudServer server_;
    std::optional<DeviceIdentity> identity_;
    std::string base_;
    HttpHeaders headers_;
    std::stop_source disposed_;
};

}  // namespace tarnwick
