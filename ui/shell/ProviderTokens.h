#pragma once
// The access tokens of the providers' sign-in sessions for the window's mail transports: Google's from
// its refresh token (GoogleSignIn::Access), Microsoft's mail token through the desktop sign-in client
// (MicrosoftSession::Access, silent). Both serialise their own refreshes, so one instance serves every
// transport of the window, on any thread.
#include "mail/SessionTokens.h"

namespace tarnwick {

class ProviderTokens : public SessionTokens {
public:
    std::string Google(GoogleSession& session, std::stop_token stop) override;
    std::string Microsoft(MicrosoftSession& session, const Profile& profile, std::stop_token stop) override;
};

}  // namespace tarnwick
