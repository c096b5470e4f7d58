#pragma once
// A fake Microsoft identity platform on loopback, written from the protocol (OAuth 2.0 authorization
// code with PKCE, the refresh grant, the platform's "client_info" and an unsigned ID token), on the
// HTTPS fake: "/common/oauth2/v2.0/authorize" answers 302 to the redirect URI with a code for the user
// the test chose (or access_denied when none), "/common/oauth2/v2.0/token" redeems a code once (client,
// redirect and S256 verifier checked) or a refresh token (rotated on every use), and "/introspect"
// tells a mail server whether an access token is live and whose it is (RFC 7662). Every token is
// fresh text; a refresh token is only good for the client it was issued to.
#include <string>

#include "support/HttpsFake.h"
#include "support/TestCa.h"

namespace tarnwick::testing {

class MicrosoftIdentityFake {
  public:
    static constexpr const char* kHost = "login.microsoftonline.com";

    explicit MicrosoftIdentityFake(const TestCa::Issued& certificate);

    int Port() const { return fake_.Port(); }
    HttpsFake& Server() { return fake_; }

    // A user the platform knows: its object id and tenant make the home-account identifier.
    void AddUser(const std::string& name, const std::string& objectId, const std::string& tenantId);
    // The user who signs in at the next authorization page; empty: the user refuses.
    void NextUser(const std::string& name);
    // Refresh grants are refused with invalid_grant (the user must consent or sign in again).
    void RequireInteraction(bool required);
    // Refresh grants answer with this user's tokens (another identity than the one that signed in).
    void AnswerRefreshAs(const std::string& name);
    // The lifetime of the access tokens issued from now on, in seconds.
    void TokenLifetime(int seconds);
    // How many requests of that grant type the token endpoint took.
    int Grants(const std::string& grantType) const;

  private:
    void Control(const std::string& key, const std::string& jsonValue);

    HttpsFake fake_;
};

}  // namespace tarnwick::testing
