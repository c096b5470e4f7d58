#pragma once
// The Microsoft sign-in hook: the identity client that signs users in through the browser and hands out
// access tokens, reached by the core only through this process-wide slot. The desktop program fills it
// with a MicrosoftDesktopClient when it starts with a window; in the window-less modes it stays empty and
// every Microsoft sign-in or token request fails.
//
// The identity client holds no state between requests: each call gets the account's whole serialized
// token cache and gives back the cache as it stands after the call (changed or not).
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/Bytes.h"
#include "base/Guid.h"

namespace tarnwick {

struct MicrosoftToken {
    std::string AccessToken;
    Bytes TokenCache;
    MicrosoftToken() = default;
    MicrosoftToken(std::string token, Bytes cache)
        : AccessToken(std::move(token)), TokenCache(std::move(cache)) {}
    MicrosoftToken(MicrosoftToken&&) = default;
    MicrosoftToken& operator=(MicrosoftToken&&) = default;
    ~MicrosoftToken() {
        Wipe(AccessToken);
        Wipe(TokenCache);
    }
};

struct MicrosoftSignedIn {
    std::string Address;  // the user name of the signed-in account
    Bytes TokenCache;
    MicrosoftSignedIn() = default;
    MicrosoftSignedIn(std::string address, Bytes cache)
        : Address(std::move(address)), TokenCache(std::move(cache)) {}
    MicrosoftSignedIn(MicrosoftSignedIn&&) = default;
    MicrosoftSignedIn& operator=(MicrosoftSignedIn&&) = default;
    ~MicrosoftSignedIn() { Wipe(TokenCache); }
};

class IMicrosoftMailClient {
  public:
    virtual ~IMicrosoftMailClient() = default;
    // Interactive sign-in for the mail permissions, from an empty cache. With a login hint the page
    // proposes that account; without one it always lets the user choose.
    virtual MicrosoftSignedIn SignIn(const Guid& clientId, const std::optional<std::string>& loginHint,
                                     std::stop_token stop) = 0;
    // The silent mail token (IMAP and SMTP) of the cached account with that user name. Throws
    // UnauthorizedAccessException when the identity platform requires the user's interaction.
    virtual MicrosoftToken MailToken(const Guid& clientId, const std::string& address,
                                     const Bytes& tokenCache, std::stop_token stop) = 0;
};

class IMicrosoftGraphClient {
  public:
    virtual ~IMicrosoftGraphClient() = default;
    // A Microsoft Graph token: service 0 contacts, 1 calendars (else ArgumentOutOfRangeException
    // "service"); write asks for the read-write permission. Interactive lets the identity client show
    // its sign-in or consent page; without it, interaction required is an UnauthorizedAccessException.
    virtual MicrosoftToken Graph(const Guid& clientId, const std::string& address, const Bytes& tokenCache,
                                 int service, bool interactive, std::stop_token stop, bool write) = 0;
};

class MicrosoftSignInClient : public IMicrosoftMailClient, public IMicrosoftGraphClient {};

class MicrosoftSignInHook {
  public:
    static void Set(std::shared_ptr<MicrosoftSignInClient> client);
    // The client in the slot, or null.
    static std::shared_ptr<MicrosoftSignInClient> Get();
};

}  // namespace tarnwick
