#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

#include "base/Encoding.h"
#include "signin/IdToken.h"

namespace tarnwick {
namespace {

using nlohmann::json;

constexpr std::int64_t kNow = 1'800'000'000;

std::string Url(std::string_view text) {
    return Base64UrlEncode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// A signer with its own key pair, as a provider holds one, and the key set it would publish.
class Signer {
  public:
    explicit Signer(unsigned bits = 2048) : key_(EVP_RSA_gen(bits), EVP_PKEY_free) {}

    json KeySet(const std::string& kid) const {
        return {{"keys",
                 {{{"kty", "RSA"},
                   {"use", "sig"},
                   {"alg", "RS256"},
                   {"kid", kid},
                   {"n", Part(OSSL_PKEY_PARAM_RSA_N)},
                   {"e", Part(OSSL_PKEY_PARAM_RSA_E)}}}}};
    }

    std::string Sign(const json& header, const json& claims) const {
        const std::string signedPart = Url(header.dump()) + "." + Url(claims.dump());
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get());
        std::size_t length = 0;
        const auto* data = reinterpret_cast<const unsigned char*>(signedPart.data());
        EVP_DigestSign(context.get(), nullptr, &length, data, signedPart.size());
        Bytes signature(length);
        EVP_DigestSign(context.get(), signature.data(), &length, data, signedPart.size());
        signature.resize(length);
        return signedPart + "." + Base64UrlEncode(signature);
    }

  private:
    std::string Part(const char* name) const {
        BIGNUM* number = nullptr;
        EVP_PKEY_get_bn_param(key_.get(), name, &number);
        Bytes bytes(static_cast<std::size_t>(BN_num_bytes(number)));
        BN_bn2bin(number, bytes.data());
        BN_free(number);
        return Base64UrlEncode(bytes);
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

json Claims() {
    return {{"iss", "https://issuer.example.test"},
            {"aud", "client-1"},
            {"sub", "42"},
            {"nonce", "n-1"},
            {"iat", kNow - 10},
            {"exp", kNow + 3600},
            {"email", "ada@example.test"}};
}

IdTokenRules Rules() {
    return {{"issuer.example.test", "https://issuer.example.test"}, "client-1", "n-1", kNow};
}

TEST(IdToken, TakesAProvidersTokenAndReturnsItsClaims) {
    const Signer signer;
    const json keys = signer.KeySet("k1");
    const json header = {{"alg", "RS256"}, {"kid", "k1"}, {"typ", "JWT"}};
    EXPECT_EQ(VerifyIdToken(signer.Sign(header, Claims()), keys, Rules())["email"], "ada@example.test");
    // A list audience with the client as authorised party; a token a little past expiry within the leeway.
    auto claims = Claims();
    claims["aud"] = {"client-1", "other"};
    claims["azp"] = "client-1";
    claims["exp"] = kNow - 60;
    EXPECT_NO_THROW(VerifyIdToken(signer.Sign(header, claims), keys, Rules()));
}

TEST(IdToken, RefusesEachBrokenCheck) {
    const Signer signer, stranger;
    const json keys = signer.KeySet("k1");
    const json header = {{"alg", "RS256"}, {"kid", "k1"}};
    const std::string good = signer.Sign(header, Claims());
    auto with = [&](const char* name, json value) {
        auto claims = Claims();
        if (value.is_null())
            claims.erase(name);
        else
            claims[name] = value;
        return signer.Sign(header, claims);
    };
    auto multiple = Claims();
    multiple["aud"] = {"client-1", "other"};
    multiple["azp"] = "other";
    const std::pair<std::string, const char*> cases[] = {
        {stranger.Sign(header, Claims()), "signature"},
        // This token's header and claims under the signature of other claims.
        {good.substr(0, good.rfind('.') + 1) + with("sub", "43").substr(with("sub", "43").rfind('.') + 1),
         "signature"},
        {Url(R"({"alg":"none"})") + "." + Url(Claims().dump()) + ".", "algorithm"},
        {signer.Sign({{"alg", "HS256"}, {"kid", "k1"}}, Claims()), "algorithm"},
        {signer.Sign({{"alg", "RS256"}, {"kid", "k2"}}, Claims()), "key"},
        {with("iss", "https://evil.example.test"), "issuer"},
        {with("iss", nullptr), "issuer"},
        {with("aud", "client-2"), "audience"},
        {signer.Sign(header, multiple), "audience"},
        {with("exp", kNow - 301), "expired"},
        {with("exp", nullptr), "expired"},
        {with("iat", kNow + 301), "issued"},
        {with("nonce", "n-2"), "nonce"},
        {with("nonce", nullptr), "nonce"},
        {"a.b", "format"},
        {good + ".x", "format"},
        {"!!." + good.substr(good.find('.') + 1), "format"}};
    for (const auto& [token, check] : cases) {
        try {
            VerifyIdToken(token, keys, Rules());
            ADD_FAILURE() << "taken, expected " << check;
        } catch (const IdTokenRejectedException& e) {
            EXPECT_EQ(e.Check(), check);
        }
    }
    // A key below 2048 bits is no provider's.
    const Signer small(1024);
    try {
        VerifyIdToken(small.Sign(header, Claims()), small.KeySet("k1"), Rules());
        ADD_FAILURE() << "a 1024-bit key was taken";
    } catch (const IdTokenRejectedException& e) {
        EXPECT_EQ(e.Check(), std::string_view("key"));
    }
}

}  // namespace
}  // namespace tarnwick
