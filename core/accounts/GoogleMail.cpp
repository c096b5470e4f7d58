// The pure rules of Google accounts: which addresses and servers are Gmail's, the preset account, and
// the Google OAuth client file (only its "installed" client id and secret are read).
#include "accounts/GoogleMail.h"

#include <nlohmann/json.hpp>

#include "accounts/AccountSecret.h"
#include "accounts/GoogleSession.h"
#include "text/Case.h"

namespace tarnwick {

bool GoogleMail::IsGmail(std::string_view address) {
    return EndsWithAsciiIgnoreCase(address, kGmailDomain) || EndsWithAsciiIgnoreCase(address, kGooglemailDomain);
}

Profile GoogleMail::ProfileFor(const std::string& address) {
    Profile profile{address,
                    false,
                    {std::string(kImapHost), 993, false, address},
                    {std::string(kSmtpHost), 465, false, address},
                    address,
                    std::string(kDefaultColor)};
    profile.Validate();
    return profile;
}

bool GoogleMail::Matches(const Profile& profile) {
    if (profile.Pop) return false;
    if (!(profile.Incoming == Endpoint{std::string(kImapHost), 993, false, profile.Address})) return false;
    const Endpoint& out = profile.Outgoing;
    if (out.Host != kSmtpHost || out.Login != profile.Address) return false;
    return (out.Port == 465 && !out.StartTls) || (out.Port == 587 && out.StartTls);
}

bool GoogleMail::HasDirectory(const AccountSecret* secret) {
    return secret != nullptr && secret->Google && secret->Google->Granted(kScopeDirectory);
}

bool GoogleMail::HasList(const AccountSecret* secret) {
    return secret != nullptr && secret->Google && secret->Google->Granted(kScopeCalendarList);
}

bool GoogleMail::Granted(const AccountSecret& secret, bool calendar) {
    return secret.Google && secret.Google->Granted(calendar ? kScopeCalendar : kScopeContacts);
}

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
