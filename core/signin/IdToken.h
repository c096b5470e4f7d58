#pragma once
// OpenID Connect ID tokens: a JSON Web Token (RFC 7519) in compact form, signed with RS256 (RSASSA
// PKCS#1 v1.5 with SHA-256, RFC 7518) by a key of the provider's published key set (JWKS, RFC 7517).
//
// Contract: only RS256 is taken; "none", the HMAC algorithms and anything else are refused before any
// key is looked at, so a token cannot choose a weaker check. The key is the set's RSA key whose "kid"
// matches the header's (the only one when neither names one), of at least 2048 bits. Then the claims:
// the issuer is one of those given, the audience (a string or a list) holds the client id, and with a
// list of several the authorised party ("azp") is the client id; the token has not expired and was not
// issued in the future (each with the leeway for clocks that differ); the nonce equals the one sent
// with the request. Every refusal is an IdTokenRejectedException whose detail names the check.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/Errors.h"

namespace tarnwick {

class IdTokenRejectedException : public Exception {
  public:
    using Exception::Exception;
    IdTokenRejectedException(std::source_location where = std::source_location::current())
        : Exception(std::string(), where) {}
    // check: "format", "algorithm", "key", "signature", "issuer", "audience", "expired", "issued",
    // "nonce".
    IdTokenRejectedException(const char* check, std::source_location where = std::source_location::current())
        : Exception(std::string(), where), check_(check) {}
    std::string_view name() const noexcept override { return "IdTokenRejectedException"; }
    std::string_view Check() const noexcept { return check_; }
    std::string detail() const override { return " idtoken=" + std::string(check_); }

  private:
    const char* check_ = "format";
};

struct IdTokenRules {
    std::vector<std::string> Issuers;
    std::string Audience;     // the client id
    std::string Nonce;        // the request's; empty only where none was sent
    std::int64_t NowUtc = 0;  // Unix seconds
    std::int64_t LeewaySeconds = 300;
};

// Verifies the token against the key set (the provider's JWKS document) and the rules; returns its
// claims.
nlohmann::json VerifyIdToken(std::string_view token, const nlohmann::json& keySet, const IdTokenRules& rules);

}  // namespace tarnwick
