// The pure rules of Google accounts: which addresses and servers are Gmail's, and the preset account.
#include "accounts/AccountSecret.h"
#include "accounts/GoogleMail.h"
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

}  // namespace tarnwick
