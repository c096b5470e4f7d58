#include "shell/ProviderTokens.h"

#include "signin/GoogleSignIn.h"

namespace tarnwick {

std::string ProviderTokens::Google(GoogleSession& session, std::stop_token stop) {
    return GoogleSignIn::Access(session, stop);
}

std::string ProviderTokens::Microsoft(MicrosoftSession& session, const Profile& profile, std::stop_token stop) {
    // The mail token: no organizer service, no sign-in page from a background transport, read only.
    return session.Access(profile, stop, std::nullopt, false, false);
}

}  // namespace tarnwick
