#include "signin/IdToken.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

#include "base/Bytes.h"
#include "base/Crypto.h"
#include "base/Encoding.h"

namespace tarnwick {
namespace {

constexpr int kSmallestKeyBits = 2048;

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Number = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ParamBuild = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;

Bytes Decode(std::string_view part) {
    try {
        return Base64UrlDecode(part);
    } catch (const FormatException&) {
        throw IdTokenRejectedException("format");
    }
}

nlohmann::json DecodeObject(std::string_view part) {
    const Bytes bytes = Decode(part);
    auto object = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!object.is_object()) throw IdTokenRejectedException("format");
    return object;
}

std::string Text(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

Number BigEndian(const nlohmann::json& key, const char* name) {
    const std::string text = Text(key, name);
    if (text.empty()) throw IdTokenRejectedException("key");
    const Bytes bytes = Decode(text);
    Number number(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!number) throw IdTokenRejectedException("key");
    return number;
}

Pkey RsaKey(const nlohmann::json& key) {
    const Number n = BigEndian(key, "n"), e = BigEndian(key, "e");
    ParamBuild build(OSSL_PARAM_BLD_new());
    if (!build || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
        throw IdTokenRejectedException("key");
    Params params(OSSL_PARAM_BLD_to_param(build.get()));
    PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        throw IdTokenRejectedException("key");
    Pkey pkey(raw);
    if (EVP_PKEY_get_bits(pkey.get()) < kSmallestKeyBits) throw IdTokenRejectedException("key");
    return pkey;
}

const nlohmann::json& FindKey(const nlohmann::json& keySet, const std::string& kid) {
    const auto keys = keySet.is_object() ? keySet.find("keys") : keySet.end();
    if (keys == keySet.end() || !keys->is_array()) throw IdTokenRejectedException("key");
    const nlohmann::json* chosen = nullptr;
    std::size_t rsaKeys = 0;
    for (const auto& key : *keys) {
        if (!key.is_object() || Text(key, "kty") != "RSA") continue;
        if (const auto use = Text(key, "use"); !use.empty() && use != "sig") continue;
        if (const auto alg = Text(key, "alg"); !alg.empty() && alg != "RS256") continue;
        ++rsaKeys;
        if (!kid.empty() && Text(key, "kid") == kid) chosen = &key;
        if (kid.empty()) chosen = &key;
    }
    // Without a kid the key is unambiguous only when the set holds one.
    if (chosen == nullptr || (kid.empty() && rsaKeys != 1)) throw IdTokenRejectedException("key");
    return *chosen;
}

void CheckSignature(const nlohmann::json& key, std::string_view signedPart, std::string_view signature) {
    const Pkey pkey = RsaKey(key);
    const Bytes bytes = Decode(signature);
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) != 1)
        throw IdTokenRejectedException("signature");
    if (EVP_DigestVerify(context.get(), bytes.data(), bytes.size(),
                         reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size()) != 1)
        throw IdTokenRejectedException("signature");
}

std::optional<std::int64_t> Seconds(const nlohmann::json& claims, const char* name) {
    const auto found = claims.find(name);
    if (found == claims.end() || !found->is_number()) return std::nullopt;
    if (found->is_number_float()) return static_cast<std::int64_t>(found->get<double>());
    return found->get<std::int64_t>();
}

bool SameText(std::string_view a, std::string_view b) {
    return FixedTimeEquals({reinterpret_cast<const std::uint8_t*>(a.data()), a.size()},
                           {reinterpret_cast<const std::uint8_t*>(b.data()), b.size()});
}

}  // namespace

nlohmann::json VerifyIdToken(std::string_view token, const nlohmann::json& keySet,
                             const IdTokenRules& rules) {
    const std::size_t first = token.find('.');
    const std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
        throw IdTokenRejectedException("format");
    const nlohmann::json header = DecodeObject(token.substr(0, first));
    if (Text(header, "alg") != "RS256") throw IdTokenRejectedException("algorithm");
    CheckSignature(FindKey(keySet, Text(header, "kid")), token.substr(0, second), token.substr(second + 1));
    nlohmann::json claims = DecodeObject(token.substr(first + 1, second - first - 1));

    const std::string issuer = Text(claims, "iss");
    if (issuer.empty() ||
        std::find(rules.Issuers.begin(), rules.Issuers.end(), issuer) == rules.Issuers.end())
        throw IdTokenRejectedException("issuer");
    const auto audience = claims.find("aud");
    bool audienceMatches = false;
    if (audience != claims.end() && audience->is_string()) {
        audienceMatches = audience->get<std::string>() == rules.Audience;
    } else if (audience != claims.end() && audience->is_array()) {
        for (const auto& one : *audience)
            audienceMatches |= one.is_string() && one.get<std::string>() == rules.Audience;
        if (audience->size() > 1 && Text(claims, "azp") != rules.Audience) audienceMatches = false;
    }
    if (rules.Audience.empty() || !audienceMatches) throw IdTokenRejectedException("audience");
    const auto expires = Seconds(claims, "exp");
    if (!expires || *expires + rules.LeewaySeconds <= rules.NowUtc) throw IdTokenRejectedException("expired");
    if (const auto issued = Seconds(claims, "iat"); issued && *issued > rules.NowUtc + rules.LeewaySeconds)
        throw IdTokenRejectedException("issued");
    if (!rules.Nonce.empty() && !SameText(Text(claims, "nonce"), rules.Nonce))
        throw IdTokenRejectedException("nonce");
    return claims;
}

}  // namespace tarnwick
