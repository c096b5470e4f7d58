#pragma once
// A fake of Google's OAuth and API servers on loopback, written from the public protocol documents
// (OAuth 2.0 for installed applications with PKCE, OpenID Connect ID tokens and the JWKS key set, the
// token information endpoint, the Calendar list and the People directory search). One HTTPS server
// answers under all of Google's host names with a certificate of its own test authority; a test routes
// those hosts to Port().
//
// What it checks as Google does: the authorization request (response type, client, loopback redirect,
// S256 challenge, state), the code exchange (client secret, single-use code, same redirect URI, the
// verifier against the challenge), the refresh grant (known, not revoked), and the bearer token of every
// API request (issued and not expired; 401 otherwise). ID tokens are RS256 JWTs under a key it makes at
// start and publishes at /oauth2/v3/certs. Calendar list pages are the answers set with Http().Answer()
// for their exact targets; the directory search is served from the "directory" setting when given.
//
// Settings (Configure, a JSON object; every member optional):
//   "client_id", "client_secret": the one client it knows (defaults kClientId, kClientSecret);
//   "email", "email_verified": the identity (defaults "ada@gmail.com", true);
//   "deny": the user refuses (error=access_denied); "withhold": scopes the user does not grant;
//   "omit_refresh_token", "omit_id_token", "omit_scope": answers without them;
//   "id_token": "bad-signature", "issuer", "audience", "expired", "nonce" spoils that part of the token;
//   "expires_in": the access tokens' lifetime (default 3599); "refresh_delay": seconds a refresh waits;
//   "refresh_tokens": {token: {"scope": ..., "email": ...}} known besides those it issues;
//   "revoked": refresh tokens it answers with invalid_grant;
//   "carddav": the account's contacts over CardDAV: "books" (names under the home set, default
//   ["default"]), "book" (the one served, default "default"), "cards" ({name: {"etag", "vcard"}}),
//   "token" (the book's current sync token), "changes" ({token: [{"name", "removed"}]}, the answer to
//   sync-collection from that token; any other token gets 403), "refuse" (a status for every
//   sync-collection), "omit_token" (listings without the token), "multiget_omit" (how many of the cards
//   asked for a multiget leaves out), "multiget_extra" (a card it adds);
//   "calendar": the Calendar v3 events of one calendar: "id" (default "primary"), "events" (the items
//   of a full listing), "page_size", "token" (the nextSyncToken it hands out), "changes" ({token:
//   [items]}; any other sync token gets 410), "omit_empty_items" (an empty page without "items"),
//   "repeat_page_token", "import_id" (the id an import gets; the imported event is then read by that id
//   until the next Configure), "instances" ({event id: [items]}), "etags" ({event id: etag},
//   what PATCH and DELETE must name in If-Match, else 412), "stored_summary" (the title an import keeps
//   instead of the one sent);
//   "calendars": {calendar id: settings as "calendar"} for several calendars at once;
//   "events_delay": seconds every full events listing waits (PeakEventReads counts how many overlapped);
//   "directory": the Workspace directory the People API searches: "people" ([{"name", "email", "title",
//   "department", "phone"}]), "delay" (seconds every search waits), "repeat_token" (a page asked with
//   a token names that same token as the next one); a token without the directory scope gets 403.
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "support/HttpsFake.h"
#include "support/TestCa.h"

namespace tarnwick::testing {

class GoogleFake {
  public:
    static constexpr const char* kClientId = "1234-fake.apps.googleusercontent.com";
    static constexpr const char* kClientSecret = "fake-client-secret";
    // The host names it answers under (its certificate also names 127.0.0.1).
    static constexpr const char* kHosts[] = {"accounts.google.com", "oauth2.googleapis.com",
                                             "www.googleapis.com", "people.googleapis.com"};

    GoogleFake();
    GoogleFake(const GoogleFake&) = delete;

    int Port() const { return http_->Port(); }
    const TestCa& Authority() const { return *ca_; }
    HttpsFake& Http() { return *http_; }
    // Replaces the settings.
    void Configure(const nlohmann::json& settings);
    // The client file of its client, as Google's console hands it out.
    std::string ClientFile() const;
    // The most full events listings that ran at the same time under "events_delay".
    int PeakEventReads() const;
    // How many refresh grants it answered, successful or not.
    int Refreshes() const;

  private:
    std::unique_ptr<TestCa> ca_;
    std::unique_ptr<HttpsFake> http_;
};

}  // namespace tarnwick::testing
