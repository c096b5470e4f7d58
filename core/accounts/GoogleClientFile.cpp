// The Google OAuth client file: only its "installed" client id and secret are read.
#include <nlohmann/json.hpp>

#include "accounts/GoogleMail.h"

namespace tarnwick {

GoogleClientSecrets GoogleMail::Parse(std::span<const std::uint8_t> json) {
    static_assert(kClientIdSuffix.size() == 27);
    auto refuse = [] {
        return GoogleMailException("Choisissez le fichier JSON d’un client OAuth Google de type Application de bureau.");
    };
    GoogleClientSecrets secrets;
    try {
        auto doc = nlohmann::json::parse(json.begin(), json.end());
        const auto& installed = doc.at("installed");
        secrets.ClientId = installed.at("client_id").get<std::string>();
        secrets.ClientSecret = installed.at("client_secret").get<std::string>();
    } catch (const nlohmann::json::exception&) {
        throw refuse();
    }
    const auto& id = secrets.ClientId;
    const bool blank = secrets.ClientSecret.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
    if (id.size() < kClientIdSuffix.size() || !id.ends_with(kClientIdSuffix) || blank) throw refuse();
    return secrets;
}

}  // namespace tarnwick
