#pragma once
// Microsoft accounts (consumer Outlook/Hotmail/Live and Microsoft 365): the application id, the
// provider test and the preset account.
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "accounts/AccountSecret.h"
#include "accounts/Profile.h"
#include "base/Guid.h"

namespace tarnwick {

class MicrosoftMail {
  public:
    static constexpr std::string_view kImapHost = "outlook.office365.com";
    static constexpr std::string_view kSmtpHost = "smtp.office365.com";
    static constexpr std::string_view kConsumerSmtpHost = "smtp-mail.outlook.com";
    static constexpr std::string_view kClientIdVariable = "TARNWICK_MICROSOFT_CLIENT_ID";
    static constexpr std::string_view kDefaultColor = "#2563EB";

    // The application id from TARNWICK_MICROSOFT_CLIENT_ID, read at every call; none when it is unset,
    // not a GUID, or all zeros: Microsoft sign-in is then unavailable.
    static std::optional<Guid> ClientId();
    // The preset account; consumer accounts send through the consumer SMTP host (validated).
    static Profile ProfileFor(const std::string& address, bool consumer);
    // The account uses Microsoft's mail servers with the preset ports and its address as both logins.
    static bool Matches(const Profile& profile);
    // Interactive sign-in through the sign-in hook: of a new account (profile null), whose preset profile
    // follows the consumer flag, or again of an existing one, which must keep its Microsoft identity.
    // Returns the profile and a secret holding only the new session (no write-back attached yet).
    // Throws InvalidOperationException (no hook, no application id, a profile that is not Microsoft's,
    // another identity), OperationCanceledException; the hook's failures pass through.
    static std::pair<Profile, AccountSecret> Connect(const Profile* profile, bool consumer,
                                                     std::stop_token stop);
};

}  // namespace tarnwick
