#pragma once
// A throwaway EC P-256 signing key for tests of the update check: manifests are signed here as the maker
// signs them ({"payload": Base64 of the content, "signature": Base64 of r then s}).
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/Encoding.h"

namespace tarnwick::testing {

// A throwaway P-256 signing key: the manifests are signed here as the maker signs them.
class ManifestSigner {
public:
    ManifestSigner() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free) {}

    std::string PublicKey() const {
        unsigned char* der = nullptr;
        const int length = i2d_PUBKEY(key_.get(), &der);
        const std::string text = Base64Encode(std::span<const std::uint8_t>(der, static_cast<std::size_t>(length)));
        OPENSSL_free(der);
        return text;
    }

    // r then s, 32 bytes each.
    Bytes Sign(const std::string& payload) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        std::size_t length = 0;
        EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get());
        EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(payload.data()),
                       payload.size());
        std::vector<unsigned char> der(length);
        EVP_DigestSign(context.get(), der.data(), &length, reinterpret_cast<const unsigned char*>(payload.data()),
                       payload.size());
        const unsigned char* at = der.data();
        ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(length));
        Bytes fixed(64);
        BN_bn2binpad(ECDSA_SIG_get0_r(sig), fixed.data(), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(sig), fixed.data() + 32, 32);
        ECDSA_SIG_free(sig);
        return fixed;
    }

    std::string Manifest(const std::string& payload) const { return Manifest(payload, Sign(payload)); }
    static std::string Manifest(const std::string& payload, const Bytes& signature) {
        const Bytes bytes(payload.begin(), payload.end());
        return nlohmann::json{{"payload", Base64Encode(bytes)}, {"signature", Base64Encode(signature)}}.dump();
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

}  // namespace tarnwick::testing
