#include "accounts/AccountCredentials.h"

#include <vector>

#include "accounts/GoogleMail.h"
#include "accounts/MicrosoftMail.h"
#include "base/Encoding.h"
#include "base/Errors.h"

namespace tarnwick {
namespace {

// Splits at NUL keeping empty fields ("" gives one empty field).
std::vector<std::string_view> Fields(std::string_view text) {
    std::vector<std::string_view> fields;
    while (true) {
        std::size_t nul = text.find('\0');
        fields.push_back(text.substr(0, nul));
        if (nul == std::string_view::npos) return fields;
        text.remove_prefix(nul + 1);
    }
}

}  // namespace

Sha256Digest AccountCredentials::Binding(const Profile& p) {
    auto endpoint = [](const Endpoint& e) {
        return e.Host + '\0' + std::to_string(e.Port) + '\0' + BoolText(e.StartTls) + '\0' + e.Login;
    };
    std::string text = p.Address + '\0' + BoolText(p.Pop) + '\0' + endpoint(p.Incoming) + '\0' + endpoint(p.Outgoing);
    return Sha256(ToBytes(text));
}

std::string AccountCredentials::Text(const AccountSecret& secret) {
    if (secret.Microsoft) return secret.Microsoft->Serialize();
    if (secret.Google) return secret.Google->Serialize();
    if (secret.IncomingSecret.find('\0') != std::string::npos || secret.OutgoingSecret.find('\0') != std::string::npos)
        throw ArgumentException("Le mot de passe ne peut pas contenir de caractère nul.");
    std::string text = secret.IncomingSecret;
    text += '\0';
    text += secret.OutgoingSecret;
    return text;
}

std::optional<AccountSecret> AccountCredentials::Read(const Profile& profile, std::string_view text) {
    const auto fields = Fields(text);
    if (fields.size() == 2) return AccountSecret{nullptr, nullptr, std::string(fields[0]), std::string(fields[1])};
    if (fields.size() == 3 && fields[0] == MicrosoftSession::kVersion) {
        auto id = Guid::Parse(fields[1]);
        if (!MicrosoftMail::Matches(profile) || !id) return std::nullopt;
        auto session = std::make_shared<MicrosoftSession>(profile.Address, *id, Base64Decode(fields[2]));
        return AccountSecret{nullptr, std::move(session), {}, {}};
    }
    const bool v1 = fields.size() == 3 && fields[0] == GoogleSession::kVersion1;
    const bool v2 = fields.size() == 4 && fields[0] == GoogleSession::kVersion;
    if (v1 || v2) {
        if (!GoogleMail::Matches(profile)) return std::nullopt;
        std::optional<std::string> scope;
        if (v2) scope = std::string(fields[3]);
        auto session = std::make_shared<GoogleSession>(std::string(fields[1]), std::string(fields[2]), std::nullopt,
                                                       std::move(scope));
        return AccountSecret{std::move(session), nullptr, {}, {}};
    }
    return std::nullopt;
}

}  // namespace tarnwick
