#pragma once
// Google accounts: the installed OAuth client file and, with the sign-in issue, the OAuth flow.
#include <span>
#include <string>

#include "base/Bytes.h"
#include "base/Errors.h"

namespace tarnwick {

TARNWICK_EXCEPTION(GoogleMailException, Exception);

struct GoogleClientSecrets {
    std::string ClientId;
    std::string ClientSecret;
    bool operator==(const GoogleClientSecrets&) const = default;
};

class GoogleMail {
public:
    // Every OAuth client id Google issues ends with this (27 characters).
    static constexpr std::string_view kClientIdSuffix = ".apps.googleusercontent.com";

    // Reads and checks a desktop-application client file ("installed" → "client_id", "client_secret").
    // Throws GoogleMailException "Choisissez le fichier JSON d’un client OAuth Google de type
    // Application de bureau." for anything else.
    static GoogleClientSecrets Parse(std::span<const std::uint8_t> json);
};

}  // namespace tarnwick
