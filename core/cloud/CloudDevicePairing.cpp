// CloudDevice: bringing a further device into the vault through a pairing secret that passes between
// the two devices outside the service, and the vault's device list.
//
// The text of a secret is normalised differently on purpose, as the two wizards pass it: Invite and
// PairFingerprint remove "-", Join also trims, PairReady decodes it unchanged (plain hex).
#include <curl/curl.h>

#include <memory>

#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Random.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudErrors.h"
#include "cloud/CloudLabels.h"
#include "cloud/ProtocolJson.h"
#include "cloud/VaultJsonReader.h"
#include "text/WhiteSpace.h"

namespace tarnwick {
namespace {

std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string WithoutHyphens(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != '-') out += c;
    return out;
}

// The hex decoder's format error for text that is not hex; the text may be a secret, so it is never
// part of the message.
SecretBytes DecodeHex(std::string text) {
    std::optional<Bytes> bytes = HexDecode(text);
    Wipe(text);
    if (!bytes) throw FormatException();
    return SecretBytes(std::move(*bytes));
}

SecretBytes RequireSecretSize(SecretBytes secret) {
    if (secret.size() != CloudDevice::kPairSecretSize) throw FormatException();
    return secret;
}

struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

}  // namespace

SecretBytes CloudDevice::PairKey(std::span<const std::uint8_t> secret) {
    Sha256Digest mac = HmacSha256(secret, AsBytes(cloud_labels::kPairing));
    SecretBytes key(mac.data(), mac.size());
    Wipe(mac.data(), mac.size());
    return key;
}

std::string CloudDevice::PairProof(std::span<const std::uint8_t> secret) { return HexUpper(Sha256(secret)); }

std::string CloudDevice::PairFingerprint(std::string_view secret) {
    return PairProof(DecodeHex(WithoutHyphens(secret)).span()).substr(0, 8);
}

std::string CloudDevice::PairDisplay(std::span<const std::uint8_t> secret) {
    struct WipedHex {
        std::string text;
        ~WipedHex() { Wipe(text); }
    } wiped{HexUpper(secret)};
    const std::string& hex = wiped.text;
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 8) {
        if (i > 0) out += '-';
        out.append(hex, i, 8);
    }
    return out;
}

std::string CloudDevice::Invite(std::optional<std::string_view> text) {
    if (!identity_) throw InvalidOperationException();
    if (identity_->Key.size() != 32) throw InvalidOperationException();
    const SecretBytes secret = RequireSecretSize(text ? DecodeHex(WithoutHyphens(*text))
                                                      : SecretBytes(RandomBytes(kPairSecretSize)));
    InviteRequest request{PairProof(secret.span()), Bytes(kWrappedKeySize)};
    AesGcmCipher(PairKey(secret.span())).Seal(identity_->Key.span(), request.Wrapped, AsBytes(identity_->Space));
    SendChecked("POST", "invite", request.ToJson().dump(), kJsonType);
    return PairDisplay(secret.span());
}

bool CloudDevice::PairReady(std::string_view text, std::stop_token stop) {
    const SecretBytes secret = DecodeHex(std::string(text));
    const ReadyRequest request{PairProof(secret.span())};
    const HttpAnswer answer = SendChecked("POST", "invite/ready", request.ToJson().dump(), kJsonType, std::move(stop));
    const nlohmann::json ready = ProtocolJson::Parse(answer.Body);
    if (!ready.is_boolean()) throw JsonException();
    return ready.get<bool>();
}

DeviceIdentity CloudDevice::Join(std::string_view text, std::optional<std::string_view> device) {
    std::string trimmed = TrimWhiteSpace(text);
    std::string plain = WithoutHyphens(trimmed);
    Wipe(trimmed);
    const SecretBytes secret = RequireSecretSize(DecodeHex(std::move(plain)));
    SecretBytes token(RandomBytes(32));
    const JoinRequest request{PairProof(secret.span()),
                              device ? std::optional<std::string>(std::string(*device)) : std::nullopt,
                              TokenHash(token.span())};
    const HttpAnswer answer = SendChecked("POST", "join", request.ToJson().dump(), kJsonType);
    const nlohmann::json json = ProtocolJson::Parse(answer.Body);
    if (json.is_null()) throw InvalidDataException();
    const Created created = Created::FromJson(json);
    if (!created.Wrapped || created.Wrapped->size() != kWrappedKeySize) throw InvalidDataException();
    SecretBytes key(32);
    AesGcmCipher(PairKey(secret.span()))
        .Open(*created.Wrapped, std::span<std::uint8_t>(key.data(), key.size()), AsBytes(created.Space));
    return {created.Space, created.Id, created.Name, std::move(token), std::move(key), server_};
}

std::vector<DeviceInfo> CloudDevice::Membership() { return ReadDeviceList(SendChecked("GET", "devices").Body); }

void CloudDevice::Revoke(std::string_view id) {
    // libcurl's escaper keeps only RFC 3986's unreserved characters, so "/" or " " stay in the segment.
    const std::unique_ptr<char, CurlTextDeleter> escaped(
        curl_easy_escape(nullptr, id.data(), static_cast<int>(id.size())));
    if (!escaped) throw std::bad_alloc();
    SendChecked("DELETE", "devices/" + std::string(escaped.get()));
}

}  // namespace tarnwick
