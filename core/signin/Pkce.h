#pragma once
// Proof Key for Code Exchange (RFC 7636) with the S256 method: the client keeps a fresh verifier, sends
// its challenge with the authorization request and the verifier with the code, so a code caught on its
// way through the browser is worth nothing without this process.
#include <string>
#include <string_view>

namespace tarnwick {

// 32 fresh random bytes in unpadded Base64url: 43 characters, the RFC's recommended form.
std::string PkceVerifier();
// BASE64URL(SHA-256(ASCII(verifier))), unpadded.
std::string PkceChallenge(std::string_view verifier);

}  // namespace tarnwick
