#pragma once
// The credentials a transport works with: an XOAUTH2 session (Google or Microsoft) or the incoming and
// outgoing passwords. It carries exactly what the account's stored credentials hold; the sessions sit
// behind AccessTokenSource so that the transport needs nothing of the sign-in code.
#include <memory>
#include <stop_token>
#include <string>

#include "base/Bytes.h"
#include "store/Profile.h"

namespace tarnwick {

// A sign-in session that hands out current access tokens, refreshing them when needed. Several
// transports of one account may ask at once; the session serialises its own refreshes.
class AccessTokenSource {
public:
    virtual ~AccessTokenSource() = default;
    virtual std::string Access(const Profile& profile, std::stop_token stop) = 0;
};

struct MailCredentials {
    std::shared_ptr<AccessTokenSource> Google;     // at most one of Google and Microsoft is set
    std::shared_ptr<AccessTokenSource> Microsoft;
    std::string IncomingSecret;  // empty with a session
    std::string OutgoingSecret;  // empty with a session

    ~MailCredentials() {
        Wipe(IncomingSecret);
        Wipe(OutgoingSecret);
    }
};

}  // namespace tarnwick
