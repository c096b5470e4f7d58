#pragma once
// Current access tokens of an account's sign-in session, for XOAUTH2. The sign-in code provides them:
// it refreshes a token when needed and serialises its own refreshes, so several transports of one
// account may ask at once. Its failures propagate through the transport unchanged.
#include <stop_token>
#include <string>

#include "accounts/GoogleSession.h"
#include "accounts/MicrosoftSession.h"
#include "accounts/Profile.h"

namespace tarnwick {

class SessionTokens {
public:
    virtual ~SessionTokens() = default;
    virtual std::string Google(GoogleSession& session, std::stop_token stop) = 0;
    // The mail token (no service, not interactive, read-only) of the session for this account.
    virtual std::string Microsoft(MicrosoftSession& session, const Profile& profile, std::stop_token stop) = 0;
};

}  // namespace tarnwick
