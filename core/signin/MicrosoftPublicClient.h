#pragma once
// The identity client of the Microsoft identity platform for a public desktop application (OAuth 2.0
// authorization code with PKCE and a loopback redirect, RFC 8252; the refresh grant for silent renewal),
// against the public cloud's "common" authority, which takes work or school accounts and personal
// Microsoft accounts. The authority is fixed in the program, so no other issuer can be named at run time.
//
// State: one in-memory token cache (accounts, refresh tokens, access tokens), loaded from and serialized
// to one opaque byte array, a versioned JSON document of our own. An object lives for one request.
//
// The ID token comes straight from the token endpoint over a verified TLS connection, so its claims are
// read without checking its signature (OpenID Connect Core, 3.1.3.7); the account's identity is the
// platform's home-account identifier from "client_info" (object id and tenant id).
//
// Failures: interaction required (no refresh token, or the platform refusing the silent grant with
// invalid_grant, interaction_required, consent_required or login_required) is a
// MicrosoftInteractionRequiredException; a refused or broken browser step is UnauthorizedAccessException;
// other token endpoint refusals are TokenRefusedException; the way there fails as ProviderHttp does.
// Tokens are never logged.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/Bytes.h"
#include "base/Errors.h"
#include "signin/BrowserOpener.h"

namespace tarnwick {

TARNWICK_EXCEPTION(MicrosoftInteractionRequiredException, UnauthorizedAccessException);

class MicrosoftPublicClient {
  public:
    static constexpr std::string_view kAuthority = "https://login.microsoftonline.com/common";
    // Registered as is; the platform accepts any port on a loopback redirect.
    static constexpr std::string_view kRedirectUri = "http://localhost";
    static constexpr int kCacheVersion = 1;
    // An access token closer than this to its end is renewed instead of handed out.
    static constexpr std::chrono::seconds kExpiryMargin{300};

    struct Account {
        std::string HomeAccountId;  // "<object id>.<tenant id>"
        std::string Username;
    };
    struct Result {
        std::string AccessToken;
        Account Owner;  // the account the token is for
        Result() = default;
        Result(Result&&) = default;
        Result& operator=(Result&&) = default;
        ~Result() { Wipe(AccessToken); }
    };

    MicrosoftPublicClient(std::string clientId, BrowserOpener& browser);

    // Replaces the whole cache; an empty or unreadable array gives an empty cache.
    void LoadCache(const Bytes& bytes);
    Bytes SerializeCache() const;
    // Whether a request changed the cache since it was loaded.
    bool CacheChanged() const { return changed_; }
    std::vector<Account> Accounts() const;

    // A token for these scopes from the cache, or by the refresh grant of that account.
    Result AcquireSilent(const std::vector<std::string>& scopes, const Account& account,
                         std::stop_token stop);
    // A token through the browser. With an account its user name is the login hint; with only a hint,
    // that; with neither, the page always lets the user choose an account.
    Result AcquireInteractive(const std::vector<std::string>& scopes, const std::optional<Account>& account,
                              const std::optional<std::string>& loginHint, std::stop_token stop);

    // Takes a token endpoint answer to a request for these scopes into the cache and returns its token
    // and account; refreshed is the account a refresh grant was for, whose identity stands in for what
    // the answer leaves out. InvalidDataException for an answer without a token or an account.
    Result Take(const nlohmann::json& answer, const std::vector<std::string>& scopes,
                const std::optional<Account>& refreshed);

  private:
    std::string Endpoint(std::string_view name) const;
    Result Redeem(const std::vector<std::pair<std::string, std::string>>& grant,
                  const std::vector<std::string>& scopes, const std::optional<Account>& refreshed,
                  std::stop_token stop);

    std::string clientId_;
    BrowserOpener& browser_;
    nlohmann::json cache_;
    bool changed_ = false;
};

}  // namespace tarnwick
