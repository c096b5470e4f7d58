#include "signin/Pkce.h"

#include "base/Bytes.h"
#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Random.h"

namespace tarnwick {

std::string PkceVerifier() {
    SecretBytes random(RandomBytes(32));
    return Base64UrlEncode(random.span());
}

std::string PkceChallenge(std::string_view verifier) {
    const auto digest = Sha256({reinterpret_cast<const std::uint8_t*>(verifier.data()), verifier.size()});
    return Base64UrlEncode(digest);
}

}  // namespace tarnwick
