#pragma once
// The sign-in of Google accounts: the OAuth client file the user installs, the authorization in the
// system browser (authorization code with PKCE, RFC 7636, and a loopback redirect, RFC 8252), the
// verification of the ID token that names the account, and the refresh of a session's access token.
//
// There is no built-in client: the user brings the JSON file of a Google OAuth client of the desktop
// kind, kept protected in the application data root and read afresh for every sign-in and refresh. The
// client secret is stored nowhere else. No token, code or secret is ever logged; the buffers this code
// made for them are wiped once used.
//
// Failures: the GoogleMailException sentences below for what the user can act on; every other failure
// (network, the token endpoint's other refusals as TokenRefusedException, a rejected ID token as
// IdTokenRejectedException, cancellation, the file system) reaches the caller unchanged.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/AccountSecret.h"
#include "accounts/GoogleMail.h"
#include "accounts/GoogleSession.h"
#include "accounts/Profile.h"
#include "signin/BrowserOpener.h"

namespace tarnwick {

// The configured OAuth client of one authorization: the client secrets, the scopes in the order asked
// and the prompt. The client secret is wiped with it.
struct GoogleFlow {
    GoogleClientSecrets Client;
    std::vector<std::string> Scopes;
    std::string Prompt = "select_account consent";
    GoogleFlow() = default;
    GoogleFlow(GoogleFlow&&) = default;
    GoogleFlow& operator=(GoogleFlow&&) = default;
    ~GoogleFlow();
};

// One authorization request: the URL to open and what the answer is checked against. The verifier
// goes only to the token endpoint, with the code.
struct GoogleAuthorization {
    std::string Url;
    std::string RedirectUri;
    std::string State;         // 32 random bytes as 64 upper-case hex digits
    std::string CodeVerifier;  // PKCE
    std::string Nonce;         // bound into the ID token
    GoogleAuthorization() = default;
    GoogleAuthorization(GoogleAuthorization&&) = default;
    ~GoogleAuthorization();
};

class GoogleSignIn {
  public:
    static constexpr std::string_view kAccountsHost = "accounts.google.com";
    static constexpr std::string_view kTokenHost = "oauth2.googleapis.com";
    static constexpr std::string_view kApiHost = "www.googleapis.com";
    static constexpr std::string_view kAuthorizationEndpoint = "https://accounts.google.com/o/oauth2/v2/auth";
    static constexpr std::string_view kTokenEndpoint = "https://oauth2.googleapis.com/token";
    // Configured beside the others; the program never revokes a token.
    static constexpr std::string_view kRevokeEndpoint = "https://oauth2.googleapis.com/revoke";
    // Google's published signing keys of its ID tokens.
    static constexpr std::string_view kKeySet = "https://www.googleapis.com/oauth2/v3/certs";
    static constexpr std::string_view kIssuer = "https://accounts.google.com";
    static constexpr std::string_view kClientFileName = "google-oauth.json";
    static constexpr std::string_view kRedirectPath = "/authorize/";
    static constexpr std::string_view kPage =
        "<!doctype html><meta charset=utf-8><title>Tarnwick</title><p>Vous pouvez fermer cet onglet et "
        "revenir "
        "dans Tarnwick.</p>";
    static constexpr std::uintmax_t kLargestClientFile = 65536;
    // A held token is reused while it expires more than this far ahead.
    static constexpr std::int64_t kRefreshAhead = 120;

    // The installed client file, in the application data root.
    static std::filesystem::path ClientFile();
    // Imports a client file chosen by the user: at most 64 KiB, accepted by GoogleMail::Parse, written
    // protected to a temporary sibling and moved into place in one step. An installed file stays as it
    // is ("Un client Google est déjà installé sur ce PC.") unless `replace` says the user confirmed
    // replacing it, which then happens in one step too: a client revoked at Google is otherwise there
    // for good. The read bytes are wiped and the temporary file is gone, whatever the outcome.
    static void Install(const std::filesystem::path& path, bool replace = false);
    // The installed client's secrets; "Configuration Google manquante sur ce PC. Ouvrez Ajouter un compte
    // → Google." when none is installed.
    static GoogleClientSecrets Config();
    // Scopes openid, email, Gmail, contacts, calendar, calendar list, then the directory when asked.
    static GoogleFlow Flow(GoogleClientSecrets client, bool directory);
    // The authorization request for this redirect URI: fresh verifier, state and nonce, offline access.
    static GoogleAuthorization Request(const GoogleFlow& flow, const std::string& redirectUri,
                                       const std::optional<std::string>& loginHint);
    // The interactive sign-in: opens the authorization page through `opener`, waits for the redirect
    // (or the stop), exchanges the code and verifies the ID token. The account's address is the verified
    // address of the Google identity, whatever the hint said.
    static std::pair<Profile, AccountSecret> Connect(const std::optional<std::string>& loginHint,
                                                     std::stop_token stop, bool directory,
                                                     BrowserOpener& opener = BrowserOpener::System());
    // A new token response for the session's refresh token, from the installed client.
    static GoogleToken Refresh(const std::string& clientId, const std::string& refreshToken,
                               std::stop_token stop);
    // A valid access token of the session: the held one while it expires more than two minutes ahead,
    // else refreshed, one refresh at a time per session. The session's refresh token and scope stay.
    static std::string Access(GoogleSession& session, std::stop_token stop);
    // Whether a held token expires more than kRefreshAhead seconds after nowUtc (no lifetime counts 0).
    static bool Fresh(const GoogleToken& token, std::int64_t nowUtc);
};

}  // namespace tarnwick
