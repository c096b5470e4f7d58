// CloudDevice: a device's identity by direct registration or by e-mail verification (a new account
// whose vault key is kept on the service wrapped under the recovery code, or the recovery of one).
#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Random.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudErrors.h"
#include "cloud/CloudLabels.h"
#include "cloud/ProtocolJson.h"

namespace tarnwick {
namespace {

constexpr std::size_t kSecretSize = 32;

// The media type of a Content-Type header, without its parameters.
std::string_view MediaType(std::string_view contentType) {
    contentType = contentType.substr(0, contentType.find(';'));
    while (!contentType.empty() && (contentType.front() == ' ' || contentType.front() == '\t')) contentType.remove_prefix(1);
    while (!contentType.empty() && (contentType.back() == ' ' || contentType.back() == '\t')) contentType.remove_suffix(1);
    return contentType;
}

DeviceIdentity IdentityOf(const CloudDevice::Created& created, SecretBytes token, SecretBytes key, CloudServer server) {
    return {created.Space, created.Id, created.Name, std::move(token), std::move(key), server};
}

}  // namespace

std::string CloudDevice::TokenHash(std::span<const std::uint8_t> token) { return HexUpper(Sha256(token)); }

std::string CloudDevice::RecoveryProof(std::span<const std::uint8_t> vaultKey) {
    const auto& label = cloud_labels::kRecoveryProof;
    Sha256Digest mac = HmacSha256(vaultKey, {reinterpret_cast<const std::uint8_t*>(label.data()), label.size()});
    std::string proof = HexUpper(mac);
    Wipe(mac.data(), mac.size());
    return proof;
}

DeviceIdentity CloudDevice::Register(std::string_view name, std::string_view device) {
    SecretBytes token(RandomBytes(kSecretSize));
    const RegistrationRequest request{std::string(name), std::string(device), TokenHash(token.span())};
    const HttpAnswer answer = Send("POST", "accounts", request.ToJson().dump(), kJsonType);
    // The service closes registrations with a 403 and a JSON body; a 403 page comes from something in
    // front of it (a proxy, a captive portal) and is only a refusal.
    const auto contentType = answer.Header("Content-Type");
    if (answer.Status == 403 && MediaType(contentType.value_or("")) != "text/html")
        throw CloudRegistrationClosedException();
    if (!answer.Success()) throw CloudHttpException(answer.Status);
    const nlohmann::json json = ProtocolJson::Parse(answer.Body);
    if (json.is_null()) throw InvalidDataException();
    return IdentityOf(Created::FromJson(json), std::move(token), SecretBytes(RandomBytes(kSecretSize)), server_);
}

MailChallenge CloudDevice::StartVerification(std::string_view email, bool recover, std::stop_token stop) {
    return Post<MailChallenge>("start", StartVerificationRequest{std::string(email), recover}, std::move(stop));
}

VerifiedMail CloudDevice::CheckVerification(const MailChallenge& challenge, std::string_view code, std::stop_token stop) {
    struct WipedCode {
        VerifyCodeRequest request;
        ~WipedCode() { Wipe(request.Code); }
    } wiped{{challenge.Ticket, std::string(code)}};
    return Post<VerifiedMail>("check", wiped.request, std::move(stop));
}

DeviceIdentity CloudDevice::FinishVerification(const VerifiedMail& mail, std::string_view email,
                                               std::string_view password, std::string_view recoveryCode,
                                               std::string_view device, bool reset) {
    // A recovery opens the service's copy first, so a mistyped code or address sends nothing.
    SecretBytes key = mail.Wrapped ? UnwrapKey(*mail.Wrapped, recoveryCode, email) : SecretBytes(RandomBytes(kSecretSize));
    std::optional<Bytes> wrapped;
    if (!mail.Wrapped) wrapped = WrapKey(key.span(), recoveryCode, email);
    SecretBytes token(RandomBytes(kSecretSize));
    FinishVerificationRequest request{mail.Grant,          std::string(password),  std::string(device),
                                      TokenHash(token.span()), std::move(wrapped), RecoveryProof(key.span()),
                                      reset};
    struct WipeRequest {
        FinishVerificationRequest& request;
        ~WipeRequest() {
            Wipe(request.Password);
            Wipe(request.Grant);
        }
    } wipeRequest{request};
    const Created answer = Post<Created>("finish", request);
    return IdentityOf(answer, std::move(token), std::move(key), server_);
}

}  // namespace tarnwick
